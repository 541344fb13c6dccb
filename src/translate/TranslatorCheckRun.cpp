// The translator's check run: the finished program goes through the motion
// core on a translation-only interpreter, command by command, and every
// produced segment is looked at once.
// What it finds: motion errors of the core (reported at the failing
// command's line), shuttle moves the spindle cannot follow or whose flats do
// not fit their skip angle, and the marker flags of the editor's strips —
// bit 4 for a command that never reaches a steady speed or whose feed the
// spindle speed limits, bit 0 for a move that carries stopping pieces.
// Segments name their command by program offset; the line table maps that
// offset back to the line (the last line starting at or before it).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controller/CoreErrorText.h"
#include "controller/HLevelTypeM.h"
#include "controller/MotionCore.h"
#include "language/CommandParser.h"
#include "translate/Translator.h"

namespace kadex {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr const auto& kInternalError = parser_text::kInternalError;
// Calls of the core in a row that neither emit nor move on before the run is
// given up as stuck (the core always makes progress on a sound program).
constexpr int kStuckCalls = 1000;

class CheckRun {
 public:
  CheckRun(const MachineRecord& machine, HLevelTypeM& h, std::vector<LineEntry>& lineTable,
           const CheckRunInput& input)
      : machine_(machine),
        h_(h),
        lines_(lineTable),
        input_(input),
        n_(int(std::min<uint32_t>(machine.params.axisCount(), 8))),
        k_(int(std::min<uint32_t>(machine.params.arcAxisCount(), 8))) {}

  CheckRunResult run();

 private:
  struct Command {
    int64_t offset = -1;
    CommandKind kind = CommandKind::None;
    bool moved = false;   // produced line or arc pieces that count
    bool steady = false;  // one of them has no acceleration
    bool spindleLimited = false;
  };

  bool examine(const Segment& seg, const CompanionPair& companions);
  // With a feed: waits for the end of the translation, after which every
  // line and shuttle line is known; false when it failed (the check run's
  // result no longer counts).
  bool reachEnd() {
    if (!h_.context().feed) return true;
    if (!h_.feedFinished()) return false;
    known_ = lines_.size();
    return true;
  }
  void finishCommand();
  bool checkShuttle(const Segment& seg, double s);
  std::span<const LineEntry> knownLines() const { return std::span<const LineEntry>(lines_).first(known_); }
  uint32_t lineNumberOf(uint32_t offset) const {
    return uint32_t(lineIndexOfOffset(knownLines(), offset) + 1);
  }
  // lineIndexOfOffset(lines_, offset) by a cursor that moves forward: the
  // segments come in program order, so the next line is almost always the
  // cursor's or one of the few after it. An offset behind the cursor's line
  // falls back to the binary search. Only the known lines are looked at:
  // while the translation goes on, the owner of every offset the core sees
  // is among them.
  size_t lineIndexAt(uint32_t offset) {
    if (known_ == 0 || offset < lines_[cursor_].offset) return cursor_ = lineIndexOfOffset(knownLines(), offset);
    while (cursor_ + 1 < known_ && lines_[cursor_ + 1].offset <= offset) ++cursor_;
    return cursor_;
  }
  uint32_t shuttleLine() const {
    const std::vector<uint32_t>* shuttles = input_.shuttleLines;
    if (!shuttles || shuttles->empty()) return lineNumberOf(uint32_t(std::max<int64_t>(current_.offset, 0)));
    const size_t i = std::clamp<size_t>(shuttleCount_, 1, shuttles->size()) - 1;
    return (*shuttles)[i];
  }
  CheckRunResult failAt(uint32_t line, std::u16string text) { return {int(line), std::move(text)}; }
  void takeProgrammedSpindle() {
    const InterpreterState& st = h_.state();
    spindle_ = {st.spindleSpeed, st.spindleMode, st.surfaceReference};
  }
  double programmedRpm(double axis1) const;

  const MachineRecord& machine_;
  HLevelTypeM& h_;
  std::vector<LineEntry>& lines_;
  const CheckRunInput& input_;
  const int n_, k_;
  Command current_;
  size_t cursor_ = 0;  // a line index; every line before it starts at or before the last offset looked up
  size_t known_ = 0;   // lines whose offsets are final (all of them without a feed)
  // The command the core carried out last, whose segments come next.
  int64_t executedOffset_ = -1;
  CommandKind executedKind_ = CommandKind::None;
  size_t shuttleCount_ = 0;
  CheckRunResult error_;
  // The spindle speed the program's spindle commands set. A thread whose
  // directive names a speed changes the interpreter's speed for its own
  // cut; the speed "in force" for the mode strip stays the programmed one.
  struct {
    int32_t speed = 0;  // rpm × 1024, or surface speed (m/min) × 1024 in SurfaceSpeed mode
    SpindleMode mode = SpindleMode::Rpm;
    int32_t reference = 0;  // axis-1 steps of the spindle axis in SurfaceSpeed mode
  } spindle_;
};

// The speed in force at axis-1 position `axis1`: the programmed speed, or at
// a constant surface speed that speed over 2π times the distance from the
// spindle axis in metres, at most the machine's maximum.
double CheckRun::programmedRpm(double axis1) const {
  if (h_.state().axisTurnsAsSpindle()) return spindleRpm(h_, float(axis1));
  const double maxRpm = double(machine_.params.spindleMaxRpm());
  if (spindle_.mode == SpindleMode::SurfaceSpeed) {
    const double r_m = std::fabs(axis1 - double(spindle_.reference)) * double(machine_.params.stepSize(1)) / 1000.0;
    return r_m > 0 ? std::min(double(spindle_.speed) / 1024.0 / (2 * kPi * r_m), maxRpm) : maxRpm;
  }
  return double(spindle_.speed) / 1024.0;
}

void CheckRun::finishCommand() {
  if (current_.offset < 0) return;
  if ((current_.moved && !current_.steady) || current_.spindleLimited)
    lines_[lineIndexAt(uint32_t(current_.offset))].flags |= kLineMode;
}

bool CheckRun::checkShuttle(const Segment& seg, double s) {
  double need = seg.f(20);
  if (s != 0 && s < need) need = s;
  if (need < double(machine_.params.spindleMinRpm())) {
    if (reachEnd()) error_ = failAt(shuttleLine(), translator_text::kSpindleBelowMinimum);
    return false;
  }
  const int n = n_;
  const double flat = seg.f(2 * n + 8);
  const double counts = double(machine_.params.spindleCountsPerRev());
  if (flat == 0 || counts == 0) return true;
  const double t = seg.f(0);
  const double y1 = seg.f(3);
  const double y0 = y1 - t * (seg.f(2 * n + 3) * t + seg.f(2 * n + 2)) * seg.f(n + 3);
  const double h0 = seg.f(2 * n + 4) * kPi / 2;
  const double h1 = (t * seg.f(2 * n + 5) + seg.f(2 * n + 4)) * kPi / 2;
  const double reference = seg.f(2 * n + 9);
  const double skip = seg.f(2 * n + 10) * kPi / 2;
  for (auto [y, half] : {std::pair{y0, h0}, std::pair{y1, h1}}) {
    const double q = std::fabs(y - reference) * std::sin(half) / std::cos(half) * (2 * kPi / counts) / flat *
                     2 * kPi / counts;
    if (2 * q + 2 * half > skip) {
      if (reachEnd()) error_ = failAt(shuttleLine(), translator_text::kSkipTooSmall);
      return false;
    }
  }
  return true;
}

bool CheckRun::examine(const Segment& seg, const CompanionPair& companions) {
  const uint32_t offset = seg.u(Segment::kProgramOffset);
  if (int64_t(offset) != current_.offset) {
    finishCommand();
    current_ = Command{};
    current_.offset = offset;
    current_.kind = int64_t(offset) == executedOffset_ ? executedKind_ : CommandKind(h_.programByte(offset));
    if (isShuttleKind(current_.kind)) ++shuttleCount_;
  }
  const uint32_t type = seg.type();
  const size_t line = lineIndexAt(offset);

  if (type <= kSegSpindleArc) {
    const bool isLine = type == kSegLine || type == kSegSpindleLine;
    if (!(current_.kind == CommandKind::RapidMove && isLine)) {
      current_.moved = true;
      if ((isLine ? seg.f(2 * n_ + 3) : seg.f(k_ + 8)) == 0.0f) current_.steady = true;
    }
  }
  double s = 0;
  if (type >= kSegSpindleLine && type <= kSegShuttleArc) {
    // Feed per revolution: the planner's spindle-speed limit below the speed
    // in force means the spindle holds the feed back.
    s = 0.95 * double(seg.u(Segment::kSpeedLimit)) / 1024.0;
    const double inForce = programmedRpm(seg.f(3));
    if (s != 0 && s < inForce - 1) current_.spindleLimited = true;
  }
  if ((companions[0].u(0) != 0 || companions[1].u(0) != 0) && line < lines_.size())
    lines_[line].flags |= kLinePause;
  if (type == kSegShuttleLine && !checkShuttle(seg, s)) return false;
  return true;
}

CheckRunResult CheckRun::run() {
  known_ = h_.context().feed ? 0 : lines_.size();
  if (!h_.startTranslation()) return {};
  takeProgrammedSpindle();
  int idle = 0;
  while (!h_.errorReported()) {
    if (!h_.followFeed()) return {};
    if (h_.context().feed) known_ = h_.feedEnded() ? lines_.size() : std::min(h_.feedLines(), lines_.size());
    InterpreterState& st = h_.state();
    if (!st.hasCommand() && !continueAfterStop(h_)) break;
    const int32_t offsetBefore = st.programOffset;
    const uint32_t subBefore = st.subState;
    const CommandKind kind = st.commandKind();
    executedOffset_ = offsetBefore;
    executedKind_ = kind;
    ExecuteCommand(h_);
    if (kind == CommandKind::Stop || kind == CommandKind::Spindle || kind == CommandKind::SpindleNoWait)
      takeProgrammedSpindle();
    bool emitted = false;
    while (!h_.ring().empty()) {
      emitted = true;
      const bool ok = examine(h_.ring().front(), h_.ring().frontCompanions());
      h_.ring().pop();
      if (!ok) return error_;
    }
    if (emitted || st.programOffset != offsetBefore || st.subState != subBefore) {
      idle = 0;
    } else if (++idle >= kStuckCalls) {
      if (!reachEnd()) return {};
      return failAt(lineNumberOf(uint32_t(std::max(st.programOffset, 0))), kInternalError);
    }
  }
  if (!reachEnd()) return {};
  if (h_.errorReported()) {
    const auto texts = coreErrorTexts(h_.ErrorWord(), h_.lastErrorCode(), h_.lastErrorValue(),
                                      machine_.params.stepSize(0));
    std::u16string text;
    for (const auto& t : texts) {
      if (!text.empty()) text += u'\n';
      text += t;
    }
    if (text.empty()) text = kInternalError;
    return failAt(lineNumberOf(uint32_t(std::max(h_.state().programOffset, 0))), std::move(text));
  }
  finishCommand();
  return {};
}

}  // namespace

CheckRunResult runTranslationCheck(const MachineRecord& machine, std::vector<uint8_t>& program,
                                   std::vector<LineEntry>& lineTable, const CheckRunInput& input) {
  HLevelTypeM::Context context;
  for (int i = 0; i < kCoreAxes; ++i) context.axisPosition[size_t(i)] = float(input.startPosition[size_t(i)]);
  context.turretPosition = input.turretPosition;
  context.program = std::move(program);
  HLevelTypeM h(machine.params, std::move(context));
  CheckRunResult result;
  {
    CheckRun pass(machine, h, lineTable, input);
    result = pass.run();
  }
  program = std::move(h.context().program);
  return result;
}

CheckRunResult runTranslationCheck(const MachineRecord& machine, ProgramFeed& feed, std::vector<LineEntry>& lineTable,
                                   const CheckRunInput& input) {
  HLevelTypeM::Context context;
  for (int i = 0; i < kCoreAxes; ++i) context.axisPosition[size_t(i)] = float(input.startPosition[size_t(i)]);
  context.turretPosition = input.turretPosition;
  context.feed = &feed;
  HLevelTypeM h(machine.params, std::move(context));
  CheckRun pass(machine, h, lineTable, input);
  CheckRunResult result = pass.run();
  // The translation finishes or gives up whatever happened here.
  feed.stopReading();
  return result;
}

}  // namespace kadex
