// The program context of the current machine: what the directives of a
// control program and the tool changes leave behind for the command parser,
// the translator, manual operations and the position display.
// It belongs to the runtime part of a machine record; it is not persisted.
// The language library fills it; the machine record only copies the members
// that a copied machine carries over (see MachineRecord).
// Units: lengths in mm (degrees on rotary axes), indexes 0-based.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace kadex {

// A change point holding this value in an axis is "not set".
inline constexpr double kPointNotSet = 1e300;

// Bits of ProgramContext::directiveFlags (header directives seen).
enum DirectiveFlag : uint32_t {
  kDirectiveWzpSeen = 1u << 0,
  kDirectiveTcpSeen = 1u << 1,
  kDirectiveWcpSeen = 1u << 2,
  kDirectiveRptSeen = 1u << 3,
};

struct ProgramContext {
  static constexpr int kAxes = 8;
  using AxisValues = std::array<double, kAxes>;

  static AxisValues unsetPoint() {
    AxisValues v;
    v.fill(kPointNotSet);
    return v;
  }

  // Tool in the working position: magazine index 0..7 (8 and above name a
  // tool reported with an indicator, see the tool directives).
  int32_t currentToolIndex = 0;
  // Corrections of the tool in the working position, mm per axis.
  AxisValues toolOffset{};

  AxisValues workZero{};
  AxisValues toolChangePoint = unsetPoint();
  AxisValues workpieceChangePoint = unsetPoint();

  // Repetition grid of the whole program along axes 0 and 1.
  std::array<double, 2> rptStep{};   // mm
  std::array<int32_t, 2> rptCount{};  // 0 = no repetition along that axis

  uint32_t directiveFlags = 0;  // DirectiveFlag bits

  // Tool directives: tool index (0-based) -> library tool name; empty = no tool.
  std::map<int32_t, std::u16string> toolDirectives;

  // Text of the last directive or command failure, formatted for the operator.
  std::u16string errorText;
};

}  // namespace kadex
