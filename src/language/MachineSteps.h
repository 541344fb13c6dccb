// Conversion between program coordinates (mm, degrees) and absolute machine
// step positions of the current machine.
// Linear axes take the machine zero shift, the work zero and (unless told
// otherwise) the tool offset into account and must stay within the axis
// travel; rotary axes are plain signed step counts. Used by the command
// parser, the translator and manual operations.
#pragma once

#include <array>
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

// The figures of a machine that toMachineSteps and the command parser read
// for every axis word, taken once. The parameter block keeps them as raw
// bytes, which a translation would otherwise decode again for every word of
// every line. Valid while the machine's parameter block, travel, zero shift
// and axis directions stay as they were; a translation never changes them.
struct AxisTable {
  int axisCount = 0;        // MachineRecord::axisCount()
  int linearAxisCount = 0;  // MachineRecord::linearAxisCount()
  std::array<double, MachineRecord::kAxes> stepSize{};      // double(params.stepSize(j))
  std::array<double, MachineRecord::kAxes> sign{};          // double(axisSign[j])
  std::array<uint64_t, MachineRecord::kAxes> travelSteps{}; // axisTravelSteps(machine, j)
  std::array<char16_t, MachineRecord::kAxes> letter{};      // params.axisLetter(j) in lower case
};
AxisTable axisTableOf(const MachineRecord& machine);

// toMachineSteps with the machine's fixed figures taken from `axes` (made by
// axisTableOf for this machine): the same arithmetic on the same values.
MachineSteps toMachineSteps(const AxisTable& axes, const MachineRecord& machine, double value_mm, int axis,
                            bool withoutToolOffset);

// The inverse: the program coordinate of a step position.
double toProgramCoordinate(const MachineRecord& machine, uint32_t steps, int axis, bool withoutToolOffset);

// Highest step position of linear axis j: floor(axisTravel / stepSize + 0.5),
// at most the controller's travelSteps + 2 (when it gives one) and the
// 32-bit range; 0 when the travel (infinite or NaN included) or the step
// size is unusable.
uint64_t axisTravelSteps(const MachineRecord& machine, int axis);

}  // namespace kadex
