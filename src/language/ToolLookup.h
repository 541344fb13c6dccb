// How the command parser finds a tool of the library in use by name.
// The parser needs only a few values of a tool (type, first geometry value,
// calibration, hand correction, magazine parity); this interface keeps it
// independent of how the libraries are stored. NoToolLookup is the library
// with no tools at all (every name is unknown); an adapter over the tool
// libraries implements the same interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kadex {

struct ToolLookupEntry {
  int32_t type = 0;                       // index into the lathe or mill type table
  std::array<double, 5> geometry{};       // mm (teeth count for cutters)
  std::array<double, 4> calibration{};    // mm, axes 0..3
  std::array<double, 4> handCorrection{};  // mm, axes 0..3
  int32_t positionParity = 0;             // lathe: 0 odd positions only, 1 even only
};

class ToolLookup {
 public:
  virtual ~ToolLookup() = default;
  // The tool named `name` in the library in use, or nullopt.
  virtual std::optional<ToolLookupEntry> find(std::u16string_view name) const = 0;
};

class NoToolLookup final : public ToolLookup {
 public:
  std::optional<ToolLookupEntry> find(std::u16string_view) const override { return std::nullopt; }
};

// Lathe drill and mill types that the parser treats specially.
inline constexpr int32_t kLatheDrillType = 8;
inline constexpr int32_t kMillDrillType = 2;

}  // namespace kadex
