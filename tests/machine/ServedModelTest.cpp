// The model machine reached like a real controller: behind a fake USB bridge
// (frames both ways over a byte pipe) and behind the served datagram protocol
// on loopback, with and without loss. The Ethernet cases store a program on
// the model's card by hand (announce, blocks, acknowledgements, each
// repeated until answered) and compare the card with the program byte for
// byte. Sockets use 127.0.0.1 only and adapters are limited to `lo`.
#include <gtest/gtest.h>

#if KADEX_HAVE_MODEL

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "support/FakeFtdi.h"
#include "LinkTestSupport.h"
#include "link/ControllerServer.h"
#include "link/Datagram.h"
#include "link/DoutPacketProcess.h"
#include "machine/LinkDevices.h"
#include "machine/ModelMachinePort.h"
#include "machine/ServedModelPort.h"
#include "model/ModelFiles.h"
#include "platform/StopEvent.h"
#include "support/ScratchDir.h"

using namespace kadex;
using namespace kadex::linktest;

namespace {

const uint32_t kLocalhost = ipv4(127, 0, 0, 1);

using test::ScratchDir;

struct ModelFixture : ::testing::Test {
  SteadyClock clock;
  ScratchDir folder{"served_model"};
  RecordingEvents events;
  test::FakeFtdiDriver* driver = nullptr;
  std::unique_ptr<LinkDevices> devices;

  void SetUp() override {
    auto d = std::make_unique<test::FakeFtdiDriver>(clock);
    driver = d.get();
    devices = std::make_unique<LinkDevices>(clock, std::move(d));
    devices->allowedAdapters = {"lo"};
  }
};

// The program stored on the model's card under `length`, read back from the card file.
std::optional<std::vector<uint8_t>> storedProgram(const std::filesystem::path& dir, size_t length) {
  CardImage card(dir / kCardFileName);
  for (const auto& e : card.readDirectory()) {
    if (e.length != length) continue;
    std::vector<uint8_t> bytes(length);
    if (!card.read(e.address, bytes)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// Sends `message` until `answered` holds, waiting `each` between tries; false
// after `tries`.
bool sendUntil(MachineLink& link, const std::vector<uint8_t>& message, const std::function<bool()>& answered,
               int tries = 60, std::chrono::milliseconds each = std::chrono::milliseconds(250)) {
  for (int i = 0; i < tries; ++i) {
    link.send(message);
    const auto until = std::chrono::steady_clock::now() + each;
    while (std::chrono::steady_clock::now() < until) {
      if (answered()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return answered();
}

}  // namespace

// The model behind a fake bridge: the program's frames are parsed and handed
// to the model, the model's answers come back as kind "1" frames. The link
// finds the bridge by the model's status and takes its parameter block.
TEST_F(ModelFixture, UsbBridgeWithTheModel) {
  ModelMachine model(clock, folder.path);
  driver->bridges.resize(2);
  driver->bridges[0].serial = "OTHER";
  test::makeController(driver->bridges[0], 0x55555);
  test::FakeBridge& bridge = driver->bridges[1];
  bridge.serial = "MODEL";
  auto parser = std::make_shared<CDoutPacketProcess>(kReaderFrameCapacity);
  bridge.onWrite = [&model, parser](test::FakeBridge&, const test::Bytes& written) {
    for (size_t pos = 0; parser->Parse(written, pos);) model.sendToModel(parser->payload());
  };
  bridge.onPoll = [&model](test::FakeBridge& self, uint64_t) {
    while (auto m = model.takeFromModel()) {
      test::Bytes f = test::controllerFrame(*m);
      self.incoming.insert(self.incoming.end(), f.begin(), f.end());
    }
  };
  model.start(testParams(), true);
  LinkSetup setup = testSetup(false, 0);  // the model reports VIN 0
  setup.linkInterface = kLinkUsb;
  MachineLink link(setup, clock, events, controllerTransports(nullptr, *devices));
  ASSERT_TRUE(link.connect());
  EXPECT_TRUE(driver->bridges[1].isOpen);
  EXPECT_FALSE(driver->bridges[0].isOpen);
  EXPECT_TRUE(events.waitFor([&] { return !events.params.empty() && events.statusFlags.size() >= 2; }));
  EXPECT_EQ(events.params.front().first.axisCount(), 2u);
  EXPECT_TRUE(link.statusFlags() & StatusFlag::Ready);
  link.disconnect(true);
  model.stop();
}

// A program stored over the served datagram protocol arrives on the card
// byte for byte, without loss and with 10 % and 30 % of the datagrams lost
// in each direction.
TEST_F(ModelFixture, ProgramStoredOverServedEthernet) {
  if (!devices->adapters() || devices->adapters()->empty()) GTEST_SKIP() << "no loopback adapter";
  std::mt19937 random(7);
  std::vector<uint8_t> program(5 * 1024 + 200);
  for (auto& b : program) b = uint8_t(random());
  const ProgramAnnounce announce = makeProgramAnnounce(program);

  for (double loss : {0.0, 0.1, 0.3}) {
    SCOPED_TRACE(loss);
    ScratchDir served("served");
    ModelMachinePort model(clock, served.path);
    ServedModelPort port(model);
    ControllerServerOptions o;
    o.bindAddress = kLocalhost;
    o.port = 0;
    o.loss = loss;
    o.seed = 11;
    o.vin = 0x12345;
    o.params = testParams();
    ControllerServer server(port, o);
    ASSERT_TRUE(server.open(nullptr));
    StopEvent stop;
    std::thread serving([&] { server.run(stop); });
    model.start(testParams());
    devices->controllerPort = server.port();

    RecordingEvents runEvents;
    LinkSetup setup = testSetup(false);
    setup.linkInterface = kLinkEthernet;
    setup.ipAddress = kLocalhost;
    MachineLink link(setup, clock, runEvents, controllerTransports(nullptr, *devices));
    ASSERT_TRUE(link.connect());
    EXPECT_TRUE(runEvents.waitFor([&] { return !runEvents.params.empty(); }));

    // The announce creates the directory entry; repeated until its reply comes.
    auto replies = [&] {
      std::lock_guard lock(runEvents.mutex);
      return runEvents.announces.size();
    };
    EXPECT_TRUE(sendUntil(link, encodeProgramAnnounce(announce), [&] { return replies() > 0; }));
    uint32_t offset = 0;
    for (const auto& block : encodeProgramBlocks(program)) {
      const uint32_t end = offset + uint32_t(block.size() - 12);
      auto acked = [&] {
        std::lock_guard lock(runEvents.mutex);
        return std::find(runEvents.acks.begin(), runEvents.acks.end(), end) != runEvents.acks.end();
      };
      ASSERT_TRUE(sendUntil(link, block, acked)) << "block at " << offset;
      offset = end;
    }
    link.disconnect(true);
    stop.set();
    serving.join();
    model.stop();
    auto stored = storedProgram(served.path, program.size());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == program);
    if (loss > 0) {
      EXPECT_GT(server.counters().lostIncoming + server.counters().lostOutgoing, 0u);
    }
  }
}

// When the served model's client closes its link, the model is told the
// host left (it then keeps its axis positions at once instead of after two
// seconds of standstill, which a host that disconnects right after its run
// would never wait for). A stranger's close tells it nothing.
TEST(ServedModelPortTest, LinkCloseOfTheClientTellsTheModelTheHostLeft) {
  struct CountingPort final : ModelPort {
    std::atomic<int> left{0};
    void start(const ControllerParams&) override {}
    void stop() override {}
    bool sendToModel(std::span<const uint8_t>) override { return true; }
    std::optional<Chunk> takeFromModel() override { return std::nullopt; }
    bool waitForReply(std::chrono::milliseconds timeout) override {
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
      return false;
    }
    void hostLeft() override { left.fetch_add(1); }
  } port;
  ServedModelPort served(port);
  ControllerServerOptions o;
  o.bindAddress = kLocalhost;
  o.port = 0;
  ControllerServer server(served, o);
  std::string error;
  ASSERT_TRUE(server.open(&error)) << error;
  StopEvent stop;
  std::thread serving([&] { server.run(stop); });
  const UdpEndpoint machine{kLocalhost, server.port()};
  UdpSocket client, stranger;
  for (UdpSocket* s : {&client, &stranger}) {
    ASSERT_TRUE(s->open());
    ASSERT_TRUE(s->bind({kLocalhost, 0}));
    ASSERT_TRUE(s->connect(machine));
  }
  auto eventually = [](auto done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(client.send(buildKeepAliveDatagram()));
  ASSERT_TRUE(eventually([&] { return server.client().has_value(); }));
  ASSERT_TRUE(stranger.send(buildLinkCloseDatagram()));
  ASSERT_TRUE(eventually([&] { return server.counters().otherSender == 1; }));
  EXPECT_EQ(port.left.load(), 0);
  ASSERT_TRUE(client.send(buildLinkCloseDatagram()));
  EXPECT_TRUE(eventually([&] { return port.left.load() == 1; }));
  EXPECT_FALSE(server.client().has_value());
  stop.set();
  serving.join();
}

#endif
