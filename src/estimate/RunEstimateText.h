// Segment timing and the texts of the command information: the run-time
// format, one description line per segment, the spindle and feed fields and
// the title of "Информация о команде". Pure functions of segments, snapshots
// and the parameter block (RunEstimateText.cpp); running the core to collect
// the segments is RunEstimate's, the dialog's widgets are the interface's.
// Units: times in seconds (double); lengths in mm; spindle speeds in rpm
// unless a field says "× 1024"; peak speeds per tick or per encoder count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controller/Segment.h"
#include "data/ControllerParams.h"
#include "language/CommandParser.h"
#include "record/CommandRecord.h"

namespace kadex {

// "%dсек", "%dмин%dсек" or "%dчас%dмин%dсек" of a time rounded to whole
// seconds; negative times show as 0 seconds.
std::u16string formatRunTime(double time_s);

// Texts of the estimate, exactly as the operator sees them.
namespace estimate_text {
inline constexpr char16_t kRemoved[] = u"команда убрана в результате оптимизации";
inline constexpr char16_t kTitle[] = u"Время исполнения: %s (выполнено: %s, всего: %s)";
inline constexpr char16_t kPauseGouging[] = u"возможна с зарезанием по траектории";
inline constexpr char16_t kPauseClean[] = u"возможна без зарезания";
inline constexpr char16_t kOff[] = u"откл.";
inline constexpr const auto& kInternalError = parser_text::kInternalError;
}  // namespace estimate_text

// What one segment contributes: its time and, for the selected command, its
// description line and the figures the dialog's fields are made of.
struct SegmentView {
  uint32_t type = 0;
  double time_s = 0.0;
  double limit_rpm = 0.0;       // word 21 ÷ 1024 × 0.95; 0 = none
  double rpm = 0.0;             // spindle speed the piece runs at (spindle time), after the limit rule
  bool motion = false;          // types 0 to 5
  bool spindleTime = false;     // types 2 to 5
  bool uniform = false;         // a motion piece without acceleration
  double length_mm = 0.0;
  double uniformSpeed_mm_s = 0.0;  // uniform pieces only
  double mmPerRev = 0.0;           // uniform spindle-time pieces only
  double peakSpeed = 0.0;          // mm per tick (types 0, 1) or per encoder count (types 2 to 5)
  std::u16string text;
};

// Seconds a segment adds to the run (the fast path of the whole-program sum).
double segmentSeconds(const Segment& seg, const ControllerParams& params);

// Time, description line and figures of one segment.
SegmentView describeSegment(const Segment& seg, const ControllerParams& params);

// The spindle as the interpreter holds it before or after a command.
struct SpindleSnapshot {
  uint8_t state = 0;             // 0 off
  int32_t speed = 0;             // rpm × 1024, surface speed (m/min) × 1024 in SurfaceSpeed mode
  SpindleMode mode = SpindleMode::Rpm;
  int32_t axis1Position = 0;     // steps
  int32_t reference = 0;         // surface-speed reference position of axis 1, steps
  uint16_t feedMultiplier = 1;
};

// Spindle speed (rpm) and surface speed (m/min) of a snapshot.
double snapshotRpm(const SpindleSnapshot& s, const ControllerParams& params);
double snapshotSurfaceSpeed(const SpindleSnapshot& s, const ControllerParams& params);

// The dialog "Информация о команде" for one line.
struct CommandInfo {
  enum Field { kSpindleRpm, kSpindleSurface, kFeedPerRev, kFeedPerMin, kFeedPerSec, kPause, kFieldCount };

  int line = 0;
  double time_s = 0.0;   // the command's own time
  double end_s = 0.0;    // time from the program start to the command's end
  double total_s = 0.0;
  std::u16string title;
  std::vector<std::u16string> description;  // one line per segment; kRemoved when none
  bool removed = false;                     // the command produced no segments
  std::array<std::u16string, kFieldCount> fields;
  std::array<bool, kFieldCount> bold{};
  bool limitWarning = false;      // icon 1: the spindle limit holds the speed below the command's
  bool noUniformWarning = false;  // icon 2: no uniform piece, the feed fields show maxima
};

// What the run collected for the selected command, before it is turned into
// the dialog (kept separate so the dialog rules can be fed directly).
struct CommandFacts {
  bool hasSegments = false;
  bool hasMotion = false;
  double time_s = 0.0, end_s = 0.0;
  SpindleSnapshot before, after;
  int uniformPieces = 0;
  bool uniformInSpindleTime = false;
  double uniformSpeed_mm_s = 0.0;
  double uniformMmPerRev = 0.0;
  double peakSpeed_mm_tick = 0.0;
  double peakSpeed_mm_count = 0.0;
  double smallestLimit_rpm = 0.0;  // 0 = none seen
  bool pauseGouges = false;
  std::vector<std::u16string> description;
};

CommandInfo makeCommandInfo(int line, const CommandFacts& facts, double total_s, const ControllerParams& params);

}  // namespace kadex
