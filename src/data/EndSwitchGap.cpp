// End-switch gap verdict.
#include "data/EndSwitchGap.h"

#include <cmath>

namespace kadex {

EndSwitchGapView judgeEndSwitchGap(const MachineRecord& m, int axis, int32_t gap_steps) {
  EndSwitchGapView v;
  if (axis < 0 || axis >= m.linearAxisCount()) return v;
  size_t a = size_t(axis);
  double nominal = m.nominalGap[a], deviation = m.gapDeviation[a];
  // The verdict is shown when either the nominal gap or the deviation is positive; the negated
  // tests treat a NaN as unset.
  if (!(nominal > 0) && !(deviation > 0)) return v;
  v.shown = true;
  v.gap_mm = double(gap_steps) * double(m.params.stepSize(axis));
  // For example, 2000 steps at 0.001 mm per step give 2.0 mm; with a nominal gap of 1.5 and a
  // deviation of 0.5 the difference equals the deviation, so the gap is bad. A deviation of 0
  // makes every gap bad.
  v.bad = std::fabs(v.gap_mm - nominal) >= deviation;
  return v;
}

}  // namespace kadex
