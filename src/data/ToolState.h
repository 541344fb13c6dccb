// Tool state of the current machine's link: the magazine assignment in use
// and the values derived from the tool in working position.
// Which position is in working position (`currentToolIndex`) and the tool
// offsets (`toolOffset`) belong to the program context (ProgramContext.h),
// because the parser and the translator change and restore them; this file
// keeps them consistent with the magazine and the library in use.
// Lengths in mm; axis indexes 0-based (lathe: 0 = Z, 1 = X; mill: 2 = Z).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/ProgramContext.h"
#include "data/ToolLibrary.h"
#include "data/ToolSet.h"

namespace kadex {

struct ToolState {
  // Copied from the selected machine's record; changed by tool assignments.
  ToolSet toolSet;

  bool operator==(const ToolState&) const = default;
};

// The record named at `position` (0..7), or null when the position is out of
// range, empty, or names no tool of `library`.
const ToolRecord* toolAtPosition(const ToolState& state, int position, const ToolLibrary& library);
// The record in working position (ctx.currentToolIndex), or null.
const ToolRecord* workingTool(const ToolState& state, const ProgramContext& ctx, const ToolLibrary& library);

// Offsets of a tool along axes 0..7: calibration + hand correction on axes
// 0..3, 0 on axes 4..7; all 0 without a tool.
ProgramContext::AxisValues toolOffsetOf(const ToolRecord* tool);
// Recomputes ctx.toolOffset from the tool in working position.
void refreshToolOffset(const ToolState& state, ProgramContext& ctx, const ToolLibrary& library);

// Number of cutting edges (`toolKindCode`): mill type 2 -> 2, mill types 0 and
// 1 -> geometry[0] rounded, lathe drill -> 2, everything else 1.
int32_t toolKindCode(const ToolRecord& tool, ToolKind kind);
// Radius of a lathe drill (geometry[0] / 2); 0 for every other tool.
double drillRadius(const ToolRecord& tool, ToolKind kind);
// How far the tool's reference point lies from the point that touches the
// gauge, along `axis`, by type (see the table in ToolState.cpp).
double referenceOffset(const ToolRecord& tool, ToolKind kind, int axis);

struct AssignResult {
  bool known = true;    // false: a non-empty name that the library lacks
  uint32_t usage_ds = 0;  // usage of the assigned tool, for the magazine panel
};

// Puts `name` into magazine position `position` (0..7); when that position is
// in working position the tool offsets are recomputed (0 for an empty or
// unknown name). An unknown name stays assigned. A position outside 0..7
// changes nothing and reports the name as not known.
AssignResult assignToPosition(ToolState& state, ProgramContext& ctx, const ToolLibrary& library,
                              std::u16string_view name, int position);

}  // namespace kadex
