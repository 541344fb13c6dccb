// Start address adjustment, the pre-run walk and the copy shift; see
// StartPreparation.h.
//
// The pre-run walk keeps a small simulation of the controller: positions in
// steps, the modal feed and its mode, the spindle speeds and mode, and the
// tool in use (name, drill or not, cutting edges). Every record is looked at
// once, in program order, from offset 0 to the end of the program (M30):
//   - the start positions are taken when the walk reaches the start address,
//     before that record acts; tool changes below it set the required tool;
//   - move targets and the extreme points of arcs are checked against the
//     travel in every RPT copy (RptGrid.h), drills against drill moves;
//   - feed moves and arcs add their time to the tool in use.
// The first range or drill error ends the walk; only a walk that reaches the
// end looks at tool life. The machine's tool offsets follow the tool changes
// during the walk and are put back before it returns.
#include "translate/StartPreparation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "data/ToolState.h"
#include "language/MachineSteps.h"
#include "language/ProgramCommand.h"
#include "platform/Format.h"
#include "translate/RptGrid.h"

namespace kadex {
namespace {

using namespace start_text;

bool isMotion(CommandKind k) {
  switch (k) {
    case CommandKind::FeedMove:
    case CommandKind::RapidMove:
    case CommandKind::ArcCw:
    case CommandKind::ArcCcw:
    case CommandKind::Thread:
    case CommandKind::ShuttleMove:
    case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw: return true;
    default: return false;
  }
}

bool isFeedMove(CommandKind k) {
  return k == CommandKind::FeedMove || k == CommandKind::Thread || k == CommandKind::ShuttleMove;
}
bool isArc(CommandKind k) {
  return k == CommandKind::ArcCw || k == CommandKind::ArcCcw || k == CommandKind::ShuttleArcCw ||
         k == CommandKind::ShuttleArcCcw;
}
bool isClockwise(CommandKind k) { return k == CommandKind::ArcCw || k == CommandKind::ShuttleArcCw; }

// The record at `offset` when its length byte matches its field mask and it
// lies inside the program; nullopt for a damaged record.
std::optional<CommandRecord> wellFormedRecord(std::span<const uint8_t> bytes, uint32_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  auto rec = CommandRecord::read(bytes.subspan(offset));
  if (!rec || rec->length() != 4 + 4 * popcount16(rec->mask())) return std::nullopt;
  return rec;
}

std::vector<uint8_t> immediateMessage(const CommandRecord& rec) {
  std::vector<uint8_t> m{1};
  m.insert(m.end(), rec.bytes().begin(), rec.bytes().end());
  return m;
}

// Milliseconds from a double, rounded as floor(x + 0.5); a value that is not
// a usable time adds nothing.
uint64_t roundedMs(double ms) {
  if (!std::isfinite(ms) || ms <= 0) return 0;
  const double r = std::floor(ms + 0.5);
  return r >= 1e18 ? uint64_t(1e18) : uint64_t(r);
}

enum class SpindleMode { Speed, SurfaceSpeed, Positioning };

class PreRunWalk {
 public:
  PreRunWalk(const ToolChangeMap& changes, MachineRecord& machine, const ToolLibrary& library,
             std::span<const uint8_t> bytes, PreRunCheck& check)
      : changes_(changes),
        m_(machine),
        library_(library),
        bytes_(bytes),
        check_(check),
        n_(machine.axisCount()),
        linear_(machine.linearAxisCount()),
        grid_(rptGridOf(machine)) {}

  bool run();

 private:
  void setUp();
  std::u16string toolNameAt(int32_t index) const;
  void useTool(const std::u16string& name);
  bool fail(std::u16string text, int64_t offset);
  void modalValues(CommandKind kind, const CommandRecord& rec);
  double spindleRpm() const;
  double feedRate(double rpm) const;
  // Position of axis i as a number: linear axes unsigned, rotary signed.
  int64_t posValue(int i) const {
    return i < linear_ ? int64_t(uint32_t(pos_[size_t(i)])) : int64_t(pos_[size_t(i)]);
  }
  void moveTo(const std::array<int64_t, 8>& target);
  bool feedMove(const std::array<int64_t, 8>& target, uint32_t o);
  bool arc(CommandKind kind, const CommandRecord& rec, const std::array<int64_t, 8>& target, uint32_t o);
  void addTime(uint64_t ms) {
    if (current_) *current_ = std::min<uint64_t>(*current_ + ms, std::numeric_limits<uint32_t>::max());
  }

  const ToolChangeMap& changes_;
  MachineRecord& m_;
  const ToolLibrary& library_;
  std::span<const uint8_t> bytes_;
  PreRunCheck& check_;
  const int n_;
  const int linear_;
  const RptGrid grid_;

  std::array<int32_t, 8> pos_{};
  double feed_ = 0;
  bool perRevolution_ = false;
  double mainSpindle_ = 0;
  double toolSpindle_ = 0;
  SpindleMode spindleMode_ = SpindleMode::Speed;
  int32_t surfaceReference_ = 0;
  bool drill_ = false;
  int32_t feedMultiplier_ = 1;
  std::map<std::u16string, uint64_t> table_;
  uint64_t* current_ = nullptr;
};

std::u16string PreRunWalk::toolNameAt(int32_t index) const {
  const auto& directives = m_.context.toolDirectives;
  if (auto it = directives.find(index); it != directives.end()) return it->second;
  if (index >= 0 && index < ToolSet::kPositions) return m_.toolSet.positions[size_t(index)];
  return {};
}

// Drill flag and cutting edges of a library tool; a name the library lacks
// leaves them as they were.
void PreRunWalk::useTool(const std::u16string& name) {
  const ToolRecord* tool = library_.find(name);
  if (!tool) return;
  drill_ = tool->type == (m_.kind() == MachineKind::Mill ? kMillDrill : kLatheDrill);
  feedMultiplier_ = toolKindCode(*tool, m_.kind());
}

void PreRunWalk::setUp() {
  // Linear axes start where the machine stands, limited to the travel by the
  // same conversion the parser uses; rotary axes count from 0.
  for (int i = 0; i < linear_; ++i) {
    const double v = toProgramCoordinate(m_, m_.live.axisSteps[size_t(i)], i, false);
    pos_[size_t(i)] = int32_t(toMachineSteps(m_, v, i, false).steps);
  }
  const std::u16string name = toolNameAt(m_.context.currentToolIndex);
  drill_ = false;
  feedMultiplier_ = 1;
  useTool(name);
}

bool PreRunWalk::fail(std::u16string text, int64_t offset) {
  check_.ok = false;
  check_.errorText = std::move(text);
  check_.errorOffset = offset;
  return false;
}

void PreRunWalk::modalValues(CommandKind kind, const CommandRecord& rec) {
  if (isMotion(kind) && rec.has(2)) {
    const float f = rec.valueF(2);
    if (f > 0) {
      feed_ = f;
      perRevolution_ = false;
    } else {
      feed_ = -f;
      perRevolution_ = true;
    }
  }
  if (kind == CommandKind::Spindle && rec.has(0) && rec.has(1)) {
    const uint32_t k = rec.value(1) & 0xFFFF, mode = rec.value(1) >> 16;
    if (k < 8) {
      const uint8_t roles = m_.params.axisRoleBits(int(k));
      const double s = std::fabs(double(rec.valueI(0)) / 1024.0);
      if (roles != 0) {
        const int r = std::countr_zero(roles);
        if (r == 7)
          mainSpindle_ = s;
        else
          toolSpindle_ = s;
      }
    }
    if (mode == 0) spindleMode_ = SpindleMode::Speed;
    if (mode == 1) spindleMode_ = SpindleMode::SurfaceSpeed;
    if (mode == 2) spindleMode_ = SpindleMode::Positioning;
  }
  if ((kind == CommandKind::Spindle || kind == CommandKind::ToolChange) && rec.has(3))
    surfaceReference_ = rec.valueI(3);
}

double PreRunWalk::spindleRpm() const {
  const double maxRpm = double(m_.params.spindleMaxRpm());
  if (spindleMode_ == SpindleMode::SurfaceSpeed) {
    // The radius is the distance of axis 1 from the reference on either
    // side, as the motion core takes it: on an axis whose steps grow away
    // from the centre the reference lies below the position, and the speed
    // is still the surface speed over that radius, not the spindle's maximum.
    const double d = std::fabs(double(surfaceReference_) - double(pos_[1]));
    const double q = mainSpindle_ / (d * 2 * std::numbers::pi * double(m_.params.stepSize(1)) * 0.001);
    if (d == 0 || !(q < maxRpm)) return maxRpm;
    return std::floor(q + 0.5);
  }
  return toolSpindle_ != 0 ? toolSpindle_ : mainSpindle_;
}

// Feed in mm/s: the feed field holds mm/min / 60 or mm/rev / 60.
double PreRunWalk::feedRate(double rpm) const {
  double f = double(feedMultiplier_) * feed_;
  if (perRevolution_) f *= rpm;
  return f;
}

void PreRunWalk::moveTo(const std::array<int64_t, 8>& target) {
  for (int i = 0; i < n_; ++i) {
    int64_t v = target[size_t(i)];
    if (i >= linear_) {
      // Rotary axes are kept in (-180, 180] degrees.
      const double hd = std::floor(180.0 / double(m_.params.stepSize(i)) + 0.5);
      if (std::isfinite(hd) && hd >= 1 && hd < 1e15) {
        const int64_t h = int64_t(hd), full = 2 * h;
        if (v > h) v -= ((v - h + full - 1) / full) * full;
        if (v <= -h) v += ((-h - v) / full + 1) * full;
      }
    }
    pos_[size_t(i)] = int32_t(uint32_t(uint64_t(v)));
  }
}

bool PreRunWalk::feedMove(const std::array<int64_t, 8>& target, uint32_t o) {
  std::array<double, 8> d{};
  double sum = 0;
  for (int i = 0; i < n_; ++i) {
    d[size_t(i)] = double(target[size_t(i)] - posValue(i));
    sum += d[size_t(i)] * d[size_t(i)];
  }
  if (drill_) {
    bool wrong;
    if (m_.kind() == MachineKind::Mill) {
      wrong = (n_ > 0 && d[0] != 0) || (n_ > 1 && d[1] != 0);
    } else {
      const double x = n_ > 1 ? toProgramCoordinate(m_, uint32_t(pos_[1]), 1, false) : 0.0;
      wrong = (n_ > 1 && d[1] != 0) || (d[0] != 0 && std::fabs(x) > 0.01);
    }
    if (wrong) return fail(kWrongDrillMove, o);
  }
  const double length = std::sqrt(sum);
  const double f = feedRate(spindleRpm());
  std::array<double, 8> v{};
  double k = 1, speed2 = 0;
  for (int i = 0; i < n_; ++i) {
    const double u = length > 0 ? d[size_t(i)] / length : 0.0;
    v[size_t(i)] = std::fabs(f / double(m_.params.stepSize(i)) * u);
    const double limit = double(m_.params.maxVelocity(i));
    if (v[size_t(i)] > limit) k = std::min(k, limit / v[size_t(i)]);
    speed2 += v[size_t(i)] * v[size_t(i)];
  }
  const double speed = k * std::sqrt(speed2);
  if (length > 0 && speed > 0) addTime(roundedMs(length / speed * 1000));
  return true;
}

bool PreRunWalk::arc(CommandKind kind, const CommandRecord& rec, const std::array<int64_t, 8>& target, uint32_t o) {
  if (drill_) return fail(kWrongDrillMove, o);
  const double p0 = double(posValue(0)), p1 = double(posValue(1));
  const double c0 = p0 + double(rec.has(4 + n_) ? rec.valueI(4 + n_) : 0);
  const double c1 = p1 + double(rec.has(5 + n_) ? rec.valueI(5 + n_) : 0);

  double speed = feedRate(spindleRpm()) / double(m_.params.stepSize(0));
  for (int i = 0; i < std::min(n_, 3); ++i) speed = std::min(speed, double(m_.params.maxVelocity(i)));

  constexpr float kTwoPi = float(2 * std::numbers::pi);
  const float a0 = std::atan2(float(p1 - c1), float(p0 - c0));
  const float a1 = std::atan2(float(double(target[1]) - c1), float(double(target[0]) - c0));
  float sweep = a1 - a0;
  if (isClockwise(kind)) {
    if (sweep > 0) sweep -= kTwoPi;
    else if (sweep == 0) sweep = -kTwoPi;
  } else {
    if (sweep < 0) sweep += kTwoPi;
    else if (sweep == 0) sweep = kTwoPi;
  }
  const float end = a0 + sweep;
  const double lo = std::min<double>(a0, end), hi = std::max<double>(a0, end);
  const double radius = std::hypot(p0 - c0, p1 - c1);

  constexpr double pi = std::numbers::pi;
  for (const double theta : {-2 * pi, -1.5 * pi, -pi, -0.5 * pi, 0.0, 0.5 * pi, pi, 1.5 * pi, 2 * pi}) {
    if (theta < lo || theta > hi) continue;
    const double x0 = c0 + radius * std::cos(theta), y0 = c1 + radius * std::sin(theta);
    const std::optional<GridFailure> failure = firstFailingCopy(grid_, x0, y0);
    if (!failure) continue;
    std::u16string text;
    if (failure->a != 0 || failure->b != 0) text = std::u16string(kRptOutOfRange) + u"\n";
    text += kArcOutOfRange;
    const std::array<double, 2> xy{failure->x, failure->y};
    for (int axis = 0; axis < 2; ++axis) {
      if (!grid_.checked[size_t(axis)]) continue;
      const double value = xy[size_t(axis)], travel = grid_.travel_steps[size_t(axis)];
      const double step = double(m_.params.stepSize(axis));
      if (value < 0) text += formatText(kArcBelowSwitch, {-value * step, m_.axisName(axis)});
      if (value >= travel) text += formatText(kArcBeyondTravel, {(value - travel) * step, m_.axisName(axis)});
    }
    return fail(std::move(text), o);
  }
  if (speed > 0) addTime(roundedMs(std::fabs(double(sweep)) * radius * 1000 / speed));
  return true;
}

bool PreRunWalk::run() {
  setUp();
  const uint32_t size = uint32_t(bytes_.size());
  for (uint32_t o = 0; o < size;) {
    if (o == check_.startAddress) check_.startPositions = pos_;
    if (auto change = changes_.find(o); change != changes_.end()) {
      const int32_t t = change->second;
      if (o < check_.startAddress) check_.requiredTool = t;
      const std::u16string name = toolNameAt(t);
      current_ = &table_.try_emplace(name, 0).first->second;
      if (const ToolRecord* tool = library_.find(name)) {
        useTool(name);
        m_.context.toolOffset = toolOffsetOf(tool);
      }
    }
    const std::optional<CommandRecord> rec = wellFormedRecord(bytes_, o);
    if (!rec) return fail(formatText(kMalformedRecord, {int64_t(o)}), -1);
    const CommandKind kind = CommandKind(rec->kind());
    modalValues(kind, *rec);

    std::array<int64_t, 8> target{};
    for (int i = 0; i < 8; ++i) target[size_t(i)] = posValue(i);
    for (int i = 0; i < n_; ++i) {
      if (!rec->has(4 + i)) continue;
      if (i < linear_)
        target[size_t(i)] = int64_t(rec->value(4 + i));
      else
        target[size_t(i)] += int64_t(rec->valueI(4 + i));
    }

    if (kind == CommandKind::FeedMove || kind == CommandKind::RapidMove || kind == CommandKind::Thread ||
        kind == CommandKind::ShuttleMove) {
      if (firstFailingCopy(grid_, double(uint32_t(target[0])), double(uint32_t(target[1]))))
        return fail(kRptOutOfRange, o);
    }

    if (kind == CommandKind::RapidMove) {
      moveTo(target);
    } else if (isFeedMove(kind)) {
      if (!feedMove(target, o)) return false;
      moveTo(target);
    } else if (isArc(kind)) {
      if (!arc(kind, *rec, target, o)) return false;
      moveTo(target);
    } else if (kind == CommandKind::ToolChange) {
      bool pointSet = false;
      for (int i = 0; i < linear_; ++i) pointSet |= m_.context.toolChangePoint[size_t(i)] != kPointNotSet;
      // The change point holds linear axes only: rotary axes stay where they are.
      if (pointSet) {
        const bool withoutToolOffset = m_.kind() != MachineKind::Mill;
        for (int i = 0; i < 8; ++i) {
          if (i >= linear_ && i < n_) continue;
          pos_[size_t(i)] =
              int32_t(toMachineSteps(m_, m_.context.toolChangePoint[size_t(i)], i, withoutToolOffset).steps);
        }
      }
    } else if (kind == CommandKind::ProgramEnd) {
      break;
    }
    o += rec->length();
  }

  for (const auto& [name, ms] : table_) check_.cuttingTime_ms[name] = uint32_t(ms);
  const std::u16string report = toolLifeReport(check_.cuttingTime_ms, library_);
  if (!report.empty()) {
    check_.ok = false;
    check_.errorText = report;
    check_.errorOffset = -1;
  }
  return check_.ok;
}

// Puts the machine's tool offsets back however the walk ends.
class ToolOffsetGuard {
 public:
  explicit ToolOffsetGuard(MachineRecord& m) : m_(m), saved_(m.context.toolOffset) {}
  ~ToolOffsetGuard() { m_.context.toolOffset = saved_; }
  ToolOffsetGuard(const ToolOffsetGuard&) = delete;
  ToolOffsetGuard& operator=(const ToolOffsetGuard&) = delete;

 private:
  MachineRecord& m_;
  ProgramContext::AxisValues saved_;
};

}  // namespace

StartAdjust adjustStartAddress(const LowLevelProgram& program, uint32_t& address,
                               std::vector<uint8_t>& preparedStartRecords) {
  preparedStartRecords.clear();
  const std::span<const uint8_t> bytes = program.bytes();
  if (address >= bytes.size()) return StartAdjust::Impossible;
  while (true) {
    // A damaged record gives no place to start from.
    const std::optional<CommandRecord> rec = wellFormedRecord(bytes, address);
    if (!rec) return StartAdjust::Impossible;
    const CommandKind kind = CommandKind(rec->kind());
    if (kind == CommandKind::ToolChange && (rec->mask() >> 4) != 0) {
      preparedStartRecords = immediateMessage(*rec);
      address += rec->length();
      return StartAdjust::StartWithToolChange;
    }
    if (kind == CommandKind::EndSwitchSearch) {
      preparedStartRecords = immediateMessage(*rec);
      address += rec->length();
      return StartAdjust::Start;
    }
    if (kind == CommandKind::ProgramEnd) return StartAdjust::Impossible;
    address += rec->length();
    if (isMotion(kind)) return StartAdjust::Start;
    if (address >= bytes.size()) return StartAdjust::Impossible;
  }
}

bool checkBeforeRun(const ToolChangeMap& toolChanges, MachineRecord& machine, const ToolLibrary& library,
                    const LowLevelProgram& program, PreRunCheck& check) {
  check.ok = true;
  check.errorText.clear();
  check.errorOffset = -1;
  check.cuttingTime_ms.clear();
  if (program.empty()) return true;
  ToolOffsetGuard guard(machine);
  PreRunWalk walk(toolChanges, machine, library, program.bytes(), check);
  return walk.run();
}

std::u16string toolLifeReport(const CuttingTimeTable& cuttingTime_ms, const ToolLibrary& library) {
  std::u16string text;
  for (const auto& [name, ms] : cuttingTime_ms) {
    if (ms == 0) continue;
    const ToolRecord* tool = library.find(name);
    if (!tool || tool->lifeTracking == 0) continue;
    // Usage and life in tenths of a second; summed wide so a worn-out usage
    // near the 32-bit limit cannot wrap round to "plenty left".
    const uint64_t used = uint64_t(tool->usage_ds) + ms / 100;
    const uint64_t period = tool->lifePeriod_ds;
    if (used <= period) continue;
    double shortfall = double(used - period) / 600.0;
    const double factor = period == 0 ? 0.0 : double(used) / double(period);
    const double need = double(ms) / 60000.0;
    if (need < shortfall) shortfall = need;
    text += formatText(kToolLifeShort, {name, need, shortfall, factor});
    text += u'\n';
  }
  return text;
}

void shiftStartToCopy(const MachineRecord& machine, std::array<int32_t, 8>& positions, int64_t copy) {
  if (copy < 1) return;
  const RptGrid grid = rptGridOf(machine);
  const int64_t k = copy - 1;
  // Positions are 32-bit step counters: the sum wraps as the controller's would.
  const auto shifted = [](int32_t p, double by) {
    const double sum = std::clamp(double(p) + by, -9.0e18, 9.0e18);
    return int32_t(uint32_t(uint64_t(int64_t(sum))));
  };
  positions[0] = shifted(positions[0], grid.step_steps[0] * double(k % grid.count[0]));
  if (machine.axisCount() > 2) positions[1] = shifted(positions[1], grid.step_steps[1] * double(k / grid.count[0]));
}

}  // namespace kadex
