// Status display values; see StatusDisplay.h.
#include "machine/StatusDisplay.h"

#include <cmath>
#include <numbers>

#include "link/IncomingMessages.h"
#include "platform/Format.h"

namespace kadex {

// Rounding to three decimals turns a small negative value such as -0.0004 into "-0.000", which is
// shown as "0.000".
std::u16string positionText(double value) {
  std::u16string s = formatText(u"%.3lf", {value});
  if (s == u"-0.000") s = u"0.000";
  return s;
}

// The value -1 means no value. Otherwise tenths are turned into minutes: 900 tenths / 600 = 1.5,
// shown as "1.5".
std::optional<std::u16string> workTimeText(int64_t tenths) {
  if (tenths == -1) return std::nullopt;
  return formatText(u"%.1lf", {double(tenths) / 600.0});
}

int shownMagazinePosition(int position) { return position >= 0 && position < 8 ? position : 0; }

// On a mill, geometry[0] is taken as the tooth count and geometry[1] as a diameter, except on a
// ball cutter, where it is used as the radius. A drill uses geometry[0] / 2 with 2 teeth. On a
// lathe, the radius is the axis-2 position unless the tool is a drill. Without a tool, the lathe
// radius is 0 and teeth is 1.
CuttingValues cuttingValues(const CuttingInputs& in) {
  CuttingValues v;
  const ToolRecord* t = in.tool;
  bool perTooth = false;
  if (in.kind == MachineKind::Mill) {
    if (t) {
      v.teeth = int(t->geometry[0]);
      v.radius = t->geometry[1] / 2;
      if (t->type == kMillBallCutter) v.radius = t->geometry[1];
      if (t->type == kMillDrill) {
        v.radius = t->geometry[0] / 2;
        v.teeth = 2;
      }
    }
    perTooth = v.teeth > 1;
  } else {
    v.teeth = 1;
    v.radius = in.axis2Position;
    if (t && t->type == kLatheDrill) {
      v.radius = t->geometry[0] / 2;
      v.teeth = 2;
      perTooth = true;
    }
    if (!t) v.radius = 0;
  }
  if (!t) v.teeth = 1;

  const double n = in.spindle_rpm;
  // The angle replaces the speed only while the spindle can be positioned, the machine is ready
  // and no fault is set.
  if (in.spindlePositionable && in.ready && !in.fault) {
    v.n = formatText(u"%.1lf", {in.spindleAngle_deg});
    v.nLabel = status_text::kAngleLabel;
  } else {
    v.n = formatText(u"%.0lf", {n});
    v.nLabel = status_text::kSpeedLabel;
  }
  v.np = formatText(u"%.0lf", {in.secondSpindle_rpm < 0 ? 0.0 : in.secondSpindle_rpm});
  // Cutting speed in m/min from a radius in mm: r = 5 and n = 1000 give 2π·5·1000/1000 ≈ 31.4.
  if (v.radius > 0) v.vc = formatText(u"%.1lf", {2 * std::numbers::pi * v.radius * n / 1000});
  const double vf = in.feed_mm_s * 60;
  v.vfPerMin = formatText(u"%.0lf", {vf});
  v.vfPerSec = formatText(u"%.1lf", {in.feed_mm_s});
  v.feedLabel = perTooth ? status_text::kPerToothLabel : status_text::kPerRevLabel;
  // The per-minute feed is divided by n·z, and the n != 0 guard avoids a division by zero. For
  // example, 600 mm/min at 1000 rpm with 4 teeth gives "0.150".
  if (n != 0 && v.teeth > 0) v.feedPerTooth = positionText(vf / (n * v.teeth));
  return v;
}

// Checks all 8 axes, and any one match is enough.
bool spindlePositionable(const ControllerParams& params) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t kind = params.axisKindCode(i);
    if ((params.axisRoleBits(i) & 0x80) && (kind == 81 || kind == 82)) return true;
  }
  return false;
}

uint32_t stateIcons(uint32_t flags, uint32_t flags2, bool manualBusy) {
  uint32_t icons = 0;
  if (flags & StatusFlag::BufferUnderrun) icons |= kIconClock;
  if (flags & StatusFlag::AxisSkipMask) icons |= kIconBurst;
  if (flags & StatusFlag::MathError) icons |= kIconRoot;
  if (flags2 & StatusFlag2::Coolant) icons |= kIconCoolant;
  // A blocked resume shows the stop icon and then suppresses the pause icon.
  if (flags2 & StatusFlag2::ResumeBlocked)
    icons |= kIconStop;
  else if ((flags & StatusFlag::ManualOrPause) || manualBusy)
    icons |= kIconPause;
  // Direction is a two-bit field: 1 is forward, 2 is reverse, and 0 or 3 show no direction icon.
  const uint32_t spindle = (flags2 >> StatusFlag2::kSpindleDirectionShift) & 3;
  if (spindle == 1) icons |= kIconSpindleForward;
  if (spindle == 2) icons |= kIconSpindleReverse;
  if (flags & StatusFlag::UnexpectedSpindleStop) icons |= kIconSpindleStopped;
  if (flags & StatusFlag::SpindleOverrun) icons |= kIconSpiral;
  return icons;
}

std::optional<int> ExecutingLine::update(std::span<const LineEntry> table, int32_t address) {
  if (table.empty()) return std::nullopt;
  if (index_ >= table.size()) index_ = table.size() - 1;
  const int64_t a = address;
  // Forward while the next entry is not above the address, backward while
  // this one is above it.
  while (index_ + 1 < table.size() && int64_t(table[index_ + 1].offset) <= a) ++index_;
  while (index_ > 0 && int64_t(table[index_].offset) > a) --index_;
  const int line = int(index_) + 1;
  // A line is reported only when it changes; reset() sets last_ to -1 so the next update reports
  // again.
  if (line == last_) return std::nullopt;
  last_ = line;
  return line;
}

}  // namespace kadex
