// Machine link with its threads: Connect and Disconnect, the parameter
// request and its repetition, the silence rule on simulated time, the ring
// that refuses what does not fit, a hanging transport, the simulated machine
// through its chunk rings, and many connects in a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LinkTestSupport.h"
#include "machine/EventLog.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

using namespace linktest;

struct ThreadFixture : ::testing::Test {
  SimulatedClock clock;
  RecordingEvents events;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::unique_ptr<MachineLink> link;

  void make(LinkSetup setup = testSetup(false)) {
    link = std::make_unique<MachineLink>(setup, clock, events, scripted(transport));
  }
  // Concatenation of everything the transport was given.
  std::vector<uint8_t> sentBytes() {
    std::vector<uint8_t> all;
    for (const auto& c : transport->sent()) all.insert(all.end(), c.begin(), c.end());
    return all;
  }
};

TEST_F(ThreadFixture, ParameterRequestRepeatedAfterFourStatusesThenEveryFourth) {
  make();
  ASSERT_TRUE(link->connect());
  ASSERT_TRUE(transport->waitSentBytes(1));
  EXPECT_EQ(sentBytes(), std::vector<uint8_t>{0x0D});
  // Status k queues a repetition for k = 5, 9, 13 and at no other k.
  std::vector<int> repeatedAt;
  for (int k = 1; k <= 14; ++k) {
    uint64_t before = link->counters().bytesQueued;
    ASSERT_TRUE(transport->deliver(StatusWriter().u16(132, uint16_t(k)).bytes));
    if (link->counters().bytesQueued != before) repeatedAt.push_back(k);
  }
  EXPECT_EQ(repeatedAt, (std::vector<int>{5, 9, 13}));
  ASSERT_TRUE(transport->waitSentBytes(4));
  EXPECT_EQ(sentBytes(), std::vector<uint8_t>(4, 0x0D));

  // The reply ends the repetition.
  ASSERT_TRUE(transport->deliver(paramsReply(testParams())));
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(transport->deliver(StatusWriter().bytes));
  EXPECT_EQ(link->pendingRequests(), 0u);
  EXPECT_EQ(link->counters().bytesQueued, 4u);
  link->disconnect();
  EXPECT_EQ(transport->writerEndings.load(), 1);
  EXPECT_FALSE(link->isConnected());
}

// Silence: after the limit of the reader's kind without a message, "program
// executing" is cleared and posted; positions stay.
struct SilenceCase {
  ReaderKind kind;
  uint64_t quiet_ms;
  bool clears;
};
class SilenceTest : public ThreadFixture, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceTest, ClearsProgramExecutingAndKeepsPositions) {
  const SilenceCase c = GetParam();
  transport = std::make_shared<ScriptedTransport>(c.kind);
  make();
  ASSERT_TRUE(link->connect());
  ASSERT_TRUE(transport->deliver(StatusWriter().axis(0, 1234).axis(1, 77).flags(0x80200).bytes));
  EXPECT_EQ(link->statusFlags(), 0x80200u);

  clock.sleepMs(uint32_t(c.quiet_ms));
  if (c.clears) {
    ASSERT_TRUE(events.waitFor([&] { return events.statusFlags.back() == 0x80000u; }));
    EXPECT_EQ(link->statusFlags(), 0x80000u);
  } else {
    ASSERT_TRUE(transport->waitReceiveCalls(3));  // the reader checked again
    EXPECT_EQ(link->statusFlags(), 0x80200u);
  }
  EXPECT_EQ(link->axisSteps(0), 1234u);
  EXPECT_EQ(link->axisSteps(1), 77u);

  // A message resets the silence.
  ASSERT_TRUE(transport->deliver(StatusWriter().flags(0x200).bytes));
  ASSERT_TRUE(transport->waitReceiveCalls(3));
  EXPECT_EQ(link->statusFlags(), 0x200u);
  link->disconnect();
}

INSTANTIATE_TEST_SUITE_P(Readers, SilenceTest,
                         ::testing::Values(SilenceCase{ReaderKind::Polling, 2500, true},
                                           SilenceCase{ReaderKind::Polling, 2000, false},
                                           SilenceCase{ReaderKind::Polling, 1500, false},
                                           SilenceCase{ReaderKind::Socket, 1500, true},
                                           SilenceCase{ReaderKind::Socket, 900, false}));

TEST_F(ThreadFixture, MessageThatDoesNotFitIsRefusedWhole) {
  const test::ScratchDir logFolder("link_refusal_log");
  const std::filesystem::path& folder = logFolder.path;
  SystemLogCalendar calendar;
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(folder, nullptr));
  link = std::make_unique<MachineLink>(testSetup(false), clock, events, scripted(transport), &log);
  EXPECT_FALSE(link->send(std::vector<uint8_t>{0x00}));  // no ring before Connect
  ASSERT_TRUE(link->connect());
  ASSERT_TRUE(transport->waitSentBytes(1));
  transport->holdSends(true);
  // The writer takes the 0x09 and then waits in the transport: the ring is empty.
  ASSERT_TRUE(link->send(std::vector<uint8_t>{0x09}));
  ASSERT_TRUE(transport->waitSendCalls(2));
  std::vector<uint8_t> block(1036);
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    block[0] = 0x03;
    block[1] = uint8_t(i);
    if (link->send(block)) ++accepted;
  }
  // 16383 bytes fit: 15 blocks of 1036.
  EXPECT_EQ(accepted, 15);
  EXPECT_EQ(link->counters().messagesRefused, 5u);
  EXPECT_EQ(link->counters().bytesRefused, 5u * 1036u);
  const std::vector<uint8_t> small(16383 - 15 * 1036 - 1, 0x0A);
  EXPECT_TRUE(link->send(small));
  EXPECT_FALSE(link->send(std::vector<uint8_t>{0x0A, 0x0A}));

  transport->holdSends(false);
  const size_t total = 1 + 1 + 15 * 1036 + small.size();
  ASSERT_TRUE(transport->waitSentBytes(total));
  link->disconnect();
  EXPECT_FALSE(link->send(std::vector<uint8_t>{0x00}));  // stopped: nothing queued
  EXPECT_EQ(link->counters().bytesQueued, total);
  std::vector<uint8_t> all = sentBytes();
  ASSERT_EQ(all.size(), total);
  // Every accepted block arrived whole and in order.
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(all[2 + size_t(i) * 1036], 0x03);
    EXPECT_EQ(all[3 + size_t(i) * 1036], uint8_t(i));
  }
  // One log line per run of refusals: the five blocks, then the two bytes.
  log.close();
  std::ifstream in(folder / "Kadex.log");
  std::string line;
  std::vector<std::string> refusals;
  while (std::getline(in, line))
    if (line.find("output ring full") != std::string::npos) refusals.push_back(line.substr(line.find(": ") + 2));
  EXPECT_EQ(refusals, (std::vector<std::string>{"link: error: output ring full, message of 1036 bytes refused",
                                                "link: error: output ring full, message of 2 bytes refused"}));
  std::filesystem::remove_all(folder);
}

TEST_F(ThreadFixture, RealMachineConnectFailsWithoutThreads) {
  int made = 0;
  auto models = [&]() -> std::unique_ptr<ModelPort> {
    ++made;
    return std::make_unique<AnsweringModel>();
  };
  for (int32_t iface : {kLinkUsb, kLinkEthernet}) {
    LinkSetup setup = testSetup(false);
    setup.linkInterface = iface;
    MachineLink real(setup, clock, events, standardTransports(models));
    EXPECT_FALSE(real.connect());
    EXPECT_FALSE(real.isConnected());
    EXPECT_EQ(real.statusFlags(), 0u);
    EXPECT_EQ(real.pendingRequests(), 0u);
    real.disconnect();
  }
  EXPECT_EQ(made, 0);

  transport->opens_ok = false;
  make();
  EXPECT_FALSE(link->connect());
  EXPECT_FALSE(link->isConnected());
  EXPECT_TRUE(transport->sent().empty());
}

TEST_F(ThreadFixture, DisconnectEndsEvenWhenTheTransportHangs) {
  make();
  link->setStopWait(200ms);
  ASSERT_TRUE(link->connect());
  transport->hangReceive(true);
  ASSERT_TRUE(transport->waitReceiveCalls(1));  // the reader is now stuck
  link->disconnect();
  EXPECT_FALSE(link->isConnected());
  EXPECT_EQ(link->counters().threadsAbandoned, 1u);
  // The link works again on a fresh block, and is destroyed while the old
  // reader is still stuck; releasing it afterwards touches no freed memory.
  auto second = std::make_shared<ScriptedTransport>();
  MachineLink other(testSetup(false), clock, events, scripted(second));
  ASSERT_TRUE(other.connect());
  ASSERT_TRUE(second->deliver(StatusWriter().axis(0, 5).bytes));
  EXPECT_EQ(other.axisSteps(0), 5u);
  other.disconnect();
  link.reset();
  transport->hangReceive(false);
  std::this_thread::sleep_for(20ms);  // let the old reader leave before the test ends
}

// A model port that holds what it is given: 32 chunks each way at most.
class QueuePort final : public ModelPort {
 public:
  void start(const ControllerParams&) override { ++starts; }
  void stop() override { ++stops; }
  bool sendToModel(std::span<const uint8_t> chunk) override {
    if (toModel.size() >= 32) return false;
    toModel.emplace_back(chunk.begin(), chunk.end());
    return true;
  }
  std::optional<Chunk> takeFromModel() override {
    if (fromModel.empty()) return std::nullopt;
    Chunk c = fromModel.front();
    fromModel.pop_front();
    return c;
  }
  bool waitForReply(std::chrono::milliseconds) override { return !fromModel.empty(); }

  std::deque<Chunk> toModel, fromModel;
  int starts = 0, stops = 0;
};

TEST(SimulatedTransportTest, ChunksTravelBothWaysAndRefusedChunksAreLost) {
  auto owned = std::make_unique<QueuePort>();
  QueuePort& port = *owned;
  SimulatedTransport t(testParams(), std::move(owned));
  ASSERT_TRUE(t.open());
  t.start();
  t.start();  // already running: no second start
  EXPECT_EQ(port.starts, 1);
  for (int i = 0; i < 33; ++i) t.sendChunk(std::vector<uint8_t>{uint8_t(i)});
  EXPECT_EQ(t.counters().chunksSent, 32u);
  EXPECT_EQ(t.counters().chunksLost, 1u);
  EXPECT_EQ(port.toModel.front(), std::vector<uint8_t>{0});

  port.fromModel.push_back(std::vector<uint8_t>(7, 1));     // odd: cut to 6
  port.fromModel.push_back(std::vector<uint8_t>(6000, 2));  // cut to 5120
  EXPECT_EQ(t.receive(1ms)->size(), 6u);
  EXPECT_EQ(t.receive(1ms)->size(), 5120u);
  EXPECT_FALSE(t.receive(1ms));
  EXPECT_EQ(t.counters().messagesReceived, 2u);

  port.fromModel.push_back(std::vector<uint8_t>(4, 1));
  t.interrupt();
  EXPECT_FALSE(t.receive(1ms));  // a stopping link takes nothing more
  t.stop();
  t.stop();
  EXPECT_EQ(port.stops, 1);
  EXPECT_FALSE(SimulatedTransport(testParams(), nullptr).open());
}

TEST(SimulatedMachine, ModelAnswersThroughTheLink) {
  SimulatedClock clock;
  RecordingEvents events;
  auto models = [] { return std::make_unique<AnsweringModel>(); };
  MachineLink link(testSetup(true, 0), clock, events, standardTransports(models));
  ASSERT_TRUE(link.connect());
  ASSERT_TRUE(events.waitFor([&] { return !events.params.empty() && events.statusFlags.size() >= 3; }));
  ControllerParams got = events.locked([&] { return events.params[0].first; });
  EXPECT_EQ(got.stepSize(0), testParams().stepSize(0) / 2);  // axis 0 step data taken over
  EXPECT_EQ(got.u32(ControllerParams::kAxisLetters), testParams().u32(ControllerParams::kAxisLetters));
  EXPECT_EQ(link.pendingRequests(), 0u);
  EXPECT_TRUE(link.statusFlags() & StatusFlag::ProgramExecuting);
  EXPECT_GT(link.axisSteps(0), 0u);
  link.disconnect();
  EXPECT_EQ(link.counters().transport.chunksLost, 0u);
}

TEST(SimulatedMachine, ConnectDisconnectThousandTimes) {
  SimulatedClock clock;
  RecordingEvents events;
  auto models = [] { return std::make_unique<AnsweringModel>(); };
  MachineLink link(testSetup(true, 0), clock, events, standardTransports(models));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(link.connect()) << i;
    if (i % 100 == 0) {  // now and then, wait for real traffic before stopping
      size_t seen = events.locked([&] { return events.statusFlags.size(); });
      ASSERT_TRUE(events.waitFor([&] { return events.statusFlags.size() > seen; })) << i;
    }
    link.disconnect(i % 2 == 0);
    ASSERT_FALSE(link.isConnected());
  }
  EXPECT_EQ(link.counters().threadsAbandoned, 0u);
}

// Reader thread writes, this thread reads: run under ThreadSanitizer.
TEST(SimulatedMachine, InterfaceReadsWhileStatusesArrive) {
  SimulatedClock clock;
  RecordingEvents events;
  auto models = [] { return std::make_unique<AnsweringModel>(); };
  MachineRecord machine;
  machine.applyParams(testParams());
  machine.simulated = 1;
  machine.toolSet.positions[0] = u"Резец";
  ToolLibrary library;
  ToolRecord tool;
  tool.name = u"Резец";
  library.insert(tool);
  MachineLink link(linkSetupOf(machine, 5), clock, events, standardTransports(models));
  ASSERT_TRUE(link.connect());
  double sum = 0;
  for (int i = 0; i < 200; ++i) {
    MachineLiveState s = link.snapshot();
    sum += link.axisPosition(machine, 0) + s.feed + double(link.diagnostics()[3].size());
    link.setToolView(linkToolViewOf(machine, library));
    link.applyToolUsage(library);
    sum += double(link.currentToolName().size());
    uint8_t stop = 0x09;
    link.send(std::span<const uint8_t>(&stop, 1));
    clock.sleepMs(1);
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(events.waitFor([&] { return events.statusFlags.size() >= 5; }));
  link.disconnect();
  EXPECT_GE(sum, 0.0);
  EXPECT_GT(link.statusCounter(), 0u);
}

}  // namespace
}  // namespace kadex
