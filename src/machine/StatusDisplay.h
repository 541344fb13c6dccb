// What the machine panel shows on each status notification, computed without
// widgets: the position texts with the focus rule, the work time of the
// current tool, the cutting values with their labels, the state icons, the
// executing program line. The run counter of the count-runs switch lives in
// run control. The window only copies these texts and flags into its controls.
// Units: positions mm (degrees), spindle rpm, feed mm/s from the link (shown
// per minute and per second), work time in tenths of a second.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "data/MachineRecord.h"
#include "data/ToolRecord.h"
#include "translate/Translator.h"

namespace kadex {

namespace status_text {
inline constexpr char16_t kSpeedLabel[] = u"n, об/мин";
inline constexpr char16_t kAngleLabel[] = u"n, град";
inline constexpr char16_t kPerToothLabel[] = u"fz, мм/кр";
inline constexpr char16_t kPerRevLabel[] = u"fn, мм/об";
}  // namespace status_text

// The position field text: "%.3lf", "-0.000" as "0.000".
std::u16string positionText(double value);
// The work time field: minutes "%.1lf" from tenths of a second; nullopt for
// -1 (the field keeps its text).
std::optional<std::u16string> workTimeText(int64_t tenths);
// The current magazine position as shown: 0..7, anything else 0.
int shownMagazinePosition(int position);

// The main spindle (role bit 7) is of kind 81 or 82: it also runs in step
// mode, so it can be positioned and its angle is worth showing.
bool spindlePositionable(const ControllerParams& params);

struct CuttingInputs {
  MachineKind kind = MachineKind::Mill;
  const ToolRecord* tool = nullptr;  // the tool of the current magazine position, if in the library
  double axis2Position = 0;         // lathe: workpiece position of axis 2 (the radius)
  double spindle_rpm = 0;
  double secondSpindle_rpm = 0;
  double spindleAngle_deg = 0;
  bool spindlePositionable = false;  // the machine's spindle can be positioned
  bool ready = false;
  bool fault = false;                // the link's fault or hold state (status flag 0x10)
  double feed_mm_s = 0;
};

struct CuttingValues {
  int teeth = 1;          // z
  double radius = 0;      // r; 0 = none
  std::u16string n, nLabel;
  std::u16string np;
  std::u16string vc;      // m/min, empty without a radius
  std::u16string vfPerMin, vfPerSec;
  std::u16string feedPerTooth, feedLabel;
};
CuttingValues cuttingValues(const CuttingInputs& in);

// The state icons and their conditions.
enum StateIcon : uint32_t {
  kIconClock = 1u << 0,
  kIconBurst = 1u << 1,
  kIconRoot = 1u << 2,
  kIconCoolant = 1u << 3,
  kIconStop = 1u << 4,
  kIconPause = 1u << 5,
  kIconSpindleForward = 1u << 6,
  kIconSpindleReverse = 1u << 7,
  kIconSpindleStopped = 1u << 8,  // crossed green arrow
  kIconSpiral = 1u << 9,          // crossed spiral
};
// `manualBusy`: a manual operation is in progress.
uint32_t stateIcons(uint32_t flags, uint32_t flags2, bool manualBusy);

// The executing line: the last line-table entry whose address is not above
// the controller's address, found by walking from the last entry found.
class ExecutingLine {
 public:
  // The line (1-based) when it differs from the last one reported; nullopt
  // when unchanged or the table is empty.
  std::optional<int> update(std::span<const LineEntry> table, int32_t address);
  void reset() { index_ = 0; last_ = -1; }

 private:
  size_t index_ = 0;
  int last_ = -1;
};

}  // namespace kadex
