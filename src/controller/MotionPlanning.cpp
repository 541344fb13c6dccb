// Move planning of the motion core: lines, rapid moves and threads, arcs and
// helices, shuttle moves, and the one-move look-ahead. The speed arithmetic
// lives in MotionProfile and the circle geometry in ArcGeometry; this file
// turns a command record plus the interpreter state into timed segments.
//
// How a move is planned
//   Every call re-derives the whole plan of the move from the record and the
//   interpreter state (start positions, entry speed, look-ahead velocity,
//   spindle state); nothing but the sub-state survives between calls. The
//   move is cut into `parts` equal parts; each part gets a ramp profile
//   (acceleration, cruise, deceleration) between its entry speed (the stored
//   end speed of the previous move for the first part, 0 otherwise) and its
//   exit speed (the junction speed for the last part, 0 otherwise).
//
//   sub-state  lines/threads: part × 5 + step   0 set-up, 1..3 pieces, 4 wait
//              arcs:          part × 4 + step   0..2 pieces, 3 wait
//              shuttles:      part × 5 + step   0 wait, 1..3 pieces, 4 closing
//   partStepOf owns this arithmetic. The sub-state is advanced before a
//   segment is emitted, so a full ring resumes with the next piece.
//   Positions and the end speed are committed only when the last step is
//   done.
//
//   Clock: real time (ticks of 5 µs, 200000 per second) or, for feeds per
//   revolution with a spindle encoder, spindle time: the time unit is one
//   encoder count and 1/60 of a revolution plays the role of a second, so a
//   spindle-time speed s means s × rpm steps per real second.
//
//   Invariant: each piece ends where the next one starts; the end point of
//   the last piece of the move is the target itself, so rounding never
//   accumulates across pieces or parts.
#include "controller/MotionPlanning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "controller/ArcGeometry.h"
#include "controller/MotionCore.h"
#include "controller/MotionProfile.h"

namespace kadex {

namespace {

constexpr float kOverMax = 1.0526316f;         // 1 ÷ 0.95
constexpr float kStopReturnSpeed_mm_s = 0.5f;  // return of a held move to its start
constexpr int kLookAheadRecords = 256;         // records scanned before giving up (velocity 0)

float asFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

bool given(uint16_t mask, int field) { return field < 16 && ((mask >> field) & 1) != 0; }

// The modal feed a record leaves: field 2 of a feed move, an arc or a shuttle
// sets the feed (its magnitude) and the feed mode (its sign). The thread's
// field 2 is its own feed per revolution and leaves the modal feed alone.
void updateModalFeed(CommandKind kind, uint16_t mask, const CommandValues& v, float& feed, FeedMode& mode) {
  if (!carriesFeed(kind) || !given(mask, 2)) return;
  const float f = asFloat(v[2]);
  feed = std::fabs(f);
  mode = feedModeOf(f);
}

int axisCountOf(const ControllerParams& p) { return int(std::min<uint32_t>(p.axisCount(), kCoreAxes)); }
int linearAxesOf(const ControllerParams& p) { return int(std::min<uint32_t>(p.linearAxisCount(), kCoreAxes)); }

// The time base of a move.
struct Clock {
  bool spindleTime = false;
  float unitsPerSecond = kTicksPerSecond;  // ticks, or encoder counts per spindle-time second
};

// Errors of one move kind: lines, arcs, shuttle lines and shuttle arcs use
// their own numbers for the same failures.
struct ErrorCodes {
  CoreError feed, spindle, axisSpeed, profile, negativeRamp;
};
constexpr ErrorCodes kLineErrors{CoreError::LineFeed, CoreError::LineSpindleStopped, CoreError::LineAxisSpeed,
                                 CoreError::LineCannotSlowDown, CoreError::LineNegativeRamp};
constexpr ErrorCodes kArcErrors{CoreError::ArcFeed, CoreError::ArcSpindleStopped, CoreError::ArcAxisSpeed,
                                CoreError::ArcProfile, CoreError::ArcProfile};

CommandProgress fail(HLevelType& h, uint32_t cls, CoreError code, float value = 0.0f) {
  h.ReportError(cls, &h.state().subState, codeOf(code), value);
  return CommandProgress::Failed;
}

// The sub-state of a move: part × steps per part + step (see the header
// comment). This is its only owner; the planners ask for the part and step.
constexpr int kLineSteps = 5;     // 0 set-up (thread start wait), 1..3 pieces, 4 wait
constexpr int kArcSteps = 4;      // 0..2 pieces, 3 wait
constexpr int kShuttleSteps = 5;  // 0 wait for ANGLE, 1..3 pieces, 4 closing piece
struct PartStep {
  int part = 0;
  int step = 0;
};
PartStep partStepOf(uint32_t subState, int stepsPerPart) {
  return {int(subState / uint32_t(stepsPerPart)), int(subState % uint32_t(stepsPerPart))};
}

// Number of equal parts (field 3): at least 1. Above kMaxParts the sub-state
// (part × 5 + step) could not count them and the move would never end.
constexpr int kMaxParts = 1 << 20;
int partsOf(uint16_t mask, const CommandValues& v) {
  return given(mask, 3) ? std::max<int>(1, int32_t(v[3])) : 1;
}

float rapidScale(const ControllerParams& p) {
  float f = p.rapidFactor();
  if (!(f >= 0.01f)) f = 0.01f;
  return std::min(f, 1.0f);
}

// Path acceleration along u: the axis that reaches its limit first.
float pathAcceleration(const ControllerParams& p, const float* u, int n) {
  float a = INFINITY;
  for (int i = 0; i < n; ++i)
    if (u[i] != 0) a = std::min(a, p.acceleration(i) / std::fabs(u[i]));
  return std::isfinite(a) ? a : 0.0f;
}

// Rapid speed along u.
float rapidSpeed(const ControllerParams& p, const float* u, int n) {
  float v = INFINITY;
  for (int i = 0; i < n; ++i)
    if (std::fabs(u[i]) >= 1e-6f) v = std::min(v, p.maxVelocity(i) / std::fabs(u[i]));
  return std::isfinite(v) ? v * rapidScale(p) : 0.0f;
}

// Path steps per second that a feed in units per second gives along u.
float feedSpeed(const ControllerParams& p, float feed, const float* u, int n) {
  float q = 0;
  for (int i = 0; i < n; ++i) q += (p.stepSize(i) * u[i]) * (p.stepSize(i) * u[i]);
  return q > 0 ? feed / std::sqrt(q) : 0.0f;
}

float spindleWaitSeconds(const HLevelType& h, float rpm) {
  return h.params().spindleHasEncoder() != 0 && rpm > 0 ? 60.0f / rpm : 0.0f;
}

// A one-revolution wait (or a wait for a spindle position when word2 < 0).
Segment spindleWait(HLevelType& h, int32_t word2, float word3, float rpm) {
  Segment seg;
  seg.setDuration(1.0f);
  seg.setU(Segment::kType, kSegSpindleWait);
  seg.setI(2, word2);
  seg.setF(3, word3);
  if (h.IsTranslationOnly())
    seg.setF(Segment::kDataWords, rpm);
  else
    seg.setU(Segment::kDataWords, 4);
  return seg;
}

// Waits one spindle revolution (between parts, and after a thread that asks
// for it): encoder counts of one turn, or 0 without an encoder. False when
// the ring is now full.
bool waitOneRevolution(HLevelType& h, float rpmNow) {
  const ControllerParams& p = h.params();
  const bool encoder = p.spindleHasEncoder() != 0 && p.spindleCountsPerRev() > 0;
  const int32_t counts = encoder ? int32_t(p.spindleCountsPerRev()) : 0;
  return emitSegment(h, spindleWait(h, counts, 0.0f, rpmNow), spindleWaitSeconds(h, rpmNow));
}

// Writes seg and its two stopping pieces into the write slot and commits.
// Outside skip mode only (the caller checks). False when the ring is now full.
bool emitWithCompanions(HLevelType& h, Segment seg, const CompanionPair& companions) {
  const uint32_t slot = h.SegmentWriteIndex();
  seg.setI(Segment::kProgramOffset, h.state().programOffset);
  h.SegmentRingBase()[slot] = seg;
  h.CompanionBase()[slot] = companions;
  h.CommitSegment();
  return h.HasFreeSegment();
}

// The move's clock: spindle time for a feed per revolution when the spindle
// has an encoder and no axis turns as spindle, real time otherwise.
Clock moveClock(const ControllerParams& p, const InterpreterState& s, bool perRev) {
  const bool encoder = p.spindleHasEncoder() != 0 && p.spindleCountsPerRev() > 0;
  Clock clock;
  clock.spindleTime = perRev && encoder && !s.axisTurnsAsSpindle();
  if (clock.spindleTime) clock.unitsPerSecond = float(p.spindleCountsPerRev()) / 60.0f;
  return clock;
}

// Real seconds of a duration given in the move's time unit.
float realSeconds(const Clock& clock, float units, float rpm) {
  float s = units / clock.unitsPerSecond;
  return clock.spindleTime ? (rpm > 0 ? s / rpm : 0.0f) : s;
}

// ------------------------------------------------------------------ spindle

struct SpindleSpeeds {
  float start = 0, end = 0;  // rpm at the start and end of the part or move
  float limit = 0;           // n_max (rpm), 0 outside spindle time
};

float spindleLimitWord(float rpm) { return rpm > 0 ? std::trunc(rpm * 1024.0f) : 0.0f; }

// ------------------------------------------------------------------ pieces

// What every motion piece needs besides its own geometry.
struct PieceCommon {
  Clock clock;
  SpindleSpeeds rpm;
  bool marked = false;        // bit 31 on every piece (threads)
  bool markEntry = false;     // bit 31 on the acceleration piece
  bool markCruise = false;    // bit 31 on cruise and deceleration pieces
};

// Spindle rpm at piece k (start, mean, end) and the word-21 limit.
float pieceRpm(const PieceCommon& c, int k) {
  return k == 0 ? c.rpm.start : k == 2 ? c.rpm.end : (c.rpm.start + c.rpm.end) / 2;
}
float pieceLimit(const PieceCommon& c, int k) {
  if (!c.clock.spindleTime) return 0;
  float n = c.rpm.limit;
  if (k == 0) n = std::min(n, 1.5f * c.rpm.start);
  if (k == 2) n = std::min(n, 1.5f * c.rpm.end);
  return spindleLimitWord(n);
}

// Fills the words that all motion pieces share and emits the piece (or adds
// its time to the skipped time when it is shorter than one time unit).
// Returns false when the ring is now full.
bool emitMotion(HLevelType& h, Segment seg, uint32_t type, const PieceCommon& c, int k, const RampPiece& piece,
                int dataWords, const CompanionPair* companions) {
  const float units = float(piece.t) * c.clock.unitsPerSecond;
  const float rpm = pieceRpm(c, k);
  const float seconds = realSeconds(c.clock, units, rpm);
  if (!(units >= 1.0f)) {
    h.state().skippedTime_s += seconds;
    return true;
  }
  bool mark = c.marked || (k == 0 ? c.markEntry : c.markCruise) || companions != nullptr;
  seg.setDuration(units);
  seg.setU(Segment::kType, type | (mark ? kSegmentMarker : 0u));
  seg.setF(Segment::kSpeedLimit, 0);
  seg.setU(Segment::kSpeedLimit, uint32_t(pieceLimit(c, k)));
  if (h.IsTranslationOnly() && c.clock.spindleTime)
    seg.setF(Segment::kDataWords, rpm);
  else
    seg.setU(Segment::kDataWords, uint32_t(dataWords));
  if (companions != nullptr && !skipping(h)) return emitWithCompanions(h, seg, *companions);
  return emitSegment(h, seg, seconds);
}

// Path distance at the start of piece k of a part that starts at `partStart`
// (pieces before k added one by one, in order).
double distanceBefore(const PartProfile& prof, int k, double partStart) {
  double d = partStart;
  for (int j = 0; j < k; ++j) d += double(prof.piece[size_t(j)].distance());
  return d;
}

// Index of the first piece of a profile that is long enough to be emitted.
int firstEmittedPiece(const PartProfile& prof, const Clock& clock) {
  for (int k = 0; k < 3; ++k)
    if (float(prof.piece[size_t(k)].t) * clock.unitsPerSecond >= 1.0f) return k;
  return -1;
}

// Index of the last piece long enough to be emitted; it ends exactly on the
// part's end point so dropped slivers never shift the following pieces.
int lastEmittedPiece(const PartProfile& prof, const Clock& clock) {
  for (int k = 2; k >= 0; --k)
    if (float(prof.piece[size_t(k)].t) * clock.unitsPerSecond >= 1.0f) return k;
  return 2;
}

// ------------------------------------------------------------------ junction

struct ExitPlan {
  float vOutReal = 0;  // steps per real second
  float c = 0;
};

// Junction speed at the end of a move with end direction u and cruise speed
// vReal (real steps per second), before any spindle-time conversion.
ExitPlan exitSpeed(const HLevelType& h, const float* u, int n, float vReal, float endRpm, bool spindleTime) {
  const InterpreterState& s = h.state();
  float jump[kCoreAxes];
  for (int i = 0; i < n; ++i) jump[i] = h.params().velocityJump(i);
  Junction j = junctionSpeed(s.lookAheadVelocity.data(), u, jump, n);
  ExitPlan e{j.vOut, j.c};
  if (s.lookAheadSpindleLimit != 0 && spindleTime && s.lookAheadSpindleLimit < endRpm) e = ExitPlan{0, 0};
  // Before a rapid the move leaves at most at its own cruise speed (the
  // rapid takes over from there). Before a faster feed move it leaves at the
  // junction speed: its last piece speeds up to it.
  if (s.nextIsRapid != 0 && e.vOutReal > vReal && e.vOutReal > 0) {
    e.c *= vReal / e.vOutReal;
    e.vOutReal = vReal;
  }
  return e;
}

float lookAheadMagnitude(const InterpreterState& s, int n) {
  float q = 0;
  for (int i = 0; i < n; ++i) q += s.lookAheadVelocity[size_t(i)] * s.lookAheadVelocity[size_t(i)];
  return std::sqrt(q);
}

// End speed kept for the next move: the look-ahead velocity scaled by c,
// reduced in proportion when the part could not reach the planned exit.
// A reversal within the permitted jump plans an exit of 0 (no share of the
// next velocity lies along this move) but keeps c: the next move starts at
// c·|look-ahead velocity|, the jump the axes may take at once.
void commitEndSpeed(InterpreterState& s, int n, const ExitPlan& e, float plannedOut, float reachedOut) {
  float c = e.c;
  if (plannedOut > 0) c *= std::clamp(reachedOut / plannedOut, 0.0f, 1.0f);
  s.endSpeed = lookAheadMagnitude(s, n) * c;
}

// ------------------------------------------------------------------ lines

struct LineMove {
  int n = 0, linear = 0;
  float start[kCoreAxes]{}, target[kCoreAxes]{};
  int32_t targetSteps[kCoreAxes]{};
  float u[kCoreAxes]{};
  float length = 0;
  int parts = 1;
};

// Targets and direction of a line. Absolute axes are raised to at least
// 0.1 mm when `raiseToMinimum`; rotary axes move by their increment from 0.
void lineTargets(const HLevelType& h, uint16_t mask, const CommandValues& v, bool raiseToMinimum,
                 const int32_t* positions, LineMove& m) {
  const ControllerParams& p = h.params();
  const InterpreterState& s = h.state();
  m.n = axisCountOf(p);
  m.linear = linearAxesOf(p);
  float q = 0;
  for (int i = 0; i < m.n; ++i) {
    const bool rotary = i >= m.linear;
    int32_t from = rotary ? 0 : positions[i];
    int32_t to = from;
    if (given(mask, 4 + i)) {
      if (rotary) {
        to = int32_t(v[size_t(4 + i)]);
      } else {
        // 32-bit sum as the controller forms it (like the tool change's
        // targets), computed wide so a grid far out cannot overflow.
        to = int32_t(int64_t(s.gridOffset[size_t(i)]) + int32_t(v[size_t(4 + i)]));
        if (raiseToMinimum && p.stepSize(i) > 0) to = std::max(to, int32_t(0.1f / p.stepSize(i)));
      }
    }
    m.start[i] = float(from);
    m.target[i] = float(to);
    m.targetSteps[i] = to;
    float d = float(to) - float(from);
    q += d * d;
  }
  m.length = std::sqrt(q);
  for (int i = 0; i < m.n; ++i) m.u[i] = m.length > 0 ? (m.target[i] - m.start[i]) / m.length : 0.0f;
}

// Point at distance `along` from the part start; the very end is the target.
void linePoint(const LineMove& m, int part, double along, bool moveEnd, float* out) {
  const float at = m.length / float(m.parts) * float(part) + float(along);
  for (int i = 0; i < m.n; ++i) out[i] = moveEnd ? m.target[i] : m.start[i] + m.u[i] * at;
}

// Writes the words of a line piece (positions, direction, speed and
// acceleration) into `seg` and leaves its other words as they are: the
// pieces of one move write the same words, so a segment zeroed once serves
// them all.
void putLineWords(const LineMove& m, const float* from, const float* to, bool forRotaryIncrement, const Clock& clock,
                  const RampPiece& piece, Segment& seg) {
  const int n = m.n;
  for (int i = 0; i < n; ++i) {
    float pos = to[i];
    if (forRotaryIncrement && i >= m.linear) pos = to[i] - from[i];
    seg.setF(2 + i, pos);
    seg.setF(n + 2 + i, m.u[i]);
  }
  seg.setF(2 * n + 2, float(piece.v0) / clock.unitsPerSecond);
  seg.setF(2 * n + 3, float(piece.acc) / (2 * clock.unitsPerSecond * clock.unitsPerSecond));
}

Segment lineSegment(const LineMove& m, const float* from, const float* to, bool forRotaryIncrement,
                    const Clock& clock, const RampPiece& piece) {
  Segment seg;
  putLineWords(m, from, to, forRotaryIncrement, clock, piece, seg);
  return seg;
}

// Stopping pieces for a spindle-time line entered at vReal: slow down to rest
// along the move, then return to its start at 0.5 mm/s.
bool lineCompanions(const HLevelType& h, const LineMove& m, float vReal, float aReal, CompanionPair& out) {
  out = CompanionPair{};
  if (!(vReal > 0) || !(aReal > 0)) return false;
  const int n = m.n;
  bool jumps = false;
  for (int i = 0; i < n; ++i)
    if (std::fabs(m.u[i] * vReal) > h.params().velocityJump(i)) jumps = true;
  if (!jumps) return false;
  const float t = vReal / aReal;
  const float d = vReal * t / 2;
  const float res0 = h.params().stepSize(0);
  const float back = res0 > 0 ? kStopReturnSpeed_mm_s / res0 : 0.0f;
  const int32_t offset = h.state().programOffset;
  if (t >= kSecondsPerTick) {
    Segment& s1 = out[0];
    s1.setDuration(t * kTicksPerSecond);
    s1.setU(Segment::kType, kSegLine);
    for (int i = 0; i < n; ++i) {
      s1.setF(2 + i, i >= m.linear ? m.u[i] * d : m.start[i] + m.u[i] * d);
      s1.setF(n + 2 + i, m.u[i]);
    }
    s1.setF(2 * n + 2, vReal * kSecondsPerTick);
    s1.setF(2 * n + 3, -aReal * kAccelPerTick2);
    s1.setU(Segment::kDataWords, uint32_t(2 * n + 4));
    s1.setI(Segment::kProgramOffset, offset);
  }
  if (back > 0 && d / back >= kSecondsPerTick) {
    Segment& s2 = out[1];
    s2.setDuration(d / back * kTicksPerSecond);
    s2.setU(Segment::kType, kSegLine);
    for (int i = 0; i < n; ++i) {
      s2.setF(2 + i, i >= m.linear ? -m.u[i] * d : m.start[i]);
      s2.setF(n + 2 + i, -m.u[i]);
    }
    s2.setF(2 * n + 2, back * kSecondsPerTick);
    s2.setF(2 * n + 3, 0);
    s2.setU(Segment::kDataWords, uint32_t(2 * n + 4));
    s2.setI(Segment::kProgramOffset, offset);
  }
  return true;
}

// Spindle speed n_max under which no axis exceeds its speed at spindle-time
// speed v along u.
float axisRpmLimit(const ControllerParams& p, const float* u, int n, float v) {
  float lim = float(p.spindleMaxRpm()) * kOverMax;
  for (int i = 0; i < n; ++i) {
    float s = std::fabs(u[i] * v);
    if (s > 0) lim = std::min(lim, p.maxVelocity(i) / s);
  }
  return lim;
}

// The thread's spindle speed, chosen once before the first part: the speed
// the thread can take (axis speeds and two-revolution ramps at the lead
// factors), at most the THREAD directive's speed (field 0) over 0.95. A
// field 0 of 0 means the directive gave no speed: the thread then runs at the
// spindle speed in force. False when the ring is full after the spindle
// segment.
bool setThreadSpindleSpeed(HLevelType& h, const LineMove& m, const CommandValues& v, uint16_t mask, float vc,
                           float aPath, float leadIn, float leadOut, bool spindleTime) {
  InterpreterState& s = h.state();
  const ControllerParams& p = h.params();
  const int n = m.n;
  const float vThread = spindleTime ? vc * float(s.feedMultiplier) : vc;
  float limit = axisRpmLimit(p, m.u, n, vThread);
  const float rIn = vThread / 120.0f / leadIn, rOut = vThread / 120.0f / leadOut;
  if (rIn > 0) limit = std::min(limit, std::sqrt(aPath / rIn));
  if (rOut > 0) limit = std::min(limit, std::sqrt(aPath / rOut));
  if (!given(mask, 0) || v[0] == 0) return true;
  limit = std::min(limit, float(v[0]) / 1024.0f * kOverMax);
  int32_t speed = int32_t(std::min(std::trunc(limit * 1024.0f * 0.95f), float(p.spindleMaxRpm()) * 1024.0f));
  if (speed == s.spindleSpeed && s.spindleMode == SpindleMode::Rpm) return true;
  s.spindleSpeed = speed;
  s.spindleMode = SpindleMode::Rpm;
  return emitSegment(h, spindleSegment(h, false), s.spindleState != 0 ? 3.0f : 0.0f);
}

CommandProgress planLine(HLevelType& h, CommandKind kind, uint16_t mask, const CommandValues& v) {
  InterpreterState& s = h.state();
  const ControllerParams& p = h.params();
  const bool thread = kind == CommandKind::Thread;
  const bool rapid = kind == CommandKind::RapidMove;

  // Modal feed (G1 only) and parts.
  updateModalFeed(kind, mask, v, s.feed, s.feedMode);
  LineMove m;
  m.parts = thread ? 1 : partsOf(mask, v);
  if (m.parts > kMaxParts) return fail(h, kErrParameters, CoreError::BadRecord, float(m.parts));
  lineTargets(h, mask, v, true, s.position.data(), m);
  if (m.length == 0) return CommandProgress::Done;
  const int n = m.n;

  const float leadIn = thread && (v[3] & 0xFFFF) != 0 ? float(v[3] & 0xFFFF) / 256.0f : 1.0f;
  const float leadOut = thread && (v[3] >> 16) != 0 ? float(v[3] >> 16) / 256.0f : 1.0f;
  const bool perRev = thread || (kind == CommandKind::FeedMove && s.feedMode == FeedMode::PerRevolution);
  const Clock clock = moveClock(p, s, perRev);

  // Cruise speed (path steps per time unit "second").
  float vc;
  if (rapid) {
    vc = rapidSpeed(p, m.u, n);
  } else {
    const float feed = thread ? std::fabs(asFloat(v[2])) : s.feed;
    if (!(feed > 0)) return fail(h, kErrFeed, kLineErrors.feed);
    vc = feedSpeed(p, feed, m.u, n);
  }
  const float aPath = pathAcceleration(p, m.u, n);
  // A machine without speed or acceleration on a moving axis cannot time the move.
  if (!(vc > 0) || !std::isfinite(vc)) return fail(h, kErrFeed, kLineErrors.feed);
  if (!(aPath > 0)) return fail(h, kErrMath0, kLineErrors.profile);

  if (thread && s.subState == 0 &&
      !setThreadSpindleSpeed(h, m, v, mask, vc, aPath, leadIn, leadOut, clock.spindleTime))
    return CommandProgress::Suspended;

  // Spindle speeds and the clock.
  SpindleSpeeds rpm;
  if (perRev) {
    rpm.start = spindleRpm(h, m.start[1 < n ? 1 : 0]);
    rpm.end = spindleRpm(h, m.target[1 < n ? 1 : 0]);
    if (!(rpm.start > 0) || !(rpm.end > 0)) return fail(h, kErrFeed, kLineErrors.spindle);
    if (clock.spindleTime) {
      vc *= float(s.feedMultiplier);
    } else {
      vc *= float(s.feedMultiplier) * rpm.start;
    }
  }
  if (!clock.spindleTime && !rapid) {
    for (int i = 0; i < n; ++i)
      if (std::fabs(m.u[i]) * vc > p.maxVelocity(i)) return fail(h, kErrFeed, kLineErrors.axisSpeed);
  }
  if (clock.spindleTime) {
    rpm.limit = axisRpmLimit(p, m.u, n, vc);
    if (thread) {
      const float rIn = vc / 120.0f / leadIn, rOut = vc / 120.0f / leadOut;
      if (rIn > 0) rpm.limit = std::min(rpm.limit, std::sqrt(aPath / rIn));
      if (rOut > 0) rpm.limit = std::min(rpm.limit, std::sqrt(aPath / rOut));
    }
    if (!(rpm.limit > 0)) return fail(h, kErrFeed, kLineErrors.spindle);
    rpm.start = std::min(rpm.start, rpm.limit);
    rpm.end = std::min(rpm.end, rpm.limit);
  }
  const float toReal = clock.spindleTime ? rpm.end : 1.0f;

  // Accelerations in the move's time unit.
  float aAcc = aPath, aDec = aPath;
  if (clock.spindleTime) {
    aAcc = aPath / (rpm.start * rpm.start);
    aDec = aPath / (rpm.end * rpm.end);
  }
  if (thread) {
    // The ramps take two revolutions (× the lead factor): 120 spindle-time
    // seconds, or 120 ÷ rpm real seconds when the thread runs in real time.
    const float perRev = clock.spindleTime ? 1.0f : rpm.start;
    aAcc = vc * perRev / 120.0f / leadIn;
    aDec = vc * perRev / 120.0f / leadOut;
  }

  // Exit at the junction (real speed), then in the move's unit.
  ExitPlan exit;
  if (!thread) exit = exitSpeed(h, m.u, n, vc * toReal, rpm.end, clock.spindleTime);
  const float vOutMove = exit.vOutReal / toReal;
  const float vInMove = clock.spindleTime ? s.endSpeed / rpm.start : s.endSpeed;

  PieceCommon common;
  common.clock = clock;
  common.rpm = rpm;
  common.marked = thread;
  if (clock.spindleTime) {
    for (int i = 0; i < n; ++i) {
      if (std::fabs(m.u[i]) * s.endSpeed > p.velocityJump(i)) common.markEntry = true;
      if (std::fabs(m.u[i]) * vc * rpm.start > p.velocityJump(i)) common.markCruise = true;
    }
  }
  const bool waitAfterLast = thread && (v[1] & 2) != 0;
  const double partLen = double(m.length) / m.parts;

  int profiledPart = -1;
  PartProfile prof;
  Segment pieceSeg;
  for (;;) {
    const auto [part, step] = partStepOf(s.subState, kLineSteps);
    if (part >= m.parts) break;
    const bool last = part == m.parts - 1;
    if (profiledPart != part) {
      const float in = part == 0 ? vInMove : 0.0f;
      const float out = last ? vOutMove : 0.0f;
      ProfileFault f = planPartProfile(ProfileKind::Line, partLen, in, vc, out, aAcc, aDec, prof);
      if (f == ProfileFault::CannotSlowDown) return fail(h, kErrMath0, kLineErrors.profile);
      if (f == ProfileFault::NegativeRamp) return fail(h, kErrMath1, kLineErrors.negativeRamp);
      profiledPart = part;
    }
    if (step == 0) {
      s.subState += 1;
      if (thread && part == 0) {
        const float phase = float(v[1] >> 8) * float(p.spindleCountsPerRev()) / 4194304.0f;
        const float now = spindleRpm(h, m.start[1 < n ? 1 : 0]);
        if (!emitSegment(h, spindleWait(h, (v[1] & 1) ? -1 : -2, phase, now), spindleWaitSeconds(h, now)))
          return CommandProgress::Suspended;
      }
      continue;
    }
    if (step <= 3) {
      const int k = step - 1;
      s.subState += 1;
      const RampPiece& piece = prof.piece[size_t(k)];
      const double before = distanceBefore(prof, k, 0);
      const bool partEnd = k >= lastEmittedPiece(prof, clock);
      float from[kCoreAxes], to[kCoreAxes];
      linePoint(m, part, before, false, from);
      const double after = partEnd ? partLen : before + double(piece.distance());
      linePoint(m, part, after, last && partEnd, to);
      putLineWords(m, from, to, true, clock, piece, pieceSeg);
      // Companions are rare: the pair is made only when one is due.
      std::optional<CompanionPair> comp;
      const CompanionPair* compPtr = nullptr;
      if (clock.spindleTime && part == 0 && k == firstEmittedPiece(prof, clock) && !skipping(h) &&
          lineCompanions(h, m, s.endSpeed, aPath, comp.emplace()))
        compPtr = &*comp;
      if (!emitMotion(h, pieceSeg, clock.spindleTime ? kSegSpindleLine : kSegLine, common, k, piece, 2 * n + 4,
                      compPtr))
        return CommandProgress::Suspended;
      continue;
    }
    // step 4: wait one revolution between parts (and after a thread that asks for it)
    s.subState += 1;
    if ((!last || waitAfterLast) && !waitOneRevolution(h, spindleRpm(h, m.target[1 < n ? 1 : 0])))
      return CommandProgress::Suspended;
  }

  for (int i = 0; i < n; ++i) s.position[size_t(i)] = m.targetSteps[i];
  commitEndSpeed(s, n, exit, vOutMove, float(prof.vOut));
  return CommandProgress::Done;
}

// ------------------------------------------------------------------ arcs

struct ArcMove {
  LineMove axes;      // targets of all axes (only 0..2 move)
  ArcGeometry g;
  int k = 2;          // arc axes in the segment words
  bool helix = false;
  float R = 0;        // radius of the helix' path (r without helix)
};

bool arcSetup(HLevelType& h, bool clockwise, uint16_t mask, const CommandValues& v, const int32_t* positions,
              ArcMove& a, ArcFault& fault) {
  const ControllerParams& p = h.params();
  lineTargets(h, mask, v, false, positions, a.axes);
  const int n = a.axes.n;
  if (n < 2) {
    fault = ArcFault::Degenerate;
    return false;
  }
  a.k = std::clamp<int>(int(p.arcAxisCount()), 2, std::min(n, 8));
  a.helix = a.k > 2 && n > 2;
  // Only the circle axes and the helix axis move.
  for (int i = a.helix ? 3 : 2; i < n; ++i) {
    a.axes.target[i] = a.axes.start[i];
    a.axes.targetSteps[i] = i >= a.axes.linear ? 0 : positions[i];
  }
  const float offX = float(int32_t(v[size_t(4 + n)])), offY = float(int32_t(v[size_t(5 + n)]));
  const float h2 = a.helix ? a.axes.target[2] - a.axes.start[2] : 0.0f;
  const float res0 = p.stepSize(0);
  const float tol = res0 > 0 ? 0.005f / res0 : 0.0f;
  fault = arcGeometry(clockwise, a.axes.start[0], a.axes.start[1], a.axes.target[0], a.axes.target[1], offX, offY,
                      h2, tol, a.g);
  if (fault != ArcFault::None) return false;
  const float pitch = a.g.sweep != 0 ? a.g.helix / a.g.sweep : 0.0f;
  a.R = std::sqrt(a.g.r * a.g.r + pitch * pitch);
  return true;
}

// Point on the arc at path distance `along` from the move's start.
void arcPoint(const ArcMove& a, double along, float* out) {
  const ArcGeometry& g = a.g;
  const float share = g.length > 0 ? float(along) / g.length : 0.0f;
  const float angle = g.angleStart + g.sweep * share;
  for (int i = 0; i < a.axes.n; ++i) out[i] = a.axes.start[i];
  out[0] = float(g.cx + g.r * std::cos(angle));
  out[1] = float(g.cy + g.r * std::sin(angle));
  if (a.helix) out[2] = float(a.axes.start[2] + g.helix * share);
}

// The arc words of a segment, the one place their layout is written: the
// end point in the K arc axes (words 2..K+1), centre, helix pitch per quarter
// turn, radius, start angle (quarter turns), angular speed and acceleration.
void writeArcWords(Segment& seg, const ArcMove& a, const float* to, double angleStart, float angularSpeed,
                   float angularAccel) {
  const int k = a.k;
  for (int i = 0; i < k; ++i) seg.setF(2 + i, i < a.axes.n ? to[i] : 0.0f);
  seg.setF(k + 2, a.g.cx);
  seg.setF(k + 3, a.g.cy);
  seg.setF(k + 4, a.helix && a.g.sweep != 0 ? a.g.helix / a.g.sweep / kQuarterTurnsPerRadian : 0.0f);
  seg.setF(k + 5, a.g.r);
  seg.setF(k + 6, float(angleStart) * kQuarterTurnsPerRadian);
  seg.setF(k + 7, angularSpeed);
  seg.setF(k + 8, angularAccel);
}

Segment arcSegment(const ArcMove& a, const float* to, double angleStart, const Clock& clock, const RampPiece& piece) {
  Segment seg;
  const float sign = a.g.sweep < 0 ? -1.0f : 1.0f;
  const float R = a.R > 0 ? a.R : 1.0f;
  writeArcWords(seg, a, to, angleStart, sign * float(piece.v0) / R * kQuarterTurnsPerRadian / clock.unitsPerSecond,
                sign * float(piece.acc) / R * kQuarterTurnsPerRadian /
                    (2 * clock.unitsPerSecond * clock.unitsPerSecond));
  return seg;
}

bool arcCompanions(const HLevelType& h, const ArcMove& a, double partLength, float vReal, float aReal,
                   CompanionPair& out) {
  out = CompanionPair{};
  if (!(vReal > 0) || !(aReal > 0)) return false;
  float u[3];
  arcTangent(a.g, a.g.angleStart, u);
  bool jumps = false;
  for (int i = 0; i < std::min(a.axes.n, 3); ++i)
    if (std::fabs(u[i] * vReal) > h.params().velocityJump(i)) jumps = true;
  if (!jumps) return false;
  const float t = vReal / aReal;
  const double d = std::min<double>(vReal * t / 2, partLength);
  const float res0 = h.params().stepSize(0);
  const float back = res0 > 0 ? kStopReturnSpeed_mm_s / res0 : 0.0f;
  const float sign = a.g.sweep < 0 ? -1.0f : 1.0f;
  const float R = a.R > 0 ? a.R : 1.0f;
  const int k = a.k;
  const int32_t offset = h.state().programOffset;
  float stopPoint[kCoreAxes];
  arcPoint(a, d, stopPoint);
  const double stopAngle = a.g.angleStart + a.g.sweep * (a.g.length > 0 ? d / a.g.length : 0);
  auto fill = [&](Segment& s, const float* pos, double angle, float w, float alpha, float ticks) {
    s.setDuration(ticks);
    s.setU(Segment::kType, kSegArc);
    writeArcWords(s, a, pos, angle, w, alpha);
    s.setU(Segment::kDataWords, uint32_t(k + 9));
    s.setI(Segment::kProgramOffset, offset);
  };
  if (t >= kSecondsPerTick)
    fill(out[0], stopPoint, a.g.angleStart, sign * vReal / R * kQuarterTurnsPerRadian * kSecondsPerTick,
         -sign * aReal / R * kQuarterTurnsPerRadian * kAccelPerTick2, t * kTicksPerSecond);
  if (back > 0 && float(d) / back >= kSecondsPerTick)
    fill(out[1], a.axes.start, stopAngle, -sign * back / R * kQuarterTurnsPerRadian * kSecondsPerTick, 0.0f,
         float(d) / back * kTicksPerSecond);
  return true;
}

CommandProgress planArc(HLevelType& h, CommandKind kind, uint16_t mask, const CommandValues& v) {
  InterpreterState& s = h.state();
  const ControllerParams& p = h.params();
  updateModalFeed(kind, mask, v, s.feed, s.feedMode);
  ArcMove a;
  ArcFault fault = ArcFault::None;
  if (!arcSetup(h, kind == CommandKind::ArcCw, mask, v, s.position.data(), a, fault)) {
    if (fault == ArcFault::RadiusMismatch) {
      const float diff = a.g.rStart - a.g.rEnd;
      s.planning.largestRadiusDifference = std::max(s.planning.largestRadiusDifference, std::fabs(diff));
      return fail(h, kErrParameters, CoreError::ArcRadiusMismatch, diff);
    }
    return fail(h, kErrParameters, CoreError::ArcDegenerate);
  }
  s.planning.largestRadiusDifference =
      std::max(s.planning.largestRadiusDifference, std::fabs(a.g.rStart - a.g.rEnd));
  const int n = a.axes.n;
  a.axes.parts = partsOf(mask, v);
  if (a.axes.parts > kMaxParts) return fail(h, kErrParameters, CoreError::BadRecord, float(a.axes.parts));
  const int parts = a.axes.parts;
  const ArcGeometry& g = a.g;
  const double partLen = double(g.length) / parts;

  const bool perRev = s.feedMode == FeedMode::PerRevolution;
  const Clock clock = moveClock(p, s, perRev);
  if (!(s.feed > 0)) return fail(h, kErrFeed, kArcErrors.feed);

  float rpmMoveStart = 0, rpmMoveEnd = 0;
  if (perRev) {
    rpmMoveStart = spindleRpm(h, a.axes.start[1]);
    rpmMoveEnd = spindleRpm(h, a.axes.target[1]);
    if (!(rpmMoveStart > 0) || !(rpmMoveEnd > 0)) return fail(h, kErrFeed, kArcErrors.spindle);
  }
  const float res0 = p.stepSize(0);
  float f = s.feed;
  if (clock.spindleTime) f *= float(s.feedMultiplier);
  else if (perRev) f *= float(s.feedMultiplier) * rpmMoveStart;
  float vc = res0 > 0 ? std::fabs(f / res0) : 0.0f;

  const float aPlane = std::min(p.acceleration(0), p.acceleration(1));
  float aPath = aPlane;
  if (a.helix && g.helix != 0) aPath = std::min(aPath, std::fabs(p.acceleration(2) / (g.helix / g.length)));
  const int speedAxes = std::min(n, 3);
  if (!(vc > 0) || !std::isfinite(vc)) return fail(h, kErrFeed, kArcErrors.feed);
  if (!(aPath > 0)) return fail(h, kErrMath2, kArcErrors.profile);

  float uEnd[kCoreAxes]{};
  arcTangent(g, g.angleEnd, uEnd);
  if (!a.helix) uEnd[2] = 0;
  float rpmLimit = 0;
  if (!clock.spindleTime) {
    for (int i = 0; i < speedAxes; ++i)
      if (vc > p.maxVelocity(i)) return fail(h, kErrFeed, kArcErrors.axisSpeed);
    vc = std::min(vc, std::sqrt(aPlane * g.r));
  } else {
    rpmLimit = float(p.spindleMaxRpm()) * kOverMax;
    for (int i = 0; i < speedAxes; ++i) rpmLimit = std::min(rpmLimit, p.maxVelocity(i) / vc);
    rpmLimit = std::min(rpmLimit, std::sqrt(aPlane * g.r) / vc);
    if (!(rpmLimit > 0)) return fail(h, kErrFeed, kArcErrors.spindle);
  }
  const float rpmEndAll = clock.spindleTime ? std::min(rpmMoveEnd, rpmLimit) : 1.0f;
  const float toRealEnd = clock.spindleTime ? rpmEndAll : 1.0f;
  ExitPlan exit = exitSpeed(h, uEnd, n, vc * toRealEnd, rpmEndAll, clock.spindleTime);
  const float vOutMove = exit.vOutReal / toRealEnd;

  const float rpmStartAll = clock.spindleTime ? std::min(rpmMoveStart, rpmLimit) : 1.0f;
  const float vInMove = clock.spindleTime ? s.endSpeed / rpmStartAll : s.endSpeed;

  PieceCommon common;
  common.clock = clock;
  float uStart[3];
  arcTangent(g, g.angleStart, uStart);
  if (clock.spindleTime) {
    for (int i = 0; i < speedAxes; ++i) {
      if (std::fabs(uStart[i]) * s.endSpeed > p.velocityJump(i)) common.markEntry = true;
      if (std::fabs(uStart[i]) * vc * rpmStartAll > p.velocityJump(i)) common.markCruise = true;
    }
  }

  int profiledPart = -1;
  PartProfile prof;
  for (;;) {
    const auto [part, step] = partStepOf(s.subState, kArcSteps);
    if (part >= parts) break;
    const bool last = part == parts - 1;
    if (profiledPart != part) {
      common.rpm = SpindleSpeeds{1, 1, 0};
      float aAcc = aPath, aDec = aPath;
      if (clock.spindleTime) {
        float ps[kCoreAxes], pe[kCoreAxes];
        arcPoint(a, partLen * part, ps);
        arcPoint(a, partLen * (part + 1), pe);
        common.rpm.start = std::min(spindleRpm(h, ps[1]), rpmLimit);
        common.rpm.end = std::min(spindleRpm(h, pe[1]), rpmLimit);
        common.rpm.limit = rpmLimit;
        aAcc = aPath / (common.rpm.start * common.rpm.start);
        aDec = aPath / (common.rpm.end * common.rpm.end);
      }
      const float in = part == 0 ? vInMove : 0.0f;
      const float out = last ? vOutMove : 0.0f;
      if (planPartProfile(ProfileKind::Arc, partLen, in, vc, out, aAcc, aDec, prof) != ProfileFault::None)
        return fail(h, kErrMath2, kArcErrors.profile);
      profiledPart = part;
    }
    if (step <= 2) {
      const int k = step;
      s.subState += 1;
      const RampPiece& piece = prof.piece[size_t(k)];
      const double before = distanceBefore(prof, k, partLen * part);
      const bool partEnd = k >= lastEmittedPiece(prof, clock);
      double after = partEnd ? partLen * (part + 1) : before + double(piece.distance());
      float to[kCoreAxes];
      if (last && partEnd) {
        for (int i = 0; i < n; ++i) to[i] = a.axes.target[i];
      } else {
        arcPoint(a, after, to);
      }
      const double angle = g.angleStart + g.sweep * (g.length > 0 ? before / g.length : 0);
      Segment seg = arcSegment(a, to, angle, clock, piece);
      CompanionPair comp;
      const CompanionPair* compPtr = nullptr;
      if (clock.spindleTime && part == 0 && k == firstEmittedPiece(prof, clock) && !skipping(h) &&
          arcCompanions(h, a, partLen, s.endSpeed, aPath, comp))
        compPtr = &comp;
      if (!emitMotion(h, seg, clock.spindleTime ? kSegSpindleArc : kSegArc, common, k, piece, a.k + 9, compPtr))
        return CommandProgress::Suspended;
      continue;
    }
    s.subState += 1;
    if (!last) {
      float pe[kCoreAxes];
      arcPoint(a, partLen * (part + 1), pe);
      if (!waitOneRevolution(h, spindleRpm(h, pe[1]))) return CommandProgress::Suspended;
    }
  }

  for (int i = 0; i < n; ++i) s.position[size_t(i)] = a.axes.targetSteps[i];
  commitEndSpeed(s, n, exit, vOutMove, float(prof.vOut));
  return CommandProgress::Done;
}

// ------------------------------------------------------------------ shuttle moves

// Error codes of the shuttle line and the shuttle arcs.
struct ShuttleErrors {
  CoreError missing, encoder, perRev, axes, degenerate, radius, spindle, feed, profile, negativeRamp;
};
constexpr ShuttleErrors kShuttleLineErrors{
    CoreError::ShuttleLineFields,  CoreError::ShuttleLineEncoder, CoreError::ShuttleLineNotPerRev,
    CoreError::ShuttleLineAxes,    CoreError::ShuttleLineFields,  CoreError::ShuttleLineFields,
    CoreError::ShuttleLineSpindle, CoreError::ShuttleLineFeed,    CoreError::ShuttleLineProfile,
    CoreError::ShuttleLineNegativeRamp};
constexpr ShuttleErrors kShuttleArcErrors{
    CoreError::ShuttleArcFields,         CoreError::ShuttleArcEncoder, CoreError::ShuttleArcNotPerRev,
    CoreError::ShuttleArcFields,         CoreError::ShuttleArcDegenerate, CoreError::ShuttleArcRadiusMismatch,
    CoreError::ShuttleArcSpindle,        CoreError::ShuttleArcFeed,    CoreError::ShuttleArcProfile,
    CoreError::ShuttleArcProfile};

constexpr float kPi = 3.14159265f;

// The pattern that axis 1 follows on top of the path: depths DIG1..DIG2 (or
// flat half angles), ANGLE, TWIST and, with FLAT/SKIP, flats and skip.
struct ShuttlePattern {
  float dig1 = 0, dig2 = 0;  // steps; with flats the flat half angles in radians
  float angle = 0;           // quarter turns
  float twist = 0;           // extra turns of the pattern over the whole move
  bool flats = false;
  uint32_t flatCount = 0, skipHalf = 0;
  float reference = 0;       // surface-speed reference of axis 1

  float depthWord(float share) const {
    float d = dig1 + (dig2 - dig1) * share;
    return flats ? d * kQuarterTurnsPerRadian : d / 2;
  }
  float angleWord(float share) const {
    float a = std::fmod(angle + 4 * twist * share, 4.0f);
    return a < 0 ? a + 4 : a;
  }
  float skipStep() const { return flats && flatCount > 0 ? 4.0f * float(skipHalf) / float(flatCount) : 0.0f; }
};

// Writes the seven shuttle words behind the motion words at `at`.
void shuttleWords(Segment& seg, int at, const ShuttlePattern& sp, float shareStart, float shareEnd, float units,
                  float flatAccel) {
  seg.setF(at + 0, sp.depthWord(shareStart));
  seg.setF(at + 1, units > 0 ? (sp.depthWord(shareEnd) - sp.depthWord(shareStart)) / units : 0.0f);
  seg.setF(at + 2, sp.angleWord(shareStart));
  seg.setF(at + 3, units > 0 ? 4 * sp.twist * (shareEnd - shareStart) / units : 0.0f);
  seg.setF(at + 4, sp.flats ? flatAccel : 0.0f);
  seg.setF(at + 5, sp.flats ? sp.reference : 0.0f);
  seg.setF(at + 6, sp.skipStep());
}

// The shuttle's spindle-speed limit from its pattern: axis 1 must follow the
// depth swing (plain shuttle: depth × 2π per revolution, TWIST adding turns)
// or the flats (speed and acceleration of the chord at radius rFlat) within
// its own maximum speed and acceleration. Returns the lower of `nmax` and
// that limit, rpm.
float shuttlePatternRpmLimit(const ControllerParams& p, const ShuttlePattern& sp, float vc, float length, float rFlat,
                             float nmax) {
  const float v1 = p.maxVelocity(1), acc1 = p.acceleration(1);
  if (!sp.flats) {
    const float dig = std::max(sp.dig1, sp.dig2);
    const float turnsPerRev = std::fabs(sp.twist) * vc * 60.0f / length;
    if (dig > 0) nmax = std::min(nmax, 60.0f * v1 / (2 * kPi * dig * (turnsPerRev + 1)));
  } else {
    const float theta = std::max(sp.dig1, sp.dig2);
    const float t = std::tan(theta), c = std::cos(theta);
    if (rFlat > 0 && t > 0) nmax = std::min(nmax, 60.0f * v1 / (2 * kPi * rFlat * t));
    if (rFlat > 0 && c != 0)
      nmax = std::min(nmax, 60.0f * std::sqrt(acc1 / ((t * t + 1) / (c * c) * rFlat * 4 * kPi * kPi)));
  }
  return nmax;
}

CommandProgress planShuttle(HLevelType& h, CommandKind kind, uint16_t mask, const CommandValues& v) {
  InterpreterState& s = h.state();
  const ControllerParams& p = h.params();
  const bool isArc = kind != CommandKind::ShuttleMove;
  const ShuttleErrors& err = isArc ? kShuttleArcErrors : kShuttleLineErrors;
  const int n = axisCountOf(p);
  if (n < 2) return fail(h, kErrParameters, err.axes);
  const int fDig = 2 * n + 4;
  if (!given(mask, fDig) || !given(mask, fDig + 1) || !given(mask, fDig + 2) || !given(mask, fDig + 3))
    return fail(h, kErrParameters, err.missing);
  if (p.spindleHasEncoder() == 0 || p.spindleCountsPerRev() == 0 || s.axisTurnsAsSpindle())
    return fail(h, kErrParameters, err.encoder);
  updateModalFeed(kind, mask, v, s.feed, s.feedMode);
  if (s.feedMode != FeedMode::PerRevolution) return fail(h, kErrParameters, err.perRev);

  // Geometry: a line in axes 0 and 1, or an arc.
  LineMove m;
  ArcMove a;
  float uStart[kCoreAxes]{};
  float length;
  if (isArc) {
    ArcFault fault = ArcFault::None;
    if (!arcSetup(h, kind == CommandKind::ShuttleArcCw, mask, v, s.position.data(), a, fault)) {
      if (fault == ArcFault::RadiusMismatch) return fail(h, kErrParameters, err.radius, a.g.rStart - a.g.rEnd);
      return fail(h, kErrParameters, err.degenerate);
    }
    m = a.axes;
    length = a.g.length;
    arcTangent(a.g, a.g.angleStart, uStart);
    if (!a.helix) uStart[2] = 0;
  } else {
    lineTargets(h, mask, v, true, s.position.data(), m);
    for (int i = 2; i < n; ++i)
      if (m.target[i] != m.start[i]) return fail(h, kErrParameters, err.axes);
    length = m.length;
    for (int i = 0; i < n; ++i) uStart[i] = m.u[i];
  }
  // Segment layout must fit the 20 data words.
  const int shuttleAt = isArc ? a.k + 9 : 2 * n + 4;
  if (shuttleAt + 7 > Segment::kDataWords) return fail(h, kErrParameters, err.missing);
  if (length == 0) return CommandProgress::Done;
  const int parts = partsOf(mask, v);
  if (parts > kMaxParts) return fail(h, kErrParameters, CoreError::BadRecord, float(parts));
  m.parts = parts;
  a.axes.parts = parts;
  const double partLen = double(length) / parts;

  ShuttlePattern sp;
  sp.dig1 = std::fabs(asFloat(v[size_t(fDig)]));
  sp.dig2 = std::fabs(asFloat(v[size_t(fDig + 1)]));
  sp.angle = asFloat(v[size_t(fDig + 2)]);
  sp.twist = asFloat(v[size_t(fDig + 3)]);
  sp.flats = given(mask, fDig + 4);
  sp.reference = float(s.surfaceReference);
  const float startR = std::fabs(m.start[1] - sp.reference), endR = std::fabs(m.target[1] - sp.reference);
  const float rFlat = std::max(startR, endR);
  if (sp.flats) {
    sp.flatCount = v[size_t(fDig + 4)] & 0xFFFF;
    sp.skipHalf = v[size_t(fDig + 4)] >> 16;
    // With flats the command already carries each depth as the flat's full
    // angle in quarter turns (4·acos(1 − depth/radius)/π, worked out where
    // the radius is known); a quarter of it times π is the chord's half
    // angle in radians.
    sp.dig1 *= kPi / 4;
    sp.dig2 *= kPi / 4;
    // A chord reaches the centre at a half angle of a quarter turn.
    if (!(sp.dig1 < kPi / 2) || !(sp.dig2 < kPi / 2)) return fail(h, kErrParameters, err.missing);
  }

  if (!(s.feed > 0)) return fail(h, kErrFeed, err.feed);
  const float rpmMoveStart = spindleRpm(h, m.start[1]), rpmMoveEnd = spindleRpm(h, m.target[1]);
  if (!(rpmMoveStart > 0) || !(rpmMoveEnd > 0)) return fail(h, kErrFeed, err.spindle);

  // Checked above: an encoder, no axis turning as spindle, feed per revolution.
  const Clock clock = moveClock(p, s, true);
  const float res0 = p.stepSize(0);
  float vc = isArc ? (res0 > 0 ? std::fabs(s.feed * float(s.feedMultiplier) / res0) : 0.0f)
                   : feedSpeed(p, s.feed * float(s.feedMultiplier), m.u, n);
  if (!(vc > 0)) return fail(h, kErrFeed, err.feed);

  // Spindle-speed limit: the axis speeds along the path, then the pattern.
  float nmax;
  float aPath;
  if (isArc) {
    const float aPlane = std::min(p.acceleration(0), p.acceleration(1));
    aPath = aPlane;
    if (a.helix && a.g.helix != 0) aPath = std::min(aPath, std::fabs(p.acceleration(2) / (a.g.helix / a.g.length)));
    nmax = float(p.spindleMaxRpm()) * kOverMax;
    for (int i = 0; i < std::min(n, 3); ++i) nmax = std::min(nmax, p.maxVelocity(i) / vc);
    nmax = std::min(nmax, std::sqrt(aPlane * a.g.r) / vc);
  } else {
    aPath = pathAcceleration(p, m.u, n);
    nmax = axisRpmLimit(p, m.u, n, vc);
  }
  nmax = shuttlePatternRpmLimit(p, sp, vc, length, rFlat, nmax);
  if (!(nmax > 0) || !(aPath > 0)) return fail(h, kErrFeed, err.spindle);
  const float acc1 = p.acceleration(1);

  PieceCommon common;
  common.clock = clock;
  common.marked = !isArc;
  const float cpr = float(p.spindleCountsPerRev());
  int profiledPart = -1;
  PartProfile prof;
  float partStart[kCoreAxes]{}, partEnd[kCoreAxes]{};
  auto pointAt = [&](double along, float* out) {
    if (isArc) {
      arcPoint(a, along, out);
    } else {
      for (int i = 0; i < n; ++i) out[i] = m.start[i] + m.u[i] * float(along);
    }
  };
  for (;;) {
    const auto [part, step] = partStepOf(s.subState, kShuttleSteps);
    if (part >= parts) break;
    const bool last = part == parts - 1;
    if (profiledPart != part) {
      pointAt(partLen * part, partStart);
      if (last) {
        for (int i = 0; i < n; ++i) partEnd[i] = m.target[i];
      } else {
        pointAt(partLen * (part + 1), partEnd);
      }
      common.rpm.limit = nmax;
      common.rpm.start = std::min(spindleRpm(h, partStart[1]), nmax);
      common.rpm.end = std::min(spindleRpm(h, partEnd[1]), nmax);
      const float aAcc = aPath / (common.rpm.start * common.rpm.start);
      const float aDec = aPath / (common.rpm.end * common.rpm.end);
      ProfileFault f = planPartProfile(isArc ? ProfileKind::Arc : ProfileKind::Line, partLen, 0, vc, 0, aAcc, aDec, prof);
      if (f == ProfileFault::CannotSlowDown) return fail(h, isArc ? kErrMath2 : kErrMath0, err.profile);
      if (f == ProfileFault::NegativeRamp) return fail(h, kErrMath1, err.negativeRamp);
      profiledPart = part;
    }
    const float rpmNow = common.rpm.start;
    const float flatAccel = acc1 / ((rpmNow * cpr / 60) * (rpmNow * cpr / 60));
    if (step == 0) {
      // The part starts when the spindle reaches the ANGLE position.
      s.subState += 1;
      if (!emitSegment(h, spindleWait(h, -2, sp.angle * cpr / 4, rpmNow), spindleWaitSeconds(h, rpmNow)))
        return CommandProgress::Suspended;
      continue;
    }
    if (step <= 3) {
      const int k = step - 1;
      s.subState += 1;
      const RampPiece& piece = prof.piece[size_t(k)];
      const double before = distanceBefore(prof, k, partLen * part);
      const bool atPartEnd = k >= lastEmittedPiece(prof, clock);
      const double after = atPartEnd ? partLen * (part + 1) : before + double(piece.distance());
      float to[kCoreAxes];
      if (atPartEnd) {
        std::copy(partEnd, partEnd + n, to);
      } else {
        pointAt(after, to);
      }
      Segment seg;
      if (isArc) {
        const double angle = a.g.angleStart + a.g.sweep * (length > 0 ? before / length : 0);
        seg = arcSegment(a, to, angle, clock, piece);
      } else {
        float from[kCoreAxes];
        pointAt(before, from);
        seg = lineSegment(m, from, to, true, clock, piece);
      }
      const float units = float(piece.t) * clock.unitsPerSecond;
      shuttleWords(seg, shuttleAt, sp, float(before / length), float(after / length), units, flatAccel);
      if (!emitMotion(h, seg, isArc ? kSegShuttleArc : kSegShuttleLine, common, k, piece, shuttleAt + 7, nullptr))
        return CommandProgress::Suspended;
      continue;
    }
    // step 4: closing piece at rest, two revolutions long; the executor ends
    // it early once the pattern is back on the nominal path.
    s.subState += 1;
    Segment seg;
    const RampPiece rest{0, 0, 0};
    if (isArc) {
      const double angle = a.g.angleStart + a.g.sweep * double(part + 1) / parts;
      seg = arcSegment(a, partEnd, angle, clock, rest);
    } else {
      seg = lineSegment(m, partEnd, partEnd, true, clock, rest);
    }
    const float share = float(part + 1) / float(parts);
    shuttleWords(seg, shuttleAt, sp, share, share, 0, flatAccel);
    seg.setF(shuttleAt + 2, sp.angleWord(1.0f));
    const float units = 2 * cpr;
    const float rpmEnd = common.rpm.end;
    seg.setDuration(units);
    seg.setU(Segment::kType, (isArc ? kSegShuttleArc : kSegShuttleLine) | (isArc ? 0u : kSegmentMarker));
    seg.setU(Segment::kSpeedLimit, uint32_t(pieceLimit(common, 2)));
    if (h.IsTranslationOnly())
      seg.setF(Segment::kDataWords, rpmEnd);
    else
      seg.setU(Segment::kDataWords, uint32_t(shuttleAt + 7));
    if (!emitSegment(h, seg, rpmEnd > 0 ? 120.0f / rpmEnd : 0.0f)) return CommandProgress::Suspended;
  }

  for (int i = 0; i < n; ++i) s.position[size_t(i)] = m.targetSteps[i];
  s.endSpeed = 0;
  return CommandProgress::Done;
}

}  // namespace

CommandProgress planMove(HLevelType& h, CommandKind kind, uint16_t mask, const CommandValues& values) {
  switch (kind) {
    case CommandKind::FeedMove:
    case CommandKind::RapidMove:
    case CommandKind::Thread:
      return planLine(h, kind, mask, values);
    case CommandKind::ArcCw:
    case CommandKind::ArcCcw:
      return planArc(h, kind, mask, values);
    case CommandKind::ShuttleMove:
    case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw:
      return planShuttle(h, kind, mask, values);
    default:
      return CommandProgress::Done;
  }
}

// ------------------------------------------------------------------ look-ahead

namespace {

// Kinds the core acts on; the look-ahead passes over the others, which the
// core consumes without effect.
bool knownKind(CommandKind k) {
  switch (k) {
    case CommandKind::FeedMove: case CommandKind::RapidMove: case CommandKind::ArcCw: case CommandKind::ArcCcw:
    case CommandKind::Dwell: case CommandKind::SpindleTurn: case CommandKind::Thread: case CommandKind::ShuttleMove:
    case CommandKind::ShuttleArcCw: case CommandKind::ShuttleArcCcw: case CommandKind::Stop:
    case CommandKind::Spindle: case CommandKind::Output: case CommandKind::EndSwitchSearch:
    case CommandKind::ToolChange: case CommandKind::ProgramEnd: case CommandKind::ZeroRelativeAxis:
    case CommandKind::SetTurretPosition: case CommandKind::Resume: case CommandKind::CalibrationSearch:
    case CommandKind::SetAxisPositions: case CommandKind::SearchEndSwitches: case CommandKind::Rotation:
    case CommandKind::SpindleNoWait:
      return true;
    case CommandKind::None:
      return false;
  }
  return false;
}

}  // namespace

void lookAhead(HLevelType& h) {
  InterpreterState& s = h.state();
  const ControllerParams& p = h.params();
  s.lookAheadVelocity.fill(0.0f);
  s.lookAheadSpindleLimit = 0.0f;
  s.nextIsRapid = 0;
  const CommandKind kind = s.commandKind();
  if (!isPlainMoveKind(kind) || s.programOffset < 0) return;

  const int n = axisCountOf(p);
  const uint32_t expandAxes = uint32_t(std::max(n, 1));
  const DecodedRecord& decoded = decodeCommand(h, expandAxes);
  if (!decoded.ok) return;
  const CommandRecord* current = &decoded.record;
  const CommandValues& v = decoded.values;

  // The current command applied to a copy of the modal state and positions.
  std::array<int32_t, kCoreAxes> pos = s.position;
  float feed = s.feed;
  FeedMode feedMode = s.feedMode;
  updateModalFeed(kind, current->mask(), v, feed, feedMode);
  const FeedMode currentMode = feedMode;
  {
    LineMove m;
    const bool line = kind == CommandKind::FeedMove || kind == CommandKind::RapidMove;
    lineTargets(h, current->mask(), v, line, pos.data(), m);
    for (int i = 0; i < n; ++i) pos[size_t(i)] = m.targetSteps[i];
  }

  const int64_t end = int64_t(s.copies) * s.copySize;
  int64_t at = int64_t(s.programOffset) + current->length();
  for (int scanned = 0; scanned < kLookAheadRecords; ++scanned) {
    if (at >= end || (s.startOffset != -1 && at == s.startOffset)) return;
    auto r = readRecordAt(h, at);
    if (!r) return;
    at += r->length();
    const CommandKind k = r->kind();
    if (k == CommandKind::Output || !knownKind(k)) continue;
    const bool rapid = k == CommandKind::RapidMove;
    s.nextIsRapid = rapid;
    if (!isPlainMoveKind(k)) return;
    DecodedRecord& next = s.decodedNext;
    if (!next.matches(r->bytes(), expandAxes)) next.decode(r->bytes(), expandAxes);
    if (!next.ok) return;
    const CommandValues& nv = next.values;
    updateModalFeed(k, r->mask(), nv, feed, feedMode);
    float u[kCoreAxes]{};
    float travel[kCoreAxes]{};
    int parts = r->has(3) ? std::max<int>(1, int32_t(nv[3])) : 1;
    if (k == CommandKind::FeedMove || rapid) {
      LineMove m;
      lineTargets(h, r->mask(), nv, true, pos.data(), m);
      if (m.length == 0) continue;
      for (int i = 0; i < n; ++i) {
        u[i] = m.u[i];
        travel[i] = (m.target[i] - m.start[i]) / float(parts);
      }
    } else {
      ArcMove a;
      ArcFault fault;
      if (!arcSetup(h, k == CommandKind::ArcCw, r->mask(), nv, pos.data(), a, fault)) return;
      float t[3];
      arcTangent(a.g, a.g.angleStart, t);
      u[0] = t[0];
      u[1] = t[1];
      if (a.helix) u[2] = t[2];
      // An axis's travel is its net displacement (target − start) shared by
      // the parts, the same rule as for lines. The distance an axis moves
      // along a circle can be longer; the displacement is the cautious
      // reading: it never allows a higher entry speed, and a full circle
      // (no displacement) is entered from rest.
      for (int i = 0; i < n; ++i) travel[i] = (a.axes.target[i] - a.axes.start[i]) / float(parts);
    }
    if (!rapid && feedMode != currentMode) return;
    float speed;
    if (rapid) {
      speed = rapidSpeed(p, u, n);
    } else {
      if (!(feed > 0)) return;
      speed = feedSpeed(p, feed, u, n);
    }
    float rpm = 0;
    const bool perRev = !rapid && feedMode == FeedMode::PerRevolution;
    if (perRev) {
      rpm = spindleRpm(h, float(pos[1 < n ? 1 : 0]));
      if (!(rpm > 0)) return;
      speed *= float(s.feedMultiplier) * rpm;
    }
    float maxV[kCoreAxes], acc[kCoreAxes];
    for (int i = 0; i < n; ++i) {
      maxV[i] = p.maxVelocity(i);
      acc[i] = p.acceleration(i);
    }
    const float c = nextMoveScale(u, speed, maxV, acc, travel, n);
    for (int i = 0; i < n; ++i) s.lookAheadVelocity[size_t(i)] = u[i] * speed * c;
    if (perRev && p.spindleHasEncoder() != 0) s.lookAheadSpindleLimit = c * rpm;
    return;
  }
}

}  // namespace kadex
