// Axis positions in program coordinates.
#include "data/AxisPosition.h"

namespace kadex {

double axisPosition(const MachineRecord& m, int axis) {
  if (axis < 0 || axis >= m.axisCount()) return 0.0;
  return axisPositionOf(m, axis, m.live.axisSteps[size_t(axis)], m.context.toolOffset[size_t(axis)]);
}

double axisPositionOf(const MachineRecord& m, int axis, uint32_t steps, double toolOffset) {
  if (axis < 0 || axis >= m.axisCount()) return 0.0;
  size_t a = size_t(axis);
  double step = double(m.params.stepSize(axis));
  int32_t sign = m.axisSign[a];
  if (axis < m.linearAxisCount())
    return double(sign) * double(steps) * step - m.machineZeroShift[a] - m.context.workZero[a] + toolOffset;
  // A rotary position wraps like the controller's signed counter.
  uint32_t product = sign < 0 ? 0u - steps : steps;
  return double(int32_t(product)) * step;
}

}  // namespace kadex
