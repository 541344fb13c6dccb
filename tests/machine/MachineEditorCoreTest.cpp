// The machine editor's logic without a window: rows laid out by the edited
// machine's axes, the profile entries of the reference station, the model
// catalogue for a simulated machine, a controller from the device search,
// sizes from the current position, the jog pads' focus rule, the end-switch
// menu's position request, "Принять" by hand and by sensor search, search
// results, the test, the live values, Escape and the closing rules. A
// recording machine stands in for the link.
#include <gtest/gtest.h>

#include <cmath>

#include "data/AxisPosition.h"
#include "link/OutgoingMessages.h"
#include "machine/MachineEditorCore.h"
#include "support/EditorTestMachine.h"

namespace kadex {
namespace {

// Lathe "zx", mill "xyz" or a 3-axis lathe "zxc" with one rotary axis;
// 0.001 mm steps, travel 200000 steps.
ControllerParams makeParams(std::u16string_view letters, bool mill, std::u16string_view model, int rotary = 0) {
  // Every model built here has 200000 steps of travel, which with 0.001 mm steps gives the
  // "200.00" the tests expect in the travel fields after a model or controller block is taken.
  return test::editorTestParams(letters, mill, model, rotary, 200000);
}

// Records use the same shared helper and the same 200000-step travel, so a record and a catalogue
// model with the same letters describe the same axes.
MachineRecord makeMachine(std::u16string name, std::u16string_view letters, bool mill, int rotary = 0) {
  return test::editorTestRecord(std::move(name), letters, mill, rotary, 200000);
}

using RecordingMachine = test::EditorTestMachine;

// Each field is one of the services the core reaches through Services, and the tests read them
// after a call to see what the core asked, wrote or sent. pending records each value passed to
// setPendingQuestion, offered records each name list passed to chooseModel, and pick is what
// chooseModel returns.
struct MachineEditor : ::testing::Test {
  RecordingMachine machine;
  ModelCatalog models;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  int displayState = 0;
  std::array<double, 8> offsets{};
  std::vector<int> pending;
  std::vector<std::vector<std::u16string>> offered;
  std::optional<std::u16string> pick;
  // Rebuilt by every open(), so one test can open several records in turn while machine, profile
  // and messages carry across those opens.
  std::unique_ptr<MachineEditorCore> core;

  void SetUp() override {
    // The current machine's zero shift {3, 1} is subtracted when a position becomes an offset (3
    // in the manual accept test) and when a live X value becomes a move (1 in the live field
    // test).
    machine.record = makeMachine(u"Текущий", u"zx", false);
    machine.record.machineZeroShift = {3, 1};
    // Catalogue models are loaded from their encoded bytes; the size check stops here if decoding
    // lost one, because later tests rely on all three names and their order.
    models.loadBytes(ModelCatalog::encode(
        {makeParams(u"xyz", true, u"Фреза-3"), makeParams(u"zx", false, u"Токарь-2"), makeParams(u"zx", false, u"Абв")}));
    ASSERT_EQ(models.size(), 3u);
  }
  // withMachine false passes a null machine, the case where no current machine is selected.
  void open(const MachineRecord& record, bool isNew = false, bool withMachine = true) {
    MachineEditorCore::Services s;
    s.machine = withMachine ? &machine : nullptr;
    s.models = &models;
    s.profile = &profile;
    s.messages = &messages;
    s.display = {&displayState, &offsets};
    s.setPendingQuestion = [this](int k) { pending.push_back(k); };
    s.chooseModel = [this](const std::vector<std::u16string>& names) {
      offered.push_back(names);
      return pick;
    };
    // The core is built first and opened separately; opening is what reads the profile entries and
    // clears the search and test entries it finds.
    core = std::make_unique<MachineEditorCore>(record, isNew, s);
    core->open();
  }
  // Most actions (pad keys, live values, pendant requests, accepting a row) do nothing until the
  // "разрешить" box is ticked and its change is reported through this pair of steps.
  void enable() {
    core->fields.referenceEnabled = true;
    core->referenceEnableChanged();
  }
};

TEST_F(MachineEditor, RowsFollowTheEditedMachinesLinearAxes) {
  struct Case {
    MachineRecord record;
    std::array<std::u16string, 3> labels;
    std::array<std::u16string, 3> buttons;
  };
  const Case cases[] = {
      {makeMachine(u"Т", u"zx", false), {u"Ось Z:", u"Ось X:", u""}, {u"Z=", u"X=", u""}},
      {makeMachine(u"Ф", u"xyz", true), {u"Ось X:", u"Ось Y:", u"Ось Z:"}, {u"X=", u"Y=", u""}},
      {makeMachine(u"Р", u"zxc", false, 1), {u"Ось Z:", u"Ось X:", u""}, {u"Z=", u"X=", u""}},
      {MachineRecord(), {u"", u"", u""}, {u"", u"", u""}},
  };
  for (const Case& c : cases) {
    open(c.record);
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(core->fields.rowLabel[r], c.labels[r]) << r;
      EXPECT_EQ(core->fields.rowEnabled[r], !c.labels[r].empty()) << r;
      // The third reference button is checked in the loop only when the third row is empty; for
      // the mill it is checked after the loop.
      if (r < 2 || c.labels[2].empty()) {
        EXPECT_EQ(core->fields.referenceButton[r], c.buttons[r]) << r;
      }
    }
  }
  // The last case opened was the empty record, so its third button is empty.
  EXPECT_EQ(core->fields.referenceButton[2], u"");
  open(makeMachine(u"Ф", u"xyz", true));
  EXPECT_EQ(core->fields.referenceButton[2], u"Z=");
  EXPECT_EQ(core->fields.type, u"Фреза-3");
  EXPECT_EQ(core->fields.texts.axisTravel[0], u"150.00");
  EXPECT_EQ(core->fields.texts.maxTouchError[2], u"0.000");
  EXPECT_EQ(core->fields.texts.axisTravel[3], u"");  // beyond the linear axes: empty
}

TEST_F(MachineEditor, ProfileEntriesReadOnOpeningAndWrittenOnClosing) {
  profile.setString("Init", "CalibrROrLen1", u"4.5");
  profile.setInt("Init", "bAutoFind0", 1);
  profile.setInt("Init", "bTest1", 1);
  open(makeMachine(u"Т", u"zx", false));
  // gauge[1] reads the stored "4.5"; gauge[0] has no entry and falls back to "0".
  EXPECT_EQ(core->fields.gauge[0], u"0");  // no entry: "0"
  EXPECT_EQ(core->fields.gauge[1], u"4.5");
  // Opening writes 0 over the stored 1, so the search and test boxes always start clear.
  EXPECT_EQ(profile.getInt("Init", "bAutoFind0"), 0);
  EXPECT_EQ(profile.getInt("Init", "bTest1"), 0);
  enable();
  core->fields.gauge[0] = u"12";
  core->fields.autoSearch[1] = true;
  core->fields.test[0] = true;
  // Discard still writes the profile: the gauge, search and test boxes are saved whatever happens
  // to the record.
  EXPECT_EQ(core->close(), MachineEditOutcome::Discard);  // nothing of the record changed
  EXPECT_EQ(profile.getString("Init", "CalibrROrLen0"), u"12");
  EXPECT_EQ(profile.getInt("Init", "bAutoFind1"), 1);
  EXPECT_EQ(profile.getInt("Init", "bTest0"), 1);
  // Only row 1's search box was ticked, so row 0's entry keeps the 0 written on opening.
  EXPECT_EQ(profile.getInt("Init", "bAutoFind0"), 0);
  EXPECT_FALSE(profile.getString("Init", "CalibrROrLen2"));  // no third linear axis
}

TEST_F(MachineEditor, ModelOnARecordWithoutTypeOffersTheCatalogueAndFillsEmptySizes) {
  open(MachineRecord(), true);
  EXPECT_EQ(core->fields.texts.axisTravel[0], u"");
  pick = u"Фреза-3";
  // Ticking "simulated" on a record without a type calls chooseModel with the catalogue names
  // sorted, and the chosen model's block supplies the axes.
  core->fields.simulated = true;
  core->simulatedChanged();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], (std::vector<std::u16string>{u"Абв", u"Токарь-2", u"Фреза-3"}));  // name order
  EXPECT_TRUE(core->fields.simulated);
  EXPECT_EQ(core->working().params.axisCount(), 3u);
  EXPECT_EQ(core->fields.type, u"Фреза-3");
  for (size_t a = 0; a < 3; ++a) {
    EXPECT_EQ(core->fields.texts.axisTravel[a], u"200.00") << a;  // 200000 steps x 0.001 mm
    EXPECT_EQ(core->fields.texts.maxTouchError[a], u"0") << a;
  }
  EXPECT_EQ(core->fields.rowLabel[2], u"Ось Z:");

  // Saved as a simulated machine on interface 0.
  core->fields.name = u"  Модель  ";
  messages.answers = {MessageAnswer::Yes};
  ASSERT_EQ(core->close(), MachineEditOutcome::Save);
  EXPECT_EQ(core->working().name, u"Модель");
  EXPECT_EQ(core->working().simulated, 1);
  EXPECT_EQ(core->working().linkInterface, kLinkUsb);
  EXPECT_DOUBLE_EQ(core->working().axisTravel[1], 200);
}

TEST_F(MachineEditor, ModelKeepsTypedSizesAndNoChoiceClearsTheBox) {
  open(MachineRecord(), true);
  core->fields.texts.axisTravel[1] = u"77";
  // Typed sizes within the model's axes survive the model choice; only empty ones are filled from
  // the block.
  core->fields.texts.axisTravel[4] = u"9";  // beyond the model's axes: cleared
  pick = u"Токарь-2";
  core->fields.simulated = true;
  core->simulatedChanged();
  EXPECT_EQ(core->fields.texts.axisTravel[0], u"200.00");
  EXPECT_EQ(core->fields.texts.axisTravel[1], u"77");
  EXPECT_EQ(core->fields.texts.axisTravel[4], u"");

  // A record with a type: ticking only marks it simulated, nothing offered.
  offered.clear();
  // This record already has a type, so ticking the box only sets the simulated mark.
  open(makeMachine(u"Т", u"zx", false));
  core->fields.simulated = true;
  core->simulatedChanged();
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(core->working().simulated, 1);

  // Nothing chosen from the pop-up: a machine without a type is not simulated.
  open(MachineRecord(), true);
  pick.reset();
  core->fields.simulated = true;
  core->simulatedChanged();
  // The catalogue is still offered, but a null pick unticks the box and leaves the block without
  // axes.
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_FALSE(core->fields.simulated);
  EXPECT_EQ(core->working().params.axisCount(), 0u);
  messages.answers = {MessageAnswer::Yes};
  // Closing then stays open with the message that a machine type is required.
  EXPECT_EQ(core->close(), MachineEditOutcome::StayOpen);
  EXPECT_EQ(messages.asked.back(), u"Необходимо задать тип станка");
}

TEST_F(MachineEditor, ControllerFromTheSearchFillsVinAddressAndBlock) {
  open(MachineRecord(), true);
  DiscoveredController c;
  c.linkInterface = kLinkEthernet;
  c.ipAddress = 0x0100007F;
  c.vin = 0x1A2B;
  c.params = makeParams(u"zx", false, u"Токарь-2");
  core->takeController(c);
  // The VIN is shown as five hexadecimal digits with leading zeros: 0x1A2B becomes "01A2B".
  EXPECT_EQ(core->fields.vin, u"01A2B");
  EXPECT_EQ(core->fields.address, u"ETH: 127.0.0.1");
  EXPECT_EQ(core->fields.type, u"Токарь-2");
  EXPECT_EQ(core->fields.texts.axisTravel[1], u"200.00");
  core->fields.name = u"Найденный";
  messages.answers = {MessageAnswer::Yes};
  ASSERT_EQ(core->close(), MachineEditOutcome::Save);
  EXPECT_EQ(core->working().vin, 0x1A2Bu);
  EXPECT_EQ(core->working().ipAddress, 0x0100007Fu);
  EXPECT_EQ(core->working().linkInterface, kLinkEthernet);
  EXPECT_EQ(core->working().simulated, 0);
}

TEST_F(MachineEditor, F12FocusesTheFirstPadOnTwoAxesAndAlternatesOnThree) {
  open(makeMachine(u"Т", u"zx", false));
  // Before "разрешить" is ticked, F12 returns -1 and focuses nothing.
  EXPECT_EQ(core->padKey(), -1);  // "разрешить" clear: the key does nothing
  enable();
  // With two linear axes there is one pad, so every press returns pad 0.
  for (int press = 0; press < 3; ++press) {
    const int pad = core->padKey();
    EXPECT_EQ(pad, 0) << press;
    core->padFocusChanged(pad, true);
  }
  EXPECT_TRUE(core->fields.pageHint);
  EXPECT_EQ(core->fields.padArrows, (std::array<bool, 2>{true, false}));

  open(makeMachine(u"Ф", u"xyz", true));
  enable();
  const int expected[] = {0, 1, 0, 1};
  for (int e : expected) {
    const int pad = core->padKey();
    ASSERT_EQ(pad, e);
    // The old pad loses focus before the new one gains it, in the order a window reports focus
    // moves.
    if (core->fields.padFocus >= 0) core->padFocusChanged(core->fields.padFocus, false);
    core->padFocusChanged(pad, true);
    // The F12 label shows on the pad that does not have focus, because pressing F12 would move
    // there; arrows and the page hint follow the focused pad.
    EXPECT_EQ(core->fields.padLabelF12, (std::array<bool, 2>{pad != 0, pad != 1}));
    EXPECT_EQ(core->fields.padArrows, (std::array<bool, 2>{pad == 0, pad == 1}));
    EXPECT_EQ(core->fields.pageHint, pad == 0);
  }
  // Focus to another control: "F12" on the first pad again, arrows hidden.
  core->padFocusChanged(core->fields.padFocus, false);
  EXPECT_EQ(core->fields.padFocus, -1);
  EXPECT_EQ(core->fields.padLabelF12, (std::array<bool, 2>{true, false}));
  EXPECT_EQ(core->fields.padArrows, (std::array<bool, 2>{false, false}));
  EXPECT_FALSE(core->fields.pageHint);
}

TEST_F(MachineEditor, EndSwitchMenuSendsTheMiddleOrMaximumInSteps) {
  // The block is applied once, its second axis's step size is changed to 0.0016, and it is applied
  // again so the record follows the changed block.
  machine.record.applyParams(makeParams(u"zx", false, u"Токарь-2"));
  machine.record.params.setF32(ControllerParams::kStepSize + 4, 0.0016f);
  machine.record.applyParams(machine.record.params);
  open(makeMachine(u"Т", u"zx", false));
  core->fields.texts.axisTravel[0] = u"300";
  core->fields.texts.axisTravel[1] = u"300";
  // false asks for the middle of the typed travel (150 mm) and true for the maximum (300 mm). The
  // millimetres are turned into steps with the current machine's step sizes, not those of the
  // edited record.
  EXPECT_TRUE(core->endSwitchPosition(0, false));
  EXPECT_TRUE(core->endSwitchPosition(1, false));
  EXPECT_TRUE(core->endSwitchPosition(1, true));
  ASSERT_EQ(machine.positions.size(), 3u);
  EXPECT_EQ(machine.positions[0], (std::pair<int, int32_t>{0, 150000}));  // 150 / 0.001
  // 150 / 0.0016 = 93750 up to the float step size's rounding.
  EXPECT_EQ(machine.positions[1].second, int32_t(std::round(150 / double(0.0016f))));
  EXPECT_EQ(machine.positions[2].second, int32_t(std::round(300 / double(0.0016f))));
  core->fields.texts.axisTravel[0] = u"0";
  // A travel of 0 sends nothing and returns false.
  EXPECT_FALSE(core->endSwitchPosition(0, false));  // nothing sent for 0
  EXPECT_FALSE(core->endSwitchPosition(2, false));  // no third axis
  EXPECT_EQ(machine.positions.size(), 3u);
}

// The adapter over manual operations' port sends request 0x1F for one axis
// behind the single-command prefix.
TEST_F(MachineEditor, AxisPositionRequestOverTheManualPort) {
  // Only sendLowLevel records anything; every other member returns a neutral value.
  struct Port final : ManualPort {
    std::vector<std::vector<uint8_t>> sent;
    uint32_t statusFlags() const override { return 0; }
    uint32_t axisSteps(int) const override { return 0; }
    int magazinePosition() const override { return 0; }
    bool programRunning() const override { return false; }
    bool sendLine(const std::u16string&) override { return true; }
    void stopMotion() override {}
    bool sendLowLevel(std::span<const uint8_t> m) override {
      sent.emplace_back(m.begin(), m.end());
      return true;
    }
    bool zeroRotaryAxis(int) override { return true; }
  } port;
  ManualToolEditorMachine adapter(machine.record, port, nullptr, nullptr);
  ASSERT_TRUE(adapter.setAxisPosition(1, 150000));
  // The third-axis request is refused before anything is sent, so one message is recorded.
  EXPECT_FALSE(adapter.setAxisPosition(2, 1));  // the lathe has no third axis
  ASSERT_EQ(port.sent.size(), 1u);
  const std::vector<uint8_t> expected{0x01, 0x1F, 0x08, 0x20, 0x00, 0xF0, 0x49, 0x02, 0x00};
  // The message is compared byte for byte: prefix, request code, axis and step count.
  EXPECT_EQ(port.sent[0], expected);
}

TEST_F(MachineEditor, ManualAcceptTakesPositionMinusGaugeAndTheSaveQuestionFollows) {
  open(makeMachine(u"Т", u"zx", false));
  // 25000 steps with the 0.001 mm step size puts the axis at 25 mm.
  machine.steps[0] = 25000;  // 25 mm
  enable();
  // Ticking "разрешить" puts the display in state 2; finish() returns it to 0.
  EXPECT_EQ(displayState, 2);
  // The leading space does not stop the gauge from being read as 5.
  core->fields.gauge[0] = u" 5";
  // With no search or test box ticked, accepting is manual: the shift becomes position minus gauge
  // and no search starts.
  core->acceptRow(0);
  // 25000 steps of the float step size 0.001 less the gauge.
  const double m = 25000 * double(0.001f);
  EXPECT_DOUBLE_EQ(core->working().machineZeroShift[0], m - 5);
  EXPECT_TRUE(machine.searches.empty());
  core->tick();
  // The live value is position minus the new shift: 25 − (25 − 5) = 5.
  EXPECT_EQ(core->fields.live[0], u"5.000");  // m - Z
  // offset = g - P, P = 25 - 3 (the current machine's zero) = 22.
  EXPECT_DOUBLE_EQ(offsets[0], 5.0 - (m - 3));

  // Cancel on the save question keeps the editor open with the accepted shift kept, so a later Yes
  // still saves it.
  messages.answers = {MessageAnswer::Cancel};
  EXPECT_EQ(core->close(), MachineEditOutcome::StayOpen);
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_EQ(messages.asked.back(), kMachineChangedQuestion);
  messages.answers = {MessageAnswer::Yes};
  EXPECT_EQ(core->close(), MachineEditOutcome::Save);
  EXPECT_DOUBLE_EQ(core->working().machineZeroShift[0], m - 5);
}

TEST_F(MachineEditor, UnreadableGaugeIsMessage220) {
  open(makeMachine(u"Т", u"zx", false));
  enable();
  core->fields.gauge[1] = u"abc";
  // The unreadable gauge stops the accept before any shift is set: one message is shown and
  // shift[1] keeps its 0.
  core->acceptRow(1);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Ошибка: неверный радиус или длина калибра");
  EXPECT_DOUBLE_EQ(core->working().machineZeroShift[1], 0.0);
}

TEST_F(MachineEditor, SensorSearchSetsZeroFromTheTriggerStepsOfTheEditedMachine) {
  MachineRecord edited = makeMachine(u"Т", u"zx", false);
  // Bit 0x2 of the direction word reverses axis 1 (X), so its trigger steps count negative.
  edited.params.setU16(ControllerParams::kDirectionWord, 0x2);  // X counts the other way
  edited.params.setF32(ControllerParams::kStepSize + 4, 0.002f);
  edited.applyParams(edited.params);
  open(edited);
  enable();
  core->fields.autoSearch[1] = true;
  // A negative gauge starts the search in the reversed direction, the true in the recorded pair.
  core->fields.gauge[1] = u"-2";  // below 0: reversed search
  core->acceptRow(1);
  ASSERT_EQ(machine.searches.size(), 1u);
  EXPECT_EQ(machine.searches[0], (std::pair<int, bool>{1, true}));
  core->sensorTriggered(0, 100);  // another axis: ignored
  EXPECT_TRUE(core->searchActive());
  core->sensorTriggered(1, 1000);
  // −1000 × 0.002 = −2 mm, and minus the gauge −2 gives about 0, within the float step size's
  // rounding.
  EXPECT_NEAR(core->working().machineZeroShift[1], -1000 * double(0.002f) + 2, 1e-9);
  // A trigger on the searched axis ends the search.
  EXPECT_FALSE(core->searchActive());
}

TEST_F(MachineEditor, SearchWithoutTriggerOffersRetryWithTheSameDirection) {
  open(makeMachine(u"Т", u"zx", false));
  enable();
  core->fields.autoSearch[0] = true;
  core->fields.gauge[0] = u"3";
  // A positive gauge searches in the normal direction, false in the pair.
  core->acceptRow(0);
  messages.answers = {MessageAnswer::Retry};
  // Retry restarts the search on the same axis and direction, with the retry and cancel buttons.
  core->searchEndedWithoutTrigger(0);
  ASSERT_EQ(machine.searches.size(), 2u);
  EXPECT_EQ(machine.searches[1], (std::pair<int, bool>{0, false}));
  EXPECT_EQ(messages.asked.back(), kSensorNotTriggeredText);
  EXPECT_EQ(messages.buttons.back(), MessageButtons::RetryCancel);
  EXPECT_EQ(pending, (std::vector<int>{5, 0}));
  // Cancel starts no further search.
  messages.answers = {MessageAnswer::Cancel};
  core->searchEndedWithoutTrigger(0);
  EXPECT_EQ(machine.searches.size(), 2u);
}

TEST_F(MachineEditor, TestRunsFiftyTicksAndClearsTheTestBoxesWhenTheSensorSeesIt) {
  open(makeMachine(u"Т", u"zx", false));
  enable();
  // With test boxes ticked, accepting starts a test, not a search or a manual accept.
  core->fields.test = {true, true, false};
  core->acceptRow(0);
  EXPECT_TRUE(core->testRunning());
  EXPECT_TRUE(machine.searches.empty());
  for (int t = 0; t < 3; ++t) core->tick();
  machine.sensor = true;
  // The sensor is seen on the fourth tick: the test ends, all test boxes are cleared and the
  // triggered message is shown.
  core->tick();
  EXPECT_FALSE(core->testRunning());
  EXPECT_EQ(core->fields.test, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(messages.asked.back(), kSensorTriggeredText);

  machine.sensor = false;
  core->fields.test[1] = true;
  core->acceptRow(1);
  // 49 ticks without the sensor keep the test running; the 50th ends it with the not-triggered
  // message, the second message of the test.
  for (int t = 0; t < 49; ++t) core->tick();
  EXPECT_TRUE(core->testRunning());
  EXPECT_EQ(messages.asked.size(), 1u);
  core->tick();
  EXPECT_FALSE(core->testRunning());
  EXPECT_EQ(messages.asked.back(), kSensorNotTriggeredText);
}

TEST_F(MachineEditor, LiveFieldEnterMovesSoThatTheFieldShowsTheValue) {
  // The current machine's X tool offset 0.5 and work zero 2 enter the move sum together with the
  // current machine's X zero shift of 1.
  machine.record.context.toolOffset[1] = 0.5;
  machine.liveToolOffset[1] = 0.5;  // the machine applies the offset its record holds
  machine.record.context.workZero[1] = 2;
  MachineRecord edited = makeMachine(u"Т", u"zx", false);
  edited.machineZeroShift[1] = 10;
  open(edited);
  // Before "разрешить" is ticked, nothing is sent, yet a tick still shows the edited record's zero
  // shift.
  EXPECT_FALSE(core->enterLiveValue(1, u"4"));  // "разрешить" clear
  core->tick();
  EXPECT_EQ(core->fields.live[1], u"10.000");  // Z shown while clear
  enable();
  // Text that is not a number is refused and sends no line.
  EXPECT_FALSE(core->enterLiveValue(1, u"x"));
  ASSERT_TRUE(core->enterLiveValue(1, u"4"));
  // 0.5 + 10 + 4 - 1 - 2
  ASSERT_EQ(machine.lines.size(), 1u);
  EXPECT_EQ(machine.lines[0], u"G0 X11.500");
  // Where that line takes the axis the field shows 4.
  const double target = 11.5;
  // 11.5 − 0.5 + 2 + 1 = 14 mm, or 14000 steps; minus the edited shift of 10 the field shows 4.
  machine.steps[1] = uint32_t(std::lround((target - 0.5 + 2 + 1) * 1000));
  core->tick();
  EXPECT_EQ(core->fields.live[1], u"4.000");
}

TEST_F(MachineEditor, PendantRequestAsksAndSearchesOnlyWhileEnabledOnLinearAxes) {
  open(makeMachine(u"Р", u"zxc", false, 1));
  // Before "разрешить" is ticked, the pendant request asks nothing.
  core->pendantSearchRequest(0);
  EXPECT_TRUE(messages.asked.empty());  // "разрешить" clear
  enable();
  // Index 2 is the rotary axis here, so no question is asked.
  core->pendantSearchRequest(2);  // rotary axis
  EXPECT_TRUE(messages.asked.empty());
  core->fields.gauge[0] = u"1";
  messages.answers = {MessageAnswer::Yes};
  // Yes to the confirmation starts one search on Z, row 0 of this lathe.
  core->pendantSearchRequest(0);
  EXPECT_EQ(messages.asked.back(), u"Подтвердите запуск автопоиска по оси Z");
  EXPECT_EQ(pending, (std::vector<int>{4, 0}));
  ASSERT_EQ(machine.searches.size(), 1u);
  EXPECT_FALSE(core->fields.autoSearch[0]);  // the box keeps its state
}

TEST_F(MachineEditor, EscapeStopsAndTheEditorStays) {
  open(makeMachine(u"Т", u"zx", false));
  enable();
  core->fields.autoSearch[0] = true;
  core->acceptRow(0);
  ASSERT_TRUE(core->searchActive());
  // Escape sends one stop and ends the search but does not close the editor.
  core->escape();
  EXPECT_EQ(machine.stops, 1);
  EXPECT_FALSE(core->searchActive());
  core->sensorTriggered(0, 500);  // a late result of the stopped search changes nothing
  EXPECT_DOUBLE_EQ(core->working().machineZeroShift[0], 0.0);
  EXPECT_EQ(displayState, 2);  // still open
  // finish() is what closes the editor and resets the display state.
  core->finish();
  EXPECT_EQ(displayState, 0);
}

TEST_F(MachineEditor, InvalidDataKeepsTheEditorOpenNamingTheField) {
  struct Case {
    std::u16string travel, touch;
    std::u16string message;
  };
  const Case cases[] = {
      {u"abc", u"0", u"Ошибка: неверно заполнен размер оси X"},
      {u"500", u"0", u"Ошибка: неверно заполнен размер оси X"},  // above (200000 + 2) x 0.001
      {u"100", u"-1", u"Ошибка: неверно заполнена максимальная ошибка касания у оси X"},
  };
  for (const Case& c : cases) {
    messages.asked.clear();
    open(makeMachine(u"Т", u"zx", false));
    // On the lathe "zx", row 1 is the X axis, which the messages name.
    core->fields.texts.axisTravel[1] = c.travel;
    core->fields.texts.maxTouchError[1] = c.touch;
    messages.answers = {MessageAnswer::Yes};
    // Each bad field keeps the editor open, even after Yes to the save question.
    EXPECT_EQ(core->close(), MachineEditOutcome::StayOpen);
    EXPECT_EQ(messages.asked.back(), c.message);
    EXPECT_EQ(core->fields.texts.axisTravel[1], c.travel);  // what was typed stays
  }
}

TEST_F(MachineEditor, UntouchedFieldsKeepTheStoredValuesBehindTheirRounding) {
  MachineRecord m = makeMachine(u"Т", u"zx", false);
  m.axisTravel[0] = 199.99999329447746;  // shown "200.00"
  m.maxTouchError[1] = 0.0504;           // shown "0.050"
  open(m);
  ASSERT_EQ(core->fields.texts.axisTravel[0], u"200.00");
  // Untouched fields count as unchanged even though their shown digits round the stored values, so
  // nothing is asked.
  EXPECT_EQ(core->close(), MachineEditOutcome::Discard);
  EXPECT_TRUE(messages.asked.empty());  // nothing changed, nothing asked

  // A field the operator typed into counts, even with the shown digits.
  open(m);
  core->fields.texts.axisTravel[0] = u"200";
  messages.answers = {MessageAnswer::Yes};
  EXPECT_EQ(core->close(), MachineEditOutcome::Save);
  EXPECT_DOUBLE_EQ(core->working().axisTravel[0], 200);
  // The untouched touch error keeps its stored 0.0504, not the shown 0.050.
  EXPECT_DOUBLE_EQ(core->working().maxTouchError[1], 0.0504);
}

TEST_F(MachineEditor, ReferenceStationNeedsACurrentMachine) {
  open(makeMachine(u"Т", u"zx", false), false, false);
  // With no current machine, ticking "разрешить" is undone, the display goes to state 1 and one
  // message names the cause.
  enable();
  EXPECT_FALSE(core->fields.referenceEnabled);
  EXPECT_EQ(displayState, 1);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_NE(messages.asked[0].find(u"текущий станок не выбран"), std::u16string::npos);
}

TEST_F(MachineEditor, SizeFromTheMagazineOrTablePosition) {
  // Bit 0x1 reverses axis 0 on the current machine, but the size takes the magnitude: 123456 steps
  // × 0.001 mm = 123.456.
  machine.record.params.setU16(ControllerParams::kDirectionWord, 0x1);
  machine.record.applyParams(machine.record.params);
  machine.steps[0] = 123456;
  open(makeMachine(u"Т", u"zx", false));
  core->sizeFromPosition(0);
  EXPECT_EQ(core->fields.texts.axisTravel[0], u"123.456");  // magnitude, "%.3lf"
  // Index 2 is past the lathe's two linear axes, so the field stays empty.
  core->sizeFromPosition(2);  // no third linear axis: nothing
  EXPECT_EQ(core->fields.texts.axisTravel[2], u"");
}

}  // namespace
}  // namespace kadex
