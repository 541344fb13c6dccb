// The model machine through its host messages: the program store on the
// card image, program starts, the status message, malformed input, the
// non-volatile image across restarts, the 512-segment mark, break, pause and
// resume, and the operator toggles.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "ModelTestSupport.h"
#include "controller/LowLevelProgram.h"
#include "platform/ByteIO.h"
#include "support/RecordBuilder.h"

namespace kadex {
namespace {

using modeltest::Host;
using modeltest::modelMillParams;
using modeltest::ScratchDir;

using test::fbits;
constexpr auto record = test::rec;

// G1 to (x, y, z) at feed mm/min.
CommandRecord moveTo(int32_t x, int32_t y, int32_t z, float feed_mm_min = 600.0f) {
  return record(1, {{2, fbits(feed_mm_min / 60.0f)}, {4, uint32_t(x)}, {5, uint32_t(y)}, {6, uint32_t(z)}});
}
CommandRecord dwell(double s) { return record(5, {{1, uint32_t(s * 65536)}}); }
CommandRecord endOfProgram() { return record(24, {}); }

std::vector<uint8_t> program(std::initializer_list<CommandRecord> records) {
  LowLevelProgram p;
  for (const auto& r : records) p.append(r);
  return p.vector();
}

class ModelCoreTest : public ::testing::Test {
 protected:
  ScratchDir dir{"core"};
  Host host{dir.path};

  void SetUp() override {
    host.start(modelMillParams());
    ASSERT_TRUE(host.runUntil([&] { return host.status && host.status->has(StatusFlag::Ready); }, 1000));
  }
  bool finished(uint16_t before) {
    return host.status->completedProgramCounter != before && host.status->programAddress < 0 &&
           host.status->has(StatusFlag::Ready);
  }
  // Uploads and starts a program; true when it completed within maxMs.
  bool runProgram(const std::vector<uint8_t>& p, uint32_t maxMs) {
    const uint16_t before = host.status->completedProgramCounter;
    host.upload(p);
    host.send(encodeStart(0));
    return host.runUntil([&] { return finished(before); }, maxMs);
  }
};

TEST_F(ModelCoreTest, StatusMessageEveryHundredMilliseconds) {
  host.replies.clear();
  const uint16_t counter = host.status->statusCounter;
  const uint32_t runTime = host.status->machineRunTime_ds;
  host.run(1000);
  int statuses = 0;
  for (const auto& r : host.replies) statuses += replyType(r) == uint16_t(ReplyType::Status);
  EXPECT_EQ(statuses, 10);
  EXPECT_EQ(host.status->statusCounter, uint16_t(counter + 10));
  EXPECT_EQ(host.status->machineRunTime_ds, runTime + 10);
  EXPECT_EQ(host.status->firmwareVersion, kExpectedFirmwareVersion);
  EXPECT_EQ(host.status->configSignature, configSignature(modelMillParams()));
  EXPECT_EQ(host.status->programAddress, -1);
  EXPECT_EQ(host.status->flags2 & 0xFF00u, 0u);  // no hardware error on any axis
}

// The status carries the path speed of the running move in the link's feed
// unit, mm per second, and 0 while nothing moves.
TEST_F(ModelCoreTest, StatusFeedIsThePathSpeedInMillimetresPerSecond) {
  EXPECT_EQ(host.status->feed_65536, 0u);
  // 20 mm along x at 1200 mm/min, then 20 mm along x and y together at
  // 600 mm/min: the path speed, not one axis's.
  const auto p = program({moveTo(20000, 1000, 1000, 1200.0f), moveTo(34142, 15142, 1000, 600.0f), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  host.send(encodeStart(0));
  host.run(500);
  ASSERT_TRUE(host.status->has(StatusFlag::ProgramExecuting));
  EXPECT_NEAR(host.status->feed_65536 / 65536.0, 20.0, 0.2);
  ASSERT_TRUE(host.runUntil([&] { return host.status->axisPositions_steps[1] > 6000; }, 5000));
  EXPECT_NEAR(host.status->feed_65536 / 65536.0, 10.0, 0.2);
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 10000));
  EXPECT_EQ(host.status->feed_65536, 0u);
}

TEST_F(ModelCoreTest, ProgramAlreadyStoredIsFoundAndStartsWithoutData) {
  const auto p = program({moveTo(1000, 2000, 300), endOfProgram()});
  EXPECT_LT(host.upload(p), 0);
  const auto ack = host.last(ReplyType::BlockAck);
  ASSERT_TRUE(ack);
  EXPECT_EQ(*decodeBlockAck(*ack), uint32_t(p.size()));
  // Announced again (for instance after a restart of the model): found.
  host.start(modelMillParams());
  host.replies.clear();
  host.send(encodeProgramAnnounce(makeProgramAnnounce(p)));
  host.run(5);
  const auto answer = host.last(ReplyType::AnnounceReply);
  ASSERT_TRUE(answer);
  EXPECT_GE(*decodeAnnounceReply(*answer), 0);
  EXPECT_FALSE(host.last(ReplyType::BlockAck));
  const uint16_t before = host.status->completedProgramCounter;
  host.send(encodeStart(0));
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 10000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 1000u);
  EXPECT_EQ(host.status->axisPositions_steps[1], 2000u);
  EXPECT_EQ(host.status->axisPositions_steps[2], 300u);
}

TEST_F(ModelCoreTest, ChecksumMismatchRefusesTheStart) {
  const auto p = program({moveTo(1000, 0, 0), endOfProgram()});
  auto other = program({moveTo(5000, 0, 0), endOfProgram()});
  // The announce describes p; the card receives other bytes.
  host.send(encodeProgramAnnounce(makeProgramAnnounce(p)));
  host.run(5);
  for (const auto& block : encodeProgramBlocks(other)) host.send(block);
  host.run(5);
  host.send(encodeStart(0));
  host.run(500);
  EXPECT_TRUE(host.status->flags & 0x04);
  EXPECT_FALSE(host.status->has(StatusFlag::ProgramExecuting));
  EXPECT_EQ(host.status->axisPositions_steps[0], 0u);
  host.send(*encodeSimple(MessageCode::ClearErrors));
  host.run(200);
  EXPECT_TRUE(host.status->flags & 0x04);  // message 0x0A clears only 0x42A
}

TEST_F(ModelCoreTest, FullCardWrapsToTheStartAndForgetsWhatItOverlaps) {
  auto announce = [&](uint32_t length, uint32_t tag) {
    ProgramAnnounce a;
    a.length_bytes = length;
    a.digestWords = {tag, 0, 0, 0, 0};
    host.send(encodeProgramAnnounce(a));
    host.run(3);
  };
  const uint32_t gb = 1u << 30;
  announce(gb + gb / 2, 1);  // at 4096
  announce(gb / 4, 2);       // behind it
  announce(gb / 2, 3);       // no room at the end: wraps to 4096
  std::map<uint32_t, uint32_t> used;  // tag -> address
  for (const auto& e : host.core().directory())
    if (e.length) used[e.identity[0]] = e.address;
  EXPECT_EQ(used, (std::map<uint32_t, uint32_t>{{2, 4096 + gb + gb / 2}, {3, 4096}}));
}

// Directory statistics (code 0x14) answers with type 10: 16 bytes, the
// entries in use and the least and highest use sequence, u32 each at 4, 8
// and 12; the wire offsets are pinned here as numbers.
TEST_F(ModelCoreTest, DirectoryStatisticsCountTheStoredProgramsAndTheirSequences) {
  auto statistics = [&] {
    host.replies.clear();
    const std::vector<uint8_t> request = {0x14};
    host.send(request);
    host.run(5);
    const auto r = host.last(ReplyType::DirectoryStatistics);
    EXPECT_TRUE(r);
    std::array<uint32_t, 3> v{};
    if (!r) return v;
    EXPECT_EQ(r->size(), 16u);
    EXPECT_EQ(loadU16(r->data()), 10);
    for (size_t i = 0; i < 3; ++i) v[i] = loadU32(r->data() + 4 + 4 * i);
    return v;
  };
  EXPECT_EQ(statistics(), (std::array<uint32_t, 3>{0, 0, 0}));
  host.upload(program({moveTo(1000, 0, 0), endOfProgram()}));
  host.upload(program({moveTo(2000, 0, 0), endOfProgram()}));
  host.upload(program({moveTo(3000, 0, 0), endOfProgram()}));
  uint32_t least = UINT32_MAX, highest = 0;
  for (const auto& e : host.core().directory()) {
    if (!e.length) continue;
    least = std::min(least, e.sequence);
    highest = std::max(highest, e.sequence);
  }
  ASSERT_LT(least, highest);
  EXPECT_EQ(statistics(), (std::array<uint32_t, 3>{3, least, highest}));
}

TEST_F(ModelCoreTest, MalformedHostInputSetsTheErrorBitAndNeverCrashes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> chunk;
  };
  const auto p = program({moveTo(10, 0, 0), endOfProgram()});
  const auto block = *encodeProgramBlock(0, p);
  const std::vector<Case> cases = {
      {"announce cut short", {0x02, 2, 0, 0, 0, 7}},
      {"program data past the program end", *encodeProgramBlock(4096, std::vector<uint8_t>(8, 1))},
      {"program data without a selected program", block},
      {"record longer than its message", {0x01, 25, 40, 0x01, 0}},
      {"start cut short", {0x05, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.start(modelMillParams());
    if (std::string(c.what) == "program data past the program end") {
      host.send(encodeProgramAnnounce(makeProgramAnnounce(p)));
      host.run(3);
    }
    host.replies.clear();
    host.send(c.chunk);
    host.run(200);
    EXPECT_TRUE(host.status->flags & StatusFlag::ParamError);
    EXPECT_FALSE(host.last(ReplyType::BlockAck));
  }
  // An unknown code ends the chunk: the read-parameters request behind it is
  // not answered.
  host.start(modelMillParams());
  host.replies.clear();
  host.send(std::vector<uint8_t>{0x30, 0x0D});
  host.run(10);
  EXPECT_FALSE(host.last(ReplyType::Params));
  host.send(std::vector<uint8_t>{0x0A, 0x0D});
  host.run(10);
  EXPECT_TRUE(host.last(ReplyType::Params));
}

TEST_F(ModelCoreTest, PositionsSurviveARestartOnlyAfterTwoSecondsStill) {
  for (const uint32_t stillMs : {1500u, 2500u}) {
    SCOPED_TRACE(stillMs);
    std::filesystem::remove(dir.path / kNonVolatileFileName);
    host.start(modelMillParams());
    const auto rapid = *rapidMoveRecord(std::vector<int32_t>{4000, 3000, 2000});
    host.send(encodeExecuteRecord(rapid));
    ASSERT_TRUE(host.runUntil([&] { return host.status->axisPositions_steps[0] == 4000; }, 5000, 1));
    host.run(stillMs);
    host.start(modelMillParams());
    host.run(200);
    const bool kept = stillMs > 2000;
    EXPECT_EQ(host.status->axisPositions_steps[0], kept ? 4000u : 0u);
    EXPECT_EQ(host.status->axisPositions_steps[2], kept ? 2000u : 0u);
  }
}

TEST_F(ModelCoreTest, HighLevelStopsSendingAtFiveHundredTwelveQueued) {
  LowLevelProgram p;
  for (int i = 0; i < 700; ++i) p.append(dwell(0.01));
  p.append(endOfProgram());
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p.vector());
  host.send(encodeStart(0));
  uint32_t most = 0;
  bool sawFull = false;
  for (int i = 0; i < 3000; ++i) {
    host.model.advanceMs(1);
    most = std::max(most, host.core().lowStatus().queued);
    sawFull |= (host.core().lowStatus().statusWord & low_status::kNearlyFull) != 0;
  }
  EXPECT_TRUE(sawFull);
  EXPECT_LE(most, 512u);
  host.drain();
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000));
}

TEST_F(ModelCoreTest, BreakStopsAProgramAndTheMachineIsReadyAgain) {
  const auto p = program({moveTo(100000, 0, 0, 60.0f), endOfProgram()});
  host.upload(p);
  host.send(encodeStart(0));
  host.run(2000);
  ASSERT_TRUE(host.status->has(StatusFlag::ProgramExecuting));
  const uint32_t at = host.status->axisPositions_steps[0];
  EXPECT_GT(at, 0u);
  host.send(*encodeSimple(MessageCode::Stop));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 2000));
  EXPECT_FALSE(host.status->has(StatusFlag::ProgramExecuting));
  EXPECT_LT(host.status->axisPositions_steps[0], at + 2000);
  // The machine takes commands again.
  host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{1000, 1000, 1000})));
  ASSERT_TRUE(host.runUntil([&] { return host.status->axisPositions_steps[0] == 1000; }, 5000));
}

TEST_F(ModelCoreTest, PauseHoldsBeforeTheNextCommandAndResumeFinishesTheProgram) {
  const auto p = program({moveTo(20000, 1000, 1000, 1200.0f), moveTo(20000, 20000, 1000, 1200.0f),
                          moveTo(1000, 20000, 1000, 1200.0f), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  host.send(encodeStart(0));
  host.run(300);
  host.send(*encodeSimple(MessageCode::Suspend));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 5000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 20000u);  // the first command was finished
  EXPECT_EQ(host.status->axisPositions_steps[1], 1000u);   // the second waits
  EXPECT_EQ(host.status->programAddress, -1);
  // Suspended: ready for manual commands and the resume, the pause bit set,
  // not executing; the interpreter planned the whole program already, but the
  // program is not complete.
  EXPECT_EQ(host.status->flags & (StatusFlag::Ready | StatusFlag::ManualOrPause | StatusFlag::ProgramExecuting),
            StatusFlag::Ready | StatusFlag::ManualOrPause);
  EXPECT_EQ(host.status->completedProgramCounter, before);
  // A manual move while suspended keeps the pause bit; the machine is busy.
  host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{20000, 1000, 3000})));
  ASSERT_TRUE(host.runUntil([&] { return !host.status->has(StatusFlag::Ready); }, 100));
  EXPECT_TRUE(host.status->has(StatusFlag::ManualOrPause));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 5000));
  EXPECT_TRUE(host.status->has(StatusFlag::ManualOrPause));
  // Resuming runs the rest from the held command.
  host.send(encodeExecuteRecord(record(27, {})));
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 1000u);
  EXPECT_EQ(host.status->axisPositions_steps[1], 20000u);
}

// A start sent right behind manual commands (as the start from an address
// sends its positioning) waits until they are done: the program then starts
// where they took the axes. A break drops a waiting start.
TEST_F(ModelCoreTest, StartWaitsForTheManualCommandsSentBeforeIt) {
  // G1 X20000 only: y and z stay where the program starts.
  const auto p = program({record(1, {{2, fbits(1200.0f / 60)}, {4, 20000}}), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  std::vector<uint8_t> chunk = encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{5000, 5000, 3000}));
  const auto start = encodeStart(0);
  chunk.insert(chunk.end(), start.begin(), start.end());
  host.replies.clear();
  host.send(chunk);
  host.run(2);
  EXPECT_TRUE(host.last(ReplyType::BlockAck));  // acknowledged on receipt
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 20000u);
  EXPECT_EQ(host.status->axisPositions_steps[1], 5000u);
  EXPECT_EQ(host.status->axisPositions_steps[2], 3000u);

  // A break while the start waits: the start is gone.
  chunk = encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{100000, 5000, 3000}));
  chunk.insert(chunk.end(), start.begin(), start.end());
  host.send(chunk);
  host.run(200);
  host.send(*encodeSimple(MessageCode::Stop));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 5000));
  host.run(3000);
  EXPECT_FALSE(host.status->has(StatusFlag::ProgramExecuting));
  EXPECT_EQ(host.status->completedProgramCounter, uint16_t(before + 1));
  EXPECT_LT(host.status->axisPositions_steps[0], 100000u);
}

// The completed-program counter moves when the axes have carried the program
// out, not when the interpreter has planned its last record, and a break or a
// pause never counts.
TEST_F(ModelCoreTest, CompletedCounterAdvancesOnlyAtTheEndOfARun) {
  const auto p = program({moveTo(30000, 0, 0, 1200.0f), moveTo(0, 0, 0, 1200.0f), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  host.send(encodeStart(0));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::ProgramExecuting); }, 500));
  // 60 mm at 20 mm/s: about 3 s. The counter stays while the program runs.
  uint32_t executingStatuses = 0;
  while (host.status->has(StatusFlag::ProgramExecuting) && executingStatuses < 100) {
    EXPECT_EQ(host.status->completedProgramCounter, before) << "after " << executingStatuses * 100 << " ms";
    host.run(100);
    ++executingStatuses;
  }
  EXPECT_GE(executingStatuses, 25u);
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 1000));
  EXPECT_EQ(host.status->completedProgramCounter, uint16_t(before + 1));

  // Broken off after 0.5 s: no completion, now or later.
  host.send(encodeStart(0));
  host.run(500);
  ASSERT_TRUE(host.status->has(StatusFlag::ProgramExecuting));
  host.send(*encodeSimple(MessageCode::Stop));
  ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 2000));
  host.run(3000);
  EXPECT_EQ(host.status->completedProgramCounter, uint16_t(before + 1));
}

// The spindle drive output is the drive table's interpolation at the
// commanded speed; it is shown as the last diagnostic value.
TEST(ModelSpindleDrive, OutputInterpolatedInTheDriveTable) {
  test::ParamBlockBuilder table(modeltest::modelMillParams());
  const std::pair<uint16_t, uint16_t> points[] = {{500, 1000}, {1000, 3000}, {3000, 4000}};
  for (size_t k = 0; k < std::size(points); ++k) table.spindleDrivePoint(int(k), points[k].first, points[k].second);
  const ControllerParams p = table;
  struct Case {
    int32_t rpm;
    uint16_t out;
  };
  for (const Case c : {Case{0, 0}, Case{250, 500}, Case{500, 1000}, Case{750, 2000}, Case{2000, 3500},
                       Case{3000, 4000}, Case{5000, 4000}}) {
    SCOPED_TRACE(c.rpm);
    EXPECT_EQ(spindleDriveOutput(p, c.rpm * 1024), c.out);
  }
  EXPECT_EQ(spindleDriveOutput(ControllerParams{}, 1000 * 1024), 0);  // no table

  ScratchDir dir("drive");
  Host host(dir.path);
  host.start(p);
  ASSERT_TRUE(host.runUntil([&] { return host.status && host.status->has(StatusFlag::Ready); }, 1000));
  EXPECT_EQ(host.status->diagCount, 0);
  // M3 S750: index 3 (the main spindle), speed 750 rpm.
  host.send(encodeExecuteRecord(record(14, {{0, 750u * 1024u}, {1, 3u}})));
  ASSERT_TRUE(host.runUntil([&] { return host.status->diagCount == 2000; }, 5000));
}

// Through stretches where nothing runs the model may sleep up to the next
// status message instead of running a pass per millisecond. Paced either
// way, the same host gets the same answers, byte for byte, and leaves the
// model in the same state: through the first standstill save, a spindle
// that starts, runs and runs down, a move, a dwell, a request and toggles.
TEST(ModelRestingPace, SameAnswersAsAPassPerMillisecond) {
  struct Step {
    const char* what;
    std::function<void(Host&)> act;
    uint32_t thenMs;
  };
  const std::vector<Step> steps = {
      {"standstill after the start", [](Host&) {}, 3000},
      {"spindle on", [](Host& h) { h.send(encodeExecuteRecord(record(14, {{0, 750u * 1024u}, {1, 3u}}))); }, 2000},
      {"spindle off, run-down", [](Host& h) { h.send(encodeExecuteRecord(record(14, {{0, 0u}, {1, 3u}}))); }, 4000},
      {"move", [](Host& h) { h.send(encodeExecuteRecord(moveTo(5000, 3000, -1000))); }, 5000},
      {"dwell", [](Host& h) { h.send(encodeExecuteRecord(dwell(0.5))); }, 3000},
      {"parameter request", [](Host& h) { h.send(*encodeSimple(MessageCode::RequestParams)); }, 1000},
      {"input on", [](Host& h) { h.model.toggleInput(2); }, 500},
      {"input off", [](Host& h) { h.model.toggleInput(2); }, 3000},
  };
  ScratchDir perMsDir("pace_ms"), restingDir("pace_rest");
  Host perMs(perMsDir.path), resting(restingDir.path);
  resting.resting = true;
  perMs.start(modelMillParams());
  resting.start(modelMillParams());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t from = perMs.replies.size();
    step.act(perMs);
    step.act(resting);
    perMs.run(step.thenMs);
    resting.run(step.thenMs);
    ASSERT_EQ(resting.replies.size(), perMs.replies.size());
    for (size_t i = from; i < perMs.replies.size(); ++i) ASSERT_EQ(resting.replies[i], perMs.replies[i]) << "answer " << i;
  }
  EXPECT_EQ(resting.clock.nowMs(), perMs.clock.nowMs());
  EXPECT_EQ(resting.core().millisecondCounter(), perMs.core().millisecondCounter());
  EXPECT_EQ(resting.core().lowStatus().steps, perMs.core().lowStatus().steps);
  EXPECT_EQ(resting.core().encoderCount(), perMs.core().encoderCount());
  EXPECT_EQ(resting.core().spindleRevsPerSecond(), perMs.core().spindleRevsPerSecond());
  // The resting pace did sleep through the idle stretches.
  EXPECT_LT(resting.model.passCount(), perMs.model.passCount() * 2 / 3);
}

// An idle model with no host wakes for its status messages only: a sleep
// costs two passes (the ticks slept through, then the last tick), and each
// 100 ms run of the host below cuts one more sleep short, so at most four
// passes per 100 ms instead of one per millisecond; no status message is
// lost.
TEST(ModelRestingPace, IdleModelWakesForItsStatusMessages) {
  ScratchDir dir("pace_idle");
  Host host(dir.path);
  host.resting = true;
  host.start(modelMillParams());
  host.run(3000);  // settings, then the standstill save of the start
  const uint64_t passes = host.model.passCount();
  const size_t statuses = host.replies.size();
  host.run(10000);
  EXPECT_LE(host.model.passCount() - passes, 4u * 100u);
  EXPECT_EQ(host.replies.size() - statuses, 100u);
  for (size_t i = statuses; i < host.replies.size(); ++i) EXPECT_EQ(replyType(host.replies[i]), uint16_t(ReplyType::Status));
}

TEST_F(ModelCoreTest, OperatorTogglesReachTheHostAsInputs) {
  host.model.toggleInput(2);  // the input named by the role byte of axis 1
  host.run(20);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), (ControllerEvent{low_event::kUnexpectedInput, 0, 0x2}));
  EXPECT_EQ(host.core().inputWord(), 0x2u);
  host.model.toggleInput(2);
  host.model.toggleAlarm();
  host.run(20);
  EXPECT_EQ(host.core().inputWord(), 0u);
  EXPECT_EQ(host.core().alarmWord(), 0x80u);
  EXPECT_EQ(host.core().inputStateWord(), 0x100u);  // inputs idle, the alarm active
  EXPECT_EQ(host.status->flags2 & 0xFF00u, 0u);
  EXPECT_NE(host.core().lowStatus().statusWord & low_status::kAlarm, 0u);
}

}  // namespace
}  // namespace kadex

namespace kadex {
namespace {

// The path picture is rewritten when the axes have been still for 2 s, and
// only into a file that already is a 1000 × 1000 24-bit picture.
TEST(ModelPathPicture, DrawnIntoAValidPictureOnly) {
  struct Case {
    const char* what;
    bool valid;
  };
  for (const Case c : {Case{"valid", true}, Case{"wrong width", false}, Case{"truncated header", false}}) {
    SCOPED_TRACE(c.what);
    modeltest::ScratchDir dir("picture");
    auto bytes = blankPathPicture();
    if (std::string(c.what) == "wrong width") bytes[18] = 0xE7;
    if (std::string(c.what) == "truncated header") bytes.resize(40);
    {
      std::ofstream out(dir.path / kPictureFileName, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Host host(dir.path);
    host.start(modeltest::modelMillParams());
    host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{100000, 50000, 1000})));
    host.run(9000);  // 5 s of rapid motion, then more than 2 s still
    ASSERT_EQ(host.status->axisPositions_steps[0], 100000u);
    std::ifstream in(dir.path / kPictureFileName, std::ios::binary);
    std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(after.size(), bytes.size());  // never grown or created
    // M = 200000 steps: (100000, 50000) is row 500, column 250.
    const size_t pixel = 54 + (500 * 1000 + 250) * 3;
    if (c.valid) {
      EXPECT_EQ(after[pixel], 0xFF);
      EXPECT_EQ(after[54 + (900 * 1000 + 900) * 3], 0x00);
    } else {
      EXPECT_EQ(after, bytes);
    }
  }
}

}  // namespace
}  // namespace kadex

namespace kadex {
namespace {

// Damaged model files are read defensively: a directory entry that points
// outside the card counts as free, a short "simul_ee.bin" gives zero
// positions, and neither stops the machine from storing and running.
TEST(ModelFilesDamaged, BadDirectoryEntriesAreFreeAndShortImagesZero) {
  ScratchDir dir("damaged");
  {
    std::vector<uint8_t> card(512 * 8, 0);
    auto entry = [&](int i, uint32_t length, uint32_t address) {
      storeU32(&card[size_t(i) * 36], length);
      storeU32(&card[size_t(i) * 36 + 28], address);
      storeU32(&card[size_t(i) * 36 + 32], 7);
    };
    entry(0, 4096, 0xFFFFF000u);  // runs past the card's end
    entry(1, 100, 12);            // inside the directory
    std::ofstream(dir.path / kCardFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(card.data()), std::streamsize(card.size()));
    std::ofstream(dir.path / kNonVolatileFileName, std::ios::binary).write("\x10\x27\0\0\x03", 5);
  }
  Host host(dir.path);
  host.start(modelMillParams());
  ASSERT_TRUE(host.runUntil([&] { return host.status && host.status->has(StatusFlag::Ready); }, 1000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 0u);
  for (const auto& e : host.core().directory()) EXPECT_EQ(e.length, 0u);
  const auto p = program({moveTo(3000, 2000, 1000), endOfProgram()});
  EXPECT_LT(host.upload(p), 0);
  const uint16_t before = host.status->completedProgramCounter;
  host.send(encodeStart(0));
  ASSERT_TRUE(host.runUntil(
      [&] { return host.status->completedProgramCounter != before && host.status->has(StatusFlag::Ready); }, 10000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 3000u);
  size_t used = 0;
  for (const auto& e : host.core().directory()) used += e.length != 0;
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(host.status->flags & (StatusFlag::ParamError | 0x04u), 0u);
}

}  // namespace
}  // namespace kadex

namespace kadex {
namespace {

// A program stop (M0) leaves the program resumable; a manual command in
// between runs alone and does not carry the program on.
TEST_F(ModelCoreTest, ManualCommandAfterAProgramStopDoesNotContinueTheProgram) {
  const auto p = program({moveTo(5000, 1000, 1000), record(13, {}), moveTo(9000, 1000, 1000), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  host.send(encodeStart(0));
  ASSERT_TRUE(host.runUntil(
      [&] { return host.status->axisPositions_steps[0] == 5000 && host.status->has(StatusFlag::Ready); }, 20000));
  host.run(500);
  EXPECT_EQ(host.status->axisPositions_steps[0], 5000u);  // stopped at M0
  host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{5000, 3000, 1000})));
  host.run(3000);
  EXPECT_EQ(host.status->axisPositions_steps[0], 5000u);
  EXPECT_EQ(host.status->axisPositions_steps[1], 3000u);
  EXPECT_EQ(host.status->completedProgramCounter, before);
  host.send(encodeExecuteRecord(record(27, {})));  // resume after the stop
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000));
  EXPECT_EQ(host.status->axisPositions_steps[0], 9000u);
}

// A single-block start (byte 1 of the start message = 1) stops after every
// command; each resume runs exactly the next command, until the program ends.
TEST_F(ModelCoreTest, SingleBlockRunsOneCommandPerResumeUntilTheEnd) {
  const auto p =
      program({moveTo(3000, 1000, 1000), moveTo(3000, 4000, 1000), moveTo(3000, 4000, 5000), endOfProgram()});
  const uint16_t before = host.status->completedProgramCounter;
  host.upload(p);
  auto start = encodeStart(0);
  start[1] = 1;
  host.send(start);
  auto stoppedAt = [&](uint32_t x, uint32_t y, uint32_t z) {
    return host.runUntil(
        [&] {
          const auto& s = *host.status;
          return s.axisPositions_steps[0] == x && s.axisPositions_steps[1] == y && s.axisPositions_steps[2] == z &&
                 s.has(StatusFlag::Ready) && !s.has(StatusFlag::ProgramExecuting);
        },
        20000);
  };
  const std::array<std::array<uint32_t, 3>, 3> stops{{{3000, 1000, 1000}, {3000, 4000, 1000}, {3000, 4000, 5000}}};
  for (size_t k = 0; k < stops.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(stoppedAt(stops[k][0], stops[k][1], stops[k][2]))
        << host.status->axisPositions_steps[0] << " " << host.status->axisPositions_steps[1] << " "
        << host.status->axisPositions_steps[2] << " flags " << std::hex << host.status->flags;
    host.run(1000);  // and stays there until resumed
    EXPECT_EQ(host.status->axisPositions_steps[0], stops[k][0]);
    EXPECT_EQ(host.status->axisPositions_steps[1], stops[k][1]);
    EXPECT_EQ(host.status->axisPositions_steps[2], stops[k][2]);
    EXPECT_EQ(host.status->completedProgramCounter, before);
    host.send(encodeExecuteRecord(record(27, {})));
  }
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000));
  EXPECT_EQ(host.status->completedProgramCounter, uint16_t(before + 1));
}


// A program is held only once all its bytes arrived: an upload cut short
// (the host killed, the link lost) is answered "send it" at the next
// announce, also after the model restarted, and the blocks then go to the
// same place; once whole, it is found and runs.
TEST_F(ModelCoreTest, ProgramCutShortIsNotHeldUntilAllItsBlocksArrived) {
  LowLevelProgram lp;
  for (int i = 0; i < 150; ++i) lp.append(moveTo(1000 + i, 1000, 1000));
  lp.append(endOfProgram());
  const auto p = lp.vector();
  const auto blocks = encodeProgramBlocks(p);
  ASSERT_GE(blocks.size(), 3u);
  auto announce = [&] {
    host.replies.clear();
    host.send(encodeProgramAnnounce(makeProgramAnnounce(p)));
    host.run(5);
    const auto a = host.last(ReplyType::AnnounceReply);
    return a ? *decodeAnnounceReply(*a) : int16_t(0);
  };
  ASSERT_LT(announce(), 0);
  host.send(blocks[0]);
  host.run(5);
  EXPECT_TRUE(host.core().uploadInProgress());
  EXPECT_LT(announce(), 0) << "a program with blocks missing is not held";
  host.start(modelMillParams());
  host.run(50);
  EXPECT_LT(announce(), 0) << "not after a restart either";
  // A start of the partial program is refused as not matching its sum.
  host.send(encodeStart(0));
  host.run(300);
  EXPECT_TRUE(host.status->flags & 0x04u);
  EXPECT_FALSE(host.status->has(StatusFlag::ProgramExecuting));
  // Sent whole: held, in one entry, and it runs. An announce repeated while
  // the blocks arrive (a reply lost on the way) keeps what arrived.
  EXPECT_LT(announce(), 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    host.send(blocks[i]);
    host.run(3);
    if (i == 0) {
      EXPECT_LT(announce(), 0);
    }
  }
  const auto lastAck = host.last(ReplyType::BlockAck);
  ASSERT_TRUE(lastAck);
  EXPECT_EQ(*decodeBlockAck(*lastAck), uint32_t(p.size()));
  EXPECT_FALSE(host.core().uploadInProgress());
  EXPECT_GE(announce(), 0);
  size_t used = 0;
  for (const auto& e : host.core().directory()) used += e.length != 0;
  EXPECT_EQ(used, 1u);
  const uint16_t before = host.status->completedProgramCounter;
  host.send(encodeStart(0));
  ASSERT_TRUE(host.runUntil([&] { return finished(before); }, 20000))
      << host.status->axisPositions_steps[0] << " flags " << std::hex << host.status->flags;
  EXPECT_EQ(host.status->axisPositions_steps[0], 1149u);
}

// Program data lands only inside the selected program and only right behind
// what already arrived in one piece: a block at a far offset of a huge
// announced program is refused, and the card file does not grow.
TEST_F(ModelCoreTest, StrayProgramDataNeverGrowsTheCardFile) {
  ProgramAnnounce a;
  a.length_bytes = 1800u << 20;  // 1.8 GB: fits on the card
  a.digestWords = {9, 9, 9, 9, 9};
  host.send(encodeProgramAnnounce(a));
  host.run(5);
  struct Case {
    const char* what;
    uint32_t offset;
  } cases[] = {{"far into the program", 1700u << 20}, {"one block past what arrived", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.send(*encodeProgramBlock(c.offset, std::vector<uint8_t>(1024, 0xEE)));
    host.run(200);
    EXPECT_TRUE(host.status->flags & StatusFlag::ParamError);
    host.send(*encodeSimple(MessageCode::ClearErrors));
    host.run(200);
  }
  host.model.stop();
  EXPECT_LT(std::filesystem::file_size(dir.path / kCardFileName), uintmax_t(1) << 20);
  // In order, the blocks are taken.
  host.replies.clear();
  host.send(*encodeProgramBlock(0, std::vector<uint8_t>(1024, 0xEE)));
  host.run(5);
  const auto ack = host.last(ReplyType::BlockAck);
  ASSERT_TRUE(ack);
  EXPECT_EQ(*decodeBlockAck(*ack), 1024u);
}

// The axis positions are kept when the model stops (the link closed), not
// only after two seconds of standstill; a restart without a stop (a power
// cut) still loses what was not saved.
TEST_F(ModelCoreTest, PositionsAreKeptWhenTheModelStops) {
  std::filesystem::remove(dir.path / kNonVolatileFileName);
  host.start(modelMillParams());
  host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{4000, 3000, 2000})));
  ASSERT_TRUE(host.runUntil([&] { return host.status->axisPositions_steps[0] == 4000; }, 5000, 1));
  host.run(300);
  // Asked to keep them (its host left): written at the next pass.
  ASSERT_FALSE(NonVolatileImage::load(dir.path / kNonVolatileFileName));
  host.model.requestKeepPositions();
  host.model.runPass();
  const auto kept = NonVolatileImage::load(dir.path / kNonVolatileFileName);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->words[0], 4000u);
  // Moved again and stopped at once: the stop keeps the new positions.
  host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{5000, 3500, 2500})));
  ASSERT_TRUE(host.runUntil([&] { return host.status->axisPositions_steps[0] == 5000; }, 5000, 1));
  host.run(300);
  host.model.stop();
  Host next(dir.path);
  next.start(modelMillParams());
  next.run(200);
  ASSERT_TRUE(next.status);
  EXPECT_EQ(next.status->axisPositions_steps[0], 5000u);
  EXPECT_EQ(next.status->axisPositions_steps[1], 3500u);
  EXPECT_EQ(next.status->axisPositions_steps[2], 2500u);
}

// "simul_ee.bin" is replaced whole (a new file renamed over the old one),
// never rewritten in place: a process killed while saving leaves the old
// image or the new one, never a cut one. A second name for the old file
// keeps the old contents.
TEST(ModelFilesReplace, NonVolatileImageIsReplacedNotRewrittenInPlace) {
  ScratchDir dir("nvimage");
  const auto file = dir.path / kNonVolatileFileName;
  NonVolatileImage first, second;
  first.words[0] = 111;
  second.words[0] = 222;
  ASSERT_TRUE(first.save(file));
  std::filesystem::create_hard_link(file, dir.path / "old.bin");
  ASSERT_TRUE(second.save(file));
  EXPECT_EQ(NonVolatileImage::load(file), second);
  EXPECT_EQ(NonVolatileImage::load(dir.path / "old.bin"), first);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary left behind
}

// --- manual commands: the status while they run, and the stop

// A manual move from idle: every status from the first that shows the
// machine busy until it is ready again carries the manual bit 0x10 and the
// move's command type (2 for G0, 1 for G1, which counts toward tool life),
// as a suspended program's manual moves do; once done, neither stays.
TEST_F(ModelCoreTest, ManualMoveShowsTheManualBitAndItsCommandTypeForTheWholeMove) {
  struct Case {
    const char* name;
    CommandRecord move;
    uint8_t type;
  };
  const Case cases[] = {
      {"G0", *rapidMoveRecord(std::vector<int32_t>{60000, 1000, 1000}), 2},
      {"G1", moveTo(1000, 1000, 1000, 600.0f), 1},  // 59 mm at 10 mm/s back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(host.status->has(StatusFlag::ManualOrPause));
    host.send(encodeExecuteRecord(c.move));
    ASSERT_TRUE(host.runUntil([&] { return !host.status->has(StatusFlag::Ready); }, 200));
    int busy = 0;
    while (!host.status->has(StatusFlag::Ready) && busy < 200) {
      EXPECT_TRUE(host.status->has(StatusFlag::ManualOrPause)) << "status " << busy;
      EXPECT_EQ(host.status->commandType, c.type) << "status " << busy;
      host.run(100);
      ++busy;
    }
    EXPECT_GE(busy, 10);  // the move takes seconds: the check saw it move
    ASSERT_TRUE(host.status->has(StatusFlag::Ready));
    host.run(200);
    EXPECT_FALSE(host.status->has(StatusFlag::ManualOrPause));
  }
}

// The stop of a manual movement (message 9) cancels what is queued as well as
// what runs, whatever the order in which a jog's step, its continuous move
// and the stop reach the controller: the axis comes to rest, stays there, and
// the next manual move starts from where it stopped and lands on its target.
TEST_F(ModelCoreTest, StopOfAManualMovementCancelsQueuedMovesInEveryOrder) {
  const auto step = encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{1010, 1000, 1000}));
  const auto jog = encodeExecuteRecord(moveTo(190000, 1000, 1000, 60.0f));  // 189 mm at 1 mm/s
  const auto stopMessage = *encodeSimple(MessageCode::StopManualMove);
  const auto restMessage = encodeJogSpeed(0.0f);  // the pendant's jog at speed 0
  const std::span<const uint8_t> stop(stopMessage);
  auto join = [](std::initializer_list<std::span<const uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;  // sent one per 2 ms
    uint32_t before_ms;                        // then this long before the stop
    bool stepBeforeStop = false;               // a step sent just before the stop
    bool pendantRest = false;                  // the stop is the pendant's speed 0
  };
  const Case cases[] = {
      {"step, jog and stop in one transmission", {join({step, jog, stop})}, 0},
      {"jog and stop in one transmission", {join({jog, stop})}, 0},
      {"stop while the step runs, the jog queued behind it", {step, jog}, 1},
      {"stop before the jog leaves the immediate queue", {step, jog}, 4},
      {"stop while the jog runs", {step, jog}, 1500},
      {"stop while the jog runs, another step queued", {jog}, 1500, true},
      {"speed 0 before the jog leaves the immediate queue", {step, jog}, 4, false, true},
      {"speed 0 while the jog runs", {jog}, 1500, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the start point.
    host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{1000, 1000, 1000})));
    ASSERT_TRUE(host.runUntil(
        [&] { return host.status->has(StatusFlag::Ready) && host.status->axisPositions_steps[0] == 1000; }, 20000));
    host.run(200);
    for (const auto& chunk : c.chunks) {
      host.send(chunk);
      host.model.advanceMs(2);
    }
    if (c.before_ms) host.model.advanceMs(c.before_ms);
    if (c.stepBeforeStop) host.send(step);
    host.send(c.pendantRest ? std::span<const uint8_t>(restMessage) : std::span<const uint8_t>(stopMessage));
    host.drain();
    host.run(200);  // two status periods: the status seen is one made after the stop
    ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 3000)) << "still busy";
    const uint32_t stopped = host.status->axisPositions_steps[0];
    EXPECT_LT(stopped, 4000u);  // at most 1.5 s of jog and its ramp
    host.run(3000);
    EXPECT_EQ(host.status->axisPositions_steps[0], stopped) << "moved on after the stop";
    EXPECT_TRUE(host.status->has(StatusFlag::Ready));
    EXPECT_FALSE(host.status->has(StatusFlag::ManualOrPause));
    // The next move starts from there and ends on its target.
    host.send(encodeExecuteRecord(*rapidMoveRecord(std::vector<int32_t>{5000, 1000, 1000})));
    ASSERT_TRUE(host.runUntil([&] { return !host.status->has(StatusFlag::Ready); }, 200));
    ASSERT_TRUE(host.runUntil([&] { return host.status->has(StatusFlag::Ready); }, 5000));
    EXPECT_EQ(host.status->axisPositions_steps[0], 5000u);
  }
}

}  // namespace
}  // namespace kadex
