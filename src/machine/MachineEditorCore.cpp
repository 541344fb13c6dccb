// Machine editor logic; see MachineEditorCore.h.
#include "machine/MachineEditorCore.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "data/ToolCalibration.h"
#include "data/ToolEditing.h"
#include "link/EthernetLink.h"
#include "machine/EditorCoreParts.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// The axis name of the row is put in place of the %s when the pendant asks for a search.
inline constexpr char16_t kConfirmSearchText[] = u"Подтвердите запуск автопоиска по оси %s";
inline constexpr char16_t kNoCurrentMachineText[] =
    u"Опорные поверхности снимаются на подключенном станке: текущий станок не выбран";
// The sensor test runs for this many calls of tick(); at the dialog's 100 ms timer that is about 5
// s.
constexpr int kTestTicks = 50;
// Pending-question kinds that ask() hands to setPendingQuestion while the operator's answer is
// awaited.
constexpr int kPendingSearch = 4;
constexpr int kPendingRetry = 5;
// Profile section that holds the per-row gauge, automatic-search and test entries.
constexpr char kSection[] = "Init";

// Builds a per-row profile key from a name and the row index, e.g. key("bTest", 2) gives "bTest2".
std::string key(const char* name, int axis) { return name + std::to_string(axis); }

}  // namespace

// opened_ stays as the record came in so close() can compare against it; every edit goes to
// working_.
MachineEditorCore::MachineEditorCore(const MachineRecord& record, bool isNew, Services services)
    : opened_(record), working_(record), isNew_(isNew), s_(std::move(services)) {}

void MachineEditorCore::open() {
  fields.name = working_.name;
  fields.vin = vinText(working_.vin);
  fields.address = linkText(working_);
  fields.simulated = working_.simulated != 0;
  // Only the linear axes' fields are filled: the others stay empty, so a
  // model chosen later fills its sizes.
  const MachineEditTexts all = MachineEditTexts::fromRecord(working_);
  fields.texts = MachineEditTexts{};
  for (int i = 0; i < linearAxes(); ++i) {
    const size_t a = size_t(i);
    fields.texts.axisTravel[a] = all.axisTravel[a];
    fields.texts.maxTouchError[a] = all.maxTouchError[a];
    fields.texts.nominalGap[a] = all.nominalGap[a];
    fields.texts.gapDeviation[a] = all.gapDeviation[a];
  }
  // Remembers the texts exactly as first shown, so close() can tell which size fields the operator
  // left untouched.
  shown_ = fields.texts;
  fields.endSwitchMode = working_.endSwitchMode;
  fillRows();
  // Every row starts with gauge "0". Linear rows read their stored gauge, and their
  // automatic-search and test entries in the profile are reset, so the editor never opens with a
  // search or test armed.
  for (int r = 0; r < kMachineEditorRows; ++r) {
    fields.gauge[size_t(r)] = u"0";
    if (!rowIsLinear(r) || !s_.profile) continue;
    fields.gauge[size_t(r)] = s_.profile->getString(kSection, key("CalibrROrLen", r)).value_or(u"0");
    s_.profile->setInt(kSection, key("bAutoFind", r), 0);
    s_.profile->setInt(kSection, key("bTest", r), 0);
  }
  fields.autoSearch = {};
  fields.test = {};
  fields.referenceEnabled = false;
  // With referenceEnabled just cleared, this sets display state 1 and clears the display offsets.
  referenceEnableChanged();
}

void MachineEditorCore::fillRows() {
  // The type field shows at most 16 characters of the model name. Rows beyond the linear axes get
  // an empty label and button and are disabled.
  fields.type = working_.params.modelName().substr(0, 16);
  for (int r = 0; r < kMachineEditorRows; ++r) {
    const bool linear = rowIsLinear(r);
    const std::u16string name = working_.axisName(r);
    fields.rowLabel[size_t(r)] = linear ? formatText(kAxisRowLabel, {name}) : std::u16string();
    fields.referenceButton[size_t(r)] = linear ? name + u"=" : std::u16string();
    fields.rowEnabled[size_t(r)] = linear;
  }
}

// A new parameter block: empty sizes of the linear axes take the axis
// travel, empty end-switch fields "0", fields beyond the linear axes go.
static void adoptBlock(MachineRecord& working, MachineEditorView& f, const ControllerParams& params) {
  working.applyParams(params);
  const int linear = working.linearAxisCount();
  for (int i = 0; i < MachineRecord::kAxes; ++i) {
    const size_t a = size_t(i);
    if (i >= linear) {
      f.texts.axisTravel[a].clear();
      f.texts.maxTouchError[a].clear();
      f.texts.nominalGap[a].clear();
      f.texts.gapDeviation[a].clear();
      continue;
    }
    if (trim(f.texts.axisTravel[a]).empty())
      f.texts.axisTravel[a] = u16(formatNumber("%.2lf", double(params.travelSteps(i)) * params.stepSize(i)));
    for (std::u16string* t : {&f.texts.maxTouchError[a], &f.texts.nominalGap[a], &f.texts.gapDeviation[a]})
      if (trim(*t).empty()) *t = u"0";
  }
}

void MachineEditorCore::simulatedChanged() {
  working_.simulated = fields.simulated ? 1 : 0;
  // A model is asked for only when the box is turned on and the record has no axes yet; a machine
  // that already has a parameter block keeps it.
  if (!fields.simulated || working_.params.axisCount() != 0) return;
  std::vector<std::u16string> names;
  if (s_.models)
    for (const auto& [name, params] : s_.models->models()) names.push_back(name);
  std::optional<std::u16string> chosen;
  if (!names.empty() && s_.chooseModel) chosen = s_.chooseModel(names);
  // A name that the catalogue cannot find counts the same as no choice.
  const ControllerParams* params = chosen && s_.models ? s_.models->find(*chosen) : nullptr;
  if (!params) {
    // A simulated machine needs a model: without one the box goes clear.
    fields.simulated = false;
    working_.simulated = 0;
    return;
  }
  adoptBlock(working_, fields, *params);
  fillRows();
}

void MachineEditorCore::takeController(const DiscoveredController& c) {
  working_.vin = c.vin;
  working_.linkInterface = c.linkInterface;
  // The IP address is kept only for an Ethernet controller. A controller found by the search is
  // real, so the simulated box is cleared.
  working_.ipAddress = c.linkInterface == kLinkEthernet ? c.ipAddress : 0;
  working_.simulated = 0;
  fields.simulated = false;
  adoptBlock(working_, fields, c.params);
  fields.vin = vinText(working_.vin);
  fields.address = linkText(working_);
  fillRows();
  referenceEnableChanged();
}

void MachineEditorCore::noDeviceFound() { tell(kNoDeviceFoundText, MessageIcon::Warning); }

// Gives 0 when there is no current machine or the axis is out of range, so callers show 0 instead
// of failing.
double MachineEditorCore::machinePositionOf(int axis) const {
  if (!s_.machine) return 0;
  const MachineRecord& m = s_.machine->machine();
  if (axis < 0 || axis >= m.axisCount()) return 0;
  return machinePosition_mm(s_.machine->axisSteps(axis), m.axisSign[size_t(axis)], m.params.stepSize(axis));
}

void MachineEditorCore::sizeFromPosition(int row) {
  if (!rowIsLinear(row) || !s_.machine) return;
  if (row >= s_.machine->machine().axisCount()) return;
  // Takes the absolute machine position with three decimals, so a position of -250.5 gives a size
  // of 250.500.
  fields.texts.axisTravel[size_t(row)] = fixedUnsigned("%.3lf", std::fabs(machinePositionOf(row)));
}

void MachineEditorCore::referenceEnableChanged() {
  // Turning "разрешить" on without a current machine is refused with a warning. Every change
  // clears the per-row search and test boxes and the pad state.
  if (fields.referenceEnabled && !s_.machine) {
    tell(kNoCurrentMachineText, MessageIcon::Warning);
    fields.referenceEnabled = false;
  }
  // Display state 2 while reference surfaces are enabled, 1 otherwise.
  s_.display.setState(fields.referenceEnabled ? 2 : 1);
  if (!fields.referenceEnabled) s_.display.setOffsets({});
  fields.autoSearch = {};
  fields.test = {};
  fields.padArrows = {};
  fields.pageHint = false;
}

void MachineEditorCore::tick() {
  std::array<double, 8> offsets{};
  for (int r = 0; r < kMachineEditorRows; ++r) {
    if (!rowIsLinear(r)) {
      fields.live[size_t(r)].clear();
      continue;
    }
    const double zero = working_.machineZeroShift[size_t(r)];
    double shown = zero;
    // While disabled, the live field shows the stored zero shift. While enabled, it shows the
    // position relative to the edited zero, and the difference to the workpiece position goes to
    // the display.
    if (fields.referenceEnabled) {
      shown = machinePositionOf(r) - zero;
      const double workpiece = s_.machine ? s_.machine->workpiecePosition(r) : 0.0;
      offsets[size_t(r)] = shown - workpiece;
    }
    fields.live[size_t(r)] = fixedUnsigned("%.3lf", shown);
  }
  s_.display.setOffsets(offsets);

  // Test countdown. A sensor hit during the test ends it with an info message; if the count runs
  // down to zero first, the operator is told that the sensor did not trigger.
  if (testTicks_ > 0) {
    const bool sensor = s_.machine && s_.machine->sensorOn();
    if (sensor && testMode_) {
      testTicks_ = 0;
      fields.test = {};
      tell(kSensorTriggeredText, MessageIcon::Info);
    } else if (--testTicks_ == 0 && testMode_) {
      tell(kSensorNotTriggeredText, MessageIcon::Error);
    }
  }
}

bool MachineEditorCore::enterLiveValue(int row, std::u16string_view text) {
  if (!fields.referenceEnabled || !s_.machine || !rowIsLinear(row)) return false;
  const std::optional<double> v = scanNumber(text);
  if (!v) return false;
  const MachineRecord& m = s_.machine->machine();
  if (row >= m.axisCount()) return false;
  const size_t i = size_t(row);
  const std::u16string letter = m.axisName(row);
  if (letter.empty()) return false;
  // The workpiece target of the machine as it stands now at which the
  // machine position minus the edited zero point equals v.
  const double target =
      m.context.toolOffset[i] + working_.machineZeroShift[i] + *v - m.machineZeroShift[i] - m.context.workZero[i];
  const std::u16string line = formatText(u"G0 %c%.3lf", {letter[0], target});
  std::u16string error;
  if (s_.machine->sendSingleCommand(line, error)) return true;
  // A failed send with no error text stays silent.
  if (!error.empty()) tell(error, MessageIcon::Error);
  return false;
}

void MachineEditorCore::acceptRow(int row) {
  if (!rowIsLinear(row)) return;
  const size_t r = size_t(row);
  testTicks_ = 0;  // a new request ends a running test
  // A checked test box wins over everything else in the row: it only starts the countdown that
  // tick() watches.
  if (fields.test[r]) {
    testMode_ = true;
    testTicks_ = kTestTicks;
    return;
  }
  testMode_ = false;
  const std::optional<double> gauge = scanNumber(fields.gauge[r]);
  if (!gauge) {
    tell(kBadGaugeText, MessageIcon::Error);
    return;
  }
  if (!s_.machine) {
    tell(kNoCurrentMachineText, MessageIcon::Warning);
    return;
  }
  if (fields.autoSearch[r]) {
    gauge_mm_ = *gauge;
    // A negative gauge runs the search in the reversed direction. The gauge is kept for
    // sensorTriggered.
    startSearch(row, *gauge < 0);
    return;
  }
  // Example: the axis stands at 120.000 and the gauge is 20, which gives a zero shift of 100.
  working_.machineZeroShift[r] = machinePositionOf(row) - *gauge;
}

void MachineEditorCore::startSearch(int axis, bool reversed) {
  searchAxis_ = axis;
  searchReversed_ = reversed;
  searchActive_ = s_.machine && s_.machine->startSensorSearch(axis, reversed);
}

void MachineEditorCore::sensorTriggered(int axis, uint32_t steps) {
  // Sensor reports during a running test are handled by tick(). Only the axis of the active search
  // is taken, and its zero shift comes from the reported steps minus the stored gauge.
  if (testMode_ && testTicks_ > 0) return;
  if (!searchActive_ || axis != searchAxis_ || !rowIsLinear(axis)) return;
  searchActive_ = false;
  const size_t i = size_t(axis);
  working_.machineZeroShift[i] =
      machinePosition_mm(steps, working_.axisSign[i], working_.params.stepSize(axis)) - gauge_mm_;
}

void MachineEditorCore::searchEndedWithoutTrigger(int axis) {
  // During a test this ends the test with an error. Otherwise a Retry answer restarts the search
  // on the same axis in the same direction.
  const bool duringTest = testMode_ && testTicks_ > 0;
  testTicks_ = 0;
  if (duringTest) {
    tell(kSensorNotTriggeredText, MessageIcon::Error);
    return;
  }
  if (!searchActive_ || axis != searchAxis_) return;
  searchActive_ = false;
  if (ask(kSensorNotTriggeredText, MessageButtons::RetryCancel, kPendingRetry) == MessageAnswer::Retry)
    startSearch(searchAxis_, searchReversed_);
}

void MachineEditorCore::pendantSearchRequest(int axis) {
  if (!fields.referenceEnabled || !rowIsLinear(axis)) return;
  const size_t r = size_t(axis);
  if (ask(formatText(kConfirmSearchText, {working_.axisName(axis)}), MessageButtons::YesNo, kPendingSearch) !=
      MessageAnswer::Yes)
    return;
  // Forces automatic search and no test for this one acceptRow call, then restores both boxes so
  // the dialog's state is unchanged.
  const bool autoWas = fields.autoSearch[r];
  const bool testWas = fields.test[r];
  fields.autoSearch[r] = true;
  fields.test[r] = false;
  acceptRow(axis);
  fields.autoSearch[r] = autoWas;
  fields.test[r] = testWas;
}

int MachineEditorCore::padKey() {
  if (!fields.referenceEnabled) return -1;
  // With two or fewer axes the key always goes to the first pad. Otherwise it toggles: focus on
  // pad 0 gives 1, and no focus or pad 1 gives 0.
  if (working_.axisCount() <= 2) return 0;
  return fields.padFocus == 0 ? 1 : 0;
}

void MachineEditorCore::padFocusChanged(int pad, bool in) {
  if (in && (pad == 0 || pad == 1)) {
    fields.padFocus = pad;
    fields.padLabelF12 = {pad != 0, pad != 1};
    fields.padArrows = {pad == 0, pad == 1};
    fields.pageHint = pad == 0;
    return;
  }
  // Only the pad that holds the focus can clear it, so a late focus-out from the old pad after the
  // other pad took the focus changes nothing.
  if (!in && fields.padFocus == pad) {
    fields.padFocus = -1;
    fields.padLabelF12 = {true, false};
    fields.padArrows = {};
    fields.pageHint = false;
  }
}

bool MachineEditorCore::endSwitchPosition(int row, bool maximum) {
  if (!rowIsLinear(row) || !s_.machine) return false;
  const MachineRecord& m = s_.machine->machine();
  if (row >= m.axisCount()) return false;
  const std::optional<double> size = scanNumber(fields.texts.axisTravel[size_t(row)]);
  const double step = m.params.stepSize(row);
  if (!size || !(step > 0)) return false;
  // The middle uses half the size. Example: size 300 with steps of 0.005 mm gives 150 / 0.005 =
  // 30000 steps. A zero target, a non-positive step or a count that does not fit int32_t sends
  // nothing.
  const double x = maximum ? *size : *size / 2;
  if (x == 0) return false;
  const double steps = std::round(x / step);
  if (!(std::fabs(steps) < 2147483647.0)) return false;
  return s_.machine->setAxisPosition(row, int32_t(steps));
}

void MachineEditorCore::escape() {
  // Ends any search or test but leaves the editor open.
  searchActive_ = false;
  testTicks_ = 0;
  if (s_.machine) s_.machine->stop();
}

MachineEditOutcome MachineEditorCore::close() {
  if (s_.profile) {
    for (int r = 0; r < kMachineEditorRows; ++r) {
      if (!rowIsLinear(r)) continue;
      s_.profile->setString(kSection, key("CalibrROrLen", r), fields.gauge[size_t(r)]);
      s_.profile->setInt(kSection, key("bAutoFind", r), fields.autoSearch[size_t(r)] ? 1 : 0);
      s_.profile->setInt(kSection, key("bTest", r), fields.test[size_t(r)] ? 1 : 0);
    }
  }
  working_.name = trim(fields.name);
  working_.simulated = fields.simulated ? 1 : 0;
  // End-switch modes are taken only for the linear axes; the rest keep their stored values.
  for (int i = 0; i < linearAxes(); ++i) working_.endSwitchMode[size_t(i)] = fields.endSwitchMode[size_t(i)] ? 1 : 0;
  // A field still showing the text it opened with keeps the stored value:
  // the shown rounding ("%.2lf" of 299.9999933) is not a change.
  MachineEditTexts texts = fields.texts;
  const int openedLinear = opened_.linearAxisCount();
  auto exact = [](double v) { return u16(formatNumber("%.17g", v)); };
  // Only axes that are linear both in the opened record and now are compared. For example, a
  // stored 299.9999933 shown as "300.00" and left as is goes to the closing rules as its full
  // "%.17g" text, so the value is unchanged.
  for (int i = 0; i < std::min(linearAxes(), openedLinear); ++i) {
    const size_t a = size_t(i);
    if (texts.axisTravel[a] == shown_.axisTravel[a]) texts.axisTravel[a] = exact(opened_.axisTravel[a]);
    if (texts.maxTouchError[a] == shown_.maxTouchError[a]) texts.maxTouchError[a] = exact(opened_.maxTouchError[a]);
    if (texts.nominalGap[a] == shown_.nominalGap[a]) texts.nominalGap[a] = exact(opened_.nominalGap[a]);
    if (texts.gapDeviation[a] == shown_.gapDeviation[a]) texts.gapDeviation[a] = exact(opened_.gapDeviation[a]);
  }
  // Used when no message service is given.
  static ScriptedOperatorMessage silent;
  return closeMachineEditor(opened_, working_, texts, isNew_, s_.messages ? *s_.messages : silent);
}

void MachineEditorCore::finish() {
  searchActive_ = false;
  testTicks_ = 0;
  // Display state 0 and empty offsets once the window goes away.
  s_.display.setState(0);
  s_.display.setOffsets({});
}

// Both helpers route through the shared operator-message functions, with s_.messages possibly
// null.
void MachineEditorCore::tell(const std::u16string& text, MessageIcon icon) { tellOperator(s_.messages, text, icon); }

MessageAnswer MachineEditorCore::ask(const std::u16string& text, MessageButtons buttons, int pending) {
  return askOperator(s_.messages, s_.setPendingQuestion, text, buttons, pending);
}

}  // namespace kadex
