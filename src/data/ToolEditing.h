// Rules of creating, copying, editing and deleting library tools from a
// magazine position, and of closing a tool editor: reading its fields,
// the change test, the save question and the messages, in that order.
// The dialogs themselves are in ui/; they fill ToolEditorFields and call
// these functions, so the rules can be run and tested without a window.
// Saving the settings file after a successful change is the caller's job.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "data/MachineEditCheck.h"
#include "data/ToolLibrary.h"
#include "data/ToolState.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"

namespace kadex {

inline constexpr char16_t kToolNameNotUniqueText[] = u"Имя инструмента должно быть уникальным";
inline constexpr char16_t kToolDeleteQuestion[] = u"Удалить инструмент '%s'?";
inline constexpr char16_t kToolChangedQuestion[] = u"Иструмент был изменен. Сохранить изменения?";
inline constexpr char16_t kToolCorrectionRangeText[] = u"Ошибка: поправки вне допустимого диапазона";
inline constexpr const auto& kToolBadParameterText = kBadParameterText;
inline constexpr char16_t kToolCopyPrefix[] = u"Копия";

// Largest accepted hand correction, mm (either sign).
inline constexpr double kMaxHandCorrection_mm = 0.2;

// Reads a number as "%lg" does (leading blanks skipped, trailing text
// ignored); nullopt when nothing reads or the value is not finite.
std::optional<double> scanNumber(std::u16string_view text);

enum class ToolEditMode { Create, Copy, Edit };

struct ToolEditStart {
  ToolEditMode mode = ToolEditMode::Create;
  int position = 0;               // magazine index 0..7
  std::u16string originalName;    // Edit: the record's name in the library
  ToolRecord record;              // what the editor opens with
  bool changedMark = false;       // Copy starts marked, so closing asks to save
  bool inWorkingPosition = false; // calibration needs it
};

// The record the editor opens with, or nullopt when there is nothing to edit
// (Copy/Edit of a position naming no library tool, position outside 0..7).
std::optional<ToolEditStart> beginToolEdit(ToolEditMode mode, int position, const MachineRecord& link,
                                           const ToolLibrary& library);

// False for an empty name or one already in the library (for Edit: a name
// other than the record's own).
bool toolNameAcceptable(const ToolEditStart& start, const ToolRecord& result, const ToolLibrary& library);

// Stores an accepted result (insert, or replace for Edit) and assigns its name
// to the start position.
void commitToolEdit(const ToolEditStart& start, ToolRecord result, ToolLibrary& library, MachineRecord& link);

// Runs the editor until it is dismissed or gives an acceptable name; the
// uniqueness message reopens it with the entered data. `openEditor` gets the
// session (its record is the editor's data) and returns true on acceptance
// with the result left in session.record. True when the library changed.
using ToolEditorRun = std::function<bool(ToolEditStart& session)>;
bool editToolAtPosition(ToolEditMode mode, int position, ToolLibrary& library, MachineRecord& link,
                        OperatorMessage& messages, const ToolEditorRun& openEditor);

// Asks "Удалить инструмент '%s'?" for the tool named at `position`; on Yes
// erases it from the library and empties the position. True when deleted.
bool deleteToolAtPosition(int position, ToolLibrary& library, MachineRecord& link,
                          OperatorMessage& messages);

// What a tool editor holds when the operator closes it.
struct ToolEditorFields {
  std::u16string name;
  int32_t type = -1;  // selected row of the type list; -1 = none
  int32_t positionParity = 0;
  std::array<std::u16string, ToolRecord::kGeometryCount> geometry;
  std::u16string correctionZ;  // dZ as the operator sees it
  std::u16string correctionX;  // dX, lathe editor only
  std::u16string lifePeriodMinutes;
  bool usageReset = false;     // "Сбросить" was pressed
  bool lifeTracking = false;
  std::u16string referenceMachine;
};

enum class ToolEditorExit { KeepOpen, Close, Accept };

struct ToolEditorOutcome {
  ToolEditorExit exit = ToolEditorExit::KeepOpen;
  ToolRecord record;  // the result record (meaningful for Accept)
};

// The result record built from the fields, with its error flags. Calibration
// values come from `working`; unused geometry values stay as they were.
struct ToolEditorResult {
  ToolRecord record;
  bool parameterError = false;
  bool rangeError = false;
};
ToolEditorResult buildToolEditorResult(const ToolRecord& working, MachineKind kind, const ToolEditorFields& fields);

// Change test of the editor: name, type, parity, calibration, corrections,
// the used geometry values, usage, period, tracking flag, reference machine.
bool toolEditorRecordsDiffer(const ToolRecord& a, const ToolRecord& b, MachineKind kind);

// Closing rule: unchanged (not marked, every field readable) closes; otherwise asks the save
// question: Cancel keeps the editor open, No closes, Yes accepts valid data or
// shows the parameter/range message and keeps it open.
ToolEditorOutcome closeToolEditor(const ToolRecord& opened, const ToolRecord& working, bool changedMark,
                                  MachineKind kind, const ToolEditorFields& fields, OperatorMessage& messages);

// Hand correction as the editor shows it: "%.3lf" of the negated stored
// value, "-0.000" shown as "0.000".
std::u16string formatHandCorrection(double stored);

// Gauge values the tool editors remember as operator defaults (section
// "Init"): length under "LeftCalibrL" for left-hand lathe types, else
// "CalibrL"; radius under "CalibrR" (lathe only). Texts are kept as typed.
struct GaugeTexts {
  std::u16string length = u"0";
  std::u16string radius = u"0";
};
GaugeTexts loadGaugeDefaults(const Profile& profile, MachineKind kind, int32_t type);
void storeGaugeDefaults(Profile& profile, MachineKind kind, int32_t type, const GaugeTexts& gauges);

}  // namespace kadex
