// Tool editing rules; see ToolEditing.h.
#include "data/ToolEditing.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

// The copy stops at the first NUL or non-ASCII unit, so u"  3.5мм" hands "  3.5" to sscanf and
// returns 3.5.
std::optional<double> scanNumber(std::u16string_view text) {
  // sscanf sees the ASCII prefix; any other character ends the number as it
  // would end it in the operator's text.
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c == 0 || c > 0x7F) break;
    ascii.push_back(char(c));
  }
  double v = 0;
  // This is nullopt when sscanf reads nothing, as for "" or "abc", or reads a non-finite value
  // such as "inf", so callers never receive inf or nan.
  if (std::sscanf(ascii.c_str(), "%lg", &v) != 1 || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Create starts from a default record with only the parity set. Copy and Edit need the position to
// name a tool of `library`, otherwise they return nullopt.
std::optional<ToolEditStart> beginToolEdit(ToolEditMode mode, int position, const MachineRecord& link,
                                           const ToolLibrary& library) {
  if (position < 0 || position >= ToolSet::kPositions) return std::nullopt;
  ToolEditStart s;
  s.mode = mode;
  s.position = position;
  s.inWorkingPosition = position == link.context.currentToolIndex;
  if (mode == ToolEditMode::Create) {
    // Parity is the low bit of the 0-based index: index 0 (position 1) gives 0, the odd positions,
    // and index 1 (position 2) gives 1, the even ones.
    s.record.positionParity = position & 1;
    return s;
  }
  const ToolRecord* tool = toolAtPosition(link.toolSet, position, library);
  if (!tool) return std::nullopt;
  s.record = *tool;
  if (mode == ToolEditMode::Copy) {
    // A prefixed name that already exists is not caught here; the uniqueness check in
    // editToolAtPosition refuses it and reopens the editor.
    s.record.name = std::u16string(kToolCopyPrefix) + u" " + tool->name;
    s.record.usage_ds = 0;
    s.changedMark = true;
  } else {
    // Kept so toolNameAcceptable lets the record keep its own name and commitToolEdit replaces the
    // record under its old key.
    s.originalName = tool->name;
  }
  return s;
}

bool toolNameAcceptable(const ToolEditStart& start, const ToolRecord& result, const ToolLibrary& library) {
  if (result.name.empty()) return false;
  // Without this, an Edit that keeps its name would be refused, because that name is already in
  // the library.
  if (start.mode == ToolEditMode::Edit && result.name == start.originalName) return true;
  return !library.contains(result.name);
}

void commitToolEdit(const ToolEditStart& start, ToolRecord result, ToolLibrary& library, MachineRecord& link) {
  // Copied before `result` is moved into the library, because assignToPosition still needs the
  // name afterwards.
  std::u16string name = result.name;
  if (start.mode == ToolEditMode::Edit)
    library.replace(start.originalName, std::move(result));
  else
    library.insert(std::move(result));
  // For an Edit that renames, this points the start position at the new name. If the position is
  // in working position, its offsets are taken from the stored record.
  assignToPosition(link, library, name, start.position);
}

bool editToolAtPosition(ToolEditMode mode, int position, ToolLibrary& library, MachineRecord& link,
                        OperatorMessage& messages, const ToolEditorRun& openEditor) {
  std::optional<ToolEditStart> start = beginToolEdit(mode, position, link, library);
  if (!start) return false;
  // The editor works on this copy, while the checks use `*start`, so mode and originalName stay as
  // they were opened. A dismissed editor returns false and stores nothing.
  ToolEditStart session = *start;
  for (;;) {
    if (!openEditor(session)) return false;
    if (toolNameAcceptable(*start, session.record, library)) break;
    messages.tell(kToolNameNotUniqueText, MessageIcon::Warning);
    // The entered data is not stored yet: closing the reopened editor must
    // ask again even when nothing more is changed.
    session.changedMark = true;
  }
  commitToolEdit(*start, session.record, library, link);
  return true;
}

bool deleteToolAtPosition(int position, ToolLibrary& library, MachineRecord& link,
                          OperatorMessage& messages) {
  if (position < 0 || position >= ToolSet::kPositions) return false;
  std::u16string name = link.toolSet.positions[size_t(position)];
  // An empty position deletes nothing and asks no question.
  if (name.empty()) return false;
  if (messages.ask(formatText(kToolDeleteQuestion, {name}), MessageButtons::YesNo, MessageIcon::Question) !=
      MessageAnswer::Yes)
    return false;
  // The record leaves the library before the position is emptied. Emptying the position zeroes the
  // offsets when it is the working position.
  library.erase(name);
  assignToPosition(link, library, u"", position);
  return true;
}

// Parsing goes on after a bad field, so every flag is set in one pass. Each field that does not
// read keeps the value from `working`.
ToolEditorResult buildToolEditorResult(const ToolRecord& working, MachineKind kind, const ToolEditorFields& fields) {
  ToolEditorResult r;
  ToolRecord& rec = r.record;
  rec = working;
  rec.name = trim(fields.name);

  int32_t typeCount = int32_t(toolTypes(kind).size());
  // With no type row selected (-1), the error is flagged and type 0 is used, so the following
  // parameter count still indexes the table.
  if (fields.type < 0 || fields.type >= typeCount) {
    r.parameterError = true;
    rec.type = 0;
  } else {
    rec.type = fields.type;
  }
  rec.positionParity = fields.positionParity;

  // Only the first k values are read. For lathe type 10, k is 3, so geometry[3] and geometry[4]
  // keep their working values.
  int k = toolParamCount(kind, rec.type);
  for (int i = 0; i < k; ++i) {
    std::optional<double> v = scanNumber(fields.geometry[size_t(i)]);
    // A negative value is flagged but still stored. A value that does not read is flagged and
    // leaves the old one.
    if (!v || *v < 0) r.parameterError = true;
    if (v) rec.geometry[size_t(i)] = *v;
  }

  auto readCorrection = [&](const std::u16string& text, int axis) {
    std::optional<double> c = scanNumber(text);
    if (!c) {
      r.parameterError = true;
      c = 0.0;
    }
    // The range is checked on the value as entered, before the sign flip. For example, 0.25 sets
    // rangeError and is still stored.
    if (std::fabs(*c) > kMaxHandCorrection_mm) r.rangeError = true;
    // Kept with the opposite sign, cut to whole micrometres; "+ 0.0" turns -0 into 0.
    rec.handCorrection[size_t(axis)] = -std::floor(*c * 1000.0) / 1000.0 + 0.0;
  };
  // Lathe corrections go to axis 0 (Z) and axis 1 (X). The mill uses only Z, on axis 2, and
  // correctionX is ignored there.
  if (kind == MachineKind::Lathe) {
    readCorrection(fields.correctionZ, 0);
    readCorrection(fields.correctionX, 1);
  } else {
    readCorrection(fields.correctionZ, 2);
  }

  // A period that does not read, is negative or does not fit the stored
  // width would otherwise wrap around; it is refused like a bad parameter.
  std::optional<double> minutes = scanNumber(fields.lifePeriodMinutes);
  // For example, "1.5" minutes becomes floor(900.5) = 900 tenths. On failure lifePeriod_ds keeps
  // its working value.
  std::optional<uint32_t> period = minutes ? toolTimeFromMinutes(*minutes) : std::nullopt;
  if (period)
    rec.lifePeriod_ds = *period;
  else
    r.parameterError = true;
  if (fields.usageReset) rec.usage_ds = 0;
  rec.lifeTracking = fields.lifeTracking ? 1 : 0;
  rec.referenceMachine = fields.referenceMachine;
  return r;
}

bool toolEditorRecordsDiffer(const ToolRecord& a, const ToolRecord& b, MachineKind kind) {
  if (a.name != b.name || a.type != b.type || a.positionParity != b.positionParity) return true;
  if (a.calibration != b.calibration || a.handCorrection != b.handCorrection) return true;
  // The types were compared above, so both records use the same k. Unused geometry slots therefore
  // never count as a change.
  int k = toolParamCount(kind, a.type);
  for (int i = 0; i < k; ++i)
    if (a.geometry[size_t(i)] != b.geometry[size_t(i)]) return true;
  return a.usage_ds != b.usage_ds || a.lifePeriod_ds != b.lifePeriod_ds || a.lifeTracking != b.lifeTracking ||
         a.referenceMachine != b.referenceMachine;
}

ToolEditorOutcome closeToolEditor(const ToolRecord& opened, const ToolRecord& working, bool changedMark,
                                  MachineKind kind, const ToolEditorFields& fields, OperatorMessage& messages) {
  // The result is compared with `opened`, not `working`, so a calibration made while the editor
  // was open counts as a change.
  ToolEditorResult result = buildToolEditorResult(working, kind, fields);
  ToolEditorOutcome out;
  out.record = result.record;
  // A field that does not read leaves its value as it was, so the records may
  // compare equal; the operator typed something all the same and is told why
  // it cannot be taken rather than losing it without a word.
  if (!changedMark && !result.parameterError && !toolEditorRecordsDiffer(opened, result.record, kind)) {
    out.exit = ToolEditorExit::Close;
    return out;
  }
  switch (messages.ask(kToolChangedQuestion, MessageButtons::YesNoCancel, MessageIcon::Question)) {
    case MessageAnswer::Yes: break;
    case MessageAnswer::No: out.exit = ToolEditorExit::Close; return out;
    // Cancel, or any answer other than Yes or No, keeps the editor open with what was typed.
    default: out.exit = ToolEditorExit::KeepOpen; return out;
  }
  // The parameter error is tested first, so only one message is shown, even when both flags are
  // set.
  if (result.parameterError) {
    messages.tell(kToolBadParameterText, MessageIcon::Error);
    out.exit = ToolEditorExit::KeepOpen;
  } else if (result.rangeError) {
    messages.tell(kToolCorrectionRangeText, MessageIcon::Error);
    out.exit = ToolEditorExit::KeepOpen;
  } else {
    out.exit = ToolEditorExit::Accept;
  }
  return out;
}

std::u16string formatHandCorrection(double stored) {
  // A stored 0.0 or 0.0004 negates to a value that prints as "-0.000", which is shown as "0.000".
  std::string s = formatNumber("%.3lf", -stored);
  if (s == "-0.000") s = "0.000";
  return u16(s);
}

namespace {
constexpr const char* kGaugeSection = "Init";
const char* gaugeLengthKey(MachineKind kind, int32_t type) {
  // Left-hand lathe types keep their own length default, apart from the right-hand ones. The mill
  // always uses "CalibrL".
  return (kind == MachineKind::Lathe && isLeftHandLatheType(type)) ? "LeftCalibrL" : "CalibrL";
}
}  // namespace

GaugeTexts loadGaugeDefaults(const Profile& profile, MachineKind kind, int32_t type) {
  GaugeTexts g;
  // A missing key reads as "0". For the mill, `radius` keeps its default "0".
  g.length = profile.stringOr(kGaugeSection, gaugeLengthKey(kind, type), u"0");
  if (kind == MachineKind::Lathe) g.radius = profile.stringOr(kGaugeSection, "CalibrR", u"0");
  return g;
}

void storeGaugeDefaults(Profile& profile, MachineKind kind, int32_t type, const GaugeTexts& gauges) {
  profile.setString(kGaugeSection, gaugeLengthKey(kind, type), gauges.length);
  // The mill never writes a radius key.
  if (kind == MachineKind::Lathe) profile.setString(kGaugeSection, "CalibrR", gauges.radius);
}

}  // namespace kadex
