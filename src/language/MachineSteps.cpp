// Program coordinates <-> machine steps; see MachineSteps.h.
#include "language/MachineSteps.h"

#include <cmath>

#include "platform/Text.h"

namespace kadex {

uint64_t axisTravelSteps(const MachineRecord& machine, int axis) {
  double max = std::floor(machine.axisTravel[size_t(axis)] / double(machine.params.stepSize(axis)) + 0.5);
  if (!(max >= 0)) return 0;  // also NaN
  if (max > 4294967295.0) return 4294967295u;
  return uint64_t(max);
}

MachineSteps toMachineSteps(const MachineRecord& machine, double value, int axis, bool withoutToolOffset) {
  if (axis < 0 || axis >= machine.axisCount()) return {0, true};
  const size_t j = size_t(axis);
  const double step = double(machine.params.stepSize(axis));
  const double sign = double(machine.axisSign[j]);
  if (axis < machine.linearAxisCount()) {
    const double t = withoutToolOffset ? 0.0 : machine.context.toolOffset[j];
    double raw = std::floor((value + machine.machineZeroShift[j] + machine.context.workZero[j] - t) * sign / step + 0.5);
    if (std::isnan(raw) || raw < 0) return {0, false};
    // Anything beyond the travel, including beyond the 32-bit range, is held
    // at the travel: callers keep the clamped value as a position (an unset
    // change point of 1e300 lands at the end of the axis, not past it).
    uint64_t max = axisTravelSteps(machine, axis);
    if (raw > double(max)) return {uint32_t(max), false};
    return {uint32_t(raw), true};
  }
  double raw = std::floor(value * sign / step + 0.5);
  if (std::isnan(raw)) return {0, false};
  if (raw > 2147483647.0) return {uint32_t(2147483647), false};
  if (raw < -2147483647.0) return {uint32_t(-2147483647), false};
  return {uint32_t(int32_t(raw)), true};
}

AxisTable axisTableOf(const MachineRecord& machine) {
  AxisTable t;
  t.axisCount = machine.axisCount();
  t.linearAxisCount = machine.linearAxisCount();
  for (int j = 0; j < MachineRecord::kAxes; ++j) {
    const size_t i = size_t(j);
    t.stepSize[i] = double(machine.params.stepSize(j));
    t.sign[i] = double(machine.axisSign[i]);
    t.travelSteps[i] = axisTravelSteps(machine, j);
    t.letter[i] = toLowerChar(machine.params.axisLetter(j));
  }
  return t;
}

MachineSteps toMachineSteps(const AxisTable& axes, const MachineRecord& machine, double value, int axis,
                            bool withoutToolOffset) {
  if (axis < 0 || axis >= axes.axisCount) return {0, true};
  const size_t j = size_t(axis);
  const double step = axes.stepSize[j];
  const double sign = axes.sign[j];
  if (axis < axes.linearAxisCount) {
    const double t = withoutToolOffset ? 0.0 : machine.context.toolOffset[j];
    double raw = std::floor((value + machine.machineZeroShift[j] + machine.context.workZero[j] - t) * sign / step + 0.5);
    if (std::isnan(raw) || raw < 0) return {0, false};
    const uint64_t max = axes.travelSteps[j];
    if (raw > double(max)) return {uint32_t(max), false};
    return {uint32_t(raw), true};
  }
  double raw = std::floor(value * sign / step + 0.5);
  if (std::isnan(raw)) return {0, false};
  if (raw > 2147483647.0) return {uint32_t(2147483647), false};
  if (raw < -2147483647.0) return {uint32_t(-2147483647), false};
  return {uint32_t(int32_t(raw)), true};
}

double toProgramCoordinate(const MachineRecord& machine, uint32_t steps, int axis, bool withoutToolOffset) {
  if (axis < 0 || axis >= machine.axisCount()) return 0;
  const size_t j = size_t(axis);
  const double step = double(machine.params.stepSize(axis));
  const double sign = double(machine.axisSign[j]);
  if (axis < machine.linearAxisCount()) {
    const double t = withoutToolOffset ? 0.0 : machine.context.toolOffset[j];
    return double(steps) * sign * step - machine.machineZeroShift[j] - machine.context.workZero[j] + t;
  }
  return double(int32_t(steps)) * sign * step;
}

}  // namespace kadex
