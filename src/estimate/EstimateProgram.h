// The run-time estimate of a program text: translate it for the machine
// (translation only, nothing is uploaded), then time the low-level program on
// the estimate's own motion core object (estimate/RunEstimate.h), with the
// machine's current axis positions and turret position as the start.
// The caller shows the outcome: a translation failure in a message box, a run
// failure as texts plus the line to move the caret to, else the dialog.
#pragma once

#include <span>
#include <string>

#include "estimate/RunEstimate.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/ProgramBuffer.h"

namespace kadex {

struct EstimateOptions {
  int selectedLine = 0;  // 1-based line for the command information; 0 = none
  bool profile = false;  // per-line times
  // Without the profile: estimate on a second thread alongside the
  // translation (same result); off, after it.
  bool alongside = true;
  size_t alongsideWindowBytes = size_t(256) << 10;  // settled bytes it keeps in hand at most
};

struct ProgramEstimate {
  enum class Failure { None, Translation, Run };
  Failure failure = Failure::None;
  // On failure: result.ok is false, errorTexts holds the texts to show and
  // errorLine the translator's line (Translation) or the caret line (Run).
  EstimateResult result;
};

// The machine's program context is used and restored as by any translation;
// the machine's parameter block is copied, never changed.
ProgramEstimate estimateProgram(ProgramLines lines, MachineRecord& machine,
                                const ToolLibrary& library, const EstimateOptions& options);

}  // namespace kadex
