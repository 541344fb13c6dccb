// Manual operations: the directive lines, end-switch searches, MoveAxisTo,
// keyboard jogging, tool changes, long presses and the gauge zero, first on a
// recording port with the demo machines (exact lines), then jogging on the
// model lathe through the real link on simulated time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "data/SettingsFile.h"
#include "link/OutgoingMessages.h"
#include "machine/LockstepModel.h"
#include "support/ScratchDir.h"
#include "support/SessionTestSupport.h"
#include "machine/ManualOperations.h"
#include "machine/RunControl.h"
#include "platform/ByteIO.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;

struct RecordingPort final : ManualPort {
  uint32_t flags = StatusFlag::Ready;
  std::array<uint32_t, 8> steps{};
  int magazine = 0;
  bool running = false;
  std::vector<std::u16string> lines;
  int stops = 0;
  std::vector<std::vector<uint8_t>> lowLevel;
  std::vector<int> zeroed;
  std::optional<uint16_t> counter;  // the controller's status counter, when the test plays one
  std::optional<std::array<double, 8>> corrections;  // the link's tool corrections, when set

  uint32_t statusFlags() const override { return flags; }
  std::optional<uint16_t> statusCount() const override { return counter; }
  double toolCorrection(int axis, double headerOffset) const override {
    return corrections ? (*corrections)[size_t(axis)] : headerOffset;
  }
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  int magazinePosition() const override { return magazine; }
  bool programRunning() const override { return running; }
  bool sendLine(const std::u16string& line) override {
    lines.push_back(line);
    return true;
  }
  void stopMotion() override { ++stops; }
  bool sendLowLevel(std::span<const uint8_t> m) override {
    lowLevel.emplace_back(m.begin(), m.end());
    return true;
  }
  bool zeroRotaryAxis(int axis) override {
    zeroed.push_back(axis);
    return true;
  }
};

using Lines = std::vector<std::u16string>;

struct Manual : ::testing::Test {
  Settings settings;
  MachineRecord machine;
  RecordingPort port;
  ScriptedOperatorMessage messages;
  SimulatedClock clock;
  std::unique_ptr<ManualOperations> ops;
  Lines inserted;
  std::vector<int> pendingKinds;

  void SetUp() override {
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
  }
  // The demo lathe (axes z, x) or mill (x, y, z); signs +1 so the expected
  // positions are plain arithmetic.
  void use(const char16_t* name) {
    machine = *settings.machines.find(name);
    machine.axisSign.fill(1);
    ops = std::make_unique<ManualOperations>(machine, settings.tools.of(machine.kind()), port, messages, clock);
    ops->setMachineMode(true);
    ops->insertDirective = [this](const std::u16string& l) { inserted.push_back(l); };
    ops->setPendingQuestion = [this](int k) { pendingKinds.push_back(k); };
  }
  void lathe() { use(u"Токарный ТК-200"); }
  void mill() { use(u"Фрезерный ФС-300"); }
  // The mill with a fourth, rotary axis "a".
  void millWithRotary() {
    mill();
    ControllerParams p = machine.params;
    p.setU32(ControllerParams::kAxisCount, 4);
    p.setU32(ControllerParams::kRotaryAxisCount, 1);
    p.setU16(ControllerParams::kAxisLetters + 6, u'a');
    machine.applyParams(p);
    machine.axisSign.fill(1);
  }
  void advance(uint64_t ms) { clock.advanceTicks(ms * (kClockTicksPerSecond / 1000)); }
};

// Lathe z: 0.0025 mm/step, travel 120000 steps, machine zero 250 -> range
// -250 .. 50 (49.99999: the step size is a float); x: 0.001 mm/step, 90000
// steps, zero 60 -> -60 .. 30.
TEST_F(Manual, LathePadDirectionsAndFirstPressSteps) {
  lathe();
  port.steps[0] = 40000;  // z -150
  port.steps[1] = 30000;  // x -30
  struct Case {
    int pad;
    JogKey key;
    bool shift, ctrl;
    const char16_t* line;  // nullptr: nothing sent
  } cases[] = {
      {0, JogKey::Right, false, false, u"G0 z-149.99000"},
      {0, JogKey::Left, false, false, u"G0 z-150.01000"},
      {0, JogKey::Up, false, false, u"G0 x-30.01000"},  // axis 2 of a lathe runs the other way
      {0, JogKey::Down, false, false, u"G0 x-29.99000"},
      {0, JogKey::Up, true, false, u"G0 x-30.10000"},
      {0, JogKey::Right, false, true, u"G0 z-149.99000"},  // Ctrl only moves to axes 3/4 with more than 2 axes
      {0, JogKey::PageUp, false, false, nullptr},  // 2 axes
      {0, JogKey::Home, false, false, nullptr},
      {1, JogKey::Right, false, false, nullptr},  // the second pad's axes do not exist
      {1, JogKey::Up, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.key));
    port.lines.clear();
    ops->jogKeyDown(c.pad, c.key, c.shift, c.ctrl);
    ops->jogKeyUp(c.pad, c.key);
    EXPECT_EQ(port.lines, c.line ? Lines{c.line} : Lines{});
  }
  EXPECT_EQ(port.stops, 0);  // single steps run to their end
  EXPECT_EQ(ops->jogCode(), 0);

  // Editor mode: no jogging at all.
  ops->setMachineMode(false);
  port.lines.clear();
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_TRUE(port.lines.empty());
}

TEST_F(Manual, RightHeldSendsOneStepThenOneFeedMoveAndStopsOnRelease) {
  lathe();
  port.steps[0] = 40000;
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z-149.99000"}));
  // While the step runs the controller is not ready: repeats only keep the key alive.
  port.flags = 0;
  for (int i = 0; i < 5; ++i) ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines.size(), 1u);
  port.flags = StatusFlag::Ready;
  for (int i = 0; i < 20; ++i) {
    ops->jogKeyDown(0, JogKey::Right, false, false);
    advance(30);
    ops->tick();
  }
  EXPECT_EQ(port.lines, (Lines{u"G0 z-149.99000", u"G1 z49.99999 FA60"}));
  EXPECT_EQ(ops->jogCode(), 1);
  EXPECT_EQ(port.stops, 0);
  ops->jogKeyUp(0, JogKey::Right);
  EXPECT_EQ(port.stops, 1);
  EXPECT_EQ(ops->jogCode(), 0);

  // Up held on the lathe runs x towards its lower end (the sign is -1).
  port.lines.clear();
  ops->jogKeyDown(0, JogKey::Up, false, false);
  ops->jogKeyDown(0, JogKey::Up, false, false);
  EXPECT_EQ(port.lines.back(), u"G1 x-60.00000 FA60");
  EXPECT_EQ(ops->jogCode(), 1 * 2 + 1);
  ops->jogKeyUp(0, JogKey::Up);
}

TEST_F(Manual, ShiftRightRunsRapidToTheLimitAndNeverBeyondIt) {
  lathe();
  port.steps[0] = 40000;
  ops->jogKeyDown(0, JogKey::Right, true, false);
  ops->jogKeyDown(0, JogKey::Right, true, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z-149.90000", u"G0 z49.99999"}));
  ops->jogKeyUp(0, JogKey::Right);

  // Near the end the first step is cut at the limit; at the limit nothing goes.
  port.lines.clear();
  port.steps[0] = 119998;  // z 49.995
  ops->jogKeyDown(0, JogKey::Right, true, false);
  ops->jogKeyUp(0, JogKey::Right);
  port.steps[0] = 120000;  // z 50
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyUp(0, JogKey::Right);
  port.steps[0] = 0;  // z -250
  ops->jogKeyDown(0, JogKey::Left, false, false);
  ops->jogKeyUp(0, JogKey::Left);
  EXPECT_EQ(port.lines, (Lines{u"G0 z49.99999"}));
}

TEST_F(Manual, RotaryJogValuesAndFeeds) {
  millWithRotary();
  // The second pad moves axis 4 (the rotary "a") with Left/Right.
  ops->jogKeyDown(1, JogKey::Right, true, false);
  ops->jogKeyUp(1, JogKey::Right);
  ops->jogKeyDown(1, JogKey::Right, false, false);
  ops->jogKeyUp(1, JogKey::Right);
  ops->jogKeyDown(1, JogKey::Left, false, false);
  ops->jogKeyUp(1, JogKey::Left);
  // The first pad reaches it with Home/End and with Ctrl+arrows.
  ops->jogKeyDown(0, JogKey::End, false, false);
  ops->jogKeyUp(0, JogKey::End);
  ops->jogKeyDown(0, JogKey::Left, true, true);
  ops->jogKeyUp(0, JogKey::Left);
  EXPECT_EQ(port.lines, (Lines{u"G1 a3.00000 FA1800", u"G1 a0.30000 FA180", u"G1 a-0.30000 FA180",
                               u"G1 a0.30000 FA180", u"G1 a-3.00000 FA1800"}));
  port.lines.clear();
  // Held: towards the jog range, Shift keeps the feed move on a rotary axis.
  ops->jogKeyDown(1, JogKey::Left, true, false);
  ops->jogKeyDown(1, JogKey::Left, true, false);
  EXPECT_EQ(port.lines.back(), u"G1 a-1800.00000 FA1800");
  ops->jogKeyUp(1, JogKey::Left);
  // Page Up/Down on the first pad move axis 3 (z of the mill).
  port.lines.clear();
  port.steps[2] = 48000;  // z 0
  ops->jogKeyDown(0, JogKey::PageUp, false, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z0.01000"}));
}

TEST_F(Manual, WatchdogAndFocusLossStopAContinuousJog) {
  lathe();
  port.steps[0] = 40000;
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ASSERT_EQ(ops->jogCode(), 1);
  advance(500);
  ops->tick();
  EXPECT_EQ(port.stops, 0);  // not more than 500 ms yet
  advance(1);
  ops->tick();
  EXPECT_EQ(port.stops, 1);
  EXPECT_EQ(ops->jogCode(), 0);
  // The lost key-up counts as a release: the next press is a single step again.
  port.lines.clear();
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z-149.99000"}));

  ops->jogKeyDown(0, JogKey::Right, false, false);
  ASSERT_NE(ops->jogCode(), 0);
  ops->jogFocusLost();
  EXPECT_EQ(port.stops, 2);
  EXPECT_EQ(ops->jogCode(), 0);
  ops->jogFocusLost();  // nothing runs: no second stop
  EXPECT_EQ(port.stops, 2);
}

// A jog command goes out only on a status the controller made after it had
// the previous jog command or stop: the second status after it, or the first
// one that shows the axes moved. The status that was on its way may still say
// ready with the old position; a step or a continuous move from there would
// be queued behind the running one, or send the axis back.
TEST_F(Manual, JogWaitsForAStatusMadeAfterItsLastCommand) {
  lathe();
  port.steps[0] = 40000;  // z -150
  port.counter = 100;
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z-149.99000"}));
  ops->jogKeyDown(0, JogKey::Right, false, false);  // same status, still ready
  *port.counter = 101;                               // one later, axes where they were
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines.size(), 1u);
  EXPECT_EQ(ops->jogCode(), 0);
  *port.counter = 102;  // the second status after the step
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ASSERT_EQ(port.lines.size(), 2u);
  EXPECT_EQ(port.lines[1], u"G1 z49.99999 FA60");
  ops->jogKeyUp(0, JogKey::Right);
  EXPECT_EQ(port.stops, 1);
  // A new press right after the stop waits as well; a status in which the
  // axis has moved since the stop is a later one.
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyUp(0, JogKey::Right);
  *port.counter = 103;
  port.steps[0] = 40400;  // z -149
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ASSERT_EQ(port.lines.size(), 3u);
  EXPECT_EQ(port.lines[2], u"G0 z-148.99000");
}

// The jog range is the axis range with the tool correction the machine
// applies now (the one the positions show), not the one the program's
// header left in the record.
TEST_F(Manual, JogRangeFollowsTheReportedToolCorrection) {
  lathe();
  machine.context.toolOffset = {};
  port.corrections = std::array<double, 8>{1.5, -0.8};
  const auto [zLow, zHigh] = ops->axisRange(0);
  EXPECT_NEAR(zLow, -248.5, 1e-6);
  EXPECT_NEAR(zHigh, 51.5, 1e-4);
  const auto [xLow, xHigh] = ops->axisRange(1);
  EXPECT_NEAR(xLow, -60.8, 1e-6);
  EXPECT_NEAR(xHigh, 29.2, 1e-4);
  port.steps[0] = 40000;
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ops->jogKeyDown(0, JogKey::Right, false, false);
  EXPECT_EQ(port.lines, (Lines{u"G0 z-148.49000", u"G1 z51.49999 FA60"}));
}

// Mill x: 0.005 mm/step, zero 0; y: 0.005, zero 0; z: 0.0025, zero 120.
TEST_F(Manual, AxisZeroHonoursTheExclusionMaskAndListsAllOtherAxes) {
  mill();
  port.steps = {20000, 10000, 40000};  // x 100, y 50, z -20
  ControllerParams p = machine.params;
  p.setU16(ControllerParams::kWzpFreeAxes, 0x2);  // y left out
  machine.applyParams(p);
  machine.axisSign.fill(1);

  EXPECT_FALSE(ops->takeAxisZero(u'y'));
  EXPECT_TRUE(messages.asked.empty());
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(ops->takeAxisZero(u'X'));
  EXPECT_EQ(messages.asked.back(),
            u"Принять текущее положение оси X как нуль этой оси в системе координат детали?");
  EXPECT_EQ(inserted, (Lines{u"#WZP x100.000 z0.000"}));
  EXPECT_DOUBLE_EQ(ops->workpiecePosition(0), 0.0);
  EXPECT_EQ(pendingKinds, (std::vector<int>{3, 0}));

  // A No changes nothing; a running program or a busy controller asks nothing.
  messages.answers = {MessageAnswer::No};
  EXPECT_FALSE(ops->takeAxisZero(u'z'));
  EXPECT_EQ(machine.context.workZero[2], 0.0);
  const size_t asked = messages.asked.size();
  port.running = true;
  EXPECT_FALSE(ops->takeAxisZero(u'z'));
  port.running = false;
  port.flags = 0;
  EXPECT_FALSE(ops->takeWorkpieceZero());
  EXPECT_EQ(messages.asked.size(), asked);

  // "-0.000" is written as "0.000".
  machine.context.workZero = {-0.0004, 7, 1e-9};
  EXPECT_EQ(ops->workZeroLine(), u"#WZP x0.000 z0.000");
}

TEST_F(Manual, WorkpieceZeroAndChangePoints) {
  mill();  // tcpFreeAxes = 3: the TCP directive holds z only
  port.steps = {20000, 10000, 40000};
  machine.context.toolOffset = {0, 0, 5};
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes};
  EXPECT_TRUE(ops->takeToolChangePoint());
  EXPECT_TRUE(ops->takeWorkpieceChangePoint());
  EXPECT_TRUE(ops->takeWorkpieceZero());
  EXPECT_EQ(inserted, (Lines{u"#TCP z-15.000", u"#WCP x100.000 y50.000 z-15.000", u"#WZP x100.000 y50.000 z-15.000"}));
  EXPECT_EQ(messages.asked, (Lines{manual_text::kTakeTcp, manual_text::kTakeWcp, manual_text::kTakeWzp}));
  EXPECT_EQ(machine.context.toolChangePoint[0], kPointNotSet);
  EXPECT_NEAR(machine.context.toolChangePoint[2], -15.0, 1e-5);
  EXPECT_NEAR(machine.context.workpieceChangePoint[1], 50.0, 1e-5);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(ops->workpiecePosition(a), 0.0, 1e-9);

  // A lathe takes its TCP without the tool offset.
  lathe();
  inserted.clear();
  port.steps = {40000, 30000};
  machine.context.toolOffset = {2, 3};
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(ops->takeToolChangePoint());
  EXPECT_EQ(inserted, (Lines{u"#TCP z-150.000 x-30.000"}));

  // Outside machine mode nothing is asked.
  ops->setMachineMode(false);
  EXPECT_FALSE(ops->takeWorkpieceChangePoint());
  EXPECT_EQ(messages.asked.size(), 4u);
}

TEST_F(Manual, RotaryZeroAndEndSwitchSearches) {
  millWithRotary();
  port.steps[3] = uint32_t(-250);  // a -90 degrees (0.36 per step)
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes,
                      MessageAnswer::Yes, MessageAnswer::No};
  ops->takeRotaryZero();
  EXPECT_EQ(port.zeroed, (std::vector<int>{3}));
  EXPECT_TRUE(ops->searchEndSwitch(-1));
  EXPECT_TRUE(ops->searchEndSwitchOfLetter(u'y'));
  EXPECT_TRUE(ops->searchEndSwitchRotary());
  ops->takeAxisZero(u'a');
  EXPECT_FALSE(ops->searchEndSwitch(0));  // answered No
  EXPECT_EQ(port.lines, (Lines{u"M60", u"M60 Y", u"G0 A90.00000"}));
  EXPECT_EQ(port.zeroed, (std::vector<int>{3, 3}));
  EXPECT_EQ(messages.asked,
            (Lines{manual_text::kTakeRotaryZero, manual_text::kSearchAll,
                   u"Подтвердите возможность передвижения до концевого выключателя оси Y",
                   u"Подтвердите возможность передвижения до положения 0 оси вращения A", manual_text::kTakeRotaryZero,
                   u"Подтвердите возможность передвижения до концевого выключателя оси X"}));
  EXPECT_EQ(pendingKinds[2], 2);  // the pendant may answer the search question
}

TEST_F(Manual, MoveAxisToReadsTheField) {
  mill();
  EXPECT_TRUE(ops->moveAxisTo(0, u"12.5"));
  EXPECT_TRUE(ops->moveAxisTo(2, u" -3e1"));
  EXPECT_FALSE(ops->moveAxisTo(1, u"abc"));
  EXPECT_FALSE(ops->moveAxisTo(3, u"1"));  // no fourth axis
  port.running = true;
  EXPECT_FALSE(ops->moveAxisTo(0, u"1"));
  EXPECT_EQ(port.lines, (Lines{u"G0 x12.50000", u"G0 z-30.00000"}));
}

TEST_F(Manual, ChangeToolAsksWithoutChangePointOrToolAndUsesTheShortFormWithoutTool) {
  lathe();  // positions 1..4 hold tools
  messages.answers = {MessageAnswer::Yes, MessageAnswer::No};
  EXPECT_TRUE(ops->changeTool(3));
  EXPECT_FALSE(ops->changeTool(3));
  EXPECT_EQ(messages.asked, (Lines{manual_text::kChangeHere, manual_text::kChangeHere}));
  EXPECT_EQ(pendingKinds, (std::vector<int>{6, 0, 6, 0}));

  machine.context.toolChangePoint[0] = 10;
  EXPECT_TRUE(ops->changeTool(2));  // no question
  EXPECT_EQ(messages.asked.size(), 2u);

  port.magazine = 5;  // an empty position
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(ops->changeTool(1));
  EXPECT_EQ(port.lines, (Lines{u"M06 T3", u"M06 T2", u"M0600 T1"}));

  ops->checkProgramHeader = [] { return false; };
  EXPECT_FALSE(ops->changeTool(1));
  ops->checkProgramHeader = nullptr;
  port.running = true;
  EXPECT_FALSE(ops->changeTool(1));
  // Ctrl+1 works in editor mode too.
  port.running = false;
  ops->setMachineMode(false);
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(ops->changeTool(4));
  EXPECT_EQ(port.lines.size(), 4u);
}

TEST_F(Manual, ToolMenuLines) {
  lathe();
  machine.toolSet.positions = {u"Проходной", u"", u"", u"Расточной", u"", u"", u"", u""};
  EXPECT_EQ(ops->insertAllToolLines(), 2);
  EXPECT_EQ(inserted, (Lines{u"#TOOL1 \"Проходной\"", u"#TOOL4 \"Расточной\""}));
  EXPECT_FALSE(ops->insertToolLine(2));
  EXPECT_TRUE(ops->toolToWorkingPosition(4));
  const Message expected = encodeExecuteRecord(turretPositionRecord(3));
  ASSERT_EQ(port.lowLevel.size(), 1u);
  EXPECT_EQ(port.lowLevel[0], std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(port.lowLevel[0], (std::vector<uint8_t>{0x01, 0x1A, 0x08, 0x01, 0x00, 3, 0, 0, 0}));
}

TEST_F(Manual, LongPressActsAfterOneSecondOnly) {
  mill();
  port.steps[0] = 20000;
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
  ops->pressDown(0);  // "X="
  for (int i = 0; i < 5; ++i) {
    advance(100);
    ops->tick();
  }
  ops->pressUp(0);
  for (int i = 0; i < 10; ++i) {
    advance(100);
    ops->tick();
  }
  EXPECT_TRUE(messages.asked.empty());  // 0.5 s does nothing

  ops->pressDown(0);
  for (int i = 0; i < 12; ++i) {
    advance(100);
    ops->tick();
  }
  EXPECT_EQ(messages.asked, (Lines{u"Принять текущее положение оси X как нуль этой оси в системе координат детали?"}));
  EXPECT_FALSE(ops->pressArmed(0));  // consumed once

  // A mouse move re-arms the press; the magazine button 3 changes the tool.
  ops->pressDown(4 + 2);
  advance(900);
  ops->pressMove(4 + 2);
  advance(900);
  ops->tick();
  EXPECT_TRUE(port.lines.empty());
  advance(200);
  ops->tick();
  EXPECT_EQ(port.lines, (Lines{u"M06 T3"}));
}

TEST_F(Manual, GaugeZeroChecksTheLengthProbesAndTakesTheTouch) {
  mill();
  EXPECT_FALSE(ops->gaugeCorrect(u"abc"));
  EXPECT_FALSE(ops->gaugeCorrect(u"-1"));
  EXPECT_EQ(messages.asked, (Lines{manual_text::kBadValue, manual_text::kBadValue}));
  EXPECT_TRUE(port.lowLevel.empty());

  machine.axisSign[2] = -1;
  ASSERT_EQ(ops->gaugeCorrect(u"10"), 10.0);
  // The same bytes as the calibration-search record that run control would
  // send at once: the length byte counts the 12 bytes of the record.
  EXPECT_EQ(port.lowLevel.back(), (std::vector<uint8_t>{0x01, 0x1C, 0x0C, 0x03, 0x00, 2, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(port.lowLevel.back(), encodeExecuteRecord(sensorApproachRecord(2, false, -1)));
  machine.axisSign[2] = 1;

  // Touch at z -20 (40000 steps); the end mill in position 1 adds nothing.
  EXPECT_TRUE(ops->gaugeTouched(40000, 10));
  EXPECT_NEAR(machine.context.workZero[2], -30.0, 1e-5);
  EXPECT_EQ(inserted.back(), u"#WZP x0.000 y0.000 z-30.000");
  // The ball cutter (position 2) adds its length along z (its second value, 2).
  port.magazine = 1;
  machine.context.workZero[2] = 0;
  ops->gaugeTouched(40000, 10);
  EXPECT_NEAR(machine.context.workZero[2], -32.0, 1e-5);

  // The probe missed: the question offers Retry and Cancel; Retry sends
  // the probe again, Cancel does not.
  messages.answers = {MessageAnswer::Retry, MessageAnswer::Cancel};
  const size_t sent = port.lowLevel.size();
  EXPECT_TRUE(ops->gaugeMissed(10));
  EXPECT_EQ(messages.asked.back(), manual_text::kSensorOff);
  EXPECT_EQ(messages.buttons.back(), MessageButtons::RetryCancel);
  EXPECT_FALSE(ops->gaugeMissed(10));
  EXPECT_EQ(port.lowLevel.size(), sent + 1);

  SensorTest test;
  EXPECT_FALSE(test.tick(true).has_value());  // not started
  test.start();
  for (int i = 0; i < SensorTest::kTicks - 1; ++i) ASSERT_FALSE(test.tick(false).has_value());
  EXPECT_EQ(test.tick(false), false);
  test.start();
  test.tick(false);
  EXPECT_EQ(test.tick(true), true);
  EXPECT_FALSE(test.running());
}

TEST_F(Manual, EndSwitchGapShownForFiftyStatusUpdates) {
  mill();
  machine.nominalGap[0] = 1.0;
  machine.gapDeviation[0] = 0.1;
  ops->endSwitchGapMeasured(0, 260);  // 1.3 mm: bad
  ops->endSwitchGapMeasured(1, 200);  // no nominal gap set on y: nothing shown
  bool bad = false;
  EXPECT_EQ(ops->gapText(0, &bad), u"1.300");
  EXPECT_TRUE(bad);
  EXPECT_FALSE(ops->gapText(1).has_value());
  for (int i = 0; i < 49; ++i) ops->statusTick();
  EXPECT_TRUE(ops->gapText(0).has_value());
  ops->statusTick();
  EXPECT_FALSE(ops->gapText(0).has_value());
}

// The pendant's requests as the window's timer carries them out: the line
// each sends, the popup text, the live jog display, the direct-speed command
// when the controller is not ready, nothing moving while a program runs.
TEST_F(Manual, PendantRequestsSendTheirLinesAndDriveThePopup) {
  lathe();
  port.steps[0] = 40000;  // z -150
  port.steps[1] = 30000;  // x -30
  using P = PendantPopup;
  auto request = [](auto field, auto fill) {
    PendantRequests r;
    fill(r.*field);
    return r;
  };
  struct Case {
    const char* name;
    PendantRequests r;
    Lines lines;
    P::Action action;
    const char16_t* text;
  } cases[] = {
      {"spindle shown", request(&PendantRequests::spindle, [](auto& q) { q = {3, 800}; }), {u"M03 S800 wait0"},
       P::Show, u"S800"},
      {"spindle carried out only", request(&PendantRequests::spindle, [](auto& q) { q = {1, -400}; }),
       {u"M03 S-400 wait0"}, P::Hide, u""},
      {"step", request(&PendantRequests::step, [](auto& q) { q = {3, 0.05}; }), {}, P::Show, u"F0.05"},
      {"tool", request(&PendantRequests::tool, [](auto& q) { q = {3, 2}; }), {}, P::Show, u"T3"},
      {"go to", request(&PendantRequests::goTo, [](auto& q) { q = {3, 1, -12.5, -12.5}; }), {u"G0 x-12.50000"},
       P::Show, u"X-12.500"},
      {"go to hidden", request(&PendantRequests::goTo, [](auto& q) { q = {4, 1, 0, 0}; }), {}, P::Hide, u""},
      {"jog up z", request(&PendantRequests::jog, [](auto& q) { q = {3, 0, 600}; }), {u"G1 z50.0 fa600.00000"},
       P::Show, u"Z-150.000"},
      {"jog down x", request(&PendantRequests::jog, [](auto& q) { q = {1, 1, -300}; }), {u"G1 x-60.0 fa300.00000"},
       P::Hide, u""},
      {"no axis 3", request(&PendantRequests::jog, [](auto& q) { q = {3, 3, 300}; }), {}, P::Keep, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.lines.clear();
    const P popup = ops->carryOutPendant(c.r);
    EXPECT_EQ(port.lines, c.lines);
    EXPECT_EQ(popup.action, c.action);
    EXPECT_EQ(popup.text, c.text);
  }
  EXPECT_TRUE(port.lowLevel.empty());

  // A jog shown in the popup keeps showing the axis's live position.
  ops->carryOutPendant(request(&PendantRequests::jog, [](auto& q) { q = {3, 1, 200}; }));
  port.steps[1] = 35000;
  P live = ops->carryOutPendant({});
  EXPECT_EQ(live.action, P::Show);
  EXPECT_EQ(live.text, u"X-25.000");
  // The stop (speed 0) goes as the direct-speed command, and the live display ends.
  live = ops->carryOutPendant(request(&PendantRequests::jog, [](auto& q) { q = {1, 1, 0}; }));
  EXPECT_EQ(live.action, P::Hide);
  ASSERT_EQ(port.lowLevel.size(), 1u);
  EXPECT_EQ(port.lowLevel[0], (std::vector<uint8_t>{22, 0, 0, 0, 0}));
  EXPECT_EQ(ops->carryOutPendant({}).action, P::Keep);

  // Not ready: the jog is a direct speed in steps per second (x: 0.001 mm/step).
  port.flags = 0;
  port.lines.clear();
  ops->carryOutPendant(request(&PendantRequests::jog, [](auto& q) { q = {1, 1, 120}; }));
  EXPECT_TRUE(port.lines.empty());
  ASSERT_EQ(port.lowLevel.size(), 2u);
  EXPECT_EQ(port.lowLevel[1][0], 22);
  EXPECT_FLOAT_EQ(loadF32(&port.lowLevel[1][1]), 2000.0f);

  // A running program gets no lines in between; the popup still shows.
  port.flags = StatusFlag::Ready;
  port.running = true;
  port.lines.clear();
  const P shown = ops->carryOutPendant(request(&PendantRequests::spindle, [](auto& q) { q = {3, 800}; }));
  EXPECT_TRUE(port.lines.empty());
  EXPECT_EQ(shown.text, u"S800");

  // An editor showing reference-relative values adds its offset to a go-to.
  port.running = false;
  std::array<double, 8> offsets{};
  offsets[1] = 2.5;
  EXPECT_EQ(ops->carryOutPendant(request(&PendantRequests::goTo, [](auto& q) { q = {3, 1, -10, -10}; }), &offsets).text,
            u"X-7.500");
}

// --- on the model lathe, through the real link and run control

struct ModelLathe : ::testing::Test, SessionListener, TestSession {
  const test::ScratchDir scratch{"manual"};
  const fs::path dir = scratch.path;
  Settings settings;
  MachineRecord machine;
  ScriptedOperatorMessage messages;

  void SetUp() override {
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
    machine = *settings.machines.find(u"Токарный ТК-200");
    ASSERT_TRUE(openLockstep(machine, settings.tools.of(machine.kind()), messages, *this, dir));
    ASSERT_TRUE(stepUntil([&] { return link->statusCounter() > 0 && ready(); }, 5000));
    ops->setMachineMode(true);
  }
  void TearDown() override {
    closeSession();
  }
  // Holds a jog key: a key event every 30 ms of model time, the timer every 100 ms.
  void hold(JogKey key, bool shift, uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      if (t % 30 == 0) ops->jogKeyDown(0, key, shift, false);
      if (t % 100 == 0) ops->tick();
      sim->step(10);
    }
  }
  uint64_t bytesQueued() const { return link->counters().bytesQueued; }
};

TEST_F(ModelLathe, HeldKeyMovesSteadilyStopsOnReleaseAndStaysInRange) {
  const double z0 = ops->workpiecePosition(0);
  // One step, then the continuous jog; the output stays at two commands
  // however long the key is held.
  ops->jogKeyDown(0, JogKey::Right, false, false);
  ASSERT_TRUE(stepUntil([&] { return ready() && ops->workpiecePosition(0) > z0 + 0.005; }, 2000));
  const uint64_t afterStep = bytesQueued();
  hold(JogKey::Right, false, 1500);
  const double moving = ops->workpiecePosition(0);
  EXPECT_GT(moving, z0 + 0.5);  // 60 mm/min for about 1.5 s
  EXPECT_LT(bytesQueued() - afterStep, 64u);  // one feed move only
  ops->jogKeyUp(0, JogKey::Right);
  ASSERT_TRUE(stepUntil([&] { return ready(); }, 3000));
  const double stopped = ops->workpiecePosition(0);
  sim->step(1000);
  EXPECT_DOUBLE_EQ(ops->workpiecePosition(0), stopped);  // it stays stopped
  EXPECT_LT(stopped, moving + 0.2);

  // Shift+Right runs rapid to the upper end of z and no further.
  ops->jogKeyDown(0, JogKey::Right, true, false);
  ASSERT_TRUE(stepUntil([&] { return ready(); }, 2000));
  hold(JogKey::Right, true, 300);
  const auto [lower, upper] = ops->axisRange(0);
  ASSERT_TRUE(stepUntil([&] { return ready() && std::fabs(ops->workpiecePosition(0) - upper) < 1e-6; }, 60000));
  const uint32_t atEnd = link->axisSteps(0);
  hold(JogKey::Right, true, 300);
  EXPECT_EQ(link->axisSteps(0), atEnd);
  ops->jogKeyUp(0, JogKey::Right);
  EXPECT_LT(lower, upper);
}

}  // namespace
}  // namespace kadex
