// One tool of a tool library and the two tool type tables.
// A record's type is an index into the lathe table or the mill table,
// depending on the library (MachineKind) it belongs to; the type says how many
// geometry values are used and what they mean. Lengths in mm; tool times
// (usage, life period) in tenths of a second, shown to the operator in
// minutes. Editing rules live in ToolEditing.h, stored form in SettingsFile.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "data/MachineRecord.h"  // MachineKind: which library and type table

namespace kadex {

struct ToolRecord {
  static constexpr int kGeometryCount = 5;
  static constexpr int kCorrectionAxes = 4;

  std::u16string name;
  // Shape parameters; the meaning and count (k) come from the type table.
  std::array<double, kGeometryCount> geometry{};
  // Per axis 0..3, measured by calibration only.
  std::array<double, kCorrectionAxes> calibration{};
  // Per axis 0..3, stored with the opposite sign of what the operator enters.
  std::array<double, kCorrectionAxes> handCorrection{};
  int32_t type = 0;
  // Lathe: 0 = only odd magazine positions (1, 3, 5, 7), 1 = only even ones.
  int32_t positionParity = 0;
  uint32_t usage_ds = 0;       // cutting time used so far, 1/10 s
  uint32_t lifePeriod_ds = 0;  // tool life, 1/10 s
  uint32_t lifeTracking = 0;   // non-zero: the pre-run life check includes this tool
  // Machine whose machine zero point the calibration refers to.
  std::u16string referenceMachine;

  bool operator==(const ToolRecord&) const = default;
};

struct ToolTypeInfo {
  const char16_t* name;  // as the type list shows it
  int paramCount;        // geometry values used (k)
};

// Lathe types 0..10 and mill types 0..2, in index order.
std::span<const ToolTypeInfo> latheToolTypes();
std::span<const ToolTypeInfo> millToolTypes();
std::span<const ToolTypeInfo> toolTypes(MachineKind kind);

// Number of geometry values used by `type` in the table of `kind`; 0 for an
// index outside the table.
int toolParamCount(MachineKind kind, int32_t type);

// Lathe type indexes with a meaning of their own in the rules.
inline constexpr int32_t kLatheDrill = 8;
inline constexpr int32_t kMillBallCutter = 1;
inline constexpr int32_t kMillDrill = 2;

// Lathe tools cut on the left (types 2, 3, 4): they take the left-hand gauge
// default and search the calibration sensor left-handed on Z.
bool isLeftHandLatheType(int32_t type);

// Tool times: the editor shows floor(stored / 600 + 0.5) minutes.
int64_t toolTimeMinutesShown(uint32_t tenths);
// An entered number of minutes m is stored as floor(m * 600 + 0.5); nullopt
// when m is negative, not finite, or too large for the stored width.
std::optional<uint32_t> toolTimeFromMinutes(double minutes);

}  // namespace kadex
