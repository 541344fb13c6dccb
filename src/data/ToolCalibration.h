// Calibration arithmetic of the tool editors: the measured calibration value
// of the tool in working position along one axis, from a manual touch of the
// gauge or from the position at which the calibration sensor triggered.
// The machine position is steps x axisSign x stepSize (no zero shifts); the
// reference surface is the machine zero point of the tool's reference
// machine, or of the selected machine when no machine of the tool's kind has
// that name. Starting searches and timers is the editor's and the link's job.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "data/MachineList.h"
#include "data/ToolRecord.h"

namespace kadex {

inline constexpr char16_t kCalibrationNeedsWorkingPositionText[] =
    u"Калибровка возможна только для инструмента в рабочем положении";
inline constexpr char16_t kBadGaugeLengthText[] = u"Ошибка: неверная длина калибра";
inline constexpr char16_t kBadGaugeRadiusText[] = u"Ошибка: неверный радиус калибра";
inline constexpr char16_t kSensorTriggeredText[] = u"Датчик калибровки сработал";
inline constexpr char16_t kSensorNotTriggeredText[] = u"Ошибка: датчик калибровки не сработал";

// Machine zero points (mm, per axis) of the machine of `kind` called `name`,
// or nullopt when there is none. The machine list supplies it.
using MachineZeroLookup =
    std::function<std::optional<std::array<double, 8>>(std::u16string_view name, MachineKind kind)>;

// The lookup over the operator's machine list: the machine of that name, only
// when it is of the asked kind. The list must outlive the function.
MachineZeroLookup machineZeroLookup(const MachineList& machines);

// Surface position along `axis` for `tool`: see the file comment.
double referenceSurface(const ToolRecord& tool, MachineKind kind, int axis, const MachineZeroLookup& lookup,
                        const std::array<double, 8>& selectedMachineZeroShift);

// Machine position of an axis, mm: steps (unsigned, as reported) x sign x step size.
double machinePosition_mm(uint32_t steps, int32_t axisSign, double stepSize_mm);

// Whether the calibration axis of a lathe is X (radius gauge) rather than Z.
inline bool isRadiusAxis(MachineKind kind, int axis) { return kind == MachineKind::Lathe && axis == 1; }

struct GaugeReading {
  std::optional<double> value_mm;
  std::u16string error;  // set when value_mm is empty
};
// Reads the gauge length (Z) or radius (lathe X); negative or unreadable fails.
GaugeReading readGauge(std::u16string_view text, MachineKind kind, int axis);

// calibration = gauge + reference offset - (position - surface).
double calibrationValue(double gauge_mm, double referenceOffset_mm, double position_mm, double surface_mm);

// Everything a calibration of one axis needs besides the tool.
struct CalibrationInput {
  MachineKind kind = MachineKind::Lathe;
  int axis = 0;                    // lathe 0 = Z, 1 = X; mill 2 = Z
  bool inWorkingPosition = false;
  std::u16string gaugeText;
  uint32_t steps = 0;              // current position (manual) or sensor position (automatic)
  int32_t axisSign = 1;
  double stepSize_mm = 0;
  double surface_mm = 0;           // referenceSurface() for this axis
};

struct CalibrationOutcome {
  bool ok = false;
  std::u16string error;  // the operator's text when not ok
};

// Checks the working position and the gauge, then stores the new value in
// tool.calibration[axis]. The caller sets the editor's changed mark on ok.
CalibrationOutcome calibrateTool(ToolRecord& tool, const CalibrationInput& in);

// Whether an automatic search on `axis` carries the left-hand flag.
bool calibrationSearchIsLeftHand(MachineKind kind, int32_t type, int axis);

}  // namespace kadex
