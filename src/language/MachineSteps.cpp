// Program coordinates <-> machine steps; see MachineSteps.h.
#include "language/MachineSteps.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"

namespace kadex {

uint64_t axisTravelSteps(const MachineRecord& machine, int axis) {
  // A travel that is no number gives no room at all: every position past
  // 0 is then outside, never everything inside.
  const double travel = machine.axisTravel[size_t(axis)];
  if (!std::isfinite(travel)) return 0;
  double max = std::floor(travel / double(machine.params.stepSize(axis)) + 0.5);
  if (!(max >= 0)) return 0;  // also NaN
  // The controller's own travel bounds what any axis size may claim.
  const int32_t controllerSteps = machine.params.travelSteps(axis);
  if (controllerSteps > 0) max = std::min(max, double(controllerSteps) + 2.0);
  if (max > 4294967295.0) return 4294967295u;
  return uint64_t(max);
}

namespace {

// One axis value in steps. Linear axes take the zero shifts and the tool
// offset and are held inside 0 … travel (anything beyond, including beyond
// the 32-bit range, is held at the travel: callers keep the clamped value as
// a position, so an unset change point of 1e300 lands at the end of the axis,
// not past it); rotary axes are signed 32-bit step counts. `travelSteps` is
// asked only when the value is past zero on a linear axis.
template <class TravelSteps>
MachineSteps stepsOf(const MachineRecord& machine, double value, size_t j, bool linear, double step, double sign,
                     bool withoutToolOffset, TravelSteps travelSteps) {
  if (linear) {
    const double t = withoutToolOffset ? 0.0 : machine.context.toolOffset[j];
    double raw = std::floor((value + machine.machineZeroShift[j] + machine.context.workZero[j] - t) * sign / step + 0.5);
    if (std::isnan(raw) || raw < 0) return {0, false};
    const uint64_t max = travelSteps();
    if (raw > double(max)) return {uint32_t(max), false};
    return {uint32_t(raw), true};
  }
  double raw = std::floor(value * sign / step + 0.5);
  if (std::isnan(raw)) return {0, false};
  if (raw > 2147483647.0) return {uint32_t(2147483647), false};
  if (raw < -2147483647.0) return {uint32_t(-2147483647), false};
  return {uint32_t(int32_t(raw)), true};
}

}  // namespace

MachineSteps toMachineSteps(const MachineRecord& machine, double value, int axis, bool withoutToolOffset) {
  if (axis < 0 || axis >= machine.axisCount()) return {0, true};
  const size_t j = size_t(axis);
  return stepsOf(machine, value, j, axis < machine.linearAxisCount(), double(machine.params.stepSize(axis)),
                 double(machine.axisSign[j]), withoutToolOffset, [&] { return axisTravelSteps(machine, axis); });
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
  return stepsOf(machine, value, j, axis < axes.linearAxisCount, axes.stepSize[j], axes.sign[j], withoutToolOffset,
                 [&] { return axes.travelSteps[j]; });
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
