// Where the help window stands between openings: kept in the per-user
// profile, section "Init", value "HelpWnpPlaceE", as this program's own
// 24-byte little-endian record (the window system's placement record has no
// equivalent here):
//
//   offset 0  u32  record version, 1
//   offset 4  i32  left    } the window's normal (not maximised) client
//   offset 8  i32  top     } rectangle in screen pixels; right and bottom
//   offset 12 i32  right   } lie just outside it
//   offset 16 i32  bottom  }
//   offset 20 u32  flags: bit 0 the window was maximised
//
// A value of another size or version, or with a rectangle smaller than
// 50 × 30 or larger than 32767 pixels a side, is not used: the window then
// opens at (10, 10)–(512, 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

inline constexpr char kHelpPlacementSection[] = "Init";
inline constexpr char kHelpPlacementKey[] = "HelpWnpPlaceE";
inline constexpr size_t kHelpPlacementBytes = 24;

struct HelpPlacement {
  int32_t left = 10;
  int32_t top = 10;
  int32_t right = 512;
  int32_t bottom = 256;
  bool maximised = false;
  bool operator==(const HelpPlacement&) const = default;
};

std::vector<uint8_t> encodeHelpPlacement(const HelpPlacement& placement);
std::optional<HelpPlacement> decodeHelpPlacement(std::span<const uint8_t> record);

}  // namespace kadex
