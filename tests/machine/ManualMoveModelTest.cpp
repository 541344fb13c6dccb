// Manual moves on the demo lathe's model through the real link and run
// control, on simulated time: a manual move lands at the commanded program
// coordinate whatever tool the last run left in the working position, and a
// keyboard jog stops on its key-up and within the watchdog whatever the order
// in which its press, repeat and release messages reach the controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

#include "data/SettingsFile.h"
#include "link/ControllerServer.h"
#include "machine/LockstepModel.h"
#include "support/ScratchDir.h"
#include "support/SessionTestSupport.h"
#include "machine/ManualOperations.h"
#include "machine/RunControl.h"
#include "platform/Text.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;

// Tool 1 "Проходной" has no calibration; tool 3 "Отрезной 3" is calibrated
// by (1.5, -0.8) on (Z, X). A run that changes between them leaves the other
// tool in the working position than the one it started with.
std::vector<std::u16string> toolProgram(int firstTool, int lastTool, bool longCut = false) {
  std::vector<std::u16string> p = {u"#WZP Z-200 X-100",     u"#TCP Z60 X30",          u"#TOOL1 \"Проходной\"",
                                   u"#TOOL3 \"Отрезной 3\"", u"M6 T" + std::u16string(1, char16_t(u'0' + firstTool)),
                                   u"M3 S1200",              u"G0 X12 Z2"};
  if (longCut) p.push_back(u"G1 Z-40 fa60");
  p.push_back(u"M6 T" + std::u16string(1, char16_t(u'0' + lastTool)));
  p.push_back(u"G0 X15 Z5");
  p.push_back(u"M30");
  return p;
}

struct ModelLatheRun : ::testing::Test, SessionListener, TestSession {
  const test::ScratchDir scratch{"manualmove"};
  const fs::path dir = scratch.path;
  Settings settings;
  MachineRecord machine;
  ScriptedOperatorMessage messages;
  std::atomic<bool> confirm{false};

  void startConfirmation() override { confirm.store(true); }
  // The window stores the controller's parameter reply in the machine record
  // on its own thread; the test does so before the first manual command.
  std::mutex paramsMutex;
  std::optional<ControllerParams> params;
  void parametersReceived(const ControllerParams& p, bool) override {
    std::lock_guard lock(paramsMutex);
    params = p;
  }

  void SetUp() override {
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
    machine = *settings.machines.find(u"Токарный ТК-200");
    beforeLook = [this] {
      if (confirm.exchange(false)) run->onStartConfirmation();
    };
    ASSERT_TRUE(openLockstep(machine, settings.tools.of(machine.kind()), messages, *this, dir, true));
    ASSERT_TRUE(stepUntil(
        [&] {
          std::lock_guard lock(paramsMutex);
          return params && link->statusCounter() > 0 && ready();
        },
        5000));
    {
      std::lock_guard lock(paramsMutex);
      applyParameterReply(machine, *params, true);
    }
    ops->setMachineMode(true);
  }
  void TearDown() override {
    closeSession();
  }
  bool idle() const {
    const uint32_t f = link->statusFlags();
    return ready() && !(f & StatusFlag::ProgramExecuting) && !(f & StatusFlag::ManualOrPause) && run->queueIdle() &&
           !run->pendingStart();
  }
  // Waits for the machine to stand idle in a status made after whatever was
  // just sent (two status periods first, so an older one cannot answer).
  bool settle() {
    sim->step(250);
    return stepUntil([&] { return idle(); }, 60000);
  }
  bool startProgram(const std::vector<std::u16string>& program) {
    run->setProgram(program, u"tools.lth");
    return run->startProgram(StartRequest{}) == StartOutcome::Pending;
  }
  bool runToEnd(const std::vector<std::u16string>& program) {
    const uint16_t before = link->completedCounter();
    if (!startProgram(program)) return false;
    return stepUntil([&] { return link->completedCounter() != before && idle(); }, 240000);
  }
  // Moves an axis with MoveAxisTo (Enter in its position field) and waits
  // for the machine to stand again.
  bool moveTo(int axis, const std::u16string& value) {
    if (!ops->moveAxisTo(axis, value)) return false;
    return settle();
  }
};

// How close a move lands: the demo lathe's Z moves in steps of 0.0025 mm,
// reported in the 0.001 mm steps its model shares with X; X moves in 0.001 mm.
constexpr double kZStep = 0.0025 + 0.001;
constexpr double kXStep = 0.001;

TEST_F(ModelLatheRun, ManualMoveAfterARunLandsOnTheCommandedCoordinateWithTheToolTheMachineReports) {
  // Start on tool 1, end on tool 3: the last translation puts tool 1 back
  // into the record, while the machine reports tool 3.
  ASSERT_TRUE(moveTo(0, u"-100"));  // any place away from the program's path
  ASSERT_TRUE(runToEnd(toolProgram(1, 3))) << "the run did not complete";
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 2);
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), 1.5);

  struct Case {
    int axis;
    std::u16string value;
    double expected;
    double step;
  };
  const Case cases[] = {{0, u"80", 80, kZStep}, {1, u"10.01", 10.01, kXStep}, {0, u"-39.988", -39.988, kZStep}};
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.value));
    ASSERT_TRUE(moveTo(c.axis, c.value));
    EXPECT_NEAR(ops->workpiecePosition(c.axis), c.expected, c.step);
  }

  // A jog step from there goes one step of 0.01 mm, not by the calibration.
  const double z = ops->workpiecePosition(0);
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyUp(0, JogKey::Right);
  ASSERT_TRUE(settle());
  EXPECT_NEAR(ops->workpiecePosition(0), z + 0.01, kZStep);
}

TEST_F(ModelLatheRun, ManualMoveAfterABreakUsesTheToolTheRunChangedTo) {
  // The machine ends the first run on tool 3; the second starts there and
  // changes to tool 1, and is broken off during its long cut.
  ASSERT_TRUE(runToEnd(toolProgram(1, 3)));
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 2);
  ASSERT_TRUE(startProgram(toolProgram(1, 3, true)));
  ASSERT_TRUE(stepUntil([&] { return (link->statusFlags() & StatusFlag::ProgramExecuting) && link->toolPosition() == 0 &&
                                     ops->workpiecePosition(0) < 0; },
                        120000));
  run->breakProgram();
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 0);
  ASSERT_TRUE(moveTo(0, u"0"));
  EXPECT_NEAR(ops->workpiecePosition(0), 0.0, kZStep);
  ASSERT_TRUE(moveTo(1, u"20"));
  EXPECT_NEAR(ops->workpiecePosition(1), 20.0, kXStep);
}

// A start from a line after a run that left tool 3 in the working position:
// the start positions and the program from there land where the program
// says, with the tool the machine reports.
TEST_F(ModelLatheRun, StartFromALineAfterARunEndingOnAnotherTool) {
  ASSERT_TRUE(moveTo(0, u"-100"));
  ASSERT_TRUE(runToEnd(toolProgram(1, 3)));
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 2);
  ASSERT_TRUE(moveTo(0, u"30"));
  const std::vector<std::u16string> program = toolProgram(1, 3);
  const auto line = std::find(program.begin(), program.end(), u"G0 X15 Z5");
  ASSERT_NE(line, program.end());
  const uint16_t before = link->completedCounter();
  run->setProgram(program, u"tools.lth");
  StartRequest from;
  from.fromCursor = true;
  from.cursorLine = int(line - program.begin()) + 1;
  ASSERT_EQ(run->startProgram(from), StartOutcome::Pending);
  EXPECT_GT(run->startAddress(), 0);
  ASSERT_TRUE(stepUntil([&] { return link->completedCounter() != before && idle(); }, 60000));
  for (const auto& asked : messages.asked) EXPECT_FALSE(asked.starts_with(u"Ошибка")) << toUtf8(asked);
  EXPECT_NEAR(ops->workpiecePosition(0), 5.0, kZStep);
  EXPECT_NEAR(ops->workpiecePosition(1), 15.0, kXStep);
}

// A position typed while a manual tool change still runs (or before the
// machine has reported it) is reached with the new tool: the move runs after
// the change. Once the machine reports the tool, the report rules again.
TEST_F(ModelLatheRun, MoveSentBehindAManualToolChangeRunsWithTheNewTool) {
  ASSERT_TRUE(moveTo(0, u"-100"));
  ASSERT_EQ(link->toolPosition(), 0);
  ASSERT_TRUE(run->sendSingleCommand(u"M06 T3"));
  ASSERT_TRUE(ops->moveAxisTo(0, u"-50"));
  ASSERT_TRUE(ops->moveAxisTo(1, u"-100"));  // x runs from -150 to -60 without a work zero
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 2);
  EXPECT_NEAR(ops->workpiecePosition(0), -50.0, kZStep);
  EXPECT_NEAR(ops->workpiecePosition(1), -100.0, kXStep);
  // A change the machine has carried out leaves nothing pending behind it.
  ASSERT_TRUE(moveTo(0, u"-60"));
  EXPECT_NEAR(ops->workpiecePosition(0), -60.0, kZStep);
  ASSERT_TRUE(run->sendSingleCommand(u"M06 T1"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 0);
  ASSERT_TRUE(moveTo(0, u"-70"));
  EXPECT_NEAR(ops->workpiecePosition(0), -70.0, kZStep);
}

TEST_F(ModelLatheRun, ManualMoveWhileSuspendedAfterAToolChangeAndTheReturnToTheSuspensionPoint) {
  ASSERT_TRUE(moveTo(0, u"-100"));
  // Starts on tool 3 (put there by hand), changes to tool 1, suspended in the cut.
  ASSERT_TRUE(run->sendSingleCommand(u"M06 T3"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(link->toolPosition(), 2);
  ASSERT_TRUE(startProgram(toolProgram(1, 3, true)));
  ASSERT_TRUE(stepUntil([&] { return (link->statusFlags() & StatusFlag::ProgramExecuting) && link->toolPosition() == 0 &&
                                     ops->workpiecePosition(0) < -10; },
                        120000));
  run->suspendProgram();
  ASSERT_TRUE(stepUntil([&] { return ready() && (link->statusFlags() & StatusFlag::ManualOrPause) &&
                                     !(link->statusFlags() & StatusFlag::ProgramExecuting); },
                        60000));
  sim->step(300);
  const uint32_t zAt = link->axisSteps(0), xAt = link->axisSteps(1);
  const double z = ops->workpiecePosition(0);

  // A jog step and a typed move while suspended land where they are told.
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyUp(0, JogKey::Right);
  ASSERT_TRUE(stepUntil([&] { return ready() && std::fabs(ops->workpiecePosition(0) - z) > 0.005; }, 5000));
  sim->step(300);
  EXPECT_NEAR(ops->workpiecePosition(0), z + 0.01, kZStep);
  ASSERT_TRUE(ops->moveAxisTo(1, u"25"));
  ASSERT_TRUE(stepUntil([&] { return ready() && std::fabs(ops->workpiecePosition(1) - 25) < 0.001; }, 20000));

  // The return drives back to the very steps where the program stopped.
  const size_t from = sim->hostChunks().size();
  EXPECT_EQ(run->startProgram(StartRequest{}), StartOutcome::Resumed);
  ASSERT_TRUE(stepUntil([&] { return !run->returning(); }, 60000));
  std::vector<CommandRecord> sent;
  for (const auto& m : hostMessagesSince(from))
    if (m.size() > 1 && m[0] == 0x01)
      if (auto r = CommandRecord::read(std::span<const uint8_t>(m).subspan(1))) sent.push_back(*r);
  ASSERT_GE(sent.size(), 2u);
  ASSERT_EQ(sent.back().kind(), CommandKind::Resume);
  const CommandRecord& last = sent[sent.size() - 2];
  ASSERT_EQ(last.kind(), CommandKind::RapidMove);
  EXPECT_NEAR(last.valueI(4), int32_t(zAt), 1);
  EXPECT_NEAR(last.valueI(5), int32_t(xAt), 1);
}


// --- keyboard jog: key-repeat patterns

// One key event of a pattern: at `at_ms` of model time, a press (with the
// pad's Right key) or a release; the window timer runs every 100 ms.
struct KeyEvent {
  uint32_t at_ms;
  bool press;
};

// A held key as desktops deliver it: the first press, then auto-repeat every
// `period_ms` from `delay_ms` on for `hold_ms`, each repeat a press alone or
// a release/press pair, and the final release unless the key-up is lost.
std::vector<KeyEvent> heldKey(uint32_t delay_ms, uint32_t period_ms, uint32_t hold_ms, bool releasePairs,
                              bool finalRelease) {
  std::vector<KeyEvent> e{{0, true}};
  for (uint32_t t = delay_ms; t < hold_ms; t += period_ms) {
    if (releasePairs) e.push_back({t, false});
    e.push_back({t, true});
  }
  if (finalRelease) e.push_back({hold_ms, false});
  return e;
}

TEST_F(ModelLatheRun, JogStopsOnKeyUpOrWithinTheWatchdogWhateverTheKeyRepeatPattern) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> events;
    uint32_t lastEvent_ms;
  };
  // Released at once after the continuous move was sent, before it begins:
  // the step runs, the repeat sends the move while the step's status is not
  // yet back, the release follows in the same millisecond.
  std::vector<Case> cases = {
      {"auto-repeat 30 ms, held 2 s", heldKey(250, 30, 2000, false, true), 2000},
      {"release/press pairs every 30 ms, held 2 s", heldKey(250, 30, 2000, true, true), 2000},
      {"release/press pairs every 33 ms from the first press", heldKey(33, 33, 2000, true, true), 2000},
      {"repeat at once, released before the continuous move begins", {{0, true}, {1, true}, {1, false}}, 1},
      {"repeat after the step, released in the same millisecond",
       {{0, true}, {400, true}, {400, false}}, 400},
      {"key-up lost after 1 s of repeats", heldKey(250, 30, 1000, false, false), 990},
      {"key-up lost, pairs", heldKey(250, 30, 1000, true, false), 990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(moveTo(0, u"-100"));  // well inside z's range (-250 to 50 without a work zero)
    const double z0 = ops->workpiecePosition(0);
    size_t next = 0;
    double lowest = z0;
    const uint32_t end = c.lastEvent_ms + ManualOperations::kJogWatchdog_ms + 200;
    for (uint32_t t = 0; t <= end; ++t) {
      while (next < c.events.size() && c.events[next].at_ms == t) {
        if (c.events[next].press)
          ops->jogKeyDown(0, JogKey::Right, false, false);
        else
          ops->jogKeyUp(0, JogKey::Right);
        ++next;
      }
      if (t % 100 == 0) ops->tick();
      sim->step(1);
      lowest = std::min(lowest, ops->workpiecePosition(0));
    }
    EXPECT_GE(lowest, z0 - kZStep) << "a jog to the right went left";
    EXPECT_EQ(ops->jogCode(), 0) << "the jog is still active";
    // Whatever was sent, the axis comes to rest within the stop's ramp and
    // stays there: nothing queued behind the stop runs afterwards.
    ASSERT_TRUE(stepUntil([&] { return idle(); }, 3000)) << "still moving after the stop";
    const uint32_t stopped = link->axisSteps(0);
    sim->step(5000);
    EXPECT_EQ(link->axisSteps(0), stopped) << "moved on after the stop";
    // 60 mm/min for at most the time the key was down plus the watchdog.
    const double moved = ops->workpiecePosition(0) - z0;
    EXPECT_GE(moved, 0.0);
    EXPECT_LE(moved, (c.lastEvent_ms + ManualOperations::kJogWatchdog_ms + 300) / 1000.0) << "moved " << moved;
  }
}

}  // namespace
}  // namespace kadex
