// Position of an axis in program coordinates, from the axis position in
// steps that the controller reports. Used by the status display, manual
// operations and the translator. The inverse conversion for program values
// (with range checks) belongs to the command parser.
#pragma once

#include <cstdint>

#include "data/MachineRecord.h"

namespace kadex {

// Linear axis: sign x steps (unsigned) x stepSize - machineZeroShift -
// workZero + toolOffset, mm. Rotary axis: sign x steps taken as a signed
// 32-bit number, x stepSize, degrees. Any index outside the machine's axes: 0.
double axisPosition(const MachineRecord& m, int axis);
// The same with the steps and the tool correction of that axis given, for a
// caller that keeps the live values elsewhere (the machine link).
double axisPositionOf(const MachineRecord& m, int axis, uint32_t steps, double toolOffset);

}  // namespace kadex
