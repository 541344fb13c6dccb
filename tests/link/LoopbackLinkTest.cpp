// The Ethernet link against the controller side of the protocol, over real
// UDP sockets on loopback only: every address here is 127.0.0.1 or the
// broadcast address of `lo`, and the adapter list is always limited to `lo`.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "link/ControllerServer.h"
#include "link/Datagram.h"
#include "link/EthernetLink.h"
#include "link/OutgoingMessages.h"
#include "platform/StopEvent.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;
const uint32_t kLocalhost = ipv4(127, 0, 0, 1);

// A controller stand-in: records what it is given, answers what the test posts.
class RecordingController final : public ServedController {
 public:
  bool deliver(std::span<const uint8_t> messages) override {
    std::lock_guard lock(mutex_);
    delivered_.emplace_back(messages.begin(), messages.end());
    return true;
  }
  std::optional<Bytes> takeReply() override {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return std::nullopt;
    Bytes r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  bool waitForReply(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return !replies_.empty(); });
  }
  void post(Bytes reply) {
    {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
    }
    cv_.notify_all();
  }
  std::vector<Bytes> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

 private:
  // Guards both queues.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> delivered_;
  std::deque<Bytes> replies_;
};

std::vector<NetworkAdapter> loopbackOnly() {
  auto all = readNetworkAdapters();
  return all ? limitAdapters(*all, {"lo"}) : std::vector<NetworkAdapter>{};
}

struct ServedFixture : ::testing::Test {
  RecordingController controller;
  StopEvent stop;
  std::unique_ptr<ControllerServer> server;
  std::thread serving;

  void serve(uint32_t bind, double loss = 0, uint32_t vin = 0x1F00D) {
    ControllerServerOptions o;
    o.bindAddress = bind;
    o.port = 0;
    o.loss = loss;
    o.vin = vin;
    o.params = test::ParamBlockBuilder(o.params).axisCount(2).modelName(u"Served");
    server = std::make_unique<ControllerServer>(controller, o);
    std::string error;
    ASSERT_TRUE(server->open(&error)) << error;
    serving = std::thread([this] { server->run(stop); });
  }
  void TearDown() override {
    stop.set();
    if (serving.joinable()) serving.join();
  }
  // Waits (real time, bounded) until `done` holds.
  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
};

Bytes statusOf(uint32_t vin) {
  Bytes m(152, 0);
  m[0] = 1;
  for (int i = 0; i < 4; ++i) m[4 + size_t(i)] = uint8_t(vin >> (8 * i));
  return m;
}

}  // namespace

// The served controller answers a discovery broadcast on lo's broadcast
// address, also when it is bound to 127.0.0.1 alone.
TEST_F(ServedFixture, DeviceSearchOnLoopback) {
  auto lo = loopbackOnly();
  if (lo.empty()) GTEST_SKIP() << "no loopback adapter";
  for (uint32_t bind : {kLocalhost, 0u}) {
    SCOPED_TRACE(bind);
    stop.reset();
    serve(bind);
    DiscoveryList list;
    findEthernetControllers(lo, server->port(), list);
    ASSERT_EQ(list.size(), 1u);
    const auto& e = list.at(DiscoveryKey{0x1F00D, kLinkEthernet, kLocalhost});
    EXPECT_EQ(e.ipAddress, kLocalhost);
    EXPECT_EQ(e.linkInterface, kLinkEthernet);
    EXPECT_EQ(discoveryEntryText(e), u"VIN: 1F00D, Served (eth)");
    EXPECT_EQ(server->counters().discoveryReplies, 1u);
    stop.set();
    serving.join();
  }
}

// Link socket against the served controller: the keep-alive after connect
// makes it the client; data in sequence reaches the controller as whole
// messages, even cut between datagrams; answers come back as type 10 with
// the expected sequence number in the status; out-of-order data is dropped.
TEST_F(ServedFixture, LinkSocketExchange) {
  auto lo = loopbackOnly();
  if (lo.empty()) GTEST_SKIP() << "no loopback adapter";
  serve(kLocalhost);
  const UdpEndpoint machine{kLocalhost, server->port()};
  UdpSocket socket;
  ASSERT_TRUE(openEthernetLink(socket, lo, machine));
  EXPECT_GE(socket.receiveBuffer(), 32768);

  auto block = *encodeProgramBlock(0, Bytes(1024, 0x5A));  // 1036 bytes
  Bytes stream = *encodeSimple(MessageCode::RequestParams);
  stream.insert(stream.end(), block.begin(), block.end());
  stream.insert(stream.end(), block.begin(), block.end());  // 2073 bytes: needs two datagrams
  ASSERT_TRUE(socket.send(*buildDataDatagram(0, std::span(stream).first(1480))));
  ASSERT_TRUE(eventually([&] { return controller.delivered().size() == 1; }));
  // Datagram 2 skips number 1: dropped, nothing more reaches the controller.
  ASSERT_TRUE(socket.send(*buildDataDatagram(2, std::span(stream).subspan(1480))));
  ASSERT_TRUE(socket.send(*buildDataDatagram(1, std::span(stream).subspan(1480))));
  ASSERT_TRUE(eventually([&] { return controller.delivered().size() == 2; }));
  auto delivered = controller.delivered();
  EXPECT_EQ(delivered[0].size(), 1u + 1036u);  // the cut block waits for its rest
  EXPECT_EQ(delivered[1], block);
  // A repeat of number 1 is not taken twice.
  ASSERT_TRUE(socket.send(*buildDataDatagram(1, std::span(stream).subspan(1480))));
  EXPECT_TRUE(eventually([&] { return server->counters().outOfSequence == 2; }));
  EXPECT_EQ(server->expectedSequence(), 2);

  controller.post(statusOf(0x1F00D));
  ASSERT_EQ(socket.waitReadable(2000), WaitResult::Ready);
  Bytes buffer(kLinkReceiveBlock);
  UdpEndpoint from;
  auto n = socket.receive(buffer, &from);
  ASSERT_TRUE(n);
  std::span<const uint8_t> message;
  ASSERT_EQ(acceptLinkDatagram(buffer, *n, from, machine, &message), LinkDatagramVerdict::Accepted);
  ASSERT_EQ(message.size(), 152u);
  EXPECT_EQ(message[136] | message[137] << 8, 2);  // the controller's expected number
}

// A wait on the link socket wakes at once when the stop event is set.
TEST(StopEventWait, WakesASocketWait) {
  UdpSocket socket;
  ASSERT_TRUE(socket.open());
  ASSERT_TRUE(socket.bind({kLocalhost, 0}));
  StopEvent stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.waitReadable(-1, &stop), WaitResult::Stopped);
  setter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(stop.isSet());
  stop.reset();
  EXPECT_FALSE(stop.isSet());
  EXPECT_EQ(socket.waitReadable(0, &stop), WaitResult::Timeout);
}

// Loss drops datagrams and counts them; whatever comes through keeps the sequence rule.
TEST_F(ServedFixture, LossIsSeededAndCounted) {
  auto lo = loopbackOnly();
  if (lo.empty()) GTEST_SKIP() << "no loopback adapter";
  serve(kLocalhost, 0.5);
  UdpSocket socket;
  const UdpEndpoint machine{kLocalhost, server->port()};
  ASSERT_TRUE(openEthernetLink(socket, lo, machine));
  for (uint16_t s = 0; s < 40; ++s) ASSERT_TRUE(socket.send(*buildDataDatagram(s, Bytes{0x0D})));
  ASSERT_TRUE(eventually([&] { return server->counters().received == 41; }));
  auto c = server->counters();
  EXPECT_GT(c.lostIncoming, 5u);
  EXPECT_LT(c.lostIncoming, 35u);
  // Every data datagram is taken, refused for its number, or lost (the
  // keep-alive after connect may be lost as well).
  const uint64_t accounted = c.dataTaken + c.outOfSequence + c.lostIncoming;
  EXPECT_TRUE(accounted == 40u || accounted == 41u) << accounted;
  EXPECT_GE(c.dataTaken, 1u);
}

TEST(HostMessages, Lengths) {
  struct Case {
    Bytes start;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x0D}, 1},
      {{0x01, 0x02}, 0},
      {{0x01, 0x02, 0x10}, 17},
      {{0x02}, 32},
      {{0x03, 3, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0}, 12 + 1024},
      {{0x05}, 8},
      {{0x0C}, 441},
      {{0x0F, 0x05, 0x00}, 8},
      {{0x16}, 5},
      {{0x99}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hostMessageLength(c.start), c.length);
}

// One host at a time: while the client talks, another sender's data never
// reaches the controller (and its link close does not end the client's
// link); the client's place is free again when it closes its link, when the
// answers sent to it come back undeliverable (its socket is gone), or after
// it fell silent for longer than the silence limit.
TEST(ServedClient, DataOnlyFromTheHostItAnswers) {
  enum class Leave { Close, SocketGone, Silence };
  for (const Leave leave : {Leave::Close, Leave::SocketGone, Leave::Silence}) {
    SCOPED_TRACE(int(leave));
    RecordingController controller;
    SimulatedClock clock;
    ControllerServerOptions o;
    o.bindAddress = kLocalhost;
    o.port = 0;
    o.clientSilence_ms = 35000;
    o.clock = &clock;
    ControllerServer server(controller, o);
    std::string error;
    ASSERT_TRUE(server.open(&error)) << error;
    StopEvent stop;
    std::thread serving([&] { server.run(stop); });
    const UdpEndpoint machine{kLocalhost, server.port()};
    auto eventually = [](auto done) {
      for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return done();
    };
    auto host = [&](UdpSocket& s) {
      ASSERT_TRUE(s.open());
      ASSERT_TRUE(s.bind({kLocalhost, 0}));
      ASSERT_TRUE(s.connect(machine));
    };
    auto udpPortOf = [](const UdpSocket& s) { return s.localEndpoint()->port; };
    auto client = std::make_unique<UdpSocket>();
    UdpSocket stranger;
    host(*client);
    host(stranger);
    const uint16_t clientPort = udpPortOf(*client);
    ASSERT_TRUE(client->send(buildKeepAliveDatagram()));
    ASSERT_TRUE(client->send(*buildDataDatagram(0, Bytes{0x0D})));
    ASSERT_TRUE(eventually([&] { return controller.delivered().size() == 1; }));
    ASSERT_EQ(server.client()->port, clientPort);

    // A stranger's keep-alive, data and link close change nothing.
    ASSERT_TRUE(stranger.send(buildKeepAliveDatagram()));
    ASSERT_TRUE(stranger.send(*buildDataDatagram(0, Bytes{0x00})));
    ASSERT_TRUE(stranger.send(*buildDataDatagram(1, Bytes{0x00})));
    ASSERT_TRUE(stranger.send(buildLinkCloseDatagram()));
    ASSERT_TRUE(eventually([&] { return server.counters().otherSender == 4; }));
    ASSERT_TRUE(client->send(*buildDataDatagram(1, Bytes{0x0A})));
    ASSERT_TRUE(eventually([&] { return controller.delivered().size() == 2; }));
    EXPECT_EQ(controller.delivered()[1], Bytes{0x0A});
    EXPECT_EQ(server.client()->port, clientPort);
    EXPECT_EQ(server.counters().clientsLeft, 0u);

    switch (leave) {
      case Leave::Close:
        ASSERT_TRUE(client->send(buildLinkCloseDatagram()));
        break;
      case Leave::SocketGone:
        client.reset();                     // nobody listens on its port any more
        controller.post(statusOf(0x1F00D));  // the next answer to it cannot be delivered
        break;
      case Leave::Silence:
        clock.sleepMs(30000);  // a quiet host is not gone yet
        ASSERT_TRUE(stranger.send(*buildDataDatagram(2, Bytes{0x00})));
        ASSERT_TRUE(eventually([&] { return server.counters().otherSender == 5; }));
        clock.sleepMs(5001);
        break;
    }
    if (leave != Leave::Silence) {
      ASSERT_TRUE(eventually([&] { return server.counters().clientsLeft == 1; }));
    }
    ASSERT_TRUE(stranger.send(*buildDataDatagram(7, Bytes{0x04})));
    ASSERT_TRUE(eventually([&] { return controller.delivered().size() == 3; }));
    EXPECT_EQ(controller.delivered()[2], Bytes{0x04});
    EXPECT_EQ(server.client()->port, udpPortOf(stranger));
    EXPECT_EQ(server.counters().clientsLeft, 1u);
    stop.set();
    serving.join();
  }
}
