// What happens when the machine editor is closed with OK: the per-axis texts
// the operator typed are read and checked, the edited record is compared with
// the record as it was when the editor opened, and the operator is asked
// whether to save. The editor window only collects the texts and acts on
// the outcome; the checks, their messages and their order live here.
#pragma once

#include <array>
#include <string>

#include "data/MachineRecord.h"

namespace kadex {

class OperatorMessage;

// Per linear axis, the texts of the editor's number fields as typed.
struct MachineEditTexts {
  std::array<std::u16string, MachineRecord::kAxes> maxTouchError;
  std::array<std::u16string, MachineRecord::kAxes> nominalGap;
  std::array<std::u16string, MachineRecord::kAxes> gapDeviation;
  std::array<std::u16string, MachineRecord::kAxes> axisTravel;

  // The texts a record's current values show in the editor: sizes "%.2lf",
  // the end-switch values "%.3lf" ("-0.000" shown as "0.000").
  static MachineEditTexts fromRecord(const MachineRecord& m);
};

struct MachineEditCheck {
  bool ok = true;
  std::u16string message;  // text of the last failing check
};

inline constexpr const char16_t* kMachineChangedQuestion = u"Станок был изменен. Сохранить изменения?";
inline constexpr const char16_t* kBadParameterText = u"Ошибка: неверный параметр";

// Reads a number the way "%lg" does: leading blanks skipped, the longest
// number prefix taken, anything after it ignored. NaN and infinities count
// as unreadable.
bool readNumberLg(std::u16string_view text, double& value);

// Runs every check in order on the texts and stores each value that reads
// into `edited`. Each failing check replaces the message, so the last one
// wins. The axis size must lie in (0, (travelSteps + 2) x stepSize].
MachineEditCheck checkMachineEdit(MachineRecord& edited, const MachineEditTexts& texts);

enum class MachineEditOutcome {
  Save,      // store `edited` (the list then checks its name)
  Discard,   // close without saving
  StayOpen,  // keep the editor open with the entered values
};

// The whole OK path of the editor. A changed record (or a new one) gets the
// question "Станок был изменен. Сохранить изменения?" (Yes/No/Cancel): Yes
// saves when every check passed and otherwise shows the collected message;
// No discards; Cancel stays. An unchanged record with valid fields closes
// without a question. A field whose text failed a check counts as a change,
// so typed input is never dropped silently. A simulated machine is saved
// with the USB interface.
MachineEditOutcome closeMachineEditor(const MachineRecord& opened, MachineRecord& edited,
                                      const MachineEditTexts& texts, bool isNew, OperatorMessage& msg);

}  // namespace kadex
