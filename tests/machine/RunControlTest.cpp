// Run control and run-time events through the model machine on simulated
// time (the lock-step driver), and their rules on hand-made statuses.
#include <gtest/gtest.h>

#include "support/ScratchDir.h"
#include "support/SessionTestSupport.h"
#include "link/ControllerServer.h"
#include "machine/RunControl.h"
#include "LinkTestSupport.h"

#if KADEX_HAVE_MODEL
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "data/SettingsFile.h"
#include "link/OutgoingMessages.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;

// Records what run control shows; posted calls wait in a queue for the
// test's loop, as the window's queued signals do.
struct Recorder final : SessionListener, OperatorMessage {
  std::mutex m;
  std::vector<std::string> events;  // "upload 3", "progress 67", ...
  std::vector<std::u16string> logs, asked, told;
  std::deque<std::function<void()>> posted;
  std::deque<MessageAnswer> answers;  // for questions; then `fallback`
  MessageAnswer fallback = MessageAnswer::Yes;
  RunControl* run = nullptr;
  MachineRecord* machine = nullptr;
  bool params = false;
  int completedRuns = 0;

  void note(std::string e) {
    std::lock_guard l(m);
    events.push_back(std::move(e));
  }
  void post(std::function<void()> f) {
    std::lock_guard l(m);
    posted.push_back(std::move(f));
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(m);
        if (posted.empty()) return;
        f = std::move(posted.front());
        posted.pop_front();
      }
      f();
    }
  }
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon) override {
    std::lock_guard l(m);
    if (buttons == MessageButtons::Ok) {
      told.push_back(text);
      return MessageAnswer::Ok;
    }
    asked.push_back(text);
    if (answers.empty()) return fallback;
    MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void logged(const std::u16string& t) override {
    std::lock_guard l(m);
    logs.push_back(t);
  }
  void uploadStart(uint32_t b) override { note("upload " + std::to_string(b)); }
  void uploadProgress(int p) override { note("progress " + std::to_string(p)); }
  void uploadDone() override { note("done"); }
  void startConfirmation() override {
    note("confirm");
    post([this] { run->onStartConfirmation(); });
  }
  void started(int32_t a) override { note("start " + std::to_string(a)); }
  void runError(uint32_t flags, uint32_t line) override {
    note("error " + std::to_string(flags) + " line " + std::to_string(line));
  }
  void completedCounterChanged() override { post([this] { run->onProgramComplete(); }); }
  void completed() override {
    std::lock_guard l(m);
    ++completedRuns;
  }
  void buttonCommand(int b) override { note("button " + std::to_string(b)); }
  void notice(const std::u16string&) override { note("notice"); }
  void parametersReceived(const ControllerParams& p, bool simulated) override {
    post([this, p, simulated] {
      applyParameterReply(*machine, p, simulated);
      params = true;
    });
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard l(m);
    return f();
  }
};

std::vector<std::u16string> millProgram(int extraMoves, bool backToStart = false) {
  std::vector<std::u16string> p = {u"#WZP X100 Y100 Z0", u"M3 S2000", u"G0 Z5", u"G0 X0 Y0"};
  for (int i = 0; i < extraMoves; ++i) p.push_back(i % 2 ? u"G0 X0" : u"G0 X1");
  p.push_back(u"G1 X40 Y30 fa300");
  if (backToStart) p.push_back(u"G0 X0 Y0");
  p.push_back(u"M30");
  return p;
}

struct RunFixture : ::testing::Test, TestSession {
  const test::ScratchDir scratch{"run"};
  const fs::path dir = scratch.path;
  Settings settings;
  MachineRecord machine;
  Recorder rec;

  void SetUp() override {
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
    const MachineRecord* mill = settings.machines.find(u"Фрезерный ФС-300");
    ASSERT_NE(mill, nullptr);
    machine = *mill;
    connect();
  }
  void connect() {
    beforeLook = [this] { rec.drain(); };
    rec.machine = &machine;
    rec.params = false;
    ASSERT_TRUE(openLockstep(machine, settings.tools.of(machine.kind()), rec, rec, dir, true));
    rec.run = run;
    ASSERT_TRUE(stepUntil([&] { return rec.params && link->statusCounter() > 0; }, 5000));
  }
  void reconnect() {
    closeSession();
    connect();
  }
  void TearDown() override {
    closeSession();
  }
  bool idle() {
    const uint32_t f = link->statusFlags();
    return !(f & StatusFlag::ProgramExecuting) && (f & StatusFlag::Ready) && run->queueIdle() &&
           !run->pendingStart() && link->programAddress() < 0;
  }
  // Starts the program and runs it to its end.
  bool runToEnd(const std::vector<std::u16string>& program, uint32_t maxMs = 120000) {
    const int before = rec.locked([&] { return rec.completedRuns; });
    run->setProgram(program, u"test.mll");
    if (run->startProgram(StartRequest{}) != StartOutcome::Pending) return false;
    return stepUntil([&] { return rec.locked([&] { return rec.completedRuns; }) > before && idle(); }, maxMs);
  }
  // Host chunks from the first chunk after `from`.
  std::vector<std::vector<uint8_t>> hostChunksSince(size_t from) {
    auto all = sim->hostChunks();
    return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
  }
  std::vector<std::string> eventsSince(size_t from) {
    return rec.locked([&] { return std::vector<std::string>(rec.events.begin() + std::ptrdiff_t(from), rec.events.end()); });
  }
};

// The first program on a fresh card lands in directory entry 0: its announce
// reply is 0, which must read as "stored" on the next start, not as silence.
TEST_F(RunFixture, UploadsInBlocksThenFindsTheStoredProgram) {
  std::vector<std::u16string> program = millProgram(0);
  // Enough moves for three blocks.
  int moves = 0;
  for (;; moves += 8) {
    program = millProgram(moves);
    run->setProgram(program, u"test.mll");
    MachineRecord scratch = machine;
    DirectiveState d;
    LowLevelProgram p;
    TranslationOutput o;
    ASSERT_EQ(translateProgram(program, scratch, d, settings.tools.of(machine.kind()), p, TranslationRequest{}, o), 0)
        << toUtf8(o.errorText);
    if (p.size() > 2048) {
      ASSERT_LE(p.size(), 3072u);
      break;
    }
  }
  const size_t eventsAtStart = 0;
  ASSERT_TRUE(runToEnd(program));
  EXPECT_EQ(run->blocksSent(), 3u);
  EXPECT_FALSE(run->programWasStored());
  const auto ev = eventsSince(eventsAtStart);
  const std::vector<std::string> upload(ev.begin(), ev.begin() + 6);
  EXPECT_EQ(upload, (std::vector<std::string>{"upload 3", "progress 67", "progress 100", "done", "confirm", "start 0"}));
  // Every block went whole, the last one shorter.
  std::vector<size_t> blockSizes;  // u32 n at offset 8 of each block
  for (const auto& c : sim->hostChunks())
    if (!c.empty() && c[0] == 3 && c.size() >= 12) blockSizes.push_back(c[8] | (c[9] << 8));
  EXPECT_EQ(blockSizes.size(), 3u);
  EXPECT_EQ(blockSizes[0], 1024u);
  EXPECT_EQ(blockSizes[1], 1024u);
  EXPECT_EQ(blockSizes[2], run->program().size() - 2048);

  // The same program announced again: the model finds it in directory
  // entry 0 and answers 0, which is "stored", not "no answer".
  const uint32_t blocks = run->blocksSent();
  const size_t before = rec.locked([&] { return rec.events.size(); });
  EXPECT_EQ(run->uploadProgram(run->program(), makeProgramAnnounce(run->program().bytes())), UploadOutcome::Done);
  EXPECT_TRUE(run->programWasStored());
  EXPECT_EQ(link->announceReply(), 0);
  EXPECT_EQ(run->blocksSent(), blocks);
  EXPECT_TRUE(run->queueIdle());
  EXPECT_EQ(eventsSince(before), std::vector<std::string>{});
}

TEST_F(RunFixture, AddressStartQueuesPrepareRecordPositionsThenStart) {
  const std::vector<std::u16string> program = millProgram(2);
  ASSERT_TRUE(runToEnd(program));  // stored, so the second start sends no block
  const size_t from = sim->hostChunks().size();
  run->setProgram(program, u"test.mll");
  StartRequest r;
  r.fromCursor = true;
  r.cursorLine = 6;  // the second extra move
  ASSERT_EQ(run->startProgram(r), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return rec.locked([&] { return rec.completedRuns; }) >= 2 && idle(); }, 60000));
  // The same translation as the first run: nothing is uploaded again.
  for (const auto& m : hostMessagesSince(from)) EXPECT_NE(m[0], 0x03);
  std::vector<std::vector<uint8_t>> queued;
  for (const auto& c : hostMessagesSince(from))
    if (!c.empty() && (c[0] == 0x01 || c[0] == 0x05 || c[0] == 0x07)) queued.push_back(c);
  ASSERT_GE(queued.size(), 3u);
  EXPECT_EQ(queued[0], encodeExecuteRecord(prepareAddressStartRecord()));
  EXPECT_EQ(queued[1][0], 0x01);
  EXPECT_EQ(queued[1][1], 0x02);  // rapid move to the start positions
  EXPECT_EQ(queued[1][3] | (queued[1][4] << 8), 0x70);  // the three linear axes
  EXPECT_EQ(queued[2], encodeStart(uint32_t(run->startAddress())));
  EXPECT_GT(run->startAddress(), 0);
  EXPECT_EQ(rec.locked([&] { return rec.logs[rec.logs.size() - 2]; }),
            u"start program from address " + fromUtf8(std::to_string(run->startAddress())) + u" [test.mll]");
}

// Tool life end to end: while the model cuts, the connection counts the
// tool's usage in tenths of a second; run control moves it into the library,
// and the tool-life check of the next start reports the tool in the same
// units, asking before the run goes on.
TEST_F(RunFixture, ToolUsageGrowsWhileCuttingAndTheLifeReportComesBeforeTheNextRun) {
  ToolLibrary& library = settings.tools.of(machine.kind());
  ToolRecord cutter;
  cutter.name = u"Фреза ресурс";
  cutter.type = 0;
  cutter.geometry = {1, 6, 0, 0, 0};  // one cutting edge: the feed as programmed
  cutter.lifeTracking = 1;
  cutter.lifePeriod_ds = 150;  // 15 s of cutting
  library.insert(cutter);
  machine.toolSet.positions[0] = cutter.name;
  session->publishToolView();
  // 50 mm at 300 mm/min: 10 s of cutting with tool 1.
  const std::vector<std::u16string> program = {u"#WZP X100 Y100 Z0", u"M6 T1", u"M3 S2000", u"G0 Z5",
                                               u"G0 X0 Y0", u"G1 X40 Y30 fa300", u"G0 X0 Y0", u"M30"};
  ASSERT_TRUE(runToEnd(program));
  EXPECT_TRUE(rec.locked([&] { return rec.asked; }).empty());  // enough life for the first run
  const uint32_t usage = library.find(cutter.name)->usage_ds;
  EXPECT_GE(usage, 100u);  // one tenth per status while it cut
  EXPECT_LE(usage, 105u);

  // The next start: usage + 10 s exceeds the 15 s of life.
  rec.locked([&] { rec.answers.push_back(MessageAnswer::No); return 0; });
  const size_t chunks = sim->hostChunks().size();
  run->setProgram(program, u"test.mll");
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Stopped);
  const double used = double(usage + 100);
  const std::u16string report =
      formatText(u"Ресурса инструмента '%s' не хватает.\nТребуется %.1lf минут. Не хватает %.1lf минут.\n"
                 u"Период стойкости превышен в %.1lf раз.",
                 {cutter.name, 10000 / 60000.0, (used - 150) / 600.0, used / 150.0});
  EXPECT_EQ(rec.locked([&] { return rec.asked; }),
            std::vector<std::u16string>{report + u"\n\n" + run_text::kContinue});
  for (const auto& c : hostMessagesSince(chunks)) EXPECT_NE(c[0], 0x05) << "no start message after a No";
}

// Suspend on the model, two manual rapid moves, resume: the model reports
// the suspended program as ready with the pause bit, so the start command
// resumes it; the return retraces the path in reverse (to the last point,
// back along the second move, back along the first) before the record 0x1B,
// and the program then runs to its end.
TEST_F(RunFixture, SuspendTwoMovesResumeReturnsInReverseOnTheModel) {
  const std::vector<std::u16string> program = {u"#WZP X100 Y100 Z0", u"M3 S2000", u"G0 Z5", u"G0 X0 Y0",
                                               u"G1 X40 Y30 fa300", u"M30"};
  run->setProgram(program, u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ProgramExecuting; }, 10000));
  stepUntil([] { return false; }, 3000);  // well inside the 10 s feed move
  run->suspendProgram();
  const uint32_t suspended = StatusFlag::Ready | StatusFlag::ManualOrPause;
  ASSERT_TRUE(stepUntil([&] { return (link->statusFlags() & (suspended | StatusFlag::ProgramExecuting)) == suspended; },
                        5000));
  std::array<int32_t, 3> at{};
  for (int a = 0; a < 3; ++a) at[size_t(a)] = int32_t(link->axisSteps(a));
  auto ready = [&] { return (link->statusFlags() & suspended) == suspended; };
  ASSERT_TRUE(run->sendSingleCommand(u"G0 Z20"));
  stepUntil([&] { return !ready(); }, 200);
  ASSERT_TRUE(stepUntil(ready, 10000));
  ASSERT_TRUE(run->sendSingleCommand(u"G0 X5"));
  stepUntil([&] { return !ready(); }, 200);
  ASSERT_TRUE(stepUntil(ready, 10000));
  EXPECT_EQ(run->manualMoves(), 3u);  // the suspension point and the two moves
  const std::array<int32_t, 3> moved{int32_t(link->axisSteps(0)), int32_t(link->axisSteps(1)),
                                     int32_t(link->axisSteps(2))};

  const size_t from = sim->hostChunks().size();
  // The start command on a suspended program resumes it.
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Resumed);
  ASSERT_TRUE(stepUntil([&] { return rec.locked([&] { return rec.completedRuns; }) == 1 && idle(); }, 60000));
  std::vector<CommandRecord> sent;
  for (const auto& c : hostMessagesSince(from))
    if (c.size() > 1 && c[0] == 0x01)
      if (auto r = CommandRecord::read(std::span<const uint8_t>(c).subspan(1))) sent.push_back(*r);
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].kind(), CommandKind::RapidMove) << i;
  EXPECT_EQ(sent[3].kind(), CommandKind::Resume);
  auto target = [&](size_t leg, int axis) { return sent[leg].valueI(4 + axis); };
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(target(0, a), moved[size_t(a)], 1) << "axis " << a;  // the last point
    EXPECT_NEAR(target(2, a), at[size_t(a)], 1) << "axis " << a;     // the suspension point
  }
  EXPECT_NEAR(target(1, 0), at[0], 1);  // back along the X move: Z still up
  EXPECT_NEAR(target(1, 2), moved[2], 1);
  EXPECT_EQ(rec.locked([&] { return rec.completedRuns; }), 1);
  // The program ended where it ends: X40 Y30 from the work zero.
  EXPECT_NEAR(link->axisPosition(machine, 0), 40.0, 0.001);
  EXPECT_NEAR(link->axisPosition(machine, 1), 30.0, 0.001);
}

TEST_F(RunFixture, RepeatThreeRunsThreeTimesAskingBeforeEachFurtherRun) {
  run->setRepeat(true, u"3");
  run->setProgram(millProgram(0), u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return !run->repeatOn() && idle(); }, 300000));
  EXPECT_EQ(rec.locked([&] { return rec.completedRuns; }), 3);
  auto asked = rec.locked([&] { return rec.asked; });
  EXPECT_EQ(std::count(asked.begin(), asked.end(), std::u16string(run_text::kRepeat)), 2);
  auto told = rec.locked([&] { return rec.told; });
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), u"Повторение программы завершено.\nУспешных запусков 3.");
  EXPECT_EQ(run->repeatCounterField(), u"0");
}

TEST_F(RunFixture, BreakDuringUploadLeavesNothingQueued) {
  run->setProgram(millProgram(300), u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_GT(run->startQueueSize(), 0u);
  run->breakProgram();
  EXPECT_EQ(run->startQueueSize(), 0u);
  EXPECT_TRUE(run->queueIdle());
  EXPECT_FALSE(run->pendingStart());
  stepUntil([] { return false; }, 2000);
  // The one block already handed to the link went; nothing was repeated.
  size_t blocks = 0;
  for (const auto& c : sim->hostChunks()) blocks += c[0] == 0x03;
  EXPECT_EQ(blocks, 1u);
  EXPECT_FALSE(link->statusFlags() & StatusFlag::ProgramExecuting);
  EXPECT_EQ(rec.locked([&] { return rec.logs.back(); }), u"user break's program");
}

TEST_F(RunFixture, CorrectionQuestionAnswersContinueOrStop) {
  for (MessageAnswer a : {MessageAnswer::Yes, MessageAnswer::No}) {
    rec.locked([&] { rec.answers.push_back(a); return 0; });
    const size_t from = sim->hostChunks().size();
    run->controllerEvent(ControllerEvent{4, 0, uint32_t(-25)});
    stepUntil([] { return false; }, 5);
    auto chunks = hostChunksSince(from);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], std::vector<uint8_t>{uint8_t(a == MessageAnswer::Yes ? 0x0B : 0x00)});
  }
  const std::u16string value = formatText(u"%.3lf", {-25.0 * machine.params.stepSize(0)});
  auto asked = rec.locked([&] { return rec.asked; });
  EXPECT_EQ(asked.back(), u"Ошибка положения концевого выключателя по оси X " + value +
                              u" скорректирована.\nПродолжить исполнение?");
  EXPECT_EQ(rec.locked([&] { return rec.logs.back(); }),
            u"Axe 'X' end switch found: correction " + formatText(u"%.6lg", {-25.0 * machine.params.stepSize(0)}));
}

TEST_F(RunFixture, MachineThatStopsAnsweringEndsTheRun) {
  run->setProgram(millProgram(0), u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ProgramExecuting; }, 10000));
  const uint64_t last = link->lastMessage_ms();
  EXPECT_TRUE(run->superviseRun(last + RunControl::kRunSilence_ms));
  EXPECT_FALSE(run->superviseRun(last + RunControl::kRunSilence_ms + 1));
  EXPECT_EQ(rec.locked([&] { return rec.told.back(); }), run_text::kNoAnswer);
  EXPECT_EQ(rec.locked([&] { return rec.logs.back(); }), run_text::kNoAnswer);
  EXPECT_TRUE(run->queueIdle());
}

// A controller that dies during the run: its statuses stop, the link's
// silence check soon clears "executing", and yet the run is still followed:
// superviseRun ends it with "Ошибка: станок не отвечает" once the silence
// outlasts its bound, and sends a stop in case the controller still runs
// unheard.
TEST_F(RunFixture, ControllerThatDiesAfterTheStartEndsTheRunWhateverTheLastStatusSaid) {
  run->setProgram(millProgram(0), u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ProgramExecuting; }, 10000));
  EXPECT_TRUE(run->runInProgress());
  const uint64_t last = link->lastMessage_ms();
  // The model answers no more: time passes without it.
  sim->simulatedClock().sleepMs(uint32_t(RunControl::kRunSilence_ms) + 1);
  // The link's reader notices the silence on its own thread.
  for (int i = 0; i < 5000 && (link->statusFlags() & StatusFlag::ProgramExecuting); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(link->statusFlags() & StatusFlag::ProgramExecuting);
  const size_t from = sim->hostChunks().size();
  ASSERT_FALSE(run->superviseRun(last + RunControl::kRunSilence_ms + 1));
  EXPECT_EQ(rec.locked([&] { return rec.told.back(); }), run_text::kNoAnswer);
  EXPECT_FALSE(run->runInProgress());
  sim->step(1);  // hands what the link queued to the model
  bool stopSent = false;
  for (const auto& m : hostMessagesSince(from)) stopSent |= m == std::vector<uint8_t>{0x00};
  EXPECT_TRUE(stopSent);
  // Once ended, the run is not reported again.
  EXPECT_TRUE(run->superviseRun(last + 2 * RunControl::kRunSilence_ms));
}

// An error flag the controller kept from an earlier command (here a
// malformed message) is no error of the next run: it is cleared before the
// start, noted in the log, and the run completes without an error report.
TEST_F(RunFixture, ErrorFlagFromBeforeTheStartIsNotThisRunsError) {
  link->send(std::vector<uint8_t>{0x01, 0x02});  // too short for a command record
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ParamError; }, 2000));
  ASSERT_TRUE(runToEnd(millProgram(0)));
  for (const std::string& e : rec.locked([&] { return rec.events; })) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
  const auto logs = rec.locked([&] { return rec.logs; });
  EXPECT_NE(std::find(logs.begin(), logs.end(), u"error flags 00000002 of an earlier command cleared before the start"),
            logs.end());
  EXPECT_FALSE(link->statusFlags() & StatusFlag::ParamError);
}

// While the program executes, the start command and a single command are
// refused with their reasons; after a suspend the machine first finishes its
// block, and a resume meanwhile is refused as such (not silently); at the
// pause it resumes. Nothing refused reaches the controller later.
TEST_F(RunFixture, RefusalsWhileTheProgramRunsSayWhy) {
  const std::vector<std::u16string> program = {u"#WZP X100 Y100 Z0", u"M3 S2000", u"G0 Z5", u"G0 X0 Y0",
                                               u"G1 X40 Y30 fa300", u"M30"};
  run->setProgram(program, u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ProgramExecuting; }, 10000));
  stepUntil([] { return false; }, 3000);  // inside the 10 s feed move
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Refused);
  EXPECT_EQ(run->refusalText(), run_text::kRefusedExecuting);
  const size_t from = sim->hostChunks().size();
  std::u16string error;
  EXPECT_FALSE(run->sendSingleCommand(u"G0 X1000", &error));
  EXPECT_EQ(error, run_text::kSingleWhileRunning);
  run->suspendProgram();
  ASSERT_TRUE(stepUntil([&] { return (link->statusFlags() & StatusFlag::ManualOrPause) != 0; }, 1000));
  ASSERT_TRUE(link->statusFlags() & StatusFlag::ProgramExecuting);  // finishing the block
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Refused);
  EXPECT_EQ(run->refusalText(), run_text::kRefusedReachingPause);
  EXPECT_FALSE(run->sendSingleCommand(u"G0 Z20", &error));
  ASSERT_TRUE(stepUntil([&] { return !(link->statusFlags() & StatusFlag::ProgramExecuting); }, 15000));
  StartRequest variant1;
  variant1.variant = 1;
  EXPECT_EQ(run->startProgram(variant1), StartOutcome::Refused);
  EXPECT_EQ(run->refusalText(), run_text::kRefusedSuspendedVariant);
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Resumed);
  EXPECT_TRUE(run->refusalText().empty());
  ASSERT_TRUE(stepUntil([&] { return rec.locked([&] { return rec.completedRuns; }) == 1 && idle(); }, 60000));
  for (const auto& m : hostMessagesSince(from)) EXPECT_FALSE(m.size() > 1 && m[0] == 0x01 && m[1] == 0x02) << "a refused move went out";
  EXPECT_NEAR(link->axisPosition(machine, 0), 40.0, 0.001);
  EXPECT_NEAR(link->axisPosition(machine, 2), 5.0, 0.001);
}

// While firmware is written nothing starts and no manual command goes out;
// afterwards the same start goes ahead.
TEST_F(RunFixture, FirmwareBeingWrittenRefusesStartsAndManualCommands) {
  run->setProgram(millProgram(0), u"test.mll");
  const size_t from = sim->hostChunks().size();
  run->setFirmwareBusy(true);
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Refused);
  EXPECT_EQ(run->refusalText(), run_text::kRefusedFirmware);
  std::u16string error;
  EXPECT_FALSE(run->sendSingleCommand(u"G0 X10", &error));
  EXPECT_EQ(error, run_text::kRefusedFirmware);
  stepUntil([] { return false; }, 500);
  for (const auto& m : hostMessagesSince(from))
    EXPECT_TRUE(m.empty() || (m[0] != 0x01 && m[0] != 0x02 && m[0] != 0x05)) << "a refused message went out";
  run->setFirmwareBusy(false);
  EXPECT_NE(run->startProgram(StartRequest{}), StartOutcome::Refused) << toUtf8(run->refusalText());
}

// A repeat the machine does not take (the window went back to editor mode
// during the run) is said with its reason instead of ending in silence.
TEST_F(RunFixture, RepeatThatIsRefusedSaysWhy) {
  run->setRepeat(true, u"2");
  run->setProgram(millProgram(0), u"test.mll");
  ASSERT_EQ(run->startProgram(StartRequest{}), StartOutcome::Pending);
  ASSERT_TRUE(stepUntil([&] { return link->statusFlags() & StatusFlag::ProgramExecuting; }, 10000));
  run->setMachineMode(false);
  ASSERT_TRUE(stepUntil([&] { return rec.locked([&] { return rec.completedRuns; }) == 1 && idle(); }, 60000));
  stepUntil([] { return false; }, 500);
  EXPECT_EQ(rec.locked([&] { return rec.asked.back(); }), run_text::kRepeat);
  EXPECT_EQ(rec.locked([&] { return rec.told.empty() ? std::u16string() : rec.told.back(); }),
            run_text::kRefusedEditorMode);
}

// --- suspend and the return along the recorded path, on a scripted link:
// statuses are handed to the link one by one, and what it sends is read back.

TEST(RunReturn, SuspendTwoMovesResumeRetracesThemBeforeResuming) {
  using namespace linktest;
  SimulatedClock clock;
  MachineRecord machine;
  ControllerParams params = testParams();
  params.setU16(ControllerParams::kAxisLetters, u'x');
  params.setU16(ControllerParams::kAxisLetters + 2, u'y');
  machine.applyParams(params);
  machine.simulated = 1;
  machine.axisTravel = {100, 100};
  ToolLibrary library;
  Recorder rec;
  auto t = std::make_shared<ScriptedTransport>();
  MachineSession session(machine, library, rec, rec, scriptedSetup(t, clock));
  RunControl& run = session.run();
  MachineLink& link = session.link();
  rec.run = &run;
  ASSERT_TRUE(session.open());
  const uint16_t signature = configSignature(params);
  auto status = [&](uint32_t flags, uint32_t x, uint32_t y) {
    return t->deliver(StatusWriter(signature).flags(flags).axis(0, x).axis(1, y).bytes);
  };
  const uint32_t suspended = StatusFlag::Ready | StatusFlag::ManualOrPause;
  ASSERT_TRUE(status(StatusFlag::ProgramExecuting, 1000, 2000));
  run.suspendProgram();
  ASSERT_TRUE(status(suspended, 1000, 2000));
  ASSERT_TRUE(run.sendSingleCommand(u"G0 X5"));
  ASSERT_TRUE(status(suspended, 5000, 2000));
  ASSERT_TRUE(run.sendSingleCommand(u"G0 Y7"));
  ASSERT_TRUE(status(suspended, 5000, 7000));
  EXPECT_EQ(run.manualMoves(), 3u);  // the suspension point and the two moves

  ASSERT_EQ(run.startProgram(StartRequest{}), StartOutcome::Resumed);
  EXPECT_TRUE(run.returning());
  ASSERT_TRUE(status(suspended, 5000, 7000));
  ASSERT_TRUE(status(suspended, 5000, 7000));
  ASSERT_TRUE(status(suspended, 5000, 2000));
  EXPECT_TRUE(run.returning());
  ASSERT_TRUE(status(suspended, 1000, 2000));
  EXPECT_FALSE(run.returning());
  ASSERT_TRUE(status(StatusFlag::ProgramExecuting, 1000, 2000));
  link.disconnect();

  // The byte stream the link sent, cut into messages.
  std::vector<uint8_t> stream;
  for (const auto& c : t->sent()) stream.insert(stream.end(), c.begin(), c.end());
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> codes;
  for (size_t i = 0; i < stream.size();) {
    codes.push_back(stream[i]);
    if (stream[i] == 0x01 && i + 2 < stream.size()) {
      records.emplace_back(stream.begin() + std::ptrdiff_t(i + 1), stream.begin() + std::ptrdiff_t(i + 1 + stream[i + 2]));
      i += 1 + stream[i + 2];
    } else {
      ++i;
    }
  }
  // Two manual moves, three return legs (last point first), then 0x1B.
  ASSERT_EQ(records.size(), 6u);
  auto target = [](const std::vector<uint8_t>& r, int axis) {
    auto rec = CommandRecord::read(r);
    return rec && rec->has(4 + axis) ? rec->valueI(4 + axis) : -1;
  };
  const std::pair<int, int> legs[] = {{5000, 7000}, {5000, 2000}, {1000, 2000}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[size_t(2 + i)][0], 0x02);  // G0
    EXPECT_EQ(target(records[size_t(2 + i)], 0), legs[i].first);
    EXPECT_EQ(target(records[size_t(2 + i)], 1), legs[i].second);
  }
  const CommandRecord resume = manualQueueEmptyRecord();
  EXPECT_EQ(records[5], std::vector<uint8_t>(resume.bytes().begin(), resume.bytes().end()));
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0x04), codes.end());  // the suspend
  // The log tells the manual moves between the suspend and the resume.
  EXPECT_EQ(rec.logs, (std::vector<std::u16string>{u"suspend program", u"single command: G0 X5",
                                                    u"single command: G0 Y7", u"resume program"}));
}

// --- rules on hand-made statuses (no machine needed)

ControllerStatus status(uint32_t flags, int32_t address, uint16_t errors, uint32_t curCntr = 0) {
  ControllerStatus s;
  s.flags = flags;
  s.programAddress = address;
  s.errorEventCounter = errors;
  s.curCntr = curCntr;
  return s;
}

struct Rules : ::testing::Test {
  MachineRecord machine;
  ToolLibrary library;
  Recorder rec;
  SimulatedClock clock;
  std::unique_ptr<RunControl> run;
  void SetUp() override {
    Settings settings;
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
    machine = *settings.machines.find(u"Фрезерный ФС-300");
    run = std::make_unique<RunControl>(machine, library, rec, clock, rec);
    rec.run = run.get();
  }
};

TEST_F(Rules, ErrorReportOnlyAfterTheRunAndInFlagOrder) {
  run->onStatus(status(StatusFlag::Ready, -1, 0));
  run->onStatus(status(StatusFlag::ProgramExecuting | StatusFlag::ParamError, 40, 1));  // still running
  EXPECT_TRUE(rec.events.empty());
  run->onStatus(status(StatusFlag::Ready | StatusFlag::ParamError | StatusFlag::FeedError, -1, 2));
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0], "error " + std::to_string(StatusFlag::Ready | 0x22) + " line 0");
  run->onStatus(status(StatusFlag::Ready | StatusFlag::ParamError, -1, 2));  // same counter: nothing new
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(runErrorText(0x22), u"Ошибка в параметрах команды\nОшибка: превышена (или некорректная) подача");
  // The status carries the program offset where the run stopped; the report
  // names the line whose records hold it.
  const std::vector<LineEntry> table = {{0, 0}, {0, 0}, {12, 0}, {40, 0}, {40, 0}, {64, 0}};
  struct Case {
    uint32_t offset;
    int line;
  };
  for (const Case c : {Case{0, 2}, Case{12, 3}, Case{39, 3}, Case{40, 5}, Case{70, 6}, Case{0xFFFFFFFFu, 0}})
    EXPECT_EQ(errorLineOf(table, c.offset), c.line) << c.offset;
  EXPECT_EQ(errorLineOf({}, 12), 0);
  EXPECT_EQ(runErrorText(0x40000408), u"Ошибка: шпиндель не вращается\n"
                                      u"Математическая ошибка при трансляции команды на нижний уровень (4)");
}

TEST_F(Rules, SkipErrorLoggedOncePerCurCntrAndEdgesOnlyWhenRising) {
  const uint32_t skip = 0x3u << 13;  // code 3
  run->onStatus(status(skip, 10, 0, 7));
  run->onStatus(status(skip, 12, 0, 7));
  ASSERT_EQ(rec.logs.size(), 2u);
  EXPECT_EQ(rec.logs[0], u"AxeSkipError at addr: 10 (line: 1), code=0x3 (Feed: 0, RPM: 0, CmdType: 0)");
  EXPECT_EQ(rec.logs[1], u"\tCurCntr: 7, MoveMode: 0, TaskT: 0.00, CurT: 0.00");
  run->onStatus(status(skip, 14, 0, 8));
  EXPECT_EQ(rec.logs.size(), 4u);
  rec.logs.clear();
  run->onStatus(status(StatusFlag::BufferUnderrun, 3, 0));
  run->onStatus(status(StatusFlag::BufferUnderrun, 3, 0));
  run->onStatus(status(0, 3, 0));
  run->onStatus(status(StatusFlag::BufferUnderrun | StatusFlag::UnexpectedSpindleStop, 5, 0));
  EXPECT_EQ(rec.logs, (std::vector<std::u16string>{u"LL underrun at addr: 3 (line: 1)",
                                                   u"Unexpected spindle stop at addr: 5 (line: 1)",
                                                   u"LL underrun at addr: 5 (line: 1)"}));
}

TEST_F(Rules, SensorTripWhileReadyIsANoticeOtherwiseAMessage) {
  run->onStatus(status(StatusFlag::Ready, -1, 0));
  run->controllerEvent(ControllerEvent{5, 0, 0x80});
  EXPECT_TRUE(rec.told.empty());
  EXPECT_EQ(rec.events, std::vector<std::string>{"notice"});
  EXPECT_EQ(rec.logs, std::vector<std::u16string>{u"Срабатывание датчика калибровки"});
  run->onStatus(status(StatusFlag::ProgramExecuting, 5, 0));
  run->controllerEvent(ControllerEvent{5, 0, 0x80 | 0x2 | 0x100});
  EXPECT_EQ(rec.told, (std::vector<std::u16string>{
                          u"Неожиданное срабатывание индикатора ошибки по оси X,\nпрограмма прервана.",
                          u"Неожиданное срабатывание концевого выключателя по оси Y,\nпрограмма прервана.",
                          u"Неожиданное срабатывание датчика калибровки,\nпрограмма прервана."}));
}

TEST_F(Rules, EndSwitchNotFoundAfterAPlainMoveIsOnlyAMessage) {
  bool dialog = false;
  run->setLastSingleCommand(u"G0 X5");
  run->onEndSwitchNotFound(0, [&] {
    dialog = true;
    return NotFoundChoice::Repeat;
  });
  EXPECT_FALSE(dialog);
  EXPECT_EQ(rec.told, std::vector<std::u16string>{run_text::kNotFoundPlain});
  run->setLastSingleCommand(u"M60 X");
  run->onEndSwitchNotFound(0, [&] {
    dialog = true;
    return NotFoundChoice::Cancel;
  });
  EXPECT_TRUE(dialog);
  EXPECT_EQ(rec.told.size(), 1u);
}

TEST_F(Rules, PushButtonAnswersAnOpenQuestionElseActsAsACommand) {
  bool open = true;
  int answered = 0;
  run->answerOpenQuestion = [&] {
    if (!open) return false;
    ++answered;
    return true;
  };
  run->pushButton(1);
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(rec.events.empty());
  open = false;
  run->pushButton(1);
  run->pushButton(2);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"button 1", "button 2"}));
}

TEST_F(Rules, StartQuestionOnlyBeyondFiveMicrons) {
  // At 0.001 mm per step: 4 steps stay, 6 steps ask.
  for (int a = 0; a < 3; ++a) machine.params.setF32(ControllerParams::kStepSize + 4 * size_t(a), 0.001f);
  const std::array<int32_t, 8> expected{1000, 2000, 3000};
  struct Case {
    std::array<uint32_t, 8> current;
    bool away;
  } cases[] = {{{1000, 2000, 3000}, false}, {{1004, 2000, 3000}, false}, {{996, 2000, 3000}, false},
               {{1006, 2000, 3000}, true},  {{1000, 2000, 2994}, true}};
  for (const Case& c : cases) EXPECT_EQ(awayFromStart(machine, expected, c.current), c.away) << c.current[0];
}

TEST_F(Rules, HardwareErrorTextNamesTheAxes) {
  EXPECT_EQ(hardwareErrorText(machine.params, 0, 0), u"");
  EXPECT_EQ(hardwareErrorText(machine.params, 0x300, 0), u"Аппаратная ошибка на оси X\nАппаратная ошибка на оси Y\n");
}

// The line of an address is one past the number of lines whose records begin
// before it; the bisection must agree with that walk on every address.
TEST(LineOfAddress, AgreesWithTheWalkOverTheTable) {
  const auto walk = [](const std::vector<LineEntry>& table, int32_t address) {
    int line = 1;
    for (const LineEntry& e : table) {
      if (int64_t(e.offset) >= int64_t(address)) break;
      ++line;
    }
    return line;
  };
  struct Case {
    std::vector<LineEntry> table;
    int32_t address;
    int line;
  } cases[] = {
      {{{0, 0}, {0, 0}, {8, 0}, {20, 0}}, 8, 3},       // equal to an entry: that entry's line
      {{{0, 0}, {0, 0}, {8, 0}, {20, 0}}, 9, 4},       // between entries: the next one
      {{{0, 0}, {0, 0}, {8, 0}, {20, 0}}, 0, 1},       // repeated offsets: the first of them
      {{{4, 0}, {8, 0}, {8, 0}, {8, 0}, {12, 0}}, 8, 2},
      {{{4, 0}, {8, 0}, {8, 0}, {8, 0}, {12, 0}}, 9, 5},
      {{{4, 0}, {8, 0}}, 2, 1},                        // before the first entry
      {{{4, 0}, {8, 0}}, 100, 3},                      // past the last entry
      {{{4, 0}, {8, 0}}, -5, 1},                       // negative address
      {{{0, 0}, {0x80000000u, 0}}, 0x7fffffff, 2},     // offsets beyond the signed range
      {{}, 7, 1},                                      // empty table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineOfAddress(c.table, c.address), c.line) << c.address;
    EXPECT_EQ(lineOfAddress(c.table, c.address), walk(c.table, c.address)) << c.address;
  }
  // Every address over a generated table with runs of equal offsets.
  std::vector<LineEntry> table;
  for (uint32_t i = 0, offset = 0; i < 200; ++i) {
    table.push_back({offset, 0});
    if (i % 3) offset += (i % 7) * 4;
  }
  for (int32_t address = -3; address <= int32_t(table.back().offset) + 3; ++address)
    ASSERT_EQ(lineOfAddress(table, address), walk(table, address)) << address;
}

}  // namespace
}  // namespace kadex
#endif
