// The tool editors' logic without a window: fields from a record, the type
// layout, "разрешить", the live reference-relative values and the move to a
// typed value, manual and automatic calibration, the sensor test, search
// results, the pendant's request, Escape and closing; the adapter's search
// command bytes. A recording machine stands in for the link.
#include <gtest/gtest.h>

#include <cmath>

#include "data/AxisPosition.h"
#include "data/ToolState.h"
#include "machine/ToolEditorCore.h"
#include "platform/ByteIO.h"
#include "support/EditorTestMachine.h"

namespace kadex {
namespace {

// Lathe "zx" or mill "xyz" with 0.001 mm steps.
MachineRecord makeMachine(std::u16string name, bool mill) {
  // Sets the axis count, the kind word (1 for a mill), and for each axis a 16-bit letter and a
  // float step of 0.001 mm, then lets the record take them over; every axis sign is +1, so no
  // search direction is inverted by the machine.
  ControllerParams p;
  const std::u16string letters = mill ? u"xyz" : u"zx";
  p.setU32(ControllerParams::kAxisCount, uint32_t(letters.size()));
  p.setU16(ControllerParams::kMachineKindWord, mill ? 1 : 0);
  for (size_t i = 0; i < letters.size(); ++i) {
    p.setU16(ControllerParams::kAxisLetters + 2 * i, letters[i]);
    p.setF32(ControllerParams::kStepSize + 4 * i, 0.001f);
  }
  MachineRecord m;
  m.applyParams(p);
  m.name = std::move(name);
  m.axisSign.fill(1);
  return m;
}

using RecordingMachine = test::EditorTestMachine;

// Wires one ToolEditorCore to test doubles: displayState and offsets receive what the core writes
// for the display, and pending collects each question code passed to setPendingQuestion, including
// the 0 that clears it.
struct ToolEditor : ::testing::Test {
  MachineList machines;
  RecordingMachine machine;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  int displayState = 0;
  std::array<double, 8> offsets{};
  std::vector<int> pending;
  std::unique_ptr<ToolEditorCore> core;

  // Two lathes and one mill. The selected lathe has zero shifts Z 3 and X 1 and tool index 2,
  // which matches the default position of open, so that position is the working one. The profile
  // holds gauge length 3, 12.5 under LeftCalibrL for types 2 to 4, and gauge radius 4.
  void SetUp() override {
    machines.put(makeMachine(u"Токарный", false));
    machines.put(makeMachine(u"Эталон", false));
    machines.put(makeMachine(u"Фрезерный", true));
    machine.record = makeMachine(u"Токарный", false);
    machine.record.machineZeroShift[0] = 3;  // the selected machine's zero point on Z
    machine.record.machineZeroShift[1] = 1;
    machine.record.context.currentToolIndex = 2;
    profile.setString("Init", "CalibrL", u"3");
    profile.setString("Init", "LeftCalibrL", u"12.5");
    profile.setString("Init", "CalibrR", u"4");
  }
  // Copies the stored record, changes one axis's zero shift and stores it back; the name must be
  // in the list. The core reads the list each time it needs the value, so a change made after open
  // still counts.
  void setReferenceZero(const std::u16string& name, int axis, double v) {
    MachineRecord m = *machines.find(name);
    m.machineZeroShift[size_t(axis)] = v;
    machines.put(m);
  }
  // Each call replaces the core, so a test can reopen with a fresh record and start state.
  void open(const ToolRecord& record, int position = 2, MachineKind kind = MachineKind::Lathe,
            bool changed = false) {
    ToolEditStart start;
    start.record = record;
    start.position = position;
    start.changedMark = changed;
    ToolEditorCore::Services s;
    s.machine = &machine;
    s.machines = &machines;
    s.profile = &profile;
    s.messages = &messages;
    s.display = {&displayState, &offsets};
    s.setPendingQuestion = [this](int k) { pending.push_back(k); };
    core = std::make_unique<ToolEditorCore>(kind, start, s);
    core->open();
  }
  ToolRecord lathe(int32_t type, int32_t parity = 0) {
    ToolRecord t;
    t.name = u"Резец";
    t.type = type;
    t.positionParity = parity;
    t.geometry = {1, 2, 3, 0, 0};
    return t;
  }
  static ToolRecord millTool(int32_t type) {
    ToolRecord t;
    t.name = u"Фреза";
    t.type = type;
    t.geometry = {2, 6, 0, 0, 0};
    return t;
  }
  // The assertion fails when the core cleared the box again, which it does outside the working
  // position.
  void enable() {
    core->fields.calibrationEnabled = true;
    core->calibrationEnableChanged();
    ASSERT_TRUE(core->fields.calibrationEnabled);
  }
};

TEST_F(ToolEditor, DrillOpensWithOneBoxOnItsDrawingAndEvenPositionsOnly) {
  // Opened with parity 0, the drill comes out with parity 1 and the radios disabled; the gauge
  // fields come from CalibrL and CalibrR.
  open(lathe(kLatheDrill, 0));
  EXPECT_EQ(core->fields.picture, 146);
  EXPECT_EQ(core->fields.visibleBoxes, 1);
  ASSERT_FALSE(core->fields.boxPlaces.empty());
  EXPECT_EQ(core->fields.boxPlaces[0], std::make_pair(99, 64));
  EXPECT_FALSE(core->fields.parityEnabled);
  EXPECT_EQ(core->fields.record.positionParity, 1);
  EXPECT_EQ(core->fields.gaugeLength, u"3");
  EXPECT_EQ(core->fields.gaugeRadius, u"4");
}

// Picking a type sets the parity radio by its side of the table and loads the
// gauge length of its hand; the drill keeps the radios disabled.
TEST_F(ToolEditor, PickingATypeLaysItOutSetsParityAndLoadsItsGauge) {
  struct Case {
    int32_t type;
    int boxes;
    int32_t parity;
    const char16_t* gauge;
    bool parityEnabled;
  };
  const Case cases[] = {
      {0, 1, 0, u"3", true},    {1, 2, 0, u"3", true},    {2, 1, 0, u"12.5", true}, {3, 2, 0, u"12.5", true},
      {4, 1, 0, u"12.5", true}, {5, 1, 0, u"3", true},    {6, 1, 0, u"3", true},    {7, 1, 1, u"3", true},
      {8, 1, 1, u"3", false},   {9, 2, 1, u"3", true},    {10, 3, 1, u"3", true},
  };
  for (const Case& c : cases) {
    // The opening record has another type (7 for type 0, else 0) and the opposite of the expected
    // parity, so every case shows selectType setting both rather than keeping them.
    open(lathe(c.type == 0 ? 7 : 0, c.type <= 6 ? 1 : 0));
    core->selectType(c.type);
    SCOPED_TRACE(c.type);
    EXPECT_EQ(core->fields.visibleBoxes, c.boxes);
    EXPECT_EQ(core->fields.record.positionParity, c.parity);
    EXPECT_EQ(core->fields.gaugeLength, c.gauge);
    EXPECT_EQ(core->fields.parityEnabled, c.parityEnabled);
  }
  open(lathe(0, 1));
  // Type 3 shows two boxes on drawing 138, each with its own place.
  core->selectType(3);
  ASSERT_EQ(core->fields.boxPlaces.size(), 2u);
  EXPECT_EQ(core->fields.boxPlaces[0], std::make_pair(87, 26));
  EXPECT_EQ(core->fields.boxPlaces[1], std::make_pair(158, 155));
  EXPECT_EQ(core->fields.picture, 138);
}

TEST_F(ToolEditor, MillLayoutsAndParityRadiosStayOff) {
  open(millTool(1), 2, MachineKind::Mill);
  EXPECT_EQ(core->fields.picture, 1035);
  EXPECT_EQ(core->fields.visibleBoxes, 2);
  EXPECT_FALSE(core->fields.parityEnabled);
  core->selectType(2);
  EXPECT_EQ(core->fields.picture, 1036);
  EXPECT_EQ(core->fields.visibleBoxes, 1);
  EXPECT_EQ(core->fields.boxPlaces[0], std::make_pair(212, 179));
}

// Corrections are shown negated, never as "-0.000"; geometry never as "-0.00".
TEST_F(ToolEditor, FieldsShowValuesWithoutANegativeZero) {
  ToolRecord t = lathe(1);
  t.handCorrection = {-0.012, 0.0, 0, 0};
  t.geometry = {-0.001, 2.5, 0, 0, 0};
  t.lifePeriod_ds = 54000;
  t.usage_ds = 900;  // 1.5 minutes shown as 2
  // Life and usage are in tenths of a second: 54000 / 600 = 90 minutes, and 900 / 600 = 1.5 rounds
  // to 2. Corrections are negated before printing, so -0.012 shows as 0.012.
  open(t);
  EXPECT_EQ(core->fields.record.correctionZ, u"0.012");
  EXPECT_EQ(core->fields.record.correctionX, u"0.000");
  EXPECT_EQ(core->fields.record.geometry[0], u"0.00");
  EXPECT_EQ(core->fields.record.geometry[1], u"2.50");
  EXPECT_EQ(core->fields.record.lifePeriodMinutes, u"90");
  EXPECT_EQ(core->fields.usageMinutes, u"2");
  t.handCorrection = {0.0004, -0.0, 0, 0};
  // 0.0004 negated rounds to zero and so prints without a sign, as does -0.0.
  open(t);
  EXPECT_EQ(core->fields.record.correctionZ, u"0.000");
  EXPECT_EQ(core->fields.record.correctionX, u"0.000");
  EXPECT_EQ(fixedUnsigned("%.3lf", -0.0004), u"0.000");
  EXPECT_EQ(fixedUnsigned("%.3lf", -0.0006), u"-0.001");
}

TEST_F(ToolEditor, EnablingCalibrationNeedsTheToolInWorkingPosition) {
  // Position 5 against tool index 2: enabling is refused, the box cleared, one message shown and
  // the display left in state 1.
  open(lathe(0), 5);
  EXPECT_EQ(displayState, 1);
  core->fields.calibrationEnabled = true;
  core->calibrationEnableChanged();
  EXPECT_FALSE(core->fields.calibrationEnabled);
  EXPECT_EQ(displayState, 1);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], kCalibrationNeedsWorkingPositionText);

  // Turning the turret makes it possible; clearing goes back to state 1.
  machine.record.context.currentToolIndex = 5;
  enable();
  EXPECT_EQ(displayState, 2);
  core->fields.calibrationEnabled = false;
  core->calibrationEnableChanged();
  EXPECT_EQ(displayState, 1);
  // finish takes the display back to state 0.
  core->finish();
  EXPECT_EQ(displayState, 0);
}

TEST_F(ToolEditor, ReferenceListHoldsTheMachinesOfTheKindAndSelectsIgnoringCase) {
  // The list keeps only the lathe machines, in list order; the lower-case name matches and the
  // field takes the list's spelling.
  ToolRecord t = lathe(0);
  t.referenceMachine = u"эталон";
  open(t);
  EXPECT_EQ(core->fields.referenceMachines, (std::vector<std::u16string>{u"Токарный", u"Эталон"}));
  EXPECT_EQ(core->fields.record.referenceMachine, u"Эталон");
  t.referenceMachine = u"Фрезерный";  // a mill is no reference for a lathe tool
  open(t);
  EXPECT_EQ(core->fields.record.referenceMachine, u"");
}

// calibration 2, Z at machine position 10, the reference's zero point 7:
// the field shows 5.000; 4 typed and Enter brings Z to machine position 9.
TEST_F(ToolEditor, LiveFieldShowsReferenceRelativeValueAndEnterMovesThere) {
  setReferenceZero(u"Эталон", 0, 7);
  ToolRecord t = lathe(0);
  t.calibration[0] = 2;
  t.referenceMachine = u"Эталон";
  machine.record.context.workZero[0] = 1;
  machine.liveToolOffset[0] = 0.5;
  machine.record.context.toolOffset[0] = 0.25;  // a stale copy: the move must not use it
  machine.steps[0] = 10000;  // 10 mm
  // With calibration 2, reference zero 7 and 10 mm of Z travel: box clear shows the calibration
  // alone and writes no offset; enabled, the field shows 2 + 10 - 7 = 5.
  open(t);
  core->tick();
  EXPECT_EQ(core->fields.live[0], u"2.000");  // the box clear: the calibration itself
  EXPECT_EQ(offsets[0], 0);
  enable();
  core->tick();
  EXPECT_EQ(core->fields.live[0], u"5.000");
  // Offset = shown - workpiece position (10 - 3 - 1 + 0.5 = 6.5).
  EXPECT_DOUBLE_EQ(offsets[0], 5 - 6.5);
  // Typed 4 means machine Z 4 - 2 + 7 = 9, sent as the workpiece value 9 - 3 - 1 + 0.5 = 5.5
  // through the live tool offset 0.5, not the stale 0.25.
  ASSERT_TRUE(core->enterLiveValue(0, u"4"));
  ASSERT_EQ(machine.lines.size(), 1u);
  EXPECT_EQ(machine.lines[0], u"G0 Z5.500");
  // The translator's conversion: machine = workpiece + zero shift + work zero - tool offset.
  EXPECT_DOUBLE_EQ(5.5 + 3 + 1 - 0.5, 9.0);
  machine.steps[0] = 9000;
  core->tick();
  EXPECT_EQ(core->fields.live[0], u"4.000");

  EXPECT_FALSE(core->enterLiveValue(0, u"abc"));  // text that does not read moves nothing
  EXPECT_EQ(machine.lines.size(), 1u);
  EXPECT_TRUE(messages.asked.empty());
}

TEST_F(ToolEditor, VanishedReferenceMachineFallsBackToTheSelectedMachine) {
  ToolRecord t = lathe(0);
  t.referenceMachine = u"Эталон";
  open(t);
  setReferenceZero(u"Эталон", 0, 7);
  // surface reads the reference machine's zero from the list at each call: 7 though set after
  // open, then the selected machine's 3 once the reference is gone.
  EXPECT_EQ(core->surface(0), 7);
  machines.remove(u"Эталон");
  EXPECT_EQ(core->surface(0), 3);
  machine.steps[0] = 10000;
  enable();
  core->tick();
  EXPECT_EQ(core->fields.live[0], u"7.000");  // 0 + 10 - 3
}

TEST_F(ToolEditor, TargetBeyondTravelIsRefusedWithTheTranslatorsText) {
  open(lathe(0));
  enable();
  // The recording machine refuses the move; the translator's text goes to the operator and the
  // call returns false.
  machine.refuse = true;
  EXPECT_FALSE(core->enterLiveValue(1, u"1000"));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Ошибка в строке 1: выход за допустимые координаты по оси");
  // With the box clear the live fields move nothing at all.
  machine.refuse = false;
  core->fields.calibrationEnabled = false;
  core->calibrationEnableChanged();
  EXPECT_FALSE(core->enterLiveValue(0, u"1"));
  EXPECT_TRUE(machine.lines.empty());
}

TEST_F(ToolEditor, SensorTestReportsOnceByTheSensorOrAfterFiftyTicks) {
  open(lathe(0), 5);  // a test needs no working position
  core->fields.test[0] = true;
  core->calibrate(0);
  // Ticks 1 to 49 report nothing; the 50th reports the missing trigger once, and later ticks stay
  // silent.
  for (int i = 0; i < 49; ++i) core->tick();
  EXPECT_TRUE(messages.asked.empty());
  core->tick();
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], kSensorNotTriggeredText);
  core->tick();
  EXPECT_EQ(messages.asked.size(), 1u);

  messages.asked.clear();
  // A second test starts a fresh count; the sensor after 10 ticks is reported once however many
  // ticks follow, and a test never starts a search.
  core->calibrate(0);
  for (int i = 0; i < 10; ++i) core->tick();
  machine.sensor = true;
  for (int i = 0; i < 60; ++i) core->tick();
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], kSensorTriggeredText);
  EXPECT_TRUE(machine.searches.empty());
}

TEST_F(ToolEditor, ManualCalibrationChecksGaugeAndMarksChanged) {
  setReferenceZero(u"Эталон", 1, 2);
  ToolRecord t = lathe(1);  // reference offset: Z g1 = 2, X g0 = 1
  t.referenceMachine = u"Эталон";
  open(t);
  machine.steps = {30000, 40000};
  // Gauges are read at calibration time: "x" does not read and "-1" is refused, so neither changes
  // the record; " 5" below reads despite its leading space. The steps are 30 and 40 mm at 0.001 mm
  // per step.
  core->fields.gaugeLength = u"x";
  core->calibrate(0);
  core->fields.gaugeRadius = u"-1";
  core->calibrate(1);
  EXPECT_EQ(messages.asked, (std::vector<std::u16string>{kBadGaugeLengthText, kBadGaugeRadiusText}));
  EXPECT_FALSE(core->changedMark());

  core->fields.gaugeLength = u"10";
  core->fields.gaugeRadius = u" 5";
  core->calibrate(0);
  core->calibrate(1);
  // Z: 10 + 2 - (30 - 0); X: 5 + 1 - (40 - 2).
  EXPECT_NEAR(core->working().calibration[0], -18, 1e-5);  // float step size
  EXPECT_NEAR(core->working().calibration[1], -32, 1e-5);
  EXPECT_TRUE(core->changedMark());

  // Not in working position: message 153, nothing calibrated.
  open(lathe(1), 4);
  core->calibrate(0);
  EXPECT_EQ(messages.asked.back(), kCalibrationNeedsWorkingPositionText);
  EXPECT_EQ(core->working().calibration[0], 0);
}

// Left-hand lathe types search Z the other way; X and mills never do.
TEST_F(ToolEditor, AutomaticSearchCarriesTheLeftHandFlagAndTakesTheTrigger) {
  open(lathe(0));
  core->selectType(3);  // type 3: reference offset Z -g1 = -2
  core->fields.autoSearch = {true, true};
  core->fields.gaugeLength = u"10";
  core->calibrate(0);
  ASSERT_EQ(machine.searches.size(), 1u);
  EXPECT_EQ(machine.searches[0], std::make_pair(0, true));
  EXPECT_EQ(core->searchFlags(), 0x100);
  core->sensorTriggered(1, 5000);  // another axis: not this search
  EXPECT_FALSE(core->changedMark());
  core->sensorTriggered(0, 20000);
  // The gauge 10, type 3's offset -2, then machine Z 20 less the selected machine's zero 3, since
  // no reference machine is set.
  EXPECT_NEAR(core->working().calibration[0], 10 - 2 - (20 - 3), 1e-5);
  EXPECT_TRUE(core->changedMark());
  EXPECT_FALSE(core->searchActive());

  core->calibrate(1);
  EXPECT_EQ(machine.searches.back(), std::make_pair(1, false));
  core->selectType(0);
  core->calibrate(0);
  EXPECT_EQ(machine.searches.back(), std::make_pair(0, false));

  // The selected machine becomes a mill so tool index 2 is again in working position; its first
  // calibrated axis searches machine axis 2, the z of "xyz".
  machine.record = makeMachine(u"Фрезерный", true);
  machine.record.context.currentToolIndex = 2;
  open(millTool(0), 2, MachineKind::Mill);
  core->fields.autoSearch[0] = true;
  core->calibrate(0);
  EXPECT_EQ(machine.searches.back(), std::make_pair(2, false));
}

TEST_F(ToolEditor, SensorSearchCommandInvertsTheDirectionOnANegativeAxis) {
  struct Case {
    int32_t sign;
    bool left;
    uint32_t flag;
  };
  for (Case c : {Case{1, false, 0}, Case{1, true, 1}, Case{-1, false, 1}, Case{-1, true, 0}}) {
    // Bytes 1 and 2 stay fixed, the u32 at 5 is the axis, and the u32 at 9 is 1 exactly when the
    // left-hand flag and a negative axis sign differ.
    const auto m = sensorSearchCommand(1, c.sign, c.left);
    EXPECT_EQ(m[1], 0x1C);
    EXPECT_EQ(m[2], 0x0C);
    EXPECT_EQ(loadU32(&m[5]), 1u);
    EXPECT_EQ(loadU32(&m[9]), c.flag) << c.sign << c.left;
  }
}

TEST_F(ToolEditor, SearchWithoutTriggerAsksRetryAndRepeatsTheSameSearch) {
  open(lathe(2));
  core->fields.autoSearch[0] = true;
  core->calibrate(0);
  messages.answers = {MessageAnswer::Retry, MessageAnswer::Cancel};
  // Retry repeats the search with the same axis and direction, and pending records 5 while the
  // question is open and 0 after it. Cancel then ends it without a search, and a third report
  // finds nothing pending and asks nothing.
  core->searchEndedWithoutTrigger(0);
  ASSERT_EQ(machine.searches.size(), 2u);
  EXPECT_EQ(machine.searches[1], std::make_pair(0, true));
  EXPECT_EQ(pending, (std::vector<int>{5, 0}));
  EXPECT_EQ(messages.buttons.back(), MessageButtons::RetryCancel);
  core->searchEndedWithoutTrigger(0);
  EXPECT_EQ(machine.searches.size(), 2u);
  EXPECT_EQ(messages.asked.size(), 2u);
  core->searchEndedWithoutTrigger(0);  // nothing pending any more
  EXPECT_EQ(messages.asked.size(), 2u);
}

TEST_F(ToolEditor, PendantSearchRequestAsksAndSearchesOnlyWhileEnabled) {
  open(lathe(0));
  // Ignored while the box is clear and for an axis the editor does not calibrate; once confirmed
  // it searches X, with pending 4 then 0 around the question.
  core->pendantSearchRequest(0);
  EXPECT_TRUE(messages.asked.empty());
  enable();
  core->pendantSearchRequest(3);  // not an axis this editor calibrates
  EXPECT_TRUE(messages.asked.empty());
  messages.answers = {MessageAnswer::Yes};
  core->pendantSearchRequest(1);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Подтвердите запуск автопоиска по оси X");
  EXPECT_EQ(pending, (std::vector<int>{4, 0}));
  ASSERT_EQ(machine.searches.size(), 1u);
  EXPECT_EQ(machine.searches[0], std::make_pair(1, false));
  EXPECT_FALSE(core->fields.autoSearch[1]);  // the boxes stay as the operator left them
}

TEST_F(ToolEditor, EscapeStopsTheMachineAndTheSearchWithoutClosing) {
  open(lathe(0));
  core->fields.autoSearch[0] = true;
  core->calibrate(0);
  ASSERT_TRUE(core->searchActive());
  // Escape stops the machine once and ends the search; the editor stays open, so displayState
  // stays 1, and a trigger that arrives afterwards is dropped.
  core->escape();
  EXPECT_EQ(machine.stops, 1);
  EXPECT_FALSE(core->searchActive());
  core->sensorTriggered(0, 1000);  // a late report changes nothing
  EXPECT_FALSE(core->changedMark());
  EXPECT_EQ(displayState, 1);  // still open
}

TEST_F(ToolEditor, ClosingStoresGaugesAndAsksOnlyWhenChanged) {
  open(lathe(0));
  // Type 3 uses the LeftCalibrL gauge, so close writes 7.5 there and leaves CalibrL at 3; the
  // radius goes to CalibrR whatever the type.
  core->selectType(3);
  core->fields.gaugeLength = u"7.5";
  core->fields.gaugeRadius = u"2";
  // Type changed: the question; No closes.
  messages.answers = {MessageAnswer::No};
  EXPECT_EQ(core->close().exit, ToolEditorExit::Close);
  EXPECT_EQ(messages.asked.back(), kToolChangedQuestion);
  EXPECT_EQ(profile.getString("Init", "LeftCalibrL"), u"7.5");
  EXPECT_EQ(profile.getString("Init", "CalibrL"), u"3");
  EXPECT_EQ(profile.getString("Init", "CalibrR"), u"2");

  messages.asked.clear();
  open(lathe(0));
  EXPECT_EQ(core->close().exit, ToolEditorExit::Close);
  EXPECT_TRUE(messages.asked.empty());

  // A calibration marks the record changed even when it gives the same value.
  open(lathe(0));
  core->fields.gaugeLength = u"0";
  // With gauge 0 the record counts as changed after a calibration, so close asks and Yes accepts
  // it.
  core->calibrate(0);
  messages.answers = {MessageAnswer::Yes};
  const ToolEditorOutcome out = core->close();
  EXPECT_EQ(out.exit, ToolEditorExit::Accept);
  EXPECT_EQ(messages.asked.back(), kToolChangedQuestion);

  // Unreadable text keeps the editor open with the reason.
  open(lathe(0));
  core->fields.record.geometry[0] = u"много";
  messages.answers = {MessageAnswer::Yes};
  EXPECT_EQ(core->close().exit, ToolEditorExit::KeepOpen);
  EXPECT_EQ(messages.asked.back(), kToolBadParameterText);
}

TEST_F(ToolEditor, ResetUsageTakesEffectOnlyOnAccept) {
  ToolRecord t = lathe(0);
  t.usage_ds = 6000;
  open(t);
  // The field shows the reset at once, but the working record keeps 6000 until close accepts; only
  // the outcome record carries 0.
  core->resetUsage();
  EXPECT_EQ(core->fields.usageMinutes, u"0");
  EXPECT_EQ(core->working().usage_ds, 6000u);
  messages.answers = {MessageAnswer::Yes};
  const ToolEditorOutcome out = core->close();
  ASSERT_EQ(out.exit, ToolEditorExit::Accept);
  EXPECT_EQ(out.record.usage_ds, 0u);
}

TEST(ToolTypeDrawing, TintTurnsWhiteIntoTheFaceColourAndKeepsBlack) {
  // Each face channel is scaled by m and rounded: for pure red 240 × 0.577 = 138.6 gives 139, 230
  // × 0.577 = 132.8 gives 133, and 200 × 0.577 = 115.47 gives 115.
  const std::array<uint8_t, 3> face{240, 230, 200};
  EXPECT_EQ(tintPixel(255, 255, 255, face), face);
  EXPECT_EQ(tintPixel(0, 0, 0, face), (std::array<uint8_t, 3>{0, 0, 0}));
  // Pure red: m = sqrt(1/3) = 0.577...
  EXPECT_EQ(tintPixel(255, 0, 0, face), (std::array<uint8_t, 3>{139, 133, 115}));
}

}  // namespace
}  // namespace kadex
