// Tool state of the current machine (the machine link): the magazine
// assignment in use (MachineRecord::toolSet), the position in working
// position and the tool offsets (ProgramContext::currentToolIndex and
// toolOffset, which the parser and the translator change and restore), and
// the values derived from the tool in working position. This file keeps them
// consistent with the library in use.
// Lengths in mm; axis indexes 0-based (lathe: 0 = Z, 1 = X; mill: 2 = Z).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ProgramContext.h"
#include "data/ToolLibrary.h"
#include "data/ToolSet.h"

namespace kadex {

// The record named at `position` (0..7), or null when the position is out of
// range, empty, or names no tool of `library`.
const ToolRecord* toolAtPosition(const ToolSet& magazine, int position, const ToolLibrary& library);
// The record in working position (context.currentToolIndex), or null.
const ToolRecord* workingTool(const MachineRecord& link, const ToolLibrary& library);

// Offsets of a tool along axes 0..7: calibration + hand correction on axes
// 0..3, 0 on axes 4..7; all 0 without a tool.
ProgramContext::AxisValues toolOffsetOf(const ToolRecord* tool);
// Recomputes context.toolOffset from the tool in working position.
void refreshToolOffset(MachineRecord& link, const ToolLibrary& library);

// Number of cutting edges (`toolKindCode`): mill type 2 -> 2, mill types 0 and
// 1 -> geometry[0] rounded, lathe drill -> 2, everything else 1.
int32_t toolKindCode(const ToolRecord& tool, MachineKind kind);
// Radius of a lathe drill (geometry[0] / 2); 0 for every other tool.
double drillRadius(const ToolRecord& tool, MachineKind kind);
// How far the tool's reference point lies from the point that touches the
// gauge, along `axis`, by type (see the table in ToolState.cpp).
double referenceOffset(const ToolRecord& tool, MachineKind kind, int axis);

struct AssignResult {
  bool known = true;    // false: a non-empty name that the library lacks
  uint32_t usage_ds = 0;  // usage of the assigned tool, for the magazine panel
};

// Puts `name` into magazine position `position` (0..7); when that position is
// in working position the tool offsets are recomputed (0 for an empty or
// unknown name). An unknown name stays assigned. A position outside 0..7
// changes nothing and reports the name as not known.
AssignResult assignToPosition(MachineRecord& link, const ToolLibrary& library, std::u16string_view name,
                              int position);

// Magazine panel texts: a position's name, or one space and "ОТСУТСТВУЕТ"
// when empty; usage as "%.1lf" minutes; the tool directive line that the
// panel inserts into the program for a position ("#TOOL%d "%s"", 1-based),
// and one such line for every occupied position in position order.
std::u16string magazinePositionText(std::u16string_view name);
std::u16string toolUsageMinutesText(uint32_t usage_ds);
std::u16string toolDirectiveLine(int position, std::u16string_view name);
std::vector<std::u16string> toolDirectiveLines(const ToolSet& magazine);

}  // namespace kadex
