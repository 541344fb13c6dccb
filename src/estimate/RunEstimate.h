// Run-time estimate and command information: a translated program runs once
// through the motion core on its own HLevelTypeM, and the durations of all
// segments are summed — for the whole program, per program line (profile),
// and for one selected line, whose segments are also described for the
// editor's "Информация о команде" dialog (description lines, spindle and
// feed fields, warning icons, pause judgement, title).
// The translation is EstimateProgram's, the segment texts RunEstimateText's,
// the dialog's widgets the interface's. The core object and its copy of the
// parameter block are private to one estimate, so an estimate never touches
// a running model machine.
// Units: times in seconds (double); segment durations in ticks of 5 µs or,
// for the spindle-synchronised types, encoder counts; lengths in mm.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/ProgramFeed.h"
#include "data/ControllerParams.h"
#include "estimate/RunEstimateText.h"
#include "translate/Translator.h"

namespace kadex {

// One line of the profile: a line that takes time.
struct LineTime {
  uint32_t line = 0;
  double time_s = 0.0;
  double end_s = 0.0;  // time from the program start to the end of the line's last segment
};

struct EstimateRequest {
  ControllerParams params;                 // copied into the estimate's own core object
  std::vector<uint8_t> program;            // the LowLevelProgram bytes
  std::vector<uint32_t> lineOffsets;       // entry i: offset of the first record of line i + 1
  std::array<float, 8> startPosition{};    // axis positions, steps
  uint32_t turretPosition = 0;
  int selectedLine = 0;                    // 1-based; 0 = no command information
  bool profile = false;
  // A program still being translated on another thread (not with the
  // profile): the records come through `feed`, the line offsets from the
  // translation's `lineTable` (see ProgramFeed.h: the settled lines until the
  // feed finishes); `program` and `lineOffsets` are filled at the end. An
  // aborted feed gives an empty result that does not count.
  ProgramFeed* feed = nullptr;
  const std::vector<LineEntry>* lineTable = nullptr;
};

struct EstimateResult {
  bool ok = true;
  std::vector<std::u16string> errorTexts;  // when the run stopped with an error
  int errorLine = 0;                       // the line to move the caret to
  double total_s = 0.0;
  // The selected line's dialog; empty when that line has no commands (no
  // dialog) or the run failed.
  std::optional<CommandInfo> info;
  std::vector<LineTime> profile;           // ascending lines with time > 0
};

EstimateResult runEstimate(EstimateRequest request);

}  // namespace kadex
