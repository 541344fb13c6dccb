// Tool type tables and tool time conversions; see ToolRecord.h.
#include "data/ToolRecord.h"

#include <cmath>

namespace kadex {

namespace {
constexpr char16_t kDrillType[] = u"Сверло";  // a type of both machine kinds
// Each table index is the stored type, so reordering entries changes the meaning of stored records
// and of kLatheDrill (8), kMillDrill (2), kMillBallCutter (1) and isLeftHandLatheType.
constexpr ToolTypeInfo kLatheTypes[] = {
    {u"Внешний правый Kr>=90", 1}, {u"Внешний правый Kr<90", 2}, {u"Внешний левый Kr>=90", 1},
    {u"Внешний левый Kr<90", 2},   {u"Отрезной правый", 1},      {u"Отрезной левый", 1},
    {u"Внешний канавочный", 1},    {u"Торцевой канавочный", 1},  {kDrillType, 1},
    {u"Внутренний Kr>=90", 2},     {u"Внутренний Kr<90", 3},
};
constexpr ToolTypeInfo kMillTypes[] = {
    {u"Фреза цилиндрическая", 2},
    {u"Фреза сферическая", 2},
    {kDrillType, 1},
};
}  // namespace

std::span<const ToolTypeInfo> latheToolTypes() { return kLatheTypes; }
std::span<const ToolTypeInfo> millToolTypes() { return kMillTypes; }
std::span<const ToolTypeInfo> toolTypes(MachineKind kind) {
  return kind == MachineKind::Mill ? millToolTypes() : latheToolTypes();
}

int toolParamCount(MachineKind kind, int32_t type) {
  auto table = toolTypes(kind);
  // For an out-of-range type, the callers' geometry loops run zero times.
  if (type < 0 || size_t(type) >= table.size()) return 0;
  return table[size_t(type)].paramCount;
}

bool isLeftHandLatheType(int32_t type) { return type == 2 || type == 3 || type == 4; }

// For example, 900 tenths gives floor(2.0) = 2 minutes, and 899 gives floor(1.998) = 1.
int64_t toolTimeMinutesShown(uint32_t tenths) { return int64_t(std::floor(double(tenths) / 600.0 + 0.5)); }

std::optional<uint32_t> toolTimeFromMinutes(double minutes) {
  if (!std::isfinite(minutes) || minutes < 0) return std::nullopt;
  double stored = std::floor(minutes * 600.0 + 0.5);
  // Values above the uint32 range are refused, so the cast never wraps.
  if (stored > double(UINT32_MAX)) return std::nullopt;
  return uint32_t(stored);
}

}  // namespace kadex
