// The USB and Ethernet transports behind the machine link: a USB machine on
// a fake bridge, the link reset, an Ethernet machine against a served
// stand-in controller on loopback (with and without datagram loss), a send
// failure, and the device search. Every socket here talks to 127.0.0.1 or to
// the broadcast address of `lo`; adapters are always limited to `lo`.
#include <gtest/gtest.h>

#include "support/FakeFtdi.h"
#include "LinkTestSupport.h"
#include "link/ControllerServer.h"
#include "machine/EthernetTransport.h"
#include "machine/LinkDevices.h"
#include "machine/ServedModelPort.h"
#include "machine/UsbTransport.h"
#include "platform/ByteIO.h"
#include "platform/StopEvent.h"

using namespace kadex;
using namespace kadex::linktest;

namespace {

const uint32_t kLocalhost = ipv4(127, 0, 0, 1);

struct DevicesFixture : ::testing::Test {
  SteadyClock clock;
  test::FakeFtdiDriver* driver = nullptr;
  std::unique_ptr<LinkDevices> devices;
  RecordingEvents events;
  // Guards notices and logLines (the link's threads add to them).
  std::mutex textMutex;
  std::vector<std::u16string> notices, logLines;

  void SetUp() override {
    auto d = std::make_unique<test::FakeFtdiDriver>(clock);
    driver = d.get();
    devices = std::make_unique<LinkDevices>(clock, std::move(d));
    devices->allowedAdapters = {"lo"};
    devices->notice = [this](const std::u16string& t) {
      std::lock_guard lock(textMutex);
      notices.push_back(t);
    };
    devices->log = [this](const std::u16string& t) {
      std::lock_guard lock(textMutex);
      logLines.push_back(t);
    };
  }
  std::vector<std::u16string> noticesNow() {
    std::lock_guard lock(textMutex);
    return notices;
  }
  bool hasLoopback() {
    auto a = devices->adapters();
    return a && !a->empty();
  }
};

// A served stand-in controller: AnsweringModel behind the datagram protocol,
// recording every chunk the server delivers.
class RecordingPort final : public ModelPort {
 public:
  explicit RecordingPort(std::chrono::milliseconds period) : model_(period) {}
  void start(const ControllerParams& p) override { model_.start(p); }
  void stop() override { model_.stop(); }
  bool sendToModel(std::span<const uint8_t> chunk) override {
    {
      std::lock_guard lock(mutex_);
      delivered_.insert(delivered_.end(), chunk.begin(), chunk.end());
    }
    return model_.sendToModel(chunk);
  }
  std::optional<Chunk> takeFromModel() override { return model_.takeFromModel(); }
  bool waitForReply(std::chrono::milliseconds t) override { return model_.waitForReply(t); }
  // The 0x0F messages delivered so far, in order.
  std::vector<std::vector<uint8_t>> serialMessages() {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < delivered_.size();) {
      auto len = hostMessageLength(std::span(delivered_).subspan(at));
      if (!len || *len == 0 || at + *len > delivered_.size()) break;
      if (delivered_[at] == 0x0F) out.emplace_back(delivered_.begin() + std::ptrdiff_t(at), delivered_.begin() + std::ptrdiff_t(at + *len));
      at += *len;
    }
    return out;
  }

 private:
  AnsweringModel model_;
  // Guards delivered_.
  std::mutex mutex_;
  std::vector<uint8_t> delivered_;
};

struct Served {
  RecordingPort port;
  ServedModelPort served{port};
  StopEvent stop;
  std::unique_ptr<ControllerServer> server;
  std::thread thread;

  Served(double loss, uint64_t seed, std::chrono::milliseconds period = std::chrono::milliseconds(10))
      : port(period) {
    port.start(testParams());
    ControllerServerOptions o;
    o.bindAddress = kLocalhost;
    o.port = 0;
    o.loss = loss;
    o.seed = seed;
    o.vin = 0x12345;
    o.params = testParams();
    server = std::make_unique<ControllerServer>(served, o);
    std::string error;
    EXPECT_TRUE(server->open(&error)) << error;
    thread = std::thread([this] { server->run(stop); });
  }
  ~Served() {
    stop.set();
    thread.join();
    port.stop();
  }
};

LinkSetup ethernetSetup() {
  LinkSetup s = testSetup(false);
  s.linkInterface = kLinkEthernet;
  s.ipAddress = kLocalhost;
  return s;
}

}  // namespace

// A USB machine: the bridge with the machine's VIN is opened, the parameter
// request goes out as a frame, statuses come in, Disconnect closes the bridge.
TEST_F(DevicesFixture, UsbMachineThroughTheLink) {
  driver->bridges.resize(2);
  driver->bridges[0].serial = "A";
  driver->bridges[1].serial = "B";
  test::makeController(driver->bridges[0], 0x99999);
  test::makeController(driver->bridges[1], 0x12345, 152, 520, testParams(), 20, configSignature(testParams()));
  LinkSetup setup = testSetup(false);
  setup.linkInterface = kLinkUsb;
  MachineLink link(setup, clock, events, controllerTransports(nullptr, *devices));
  ASSERT_TRUE(link.connect());
  EXPECT_FALSE(driver->bridges[0].isOpen);
  EXPECT_TRUE(driver->bridges[1].isOpen);
  EXPECT_TRUE(events.waitFor([&] { return events.statusFlags.size() >= 3 && !events.params.empty(); }));
  link.disconnect(true);
  EXPECT_EQ(driver->openBridges(), 0);
  // The fake bridge's calls happen on the link's threads; they have ended here.
  const auto& writes = driver->bridges[1].writes;
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0], (test::Bytes{'k', 'Y', '-', 't', 'r', 'e', 'l', 0x00, 0x01, 0x00, 0x0D, 0x0D}));
}

// Ctrl+R on a USB machine: reset, 1000 ms, reopen, "FTDI перезагружен";
// simulated and Ethernet machines are left alone.
TEST_F(DevicesFixture, UsbLinkReset) {
  driver->bridges.resize(1);
  driver->bridges[0].serial = "A";
  test::makeController(driver->bridges[0], 0x12345, 152, 520, testParams(), 20);
  LinkSetup setup = testSetup(false);
  MachineLink link(setup, clock, events, controllerTransports(nullptr, *devices));
  ASSERT_TRUE(link.connect());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(resetUsbLink(link, setup, *devices));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(link.isConnected());
  EXPECT_EQ(noticesNow(), std::vector<std::u16string>{u"FTDI перезагружен"});
  link.disconnect(true);
  EXPECT_EQ(driver->bridges[0].resets, 1);
  EXPECT_EQ(driver->bridges[0].opens, 2);

  EXPECT_FALSE(resetUsbLink(link, testSetup(true), *devices));
  EXPECT_FALSE(resetUsbLink(link, ethernetSetup(), *devices));
  EXPECT_EQ(driver->bridges[0].resets, 1);
}

// An Ethernet machine against the served stand-in: connect, statuses and
// positions, the parameter exchange; the link close goes out at the end.
TEST_F(DevicesFixture, EthernetMachineOnLoopback) {
  if (!hasLoopback()) GTEST_SKIP() << "no loopback adapter";
  Served served(0, 1);
  devices->controllerPort = served.server->port();
  MachineLink link(ethernetSetup(), clock, events, controllerTransports(nullptr, *devices));
  ASSERT_TRUE(link.connect());
  EXPECT_TRUE(events.waitFor([&] { return !events.params.empty() && link.axisSteps(0) > 5; }));
  EXPECT_EQ(link.pendingRequests(), 0u);
  EXPECT_TRUE(link.statusFlags() & StatusFlag::ProgramExecuting);
  link.disconnect(true);
  EXPECT_TRUE(noticesNow().empty());
}

// Under 30 % loss in both directions, numbered messages all reach the
// controller, in order and each once: lost data datagrams are resent by the
// sequence rules, resends that are lost again are resent again. (Data sent
// faster than two statuses per datagram never triggers the resend rule; the
// link's uploads wait for each block's acknowledgement, so they do not.)
TEST_F(DevicesFixture, EthernetResendUnderLoss) {
  if (!hasLoopback()) GTEST_SKIP() << "no loopback adapter";
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Served served(0.3, seed);
    devices->controllerPort = served.server->port();
    RecordingEvents runEvents;
    std::shared_ptr<EthernetTransport> transport;
    TransportFactory factory = [&](const LinkSetup& s, bool) -> std::shared_ptr<LinkTransport> {
      transport = std::make_shared<EthernetTransport>(*devices, s);
      return transport;
    };
    MachineLink link(ethernetSetup(), clock, runEvents, factory);
    ASSERT_TRUE(link.connect());
    // The parameter reply means a datagram got through: the controller has
    // taken up the numbering (what is lost before that cannot be told from
    // what was never sent; the parameter request is repeated until answered).
    ASSERT_TRUE(runEvents.waitFor([&] { return !runEvents.params.empty(); }));
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t i = 0; i < 30; ++i) {
      std::vector<uint8_t> m = {0x0F, 0x02, 0x00, i, uint8_t(0xA0 + seed)};
      sent.push_back(m);
      ASSERT_TRUE(link.send(m));
      // Paced like block uploads: the resend rule needs two statuses
      // between data datagrams (statuses come every 10 ms).
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    bool all = false;
    for (int i = 0; i < 600 && !all; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      auto got = served.port.serialMessages();
      all = got.size() >= sent.size();
    }
    EXPECT_TRUE(all);
    link.disconnect(true);
    EXPECT_EQ(served.port.serialMessages(), sent);
    EXPECT_GT(served.server->counters().lostIncoming, 0u);
    // A lost data datagram can only have arrived through a resend. (Whether
    // the controller also saw one out of sequence depends on thread timing:
    // a resend may land before the next numbered datagram is sent.)
    EXPECT_GT(transport->writerCounters().resent, 0u);
  }
}

// A send that fails ends the writer thread: the failure is logged once, the
// datagrams that still arrive are dropped, so after the reader's silence the
// machine shows as not answering, Send refuses quietly instead of filling
// the ring, and the link still stops at once. The failure is forced through
// the transport's fault seam, so no thread race decides which call sees it.
TEST_F(DevicesFixture, EthernetSendFailure) {
  if (!hasLoopback()) GTEST_SKIP() << "no loopback adapter";
  Served served(0, 1);
  devices->controllerPort = served.server->port();
  std::shared_ptr<EthernetTransport> transport;
  TransportFactory factory = [&](const LinkSetup& s, bool) -> std::shared_ptr<LinkTransport> {
    transport = std::make_shared<EthernetTransport>(*devices, s);
    return transport;
  };
  MachineLink link(ethernetSetup(), clock, events, factory);
  ASSERT_TRUE(link.connect());
  ASSERT_TRUE(events.waitFor([&] {
    return !events.params.empty() && !events.statusFlags.empty() &&
           (events.statusFlags.back() & StatusFlag::ProgramExecuting);
  }));
  EXPECT_FALSE(link.writerEnded());

  transport->faultSends();
  EXPECT_TRUE(link.send(*encodeSimple(MessageCode::RequestParams)));
  for (int i = 0; i < 500 && !link.writerEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(link.writerEnded());
  EXPECT_TRUE(transport->sendFailed());
  EXPECT_EQ(transport->writerCounters().sendFailures, 1u);
  EXPECT_FALSE(link.send(*encodeSimple(MessageCode::RequestParams)));
  EXPECT_EQ(link.counters().messagesRefused, 0u);

  // Not answering: the statuses the stand-in still sends are dropped, and the
  // reader's 1000 ms silence clears "program executing" and posts it.
  EXPECT_TRUE(events.waitFor(
      [&] { return !events.statusFlags.empty() && !(events.statusFlags.back() & StatusFlag::ProgramExecuting); }));
  EXPECT_FALSE(link.statusFlags() & StatusFlag::ProgramExecuting);
  const uint64_t last = link.lastMessage_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(link.lastMessage_ms(), last);
  EXPECT_GT(transport->readerCounters().droppedAfterFailure, 0u);

  const auto start = std::chrono::steady_clock::now();
  link.disconnect(true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(link.counters().threadsAbandoned, 0u);
  std::lock_guard lock(textMutex);
  EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                          [](const std::u16string& l) { return l.find(u"sending to the controller failed") != std::u16string::npos; }),
            1);
}

// What the Ethernet reader refuses from the controller's own address and
// port is counted by kind and never handed on; a datagram from another port
// does not even reach the connected link socket. A stand-in socket plays
// the controller and learns the link's port from the keep-alive at open.
TEST_F(DevicesFixture, EthernetReaderCountsWhatItRefuses) {
  if (!hasLoopback()) GTEST_SKIP() << "no loopback adapter";
  UdpSocket controller, stranger;
  ASSERT_TRUE(controller.open() && controller.bind({kLocalhost, 0}));
  ASSERT_TRUE(stranger.open() && stranger.bind({kLocalhost, 0}));
  devices->controllerPort = controller.localEndpoint()->port;
  EthernetTransport transport(*devices, ethernetSetup());
  ASSERT_TRUE(transport.open());
  std::vector<uint8_t> buffer(4096);
  UdpEndpoint link;
  ASSERT_EQ(controller.waitReadable(2000), WaitResult::Ready);
  ASSERT_TRUE(controller.receive(buffer, &link));  // the keep-alive

  auto datagram = [](uint16_t type, size_t size, uint32_t magic = kDatagramMagicB) {
    std::vector<uint8_t> d(size, 0);
    storeU32(&d[0], magic);
    storeU32(&d[4], kDatagramMagicA);
    storeU16(&d[8], type);
    return d;
  };
  ASSERT_TRUE(stranger.sendTo(datagram(10, 12), link));
  const std::vector<uint8_t> refused[] = {datagram(10, 11), datagram(10, 3000), datagram(10, 12, 0x12345678),
                                          datagram(7, 458)};
  for (const auto& d : refused) ASSERT_TRUE(controller.sendTo(d, link));
  std::vector<uint8_t> good = datagram(10, 14);
  good[12] = 0xAB;
  ASSERT_TRUE(controller.sendTo(good, link));

  std::optional<std::vector<uint8_t>> accepted;
  for (int i = 0; i < 6 && !accepted; ++i) accepted = transport.receive(std::chrono::milliseconds(1000));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, (std::vector<uint8_t>{0, 0, 0xAB, 0}));
  const EthernetReaderCounters c = transport.readerCounters();
  EXPECT_EQ(c.accepted, 1u);
  EXPECT_EQ(c.tooShort, 1u);
  EXPECT_EQ(c.tooLong, 1u);
  EXPECT_EQ(c.wrongMagic, 1u);
  EXPECT_EQ(c.wrongType, 1u);
  EXPECT_EQ(c.otherSender, 0u);
  EXPECT_FALSE(transport.receive(std::chrono::milliseconds(50)));  // the stranger's never came
  transport.close();
}

// No adapter in the machine's subnet: "Не найден соответствующий сетевой адаптер", no thread.
TEST_F(DevicesFixture, EthernetWithoutSuitableAdapter) {
  LinkSetup setup = ethernetSetup();
  setup.ipAddress = ipv4(192, 0, 2, 7);  // not on lo
  MachineLink link(setup, clock, events, controllerTransports(nullptr, *devices));
  EXPECT_FALSE(link.connect());
  EXPECT_EQ(noticesNow(), std::vector<std::u16string>{u"Не найден соответствующий сетевой адаптер"});
}

// The device search lists a USB bridge and a served controller on loopback;
// with neither it tells "Не найдено ни одного устройства".
TEST_F(DevicesFixture, DeviceSearchBothHalves) {
  if (!hasLoopback()) GTEST_SKIP() << "no loopback adapter";
  {
    Served served(0, 1);
    devices->controllerPort = served.server->port();
    driver->bridges.resize(1);
    driver->bridges[0].serial = "U";
    ControllerParams usbParams = testParams();
    usbParams.setModelName(u"UsbLathe");
    test::makeController(driver->bridges[0], 0x00777, 152, 520, usbParams, 20);
    DiscoveryList list = findControllers(nullptr, *devices);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(discoveryEntryText(list.at(DiscoveryKey{0x777, kLinkUsb, 0})), u"VIN: 00777, UsbLathe (usb)");
    const DiscoveredController& eth = list.at(DiscoveryKey{0x12345, kLinkEthernet, kLocalhost});
    EXPECT_EQ(eth.linkInterface, kLinkEthernet);
    EXPECT_EQ(eth.ipAddress, kLocalhost);
    EXPECT_TRUE(noticesNow().empty());
  }
  {
    // One controller reached on USB and on Ethernet: one entry per
    // interface, each with its own address and the same VIN.
    Served served(0, 1);
    devices->controllerPort = served.server->port();
    driver->bridges.resize(1);
    driver->bridges[0].serial = "U";
    test::makeController(driver->bridges[0], 0x12345, 152, 520, testParams(), 20);
    DiscoveryList list = findControllers(nullptr, *devices);
    ASSERT_EQ(list.size(), 2u);
    std::vector<std::u16string> texts;
    for (const auto& [key, e] : list) {
      EXPECT_EQ(e.vin, 0x12345u);
      EXPECT_EQ(key, DiscoveryKey::of(e));
      texts.push_back(discoveryEntryText(e).substr(discoveryEntryText(e).size() - 5));
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"(usb)", u"(eth)"}));
    EXPECT_EQ(list.begin()->second.ipAddress, 0u);
    EXPECT_EQ(std::next(list.begin())->second.ipAddress, kLocalhost);
  }
  driver->bridges.clear();
  DiscoveryList none = findControllers(nullptr, *devices, 100);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(noticesNow(), std::vector<std::u16string>{u"Не найдено ни одного устройства"});
}
