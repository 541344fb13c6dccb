// Judging the end-switch gap that the controller measures during an
// end-switch search: the distance between the switch's trigger and release,
// compared with the machine's nominal gap and allowed deviation. The display
// (manual operations) and the run-time events only show the verdict.
#pragma once

#include <cstdint>

#include "data/MachineRecord.h"

namespace kadex {

struct EndSwitchGapView {
  bool shown = false;  // false when neither a nominal gap nor a deviation is set
  bool bad = false;    // |gap - nominalGap| >= gapDeviation
  double gap_mm = 0.0;
};

// For linear axis `axis` and the measured gap in steps; not shown on other axes.
EndSwitchGapView judgeEndSwitchGap(const MachineRecord& m, int axis, int32_t gap_steps);

}  // namespace kadex
