// Tool editor logic; see ToolEditorCore.h.
#include "machine/ToolEditorCore.h"

#include <cmath>

#include "data/ToolCalibration.h"
#include "data/ToolState.h"
#include "machine/EditorCoreParts.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// Formatted with the axis name "X" or "Z" in pendantSearchRequest.
inline constexpr char16_t kConfirmSearchText[] = u"Подтвердите запуск автопоиска по оси %s";
// The length of a sensor test in ticks. If the sensor has not fired when the count reaches 0, the
// operator is told it did not trigger.
constexpr int kTestTicks = 50;
// The pending values passed to ask() mark which question is waiting for an answer.
constexpr int kPendingSearch = 4;
constexpr int kPendingRetry = 5;

struct LayoutRow {
  int picture;
  std::initializer_list<std::pair<int, int>> boxes;
};

// Rows are indexed by tool type. Each gives a picture and the places of its parameter boxes;
// layoutType caps the shown boxes at the type's parameter count.
const LayoutRow kLatheLayouts[] = {
    {143, {{217, 26}}},
    {142, {{206, 26}, {105, 155}}},
    {139, {{76, 26}}},
    {138, {{87, 26}, {158, 155}}},
    {141, {{143, 27}}},
    {140, {{150, 27}}},
    {137, {{131, 27}}},
    {147, {{31, 118}}},
    {146, {{99, 64}}},
    {145, {{38, 92}, {172, 183}}},
    {144, {{38, 92}, {38, 183}, {202, 183}}},
};
const LayoutRow kMillLayouts[] = {
    {1034, {{80, 159}, {220, 181}}},
    {1035, {{85, 152}, {218, 166}}},
    {1036, {{212, 179}}},
};

}  // namespace

// Drops the minus sign only when every other character is a 0 or a dot. For example, "-0.00"
// becomes "0.00", while "-0.01" keeps its sign.
std::u16string fixedUnsigned(const char* conversion, double value) {
  std::string s = formatNumber(conversion, value);
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return u16(s);
}

// A type outside the table, including -1, gets the default layout.
ToolTypeLayout toolTypeLayout(MachineKind kind, int32_t type) {
  ToolTypeLayout l;
  const bool lathe = kind == MachineKind::Lathe;
  const int count = lathe ? int(std::size(kLatheLayouts)) : int(std::size(kMillLayouts));
  if (type < 0 || type >= count) return l;
  const LayoutRow& row = lathe ? kLatheLayouts[type] : kMillLayouts[type];
  l.picture = row.picture;
  l.boxes.assign(row.boxes.begin(), row.boxes.end());
  return l;
}

// Scales the face colour by the pixel's RMS brightness (0..1) and rounds. White gives the face
// colour unchanged. Pure red gives m ≈ 0.577, so a face channel of 240 becomes floor(138.56 + 0.5)
// = 139.
std::array<uint8_t, 3> tintPixel(uint8_t r, uint8_t g, uint8_t b, const std::array<uint8_t, 3>& face) {
  const double rr = r / 255.0, gg = g / 255.0, bb = b / 255.0;
  const double m = std::sqrt((rr * rr + gg * gg + bb * bb) / 3.0);
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = uint8_t(std::floor(m * face[i] + 0.5));
  return out;
}

ToolEditorCore::ToolEditorCore(MachineKind kind, const ToolEditStart& start, Services services)
    : kind_(kind),
      opened_(start.record),
      working_(start.record),
      position_(start.position),
      changedMark_(start.changedMark),
      s_(std::move(services)) {
  calibrationAxis_ = axisOfField(0);
}

// On a lathe, fields 0 and 1 map to axes 0 and 1. On a mill, only axis 2 has a field (0). Any
// other axis gives -1.
int ToolEditorCore::fieldOfAxis(int axis) const {
  if (kind_ == MachineKind::Lathe) return axis == 0 || axis == 1 ? axis : -1;
  return axis == 2 ? 0 : -1;
}

bool ToolEditorCore::inWorkingPosition() const {
  return s_.machine && s_.machine->workingPosition() == position_;
}

// Calibration is always switched off on open, which puts the display into state 1 and clears its
// offsets. Only machines of the same kind are listed. The first name that matches the stored
// reference machine case-insensitively is selected; with no match, the selection stays empty.
void ToolEditorCore::open() {
  ToolEditorFields& f = fields.record;
  f.name = working_.name;
  f.type = working_.type;
  f.positionParity = working_.positionParity;
  if (kind_ == MachineKind::Lathe) {
    f.correctionZ = formatHandCorrection(working_.handCorrection[0]);
    f.correctionX = formatHandCorrection(working_.handCorrection[1]);
  } else {
    f.correctionZ = formatHandCorrection(working_.handCorrection[2]);
  }
  f.lifeTracking = working_.lifeTracking != 0;
  f.lifePeriodMinutes = u16(std::to_string(toolTimeMinutesShown(working_.lifePeriod_ds)));
  fields.usageMinutes = u16(std::to_string(toolTimeMinutesShown(working_.usage_ds)));
  f.usageReset = false;
  for (int i = 0; i < ToolRecord::kGeometryCount; ++i)
    f.geometry[size_t(i)] = fixedUnsigned("%.2lf", working_.geometry[size_t(i)]);
  // A stored type outside this kind's type list is shown as no type (-1).
  if (f.type < 0 || f.type >= int32_t(toolTypes(kind_).size())) f.type = -1;
  layoutType(false);

  fields.calibrationEnabled = false;
  calibrationEnableChanged();

  fields.referenceMachines.clear();
  f.referenceMachine.clear();
  if (s_.machines) {
    const std::u16string wanted = toLower(working_.referenceMachine);
    for (const auto& [name, m] : s_.machines->machines()) {
      if (m.kind() != kind_) continue;
      fields.referenceMachines.push_back(name);
      if (f.referenceMachine.empty() && toLower(name) == wanted) f.referenceMachine = name;
    }
  }
}

void ToolEditorCore::selectType(int32_t type) {
  fields.record.type = type;
  layoutType(true);
}

// A lathe drill always gets parity 1 and its parity box is disabled. Only an operator's choice of
// type resets parity, to 0 for types up to 6 and 1 above. On open, the stored parity is kept.
// Gauge defaults are reloaded for the new type.
void ToolEditorCore::layoutType(bool byOperator) {
  const int32_t type = fields.record.type;
  const ToolTypeLayout layout = toolTypeLayout(kind_, type);
  fields.picture = layout.picture;
  fields.visibleBoxes = std::min(toolParamCount(kind_, type), int(layout.boxes.size()));
  fields.boxPlaces = layout.boxes;
  if (kind_ == MachineKind::Lathe) {
    fields.parityEnabled = type != kLatheDrill;
    if (type == kLatheDrill) fields.record.positionParity = 1;
    if (byOperator && type >= 0) fields.record.positionParity = type <= 6 ? 0 : 1;
  } else {
    fields.parityEnabled = false;
  }
  loadGauges();
}

void ToolEditorCore::loadGauges() {
  if (!s_.profile) return;
  const GaugeTexts g = loadGaugeDefaults(*s_.profile, kind_, fields.record.type);
  fields.gaugeLength = g.length;
  if (kind_ == MachineKind::Lathe) fields.gaugeRadius = g.radius;
}

// Calibration cannot be switched on outside the working position; the switch falls back with a
// warning. The display state is 2 while enabled, 1 while disabled, and 0 after finish().
void ToolEditorCore::calibrationEnableChanged() {
  if (fields.calibrationEnabled && !inWorkingPosition()) {
    tell(kCalibrationNeedsWorkingPositionText, MessageIcon::Warning);
    fields.calibrationEnabled = false;
  }
  s_.display.setState(fields.calibrationEnabled ? 2 : 1);
  if (!fields.calibrationEnabled) s_.display.setOffsets({});
}

// The reference machine's zero is preferred when it is found. Otherwise the current machine's zero
// shift is used, and 0 with neither.
double ToolEditorCore::surface(int axis) const {
  if (axis < 0 || axis >= 8) return 0;
  if (s_.machines) {
    if (auto zero = machineZeroLookup(*s_.machines)(fields.record.referenceMachine, kind_)) return (*zero)[size_t(axis)];
  }
  return s_.machine ? s_.machine->machine().machineZeroShift[size_t(axis)] : 0.0;
}

double ToolEditorCore::machinePositionOf(int axis) const {
  if (!s_.machine) return 0;
  const MachineRecord& m = s_.machine->machine();
  if (axis < 0 || axis >= m.axisCount()) return 0;
  return machinePosition_mm(s_.machine->axisSteps(axis), m.axisSign[size_t(axis)], m.params.stepSize(axis));
}

// Each live value is the stored calibration, plus the machine position minus the surface while
// calibration is on. The display offset is that value minus the workpiece position, and all
// offsets stay 0 while calibration is off.
void ToolEditorCore::tick() {
  std::array<double, 8> offsets{};
  for (int f = 0; f < calibratedAxes(); ++f) {
    const int a = axisOfField(f);
    double shown = working_.calibration[size_t(a)];
    if (fields.calibrationEnabled) {
      shown += machinePositionOf(a) - surface(a);
      const double workpiece = s_.machine ? s_.machine->workpiecePosition(a) : 0.0;
      offsets[size_t(a)] = shown - workpiece;
    }
    fields.live[size_t(f)] = fixedUnsigned("%.3lf", shown);
  }
  s_.display.setOffsets(offsets);

  // During a test, the sensor firing ends the countdown with an info message. Otherwise the
  // countdown runs down to 0 and ends with an error.
  if (testTicks_ > 0) {
    const bool sensor = s_.machine && s_.machine->sensorOn();
    if (sensor && testMode_) {
      testTicks_ = 0;
      tell(kSensorTriggeredText, MessageIcon::Info);
    } else if (--testTicks_ == 0 && testMode_) {
      tell(kSensorNotTriggeredText, MessageIcon::Error);
    }
  }
}

// Moves the axis so that the live value becomes v. Field 1 is moved as X and any other field as Z.
// Returns true only when the command was sent.
bool ToolEditorCore::enterLiveValue(int field, std::u16string_view text) {
  if (!fields.calibrationEnabled || !s_.machine || field < 0 || field >= calibratedAxes()) return false;
  const std::optional<double> v = scanNumber(text);
  if (!v) return false;
  const int a = axisOfField(field);
  const MachineRecord& m = s_.machine->machine();
  const size_t i = size_t(a);
  // The target in workpiece coordinates of the machine as it stands now
  // (the tool offset the machine applies, not a copy of it), such that
  // calibration + machine position - surface equals v.
  const double target = *v - working_.calibration[i] + surface(a) - m.machineZeroShift[i] - m.context.workZero[i] +
                        s_.machine->toolOffset(a);
  const std::u16string line = formatText(field == 1 ? u"G0 X%.3lf" : u"G0 Z%.3lf", {target});
  std::u16string error;
  if (s_.machine->sendSingleCommand(line, error)) return true;
  if (!error.empty()) tell(error, MessageIcon::Error);
  return false;
}

// Geometry text that does not parse keeps the working record's value.
ToolRecord ToolEditorCore::recordForReference() const {
  // The offset of the tool's reference point follows the type and geometry
  // now in the editor, not those it was opened with.
  ToolRecord r = working_;
  if (fields.record.type >= 0) r.type = fields.record.type;
  for (int i = 0; i < ToolRecord::kGeometryCount; ++i)
    if (auto v = scanNumber(fields.record.geometry[size_t(i)])) r.geometry[size_t(i)] = *v;
  r.referenceMachine = fields.record.referenceMachine;
  return r;
}

// When the test box is checked, a sensor test starts instead of a measurement. Otherwise the tool
// must be in the working position and the gauge text must parse. With auto-search on, the gauge is
// stored and the result arrives in sensorTriggered. Without it, the calibration is computed from
// the current steps, and only this axis is copied into working_.
void ToolEditorCore::calibrate(int field) {
  if (field < 0 || field >= calibratedAxes()) return;
  const int a = axisOfField(field);
  calibrationAxis_ = a;
  testTicks_ = 0;  // a new request ends a running test
  if (fields.test[size_t(field)]) {
    testMode_ = true;
    testTicks_ = kTestTicks;
    return;
  }
  testMode_ = false;
  if (!inWorkingPosition()) {
    tell(kCalibrationNeedsWorkingPositionText, MessageIcon::Warning);
    return;
  }
  const std::u16string& gaugeText = field == 1 ? fields.gaugeRadius : fields.gaugeLength;
  const GaugeReading gauge = readGauge(gaugeText, kind_, a);
  if (!gauge.value_mm) {
    tell(gauge.error, MessageIcon::Error);
    return;
  }
  if (fields.autoSearch[size_t(field)]) {
    gauge_mm_ = *gauge.value_mm;
    startSearch(a, calibrationSearchIsLeftHand(kind_, fields.record.type, a));
    return;
  }
  const MachineRecord& m = s_.machine->machine();
  CalibrationInput in;
  in.kind = kind_;
  in.axis = a;
  in.inWorkingPosition = true;
  in.gaugeText = gaugeText;
  in.steps = a < m.axisCount() ? s_.machine->axisSteps(a) : 0;
  in.axisSign = m.axisSign[size_t(a)];
  in.stepSize_mm = a < m.axisCount() ? m.params.stepSize(a) : 0.0;
  in.surface_mm = surface(a);
  ToolRecord r = recordForReference();
  const CalibrationOutcome out = calibrateTool(r, in);
  if (!out.ok) {
    tell(out.error, MessageIcon::Error);
    return;
  }
  working_.calibration[size_t(a)] = r.calibration[size_t(a)];
  changedMark_ = true;
}

// Axis in the low byte and left hand in bit 0x100, so a retry can repeat the same search. The
// search counts as active only if the machine accepted it.
void ToolEditorCore::startSearch(int axis, bool leftHand) {
  searchFlags_ = axis | (leftHand ? 0x100 : 0);
  searchActive_ = s_.machine && s_.machine->startSensorSearch(axis, leftHand);
}

// Ignored during a running test, and for any axis other than the one searched.
void ToolEditorCore::sensorTriggered(int axis, uint32_t steps) {
  if (testMode_ && testTicks_ > 0) return;
  if (!searchActive_ || axis != (searchFlags_ & 0xFF) || !s_.machine) return;
  searchActive_ = false;
  const MachineRecord& m = s_.machine->machine();
  if (axis >= m.axisCount()) return;
  const ToolRecord r = recordForReference();
  working_.calibration[size_t(axis)] =
      calibrationValue(gauge_mm_, referenceOffset(r, kind_, axis),
                       machinePosition_mm(steps, m.axisSign[size_t(axis)], m.params.stepSize(axis)), surface(axis));
  changedMark_ = true;
}

// During a test, the error is shown at once. Otherwise the operator may retry the same axis and
// hand from searchFlags_.
void ToolEditorCore::searchEndedWithoutTrigger(int axis) {
  const bool duringTest = testMode_ && testTicks_ > 0;
  testTicks_ = 0;
  if (duringTest) {
    tell(kSensorNotTriggeredText, MessageIcon::Error);
    return;
  }
  if (!searchActive_ || axis != (searchFlags_ & 0xFF)) return;
  searchActive_ = false;
  if (ask(kSensorNotTriggeredText, MessageButtons::RetryCancel, kPendingRetry) == MessageAnswer::Retry)
    startSearch(searchFlags_ & 0xFF, (searchFlags_ & 0x100) != 0);
}

// Forces auto-search on and test off for this one calibrate() call, then restores the operator's
// checkboxes.
void ToolEditorCore::pendantSearchRequest(int axis) {
  if (!fields.calibrationEnabled) return;
  const int field = fieldOfAxis(axis);
  if (field < 0) return;
  const std::u16string name = field == 1 ? u"X" : u"Z";
  if (ask(formatText(kConfirmSearchText, {name}), MessageButtons::YesNo, kPendingSearch) != MessageAnswer::Yes) return;
  const bool autoWas = fields.autoSearch[size_t(field)];
  const bool testWas = fields.test[size_t(field)];
  fields.autoSearch[size_t(field)] = true;
  fields.test[size_t(field)] = false;
  calibrate(field);
  fields.autoSearch[size_t(field)] = autoWas;
  fields.test[size_t(field)] = testWas;
}

void ToolEditorCore::resetUsage() {
  fields.usageMinutes = u"0";
  fields.record.usageReset = true;
}

// Cancels any search or test and stops the machine.
void ToolEditorCore::escape() {
  searchActive_ = false;
  testTicks_ = 0;
  if (s_.machine) s_.machine->stop();
}

ToolEditorOutcome ToolEditorCore::close() {
  // Gauge texts are stored per machine kind and tool type before the close decision.
  if (s_.profile)
    storeGaugeDefaults(*s_.profile, kind_, fields.record.type, GaugeTexts{fields.gaugeLength, fields.gaugeRadius});
  if (s_.messages) return closeToolEditor(opened_, working_, changedMark_, kind_, fields.record, *s_.messages);
  ScriptedOperatorMessage unanswered;  // nobody to ask: a changed record stays open
  return closeToolEditor(opened_, working_, changedMark_, kind_, fields.record, unanswered);
}

// Display state 0 and cleared offsets end the editor's use of the display.
void ToolEditorCore::finish() {
  s_.display.setState(0);
  s_.display.setOffsets({});
}

void ToolEditorCore::tell(const std::u16string& text, MessageIcon icon) { tellOperator(s_.messages, text, icon); }

MessageAnswer ToolEditorCore::ask(const std::u16string& text, MessageButtons buttons, int pending) {
  return askOperator(s_.messages, s_.setPendingQuestion, text, buttons, pending);
}

}  // namespace kadex
