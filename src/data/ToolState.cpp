// Working tool values and magazine assignment; see ToolState.h.
#include "data/ToolState.h"

#include <cmath>
#include <limits>

#include "platform/Format.h"

namespace kadex {

const ToolRecord* toolAtPosition(const ToolSet& magazine, int position, const ToolLibrary& library) {
  if (position < 0 || position >= ToolSet::kPositions) return nullptr;
  const std::u16string& name = magazine.positions[size_t(position)];
  if (name.empty()) return nullptr;
  return library.find(name);
}

const ToolRecord* workingTool(const MachineRecord& link, const ToolLibrary& library) {
  return toolAtPosition(link.toolSet, link.context.currentToolIndex, library);
}

ProgramContext::AxisValues toolOffsetOf(const ToolRecord* tool) {
  ProgramContext::AxisValues off{};
  if (!tool) return off;
  for (int i = 0; i < ToolRecord::kCorrectionAxes; ++i)
    off[size_t(i)] = tool->calibration[size_t(i)] + tool->handCorrection[size_t(i)];
  return off;
}

void refreshToolOffset(MachineRecord& link, const ToolLibrary& library) {
  link.context.toolOffset = toolOffsetOf(workingTool(link, library));
}

int32_t toolKindCode(const ToolRecord& tool, MachineKind kind) {
  if (kind == MachineKind::Mill) {
    if (tool.type == kMillDrill) return 2;
    if (tool.type == 0 || tool.type == kMillBallCutter) {
      // The tooth count comes from a file or the editor; keep the rounding
      // inside int32 whatever the stored double holds.
      double teeth = std::floor(tool.geometry[0] + 0.5);
      if (!(teeth >= 0)) return 0;
      if (teeth > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
      return int32_t(teeth);
    }
    return 1;
  }
  return tool.type == kLatheDrill ? 2 : 1;
}

double drillRadius(const ToolRecord& tool, MachineKind kind) {
  return (kind == MachineKind::Lathe && tool.type == kLatheDrill) ? tool.geometry[0] / 2 : 0.0;
}

// Lathe (axis 0 = Z, 1 = X), by type:
//   0, 5   g0 on every axis          6   Z g0/2
//   1      Z g1,  X g0               7   X g0/2
//   2, 4   Z -g0, X g0               9   Z g1,  X g0 - g1
//   3      Z -g1, X g0              10   Z g1,  X g0 - g2
// Mill: the ball cutter's radius g1 on axis 2; otherwise 0.
double referenceOffset(const ToolRecord& tool, MachineKind kind, int axis) {
  const auto& g = tool.geometry;
  if (kind == MachineKind::Mill) return (tool.type == kMillBallCutter && axis == 2) ? g[1] : 0.0;
  switch (tool.type) {
    case 0:
    case 5: return g[0];
    case 1: return axis == 0 ? g[1] : axis == 1 ? g[0] : 0.0;
    case 2:
    case 4: return axis == 0 ? -g[0] : axis == 1 ? g[0] : 0.0;
    case 3: return axis == 0 ? -g[1] : axis == 1 ? g[0] : 0.0;
    case 6: return axis == 0 ? g[0] / 2 : 0.0;
    case 7: return axis == 1 ? g[0] / 2 : 0.0;
    case 9: return axis == 0 ? g[1] : axis == 1 ? g[0] - g[1] : 0.0;
    case 10: return axis == 0 ? g[1] : axis == 1 ? g[0] - g[2] : 0.0;
    default: return 0.0;
  }
}

AssignResult assignToPosition(MachineRecord& link, const ToolLibrary& library, std::u16string_view name,
                              int position) {
  AssignResult r;
  if (position < 0 || position >= ToolSet::kPositions) {
    r.known = false;
    return r;
  }
  link.toolSet.positions[size_t(position)] = std::u16string(name);
  const ToolRecord* tool = name.empty() ? nullptr : library.find(name);
  if (position == link.context.currentToolIndex) link.context.toolOffset = toolOffsetOf(tool);
  r.known = name.empty() || tool != nullptr;
  r.usage_ds = tool ? tool->usage_ds : 0;
  return r;
}

std::u16string magazinePositionText(std::u16string_view name) {
  if (name.empty()) return std::u16string(u" ") + kNoToolText;
  return std::u16string(name);
}

std::u16string toolUsageMinutesText(uint32_t usage_ds) {
  return formatText(u"%.1lf", {double(usage_ds) / 600.0});
}

std::u16string toolDirectiveLine(int position, std::u16string_view name) {
  return formatText(u"#TOOL%d \"%s\"", {position + 1, name});
}

std::vector<std::u16string> toolDirectiveLines(const ToolSet& magazine) {
  std::vector<std::u16string> lines;
  for (int p = 0; p < ToolSet::kPositions; ++p)
    if (!magazine.positions[size_t(p)].empty()) lines.push_back(toolDirectiveLine(p, magazine.positions[size_t(p)]));
  return lines;
}

}  // namespace kadex
