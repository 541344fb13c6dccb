// A tool set: the names of the tools that stand in the eight magazine
// (turret) positions of one machine, plus the set's own name.
// Positions are numbered 1..8 for the operator and indexed 0..7 here. An
// empty name is an empty position. The tools themselves live in the tool
// libraries (ToolLibrary.h); a set only refers to them by name.
#pragma once

#include <array>
#include <string>

namespace kadex {

// What the magazine panel shows for an empty position is one space followed
// by this text; a tool directive naming this text means "no tool".
inline constexpr char16_t kNoToolText[] = u"ОТСУТСТВУЕТ";

struct ToolSet {
  static constexpr int kPositions = 8;

  std::u16string name;
  std::array<std::u16string, kPositions> positions;  // index 0 = magazine position 1

  bool operator==(const ToolSet&) const = default;

  // True when at least one position names a tool.
  bool hasAnyTool() const {
    for (const auto& p : positions)
      if (!p.empty()) return true;
    return false;
  }
};

}  // namespace kadex
