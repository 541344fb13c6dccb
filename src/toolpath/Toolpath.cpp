// The toolpath builder: translation, then one run of the motion core whose
// motion segments are turned back into pieces (see Toolpath.h).
// Segments name their record by program offset (word 22), taken modulo the
// program size for the copies of the repeat grid; the record's kind byte
// tells rapid, feed, thread and shuttle apart. Pieces of one record (the
// ramps of one move, the parts of a thread) are joined: a straight record
// into one straight piece, an arc record into one arc about the same centre.
// The end points come from the segments' position words, so the path ends
// exactly where the controller's planned positions do; they are turned into
// program coordinates with the work zero and the offset of the tool in the
// working position at that record.
#include "toolpath/Toolpath.h"

#include <cmath>
#include <map>
#include <numbers>

#include "controller/ArcGeometry.h"
#include "controller/CoreErrorText.h"
#include "controller/HLevelTypeM.h"
#include "controller/LowLevelProgram.h"
#include "controller/MotionCore.h"
#include "data/ToolState.h"
#include "language/Directives.h"
#include "record/CommandRecord.h"
#include "translate/Translator.h"

namespace kadex {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Calls of the core in a row without progress before the run is given up.
constexpr int kStuckCalls = 1000;

bool isMotionSegment(uint32_t type) { return type <= kSegShuttleArc; }
bool isArcSegment(uint32_t type) { return type == kSegArc || type == kSegSpindleArc || type == kSegShuttleArc; }

MoveKind moveKindOf(CommandKind k) {
  switch (k) {
    case CommandKind::RapidMove: return MoveKind::Rapid;
    case CommandKind::Thread: return MoveKind::Thread;
    case CommandKind::ShuttleMove:
    case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw: return MoveKind::Shuttle;
    default: return MoveKind::Feed;
  }
}

// Steps <-> program coordinates of the drawn axes for one tool offset.
struct AxisMap {
  std::array<double, 3> scale{};  // sign × step size
  std::array<double, 3> shift{};  // machine zero shift + work zero
  double orientation = 1;         // −1 when the map mirrors the plane of axes 0 and 1

  float toProgram(int axis, double steps, const ProgramContext::AxisValues& toolOffset) const {
    const size_t j = size_t(axis);
    return float(steps * scale[j] - shift[j] + toolOffset[j]);
  }
};

class Builder {
 public:
  Builder(MachineRecord& machine, const ToolLibrary& library, const ToolpathProgress& progress)
      : machine_(machine), library_(library), progress_(progress) {}

  Toolpath build(ProgramLines lines);

 private:
  void setUpAxes();
  const ProgramContext::AxisValues& offsetOfTool(int32_t tool);
  int32_t toolAt(uint32_t offset) const;
  uint32_t lineOf(uint32_t offset) const;
  void take(const Segment& seg);
  void runCore();

  MachineRecord& machine_;
  const ToolLibrary& library_;
  const ToolpathProgress& progress_;
  Toolpath path_;
  AxisMap map_;
  int axisCount_ = 0;
  int drawn_ = 0;
  std::vector<uint8_t> program_;
  uint32_t programSize_ = 0;
  TranslationOutput translation_;
  int32_t startTool_ = 0;
  std::map<int32_t, ProgramContext::AxisValues> toolOffsets_;
  // The record the last piece came from (raw offset, copies apart) and the
  // tool whose offset placed it.
  int64_t lastRecord_ = -1;
  uint32_t lastType_ = ~0u;
  int32_t lastTool_ = -1;
  // Machine position of the last piece's end, steps of axes 0..2.
  std::array<double, 3> steps_{};
};

void Builder::setUpAxes() {
  axisCount_ = std::min(machine_.axisCount(), 8);
  drawn_ = std::min(machine_.linearAxisCount(), 3);
  path_.axes = drawn_;
  path_.mill = machine_.kind() == MachineKind::Mill;
  for (int j = 0; j < drawn_; ++j) {
    const size_t i = size_t(j);
    map_.scale[i] = double(machine_.axisSign[i]) * double(machine_.params.stepSize(j));
    map_.shift[i] = machine_.machineZeroShift[i] + machine_.context.workZero[i];
    const char16_t c = machine_.params.axisLetter(j);
    path_.letters[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  }
  map_.orientation = double(machine_.axisSign[0]) * double(machine_.axisSign[1]) < 0 ? -1.0 : 1.0;
}

const ProgramContext::AxisValues& Builder::offsetOfTool(int32_t tool) {
  auto it = toolOffsets_.find(tool);
  if (it != toolOffsets_.end()) return it->second;
  MachineRecord m = machine_;
  m.context.currentToolIndex = tool;
  refreshToolOffset(m, library_);
  return toolOffsets_.emplace(tool, m.context.toolOffset).first->second;
}

int32_t Builder::toolAt(uint32_t offset) const {
  auto it = translation_.toolChanges.upper_bound(offset);
  if (it == translation_.toolChanges.begin()) return startTool_;
  return std::prev(it)->second;
}

uint32_t Builder::lineOf(uint32_t offset) const {
  if (translation_.lineTable.empty()) return 1;
  return uint32_t(lineIndexOfOffset(translation_.lineTable, offset) + 1);
}

void Builder::take(const Segment& seg) {
  const uint32_t type = seg.type();
  if (!isMotionSegment(type) || programSize_ == 0) return;
  const int64_t raw = int64_t(seg.u(Segment::kProgramOffset));
  const uint32_t offset = uint32_t(raw % programSize_);
  const MoveKind kind = moveKindOf(CommandKind(program_[offset]));
  const uint32_t line = lineOf(offset);
  const int32_t tool = toolAt(offset);
  const ProgramContext::AxisValues& toolOffset = offsetOfTool(tool);
  const bool arc = isArcSegment(type);
  const ControllerParams& p = machine_.params;

  // A changed tool offset moves the program coordinates of the standing tool.
  if (tool != lastTool_) {
    PathPoint here{};
    for (int j = 0; j < drawn_; ++j) here[size_t(j)] = map_.toProgram(j, steps_[size_t(j)], toolOffset);
    if (!path_.pieces.empty() || lastTool_ >= 0) {
      if (here != path_.pieceStart(path_.pieces.size())) {
        PathPiece jump;
        jump.end = here;
        jump.line = line;
        jump.kind = MoveKind::Jump;
        path_.pieces.push_back(jump);
      }
    } else {
      path_.start = here;
    }
    lastTool_ = tool;
    lastRecord_ = -1;
  }

  // The end of this segment in steps: position words 2.. of the moved axes.
  std::array<double, 3> end = steps_;
  const int k = arc ? std::clamp<int>(int(p.arcAxisCount()), 2, std::max(2, axisCount_)) : axisCount_;
  for (int j = 0; j < std::min(drawn_, k); ++j) end[size_t(j)] = double(seg.f(2 + j));

  PathPoint endPoint{};
  for (int j = 0; j < drawn_; ++j) endPoint[size_t(j)] = map_.toProgram(j, end[size_t(j)], toolOffset);

  if (arc) {
    const double cx = seg.f(k + 2), cy = seg.f(k + 3);
    // Direction from the piece's angular motion; the sweep from the angles
    // of the previous end and this end, so a skipped short piece leaves no gap.
    const double T = seg.duration();
    const double turn = double(seg.f(k + 7)) * T + double(seg.f(k + 8)) * T * T;
    const double a0 = std::atan2(steps_[1] - cy, steps_[0] - cx);
    const double a1 = std::atan2(end[1] - cy, end[0] - cx);
    double sweep = a1 - a0;
    if (turn >= 0) {
      while (sweep < 0) sweep += kTwoPi;
      if (sweep < 1e-9 && turn / double(kQuarterTurnsPerRadian) > std::numbers::pi) sweep = kTwoPi;
    } else {
      while (sweep > 0) sweep -= kTwoPi;
      if (sweep > -1e-9 && -turn / double(kQuarterTurnsPerRadian) > std::numbers::pi) sweep = -kTwoPi;
    }
    sweep *= map_.orientation;
    const float pcx = map_.toProgram(0, cx, toolOffset), pcy = map_.toProgram(1, cy, toolOffset);
    const bool joins = lastRecord_ == raw && lastType_ == type && !path_.arcs.empty() &&
                       path_.arcs.back().piece + 1 == path_.pieces.size() && path_.arcs.back().cx == pcx &&
                       path_.arcs.back().cy == pcy;
    if (joins) {
      PathArc& a = path_.arcs.back();
      a.sweep = float(std::clamp(double(a.sweep) + sweep, -kTwoPi, kTwoPi));
      path_.pieces.back().end = endPoint;
    } else if (sweep != 0.0 || endPoint != path_.pieceStart(path_.pieces.size())) {
      PathPiece piece;
      piece.end = endPoint;
      piece.line = line;
      piece.kind = kind;
      piece.arc = 1;
      path_.arcs.push_back({uint32_t(path_.pieces.size()), pcx, pcy, float(sweep)});
      path_.pieces.push_back(piece);
    }
  } else if (lastRecord_ == raw && lastType_ == type && !path_.pieces.empty() && !path_.pieces.back().arc) {
    path_.pieces.back().end = endPoint;
  } else if (endPoint != path_.pieceStart(path_.pieces.size())) {
    PathPiece piece;
    piece.end = endPoint;
    piece.line = line;
    piece.kind = kind;
    path_.pieces.push_back(piece);
  } else {
    steps_ = end;
    return;
  }
  lastRecord_ = raw;
  lastType_ = type;
  steps_ = end;
}

void Builder::runCore() {
  HLevelTypeM::Context c;
  for (int i = 0; i < kCoreAxes; ++i) c.axisPosition[size_t(i)] = float(machine_.live.axisSteps[size_t(i)]);
  c.turretPosition = uint32_t(std::max(startTool_, 0));
  c.program = program_;
  HLevelTypeM h(machine_.params, std::move(c));
  h.startTranslation();
  int idle = 0;
  uint64_t calls = 0;
  while (!h.errorReported()) {
    if (progress_.cancel && progress_.cancel->load(std::memory_order_relaxed)) return;
    InterpreterState& st = h.state();
    if (!st.hasCommand() && !continueAfterStop(h)) break;
    const int32_t offsetBefore = st.programOffset;
    const uint32_t subBefore = st.subState;
    ExecuteCommand(h);
    bool emitted = false;
    SegmentRing& ring = h.ring();
    while (!ring.empty()) {
      emitted = true;
      take(ring.front());
      ring.pop();
    }
    if (emitted || st.programOffset != offsetBefore || st.subState != subBefore) {
      idle = 0;
    } else if (++idle >= kStuckCalls) {
      path_.errorLine = int(lineOf(uint32_t(std::max(st.programOffset, 0)) % std::max(programSize_, 1u)));
      path_.errorText = toolpath_text::kInternalError;
      return;
    }
    if (progress_.progress && (++calls & 0xFFFF) == 0 && programSize_ != 0 && st.programOffset >= 0) {
      const double copies = std::max<double>(st.copies, 1);
      progress_.progress(std::min(1.0, double(st.programOffset) / (double(programSize_) * copies)));
    }
  }
  if (h.errorReported()) {
    auto texts = coreErrorTexts(h.ErrorWord(), h.lastErrorCode(), h.lastErrorValue(), h.params().stepSize(0));
    path_.errorText = texts.empty() ? std::u16string(toolpath_text::kInternalError) : texts[0];
    const int32_t at = std::max(h.state().programOffset, 0);
    path_.errorLine = int(lineOf(uint32_t(at) % std::max(programSize_, 1u)));
  }
}

Toolpath Builder::build(ProgramLines lines) {
  path_.lineCount = uint32_t(lines.size());
  TranslationRequest request;
  request.translateOnly = true;
  DirectiveState directives;
  LowLevelProgram program;
  const int result = translateProgram(lines, machine_, directives, library_, program, request, translation_);
  // The header's work zero stays in the machine's context after the
  // translation; the tool at the start is the one in the working position.
  setUpAxes();
  startTool_ = std::max(machine_.context.currentToolIndex, 0);
  program_ = program.take();
  programSize_ = uint32_t(program_.size());
  if (result != 0) {
    // The records before the failing line still make a path.
    const int failing = result > 0 ? result : 0;
    if (failing >= 1 && size_t(failing) <= translation_.lineTable.size()) {
      const uint32_t cut = translation_.lineTable[size_t(failing) - 1].offset;
      if (cut < program_.size()) program_.resize(cut);
      programSize_ = uint32_t(program_.size());
      // The entries from the failing line on were never filled in; the
      // lookup needs ascending offsets.
      translation_.lineTable.resize(size_t(failing));
    }
  }
  steps_ = {};
  for (int j = 0; j < std::min(drawn_, 3); ++j) steps_[size_t(j)] = double(machine_.live.axisSteps[size_t(j)]);
  for (int j = 0; j < drawn_; ++j)
    path_.start[size_t(j)] = map_.toProgram(j, steps_[size_t(j)], offsetOfTool(startTool_));
  lastTool_ = startTool_;
  if (programSize_ != 0) runCore();
  if (result != 0) {
    path_.errorLine = std::max(result, 1);
    path_.errorText = translation_.errorText;
  }
  path_.pieces.shrink_to_fit();
  path_.arcs.shrink_to_fit();
  if (progress_.progress) progress_.progress(1.0);
  return std::move(path_);
}

}  // namespace

const PathArc* Toolpath::arcOf(size_t i) const {
  if (i >= pieces.size() || !pieces[i].arc) return nullptr;
  auto it = std::lower_bound(arcs.begin(), arcs.end(), uint32_t(i),
                             [](const PathArc& a, uint32_t piece) { return a.piece < piece; });
  return it != arcs.end() && it->piece == i ? &*it : nullptr;
}

int Toolpath::axisOf(char16_t letter) const {
  for (int j = 0; j < axes; ++j)
    if (letters[size_t(j)] == letter) return j;
  return -1;
}

void tessellatePiece(const Toolpath& path, size_t i, float chordError, std::vector<PathPoint>& out) {
  const PathPiece& piece = path.pieces[i];
  const PathArc* a = path.arcOf(i);
  if (!a || a->sweep == 0.0f) {
    out.push_back(piece.end);
    return;
  }
  const PathPoint& s = path.pieceStart(i);
  const double r0 = std::hypot(double(s[0]) - a->cx, double(s[1]) - a->cy);
  const double r1 = std::hypot(double(piece.end[0]) - a->cx, double(piece.end[1]) - a->cy);
  const double r = std::max(r0, r1);
  const double e = std::max(double(chordError), 1e-6);
  // A chord of angle θ departs r(1 − cos θ/2) from its circle.
  const double step = r > e ? 2.0 * std::acos(1.0 - e / r) : std::numbers::pi / 2;
  const double sweep = double(a->sweep);
  const int n = int(std::clamp(std::ceil(std::fabs(sweep) / std::max(step, 1e-4)), 1.0, 100000.0));
  const double a0 = std::atan2(double(s[1]) - a->cy, double(s[0]) - a->cx);
  for (int k = 1; k < n; ++k) {
    const double t = double(k) / n;
    const double ang = a0 + sweep * t;
    const double rr = r0 + (r1 - r0) * t;
    PathPoint p = s;
    p[0] = float(a->cx + rr * std::cos(ang));
    p[1] = float(a->cy + rr * std::sin(ang));
    for (size_t j = 2; j < 3; ++j) p[j] = float(double(s[j]) + (double(piece.end[j]) - double(s[j])) * t);
    out.push_back(p);
  }
  out.push_back(piece.end);
}

PathBox pathBounds(const Toolpath& path, float chordError) {
  PathBox box;
  std::vector<PathPoint> pts;
  for (size_t i = 0; i < path.pieces.size(); ++i) {
    if (path.pieces[i].kind == MoveKind::Jump) continue;
    box.add(path.pieceStart(i));
    pts.clear();
    tessellatePiece(path, i, chordError, pts);
    for (const PathPoint& p : pts) box.add(p);
  }
  return box;
}

Toolpath buildToolpath(ProgramLines lines, MachineRecord& machine, const ToolLibrary& library,
                       const ToolpathProgress& progress) {
  Builder b(machine, library, progress);
  return b.build(lines);
}

}  // namespace kadex
