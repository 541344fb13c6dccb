// Calibration arithmetic; see ToolCalibration.h.
#include "data/ToolCalibration.h"

#include "data/ToolEditing.h"
#include "data/ToolState.h"

namespace kadex {

// Captures the list by reference, so each call reads the list as it is at that moment. A machine
// of that name but of the other kind counts as absent.
MachineZeroLookup machineZeroLookup(const MachineList& machines) {
  return [&machines](std::u16string_view name, MachineKind kind) -> std::optional<std::array<double, 8>> {
    const MachineRecord* m = machines.find(name);
    if (!m || m->kind() != kind) return std::nullopt;
    return m->machineZeroShift;
  };
}

double referenceSurface(const ToolRecord& tool, MachineKind kind, int axis, const MachineZeroLookup& lookup,
                        const std::array<double, 8>& selectedMachineZeroShift) {
  // An axis outside 0..7 gives 0. Otherwise the zero shift comes from the tool's reference
  // machine, or from the selected machine when there is no lookup or it finds nothing.
  if (axis < 0 || axis >= 8) return 0.0;
  if (lookup) {
    if (auto zero = lookup(tool.referenceMachine, kind)) return (*zero)[size_t(axis)];
  }
  return selectedMachineZeroShift[size_t(axis)];
}

// For example, 1000 steps with sign -1 and 0.005 mm per step give -5.0 mm.
double machinePosition_mm(uint32_t steps, int32_t axisSign, double stepSize_mm) {
  return double(steps) * double(axisSign) * stepSize_mm;
}

GaugeReading readGauge(std::u16string_view text, MachineKind kind, int axis) {
  GaugeReading r;
  std::optional<double> v = scanNumber(text);
  // Zero is accepted. The error text is the radius one only for lathe axis 1, otherwise the length
  // one.
  if (!v || *v < 0) {
    r.error = isRadiusAxis(kind, axis) ? kBadGaugeRadiusText : kBadGaugeLengthText;
    return r;
  }
  r.value_mm = v;
  return r;
}

double calibrationValue(double gauge_mm, double referenceOffset_mm, double position_mm, double surface_mm) {
  // For example, gauge 50, offset 2, position 120 and surface 100 give 50 + 2 - 20 = 32.
  return gauge_mm + referenceOffset_mm - (position_mm - surface_mm);
}

CalibrationOutcome calibrateTool(ToolRecord& tool, const CalibrationInput& in) {
  CalibrationOutcome out;
  // Checks run in order (working position, axis range, gauge), and on any failure the tool is left
  // unchanged.
  if (!in.inWorkingPosition) {
    out.error = kCalibrationNeedsWorkingPositionText;
    return out;
  }
  if (in.axis < 0 || in.axis >= ToolRecord::kCorrectionAxes) {
    out.error = kToolBadParameterText;
    return out;
  }
  GaugeReading gauge = readGauge(in.gaugeText, in.kind, in.axis);
  if (!gauge.value_mm) {
    out.error = gauge.error;
    return out;
  }
  double position = machinePosition_mm(in.steps, in.axisSign, in.stepSize_mm);
  tool.calibration[size_t(in.axis)] =
      calibrationValue(*gauge.value_mm, referenceOffset(tool, in.kind, in.axis), position, in.surface_mm);
  out.ok = true;
  return out;
}

bool calibrationSearchIsLeftHand(MachineKind kind, int32_t type, int axis) {
  // Only a lathe's Z axis (0) can carry the flag, and only for left-hand lathe types.
  return kind == MachineKind::Lathe && axis == 0 && isLeftHandLatheType(type);
}

}  // namespace kadex
