// Conversion between program coordinates (mm, degrees) and absolute machine
// step positions of the current machine.
// Linear axes take the machine zero shift, the work zero and (unless told
// otherwise) the tool offset into account and must stay within the axis
// travel; rotary axes are plain signed step counts. Used by the command
// parser, the translator and manual operations.
#pragma once

#include <cstdint>

#include "data/MachineRecord.h"

namespace kadex {

struct MachineSteps {
  uint32_t steps = 0;  // signed on rotary axes (two's complement)
  bool valid = true;   // false: clamped to 0, the travel or the 32-bit range
};

// Linear axis j: floor((value + machineZeroShift + workZero - toolOffset) *
// axisSign / stepSize + 0.5), clamped to 0 .. floor(axisTravel / stepSize + 0.5)
// (a clamped result is invalid). Rotary axis: floor(value * axisSign /
// stepSize + 0.5) clamped to +-2147483647. Axes beyond the axis count: 0.
MachineSteps toMachineSteps(const MachineRecord& machine, double value_mm, int axis, bool withoutToolOffset);

// The inverse: the program coordinate of a step position.
double toProgramCoordinate(const MachineRecord& machine, uint32_t steps, int axis, bool withoutToolOffset);

// Highest step position of linear axis j: floor(axisTravel / stepSize + 0.5),
// limited to the 32-bit range (0 when the travel or step size is unusable).
uint64_t axisTravelSteps(const MachineRecord& machine, int axis);

}  // namespace kadex
