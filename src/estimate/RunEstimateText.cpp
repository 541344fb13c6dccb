// Segment timing and the texts of the command information: the time format,
// one description line per segment, the spindle and feed fields and the
// dialog title. Pure functions of segments, snapshots and the parameter
// block, so the dialog rules can be tested without running the core.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "estimate/RunEstimateText.h"
#include "platform/Format.h"

namespace kadex {

namespace {

// Ticks per second of the 5 µs duration ticks; a segment of 400000 ticks takes 2 s.
constexpr double kTicks = 200000.0;
constexpr double kPi = std::numbers::pi;

// Capped at 8 so a parameter block reporting more axes cannot push the word indices computed from
// it (n + 2 + i, 2n + 2, 2n + 8) any further out.
int axisCount(const ControllerParams& p) { return int(std::min<uint32_t>(p.axisCount(), 8)); }
int arcAxisCount(const ControllerParams& p) { return int(std::min<uint32_t>(p.arcAxisCount(), 8)); }
double countsPerRev(const ControllerParams& p) { return double(p.spindleCountsPerRev()); }

// Word 21 as rpm with the 5 % margin; 0 = no limit.
double limitRpm(const Segment& seg) { return double(seg.u(Segment::kSpeedLimit)) / 1024.0 * 0.95; }

// The spindle speed a spindle-time piece runs at: word 20, or the limit when
// that is smaller.
double pieceRpm(const Segment& seg) {
  // Word 20 read as a float rpm.
  double rpm = double(seg.f(Segment::kDataWords));
  const double limit = limitRpm(seg);
  // A zero limit means none, so only a non-zero limit below the commanded speed applies: 1200 rpm
  // with a limit of 950 runs at 950.
  if (limit != 0.0 && limit < rpm) rpm = limit;
  // A NaN or infinite speed becomes 0, which makes spindleSeconds return 0 for the piece.
  return std::isfinite(rpm) ? rpm : 0.0;
}

// Seconds of `counts` encoder counts at `rpm`; 0 when the spindle does not
// turn (the core reports that case itself, so no time can be due).
double spindleSeconds(double counts, double rpm, const ControllerParams& p) {
  // Counts per second: 600 rpm with 4096 counts per revolution is 10 rev/s, or 40960 counts/s, so
  // a piece of 81920 counts takes 2 s.
  const double perSecond = rpm / 60.0 * countsPerRev(p);
  return perSecond > 0.0 ? counts / perSecond : 0.0;
}

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// Length factor (mm per path step or per quarter turn) and the motion words
// of a line or arc piece.
struct Motion {
  double factor = 0.0;  // mm per unit of the v/a words
  double v = 0.0, a = 0.0;
};

// For an arc, word k + 5 times the step size of axis 0 times π/2 is the length of a quarter turn
// of that radius. For a line, the per-axis step words n + 2 + i are scaled to mm and combined as a
// Euclidean norm, the mm of one path step. Any non-finite result becomes 0.
Motion motionWords(const Segment& seg, const ControllerParams& p, bool arc) {
  Motion m;
  if (arc) {
    const int k = arcAxisCount(p);
    m.factor = std::fabs(double(seg.f(k + 5)) * double(p.stepSize(0)) * kPi / 2.0);
    m.v = seg.f(k + 7);
    m.a = seg.f(k + 8);
  } else {
    const int n = axisCount(p);
    double q = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = double(seg.f(n + 2 + i)) * double(p.stepSize(i));
      q += d * d;
    }
    m.factor = std::sqrt(q);
    m.v = seg.f(2 * n + 2);
    m.a = seg.f(2 * n + 3);
  }
  m.factor = finiteOr0(m.factor);
  m.v = finiteOr0(m.v);
  m.a = finiteOr0(m.a);
  return m;
}

std::u16string trimmedFixed3(double v) {
  std::string s = formatNumber("%.3lf", v);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return std::u16string(s.begin(), s.end());
}

// The unit text switches at a multiplier of 2; 0 and 1 both use the first form.
std::u16string perRevUnit(uint16_t multiplier) { return multiplier < 2 ? u" мм/об" : u" мм/кр"; }

// "%.0lf об/мин"-style field of a before/after pair.
std::u16string changeField(bool onBefore, double before, bool onAfter, double after, const char* conv,
                           std::u16string_view unit) {
  // Before and after are compared as printed text, so 999.6 and 1000.4 both print "1000" with
  // "%.0lf" and show as one unchanged value. Otherwise the field shows an arrow between the two
  // values, and a value that is off is shown as the off text.
  auto num = [&](double v) {
    const std::string s = formatNumber(conv, v);
    return std::u16string(s.begin(), s.end());
  };
  const std::u16string u(unit);
  if (!onBefore && !onAfter) return estimate_text::kOff;
  if (!onBefore) return std::u16string(estimate_text::kOff) + u" -> " + num(after) + u" " + u;
  if (!onAfter) return num(before) + u" " + u + u" -> " + estimate_text::kOff;
  if (num(before) == num(after)) return num(after) + u" " + u;
  return num(before) + u" -> " + num(after) + u" " + u;
}

}  // namespace

// NaN, infinity and negative times show as 0 seconds. The time is rounded half up: 3725.4 s
// becomes 3725, which shows as 1 hour 2 minutes 5 seconds.
std::u16string formatRunTime(double time_s) {
  const double t = std::isfinite(time_s) ? std::max(time_s, 0.0) : 0.0;
  const double rounded = std::floor(t + 0.5);
  // Beyond about 68 years the count no longer fits an int; such a time only
  // comes from a broken parameter block, so it is shown at the cap.
  const int64_t s = int64_t(std::min(rounded, 2147483647.0));
  if (s < 60) return formatText(u"%dсек", {int(s)});
  if (s < 3600) return formatText(u"%dмин%dсек", {int(s / 60), int(s % 60)});
  return formatText(u"%dчас%dмин%dсек", {int(s / 3600), int(s / 60 % 60), int(s % 60)});
}

// Tick-timed types divide their duration by 200000. Spindle-synchronised types convert encoder
// counts at the piece's rpm. A spindle wait adds one revolution only when word 2 is negative and
// the speed is known: at 300 rpm that is 0.2 s. Every other type adds nothing.
double segmentSeconds(const Segment& seg, const ControllerParams& params) {
  const double T = double(seg.duration());
  double t = 0.0;
  switch (seg.type()) {
    case kSegLine:
    case kSegArc:
    case kSegSpindle:
    case kSegToolChange: t = T / kTicks; break;
    case kSegSpindleLine:
    case kSegSpindleArc:
    case kSegShuttleLine:
    case kSegShuttleArc: t = spindleSeconds(T, pieceRpm(seg), params); break;
    case kSegSpindleWait: {
      const double rpm = pieceRpm(seg);
      if (seg.i(2) < 0 && rpm > 0.0) t = 60.0 / rpm;
      break;
    }
    default: break;
  }
  return finiteOr0(t);
}

SegmentView describeSegment(const Segment& seg, const ControllerParams& p) {
  SegmentView v;
  v.type = seg.type();
  v.time_s = segmentSeconds(seg, p);
  v.limit_rpm = limitRpm(seg);
  const double T = finiteOr0(double(seg.duration()));
  const uint32_t type = v.type;
  bool ramp = false;

  // Types 0 to 5 are the motion pieces. kHeads below is indexed by the type, so its order must
  // match the type numbers: line, arc, spindle line, spindle arc, shuttle line, shuttle arc.
  if (type <= kSegShuttleArc) {
    v.motion = true;
    v.spindleTime = type >= kSegSpindleLine;
    const bool arc = type == kSegArc || type == kSegSpindleArc || type == kSegShuttleArc;
    const Motion m = motionWords(seg, p, arc);
    // The position runs as v·T + a·T², so with factor 0.5 mm, v 0.01, a 0 and T 1000 the length is
    // 5 mm.
    v.length_mm = finiteOr0(m.factor * std::fabs(T * (m.a * T + m.v)));
    // The speed v + 2a·t is linear in t, so its largest magnitude is at the start or at the end of
    // the piece.
    v.peakSpeed = finiteOr0(std::max(std::fabs(m.v), std::fabs(m.v + 2.0 * m.a * T)) * m.factor);
    v.uniform = m.a == 0.0;
    // An accelerating or braking piece leaves out the speed-limit suffix added at the end.
    ramp = !v.uniform;

    static constexpr char16_t kLineHead[] = u"по прямой: %.2lf сек";
    static constexpr char16_t kArcHead[] = u"по дуге: %.2lf сек";
    static constexpr const char16_t* kHeads[] = {kLineHead, kArcHead, kLineHead, kArcHead,
                                                 u"челноком: %.2lf сек", u"по дуге челноком: %.2lf сек"};
    v.text = formatText(kHeads[type], {v.time_s});
    if (type == kSegShuttleLine) {
      // Word 2n + 8 is read only when it lies inside the segment; a zero value there adds the
      // suffix.
      const int flatWord = 2 * axisCount(p) + 8;
      if (flatWord < Segment::kWords && seg.f(flatWord) == 0.0f) v.text += u", сосулька";
    }
    v.text += formatText(u", %.3lf мм", {v.length_mm});
    if (m.a > 0.0) {
      v.text += u", разгон";
    } else if (m.a < 0.0) {
      v.text += u", торможение";
    } else if (!v.spindleTime) {
      v.uniformSpeed_mm_s = v.time_s > 0.0 ? v.length_mm / v.time_s : 0.0;
      v.text += formatText(u", равномерно, %.3lf мм/сек", {v.uniformSpeed_mm_s});
    } else {
      v.rpm = pieceRpm(seg);
      // Revolutions are counts over counts per revolution: 8192 counts at 4096 per revolution is 2
      // rev, so 3 mm gives 1.5 mm/rev. At 600 rpm that is 15 mm/s.
      const double revs = countsPerRev(p) > 0.0 ? T / countsPerRev(p) : 0.0;
      v.mmPerRev = revs > 0.0 ? v.length_mm / revs : 0.0;
      v.uniformSpeed_mm_s = v.mmPerRev * v.rpm / 60.0;
      v.text += formatText(u", равномерно, %.1lf мм/об", {v.mmPerRev});
    }
    // Accelerating spindle-time pieces skip the branch above, so their rpm is filled in here.
    if (v.spindleTime && v.rpm == 0.0) v.rpm = pieceRpm(seg);
  } else {
    switch (type) {
      case kSegSpindle:
        v.text = u"управление шпинделем";
        // A non-zero word 2 adds the wait part. A word 6 of -1 adds no count; any other value is
        // shown in revolutions, as word 6 over counts per revolution.
        if (seg.u(2) != 0) {
          if (seg.i(6) == -1)
            v.text += u", с ожиданием";
          else
            v.text += formatText(u", с ожиданием %.1lf об",
                                 {countsPerRev(p) > 0.0 ? double(seg.i(6)) / countsPerRev(p) : 0.0});
        }
        break;
      case kSegCoolant: v.text = u"управление СОЖ"; break;
      case kSegToolChange: v.text = formatText(u"смена инструмента: %.2lf сек", {T / kTicks}); break;
      case kSegSpindleWait: {
        const double cpr = countsPerRev(p);
        // Word 2 of -1 waits for the zero position plus one revolution. Another negative value
        // waits for the angle given by word 3 (counts × 360 / counts per revolution). A
        // non-negative value waits for (word 3 + word 2) counts, shown as revolutions.
        if (seg.i(2) == -1) {
          v.text = u"ожидание нулевого положения шпинделя и еще 1 оборота";
        } else if (seg.i(2) < 0) {
          v.text = formatText(u"ожидание положения шпинделя %.1lf градусов",
                              {cpr > 0.0 ? finiteOr0(double(seg.f(3)) * 360.0 / cpr) : 0.0});
        } else {
          v.text = formatText(u"ожидание %.2lf об",
                              {cpr > 0.0 ? finiteOr0((double(seg.f(3)) + double(seg.i(2))) / cpr) : 0.0});
        }
        break;
      }
      case kSegEndSwitchSearch: v.text = u"поиск концевика"; break;
      case kSegContinuousRotation: v.text = u"установка скорости непрерывного вращения"; break;
      case kSegCalibrationSearch: v.text = u"поиск датчика калибровки"; break;
      case kSegSlaveCommand: v.text = u"отправка команда в slave"; break;
      case kSegSpindleZeroSearch: v.text = u"поиск нуля шпинделя"; break;
      default: break;
    }
  }
  // Every segment without acceleration, motion or not, gets the speed-limit suffix when word 21 is
  // non-zero.
  if (!ramp && v.limit_rpm != 0.0) v.text += formatText(u", ограничение %.0lf об/мин", {v.limit_rpm});
  return v;
}

namespace {
// Radius of axis 1 from the surface-speed reference, metres.
double surfaceRadius_m(const SpindleSnapshot& s, const ControllerParams& p) {
  // The step-size product is divided by 1000 to give metres; a tool 25 mm from the reference gives
  // 0.025.
  return std::fabs(double(s.axis1Position) - double(s.reference)) * double(p.stepSize(1)) / 1000.0;
}
}  // namespace

// In surface-speed mode the rpm is the surface speed over the circumference: 150 m/min at r =
// 0.025 m gives 150 / 0.157, about 955 rpm. The result is capped at the maximum spindle speed, and
// a zero or NaN radius gives the maximum itself. In the other modes the stored speed is divided by
// 1024, sign dropped.
double snapshotRpm(const SpindleSnapshot& s, const ControllerParams& p) {
  const double maxRpm = double(p.spindleMaxRpm());
  if (s.mode == SpindleMode::SurfaceSpeed) {
    const double r = surfaceRadius_m(s, p);
    if (!(r > 0.0)) return maxRpm;
    return std::min(finiteOr0(double(s.speed) / 1024.0 / (r * 2.0 * kPi)), maxRpm);
  }
  return std::fabs(double(s.speed) / 1024.0);
}

// Outside surface-speed mode the surface speed is derived as 2πr × rpm, in m/min.
double snapshotSurfaceSpeed(const SpindleSnapshot& s, const ControllerParams& p) {
  if (s.mode == SpindleMode::SurfaceSpeed) return double(s.speed) / 1024.0;
  return finiteOr0(surfaceRadius_m(s, p) * 2.0 * kPi * snapshotRpm(s, p));
}

// The title is always filled. A command without segments gets only the removed text and empty
// fields. Otherwise the spindle fields come from the two snapshots and the feed fields from the
// collected pieces.
CommandInfo makeCommandInfo(int line, const CommandFacts& f, double total_s, const ControllerParams& p) {
  using estimate_text::kTitle;
  CommandInfo info;
  info.line = line;
  info.time_s = f.time_s;
  info.end_s = f.end_s;
  info.total_s = total_s;
  info.title = formatText(kTitle, {formatRunTime(f.time_s), formatRunTime(f.end_s), formatRunTime(total_s)});
  if (!f.hasSegments) {
    info.removed = true;
    info.description = {estimate_text::kRemoved};
    return info;
  }
  info.description = f.description;

  // Spindle before and after.
  const bool onBefore = f.before.state != 0, onAfter = f.after.state != 0;
  const double rpmBefore = snapshotRpm(f.before, p), rpmAfter = snapshotRpm(f.after, p);
  info.fields[CommandInfo::kSpindleRpm] = changeField(onBefore, rpmBefore, onAfter, rpmAfter, "%.0lf", u"об/мин");
  // Only the surface-speed field depends on the machine not being a mill; on a mill it stays empty
  // and is never bold.
  if (!p.isMill())
    info.fields[CommandInfo::kSpindleSurface] =
        changeField(onBefore, snapshotSurfaceSpeed(f.before, p), onAfter, snapshotSurfaceSpeed(f.after, p), "%.1lf",
                    u"м/мин");
  const bool surfaceMode = f.after.mode == SpindleMode::SurfaceSpeed;
  info.bold[CommandInfo::kSpindleRpm] = !surfaceMode;
  info.bold[CommandInfo::kSpindleSurface] = surfaceMode && !p.isMill();

  // Feed.
  const double cpr = countsPerRev(p);
  // The multiplier is at least 1, so a stored 0 cannot divide by zero.
  const double multiplier = std::max<double>(f.after.feedMultiplier, 1.0);
  const std::u16string unit = perRevUnit(f.after.feedMultiplier);
  // Exact uniform feeds are shown only when there is exactly one uniform piece. With none or
  // several, a command with motion shows maxima instead and raises warning icon 2.
  if (f.uniformPieces == 1) {
    const double speed = f.uniformSpeed_mm_s;
    double perRev = f.uniformMmPerRev;
    bool perRevKnown = true;
    // A uniform piece outside spindle time has no per-revolution figure of its own, so it is
    // derived from the spindle speed after the command: 2 mm/s at 600 rpm gives 0.2 mm/rev. With
    // the spindle off or at 0 rpm the per-revolution field stays empty.
    if (!f.uniformInSpindleTime) {
      perRevKnown = onAfter && rpmAfter > 0.0;
      perRev = perRevKnown ? speed * 60.0 / rpmAfter : 0.0;
    }
    if (perRevKnown) info.fields[CommandInfo::kFeedPerRev] = trimmedFixed3(perRev / multiplier) + unit;
    info.fields[CommandInfo::kFeedPerMin] = formatText(u"%.0lf мм/мин", {speed * 60.0});
    info.fields[CommandInfo::kFeedPerSec] = formatText(u"%.1lf мм/сек", {speed});
    info.bold[CommandInfo::kFeedPerRev] = f.uniformInSpindleTime;
    info.bold[CommandInfo::kFeedPerMin] = !f.uniformInSpindleTime;
  } else if (f.hasMotion) {
    // Per-tick peaks times 200000 are mm/s; per-count peaks times counts per revolution are
    // mm/rev.
    info.fields[CommandInfo::kFeedPerMin] = formatText(u"макс.=%.0lfмм/мин", {f.peakSpeed_mm_tick * kTicks * 60.0});
    info.fields[CommandInfo::kFeedPerSec] = formatText(u"макс.=%.1lf мм/сек", {f.peakSpeed_mm_tick * kTicks});
    info.fields[CommandInfo::kFeedPerRev] =
        u"макс.=" + trimmedFixed3(f.peakSpeed_mm_count * cpr / multiplier) + unit;
    info.noUniformWarning = true;
  }

  // The limit icon appears only when the smallest limit is more than 1 rpm below the speed after
  // the command, so rounding noise does not raise it.
  info.limitWarning = f.smallestLimit_rpm != 0.0 && f.smallestLimit_rpm < rpmAfter - 1.0;
  info.fields[CommandInfo::kPause] = f.pauseGouges ? estimate_text::kPauseGouging : estimate_text::kPauseClean;
  return info;
}

}  // namespace kadex
