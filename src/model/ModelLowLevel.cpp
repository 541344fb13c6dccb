// The model's motion processor: word messages, the segment queue, segment
// execution by type, stepping with hysteresis and the path picture.
//
// One call works in this order: messages; end-switch trips; then segments
// are started and advanced until the call's ticks are used up (a segment
// that ends hands the rest of the ticks to the next one); then every axis
// steps toward its computed position; then the status block is rebuilt.
// Invariants: steps_ is the step output (low steps); computed_ is where the
// running piece puts each axis (core steps); start_ is where the running
// piece started. A piece that ends snaps computed_ to its own end words, so
// rounding never accumulates from piece to piece.
#include "model/ModelLowLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kadex {

float sineQuarterTurns(float x) {
  float a = std::fabs(x);
  float s = x >= 0.0f ? 1.0f : -1.0f;
  // Whole turns (multiples of 4 quarter turns) removed: 0 <= c < 4.
  const float whole = std::trunc(a);
  // Masking off the low two bits keeps whole multiples of 4 only, so one turn is removed at a
  // time. From 2^24 up, every float is a whole number and the cast to uint32_t is avoided. The
  // whole part is then removed as it is, which leaves c at 0 and the result at 0.
  const float turns = whole >= 16777216.0f ? whole : float(uint32_t(whole) & ~3u);
  float c = a - turns;
  // The folds: for c in [3,4) use 4−c with the sign flipped, for [2,3) use c−2 with the sign
  // flipped, and for [1,2) use 2−c. After them c lies in 0..1.
  if (c >= 3.0f) {
    c = 4.0f - c;
    s = -s;
  } else if (c >= 2.0f) {
    c = c - 2.0f;
    s = -s;
  } else if (c >= 1.0f) {
    c = 2.0f - c;
  }
  // Horner form in e = c², multiplied once by c, so the polynomial holds only odd powers of c.
  const float e = c * c;
  return s * c *
         (1.5707964f +
          e * (-0.6459641f + e * (0.079692625f + e * (-0.004681753f + e * (0.00016043859f - 3.5952544e-6f * e)))));
}

namespace {

constexpr double kCountsDivisor = 1.2288e10;  // 200000 × 60 × 1024
constexpr int kMaxSegmentsPerCall = 4096;     // a call never loops for ever
// This caps the rounds in stepAxes. Each step there takes two rounds, so an axis moves at most
// about 100000 steps in one call.
constexpr int kMaxStepRounds = 200000;

// Takes the bits of a message word as an IEEE float. memcpy avoids aliasing through a cast.
float asF(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
bool finite(double v) { return std::isfinite(v); }

// NaN and infinities become 0, and values beyond the int32 range saturate at its ends. Everything
// else is truncated toward zero.
int32_t clampI32(double v) {
  if (!finite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int32_t(v);
}

}  // namespace

// The status block is built at once, so a reader sees a valid block before the first call.
ModelLowLevel::ModelLowLevel() : queue_(kQueueSlots), picture_(size_t(kPicture) * kPicture, 0) { updateStatus(); }

// Assigning a fresh object resets every member: settings, queue, stream, positions and the
// picture.
void ModelLowLevel::clear() { *this = ModelLowLevel(); }

// All or nothing: when the words do not all fit in the stream ring, none is written and false is
// returned. Otherwise each word goes in at wr_, which wraps at kStreamWords.
bool ModelLowLevel::write(const uint32_t* words, size_t count) {
  if (count > freeWords()) return false;
  for (size_t i = 0; i < count; ++i) {
    stream_[wr_] = words[i];
    wr_ = (wr_ + 1) % kStreamWords;
  }
  return true;
}

// True only when nothing runs, waits or holds, no axis rotates continuously, and the spindle ratio
// and speed word are at their defaults. Any unread input must be exactly the words of
// kStandingSpindleRatio.
bool ModelLowLevel::atRest() const {
  if (cur_.active || queued() != 0 || !inserted_.empty() || holding_) return false;
  for (uint32_t a = 0; a < 8; ++a)
    if (rotPeriod_[a] != 0 && rotDir_[a] != 0) return false;
  // The ratio test is exact; any ratio other than 1.0 counts as not at rest.
  if (ratio_ != 1.0f || speedWord_ != 0) return false;
  const size_t unread = usedWords();
  if (unread == 0) return true;
  // Unread words are compared one by one, in ring order from rd_.
  if (unread != kStandingSpindleRatio.size()) return false;
  for (size_t i = 0; i < unread; ++i)
    if (stream_[(rd_ + i) % kStreamWords] != kStandingSpindleRatio[i]) return false;
  return true;
}

// Puts one axis at a step count without moving it. The step output, the computed and start
// positions and the hysteresis counter all agree afterwards, so stepAxes makes no step for it.
void ModelLowLevel::placeAxis(uint32_t axis, int32_t lowSteps, float stepFactor) {
  if (axis >= 8) return;
  steps_[axis] = lowSteps;
  // A factor that is zero, negative or NaN fails the test and is taken as 1.
  const double sf = stepFactor > 0.0f ? stepFactor : 1.0f;
  start_[axis] = computed_[axis] = double(lowSteps) * sf;
  hyst_[axis] = 0;
  updateStatus();
}

// ------------------------------------------------------------ messages

void ModelLowLevel::readMessages() {
  // Each message starts with a header word: a magic value in the high half, the length in words
  // (header included) in bits 8..15, and the type in the low byte.
  while (usedWords() > 0) {
    const uint32_t h = stream_[rd_];
    const uint32_t len = (h >> 8) & 0xFF, type = h & 0xFF;
    // A word that is not a valid header is skipped alone, so the reader realigns on the next
    // header one word at a time.
    if ((h & 0xFFFF0000u) != low_msg::kHeaderMagic || type >= 15 || len >= 64 || len == 0) {
      rd_ = (rd_ + 1) % kStreamWords;
      // Bad headers are counted in the low 16 bits only; that count wraps at 0xFFFF without
      // touching the upper half, which counts rejected messages.
      status_.protocolErrors = (status_.protocolErrors & 0xFFFF0000u) | ((status_.protocolErrors + 1) & 0xFFFF);
      continue;
    }
    // A message never leaves the ring half read: rd_ stays on its header until all len words are
    // there.
    if (usedWords() < len) return;  // the rest arrives with a later write
    std::array<uint32_t, 64> d{};
    // d holds the words after the header; len < 64 keeps them within its 64 entries.
    for (uint32_t i = 1; i < len; ++i) d[i - 1] = stream_[(rd_ + i) % kStreamWords];
    rd_ = (rd_ + len) % kStreamWords;
    apply(type, d.data(), len);
  }
}

// Length in words, header included, of each type whose length is fixed; 0
// for the segments and settings, which check their own.
uint32_t ModelLowLevel::fixedLength(uint32_t type) {
  using namespace low_msg;
  switch (type) {
    case kReset: case kClearOffset: case kStopNow: case kClearEvents: return 1;
    case kTurret: case kPausePoint: case kInputs: case kContinue: case kSlaveAck: case kChangeSpeed: return 2;
    case kSetPosition: case kSpindleRatio: return 3;
    default: return 0;
  }
}

void ModelLowLevel::apply(uint32_t type, const uint32_t* d, uint32_t len) {
  using namespace low_msg;
  // A fixed-length type with another length is rejected whole and counted in the upper half of
  // protocolErrors. Example: a set-position message of 2 words adds 0x10000.
  if (const uint32_t words = fixedLength(type); words != 0 && len != words) {
    // Stop and speed change are never counted, right or wrong.
    if (type != kStopNow && type != kChangeSpeed) status_.protocolErrors += 0x10000u;
    return;
  }
  bool ok = true;
  switch (type) {
    case kSetPosition: {
      const uint32_t a = d[0];
      if (a >= 8) {
        ok = false;
        break;
      }
      // The position word is a signed count in core steps. The step output is that count divided
      // by factor(a), truncated and saturated. Example: with factor(a) = 2.5, a position of 1001
      // gives 400 steps.
      const double pos = double(int32_t(d[1]));
      steps_[a] = clampI32(std::trunc(pos / factor(a)));
      start_[a] = computed_[a] = pos;
      hyst_[a] = 0;
      break;
    }
    case kTurret:
      // With no turret positions configured, the whole word is the position and the turn count is
      // 0. Example: word 13 with 6 positions gives position 1 and 2 turns.
      status_.turretPosition = set_.turretPositions ? d[0] % set_.turretPositions : d[0];
      status_.turretTurns = set_.turretPositions ? d[0] / set_.turretPositions : 0;
      break;
    case kReset: resetExecution(); break;
    case kPausePoint:
      // A negative pause point releases a hold. When a pause was in force, the queued and running
      // moves are dropped, so the program does not run on past the pause.
      if (int32_t(d[0]) < 0) {
        if (pausePoint_ >= 0) {
          dropQueue();
          endCurrent();
        }
        pausePoint_ = -1;
        holding_ = false;
      } else {
        // From here on, startNext holds before the first queued segment whose program offset
        // differs from this one.
        pausePoint_ = int32_t(d[0]);
      }
      break;
    case kSpindleRatio: {
      const float r = asF(d[0]);
      // A ratio that is not finite becomes 1, and any other is clamped into 0..1. advanceMotion
      // scales ticks by it for time-based motion.
      ratio_ = std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 1.0f;
      speedWord_ = d[1];
      break;
    }
    case kClearOffset: status_.reportedOffset = -1; break;
    case kSegment:
    case kSegmentWithCompanions: {
      // A plain segment has header, n data words, a speed limit and a program offset, so n = len −
      // 3. With companions, two further copies of n words follow, so len = 3n + 3. Example: len 15
      // gives n = 4, while len 16 gives n = 0 and is rejected.
      const uint32_t n = type == kSegment ? (len >= 3 ? len - 3 : 0) : ((len - 3) % 3 == 0 ? (len - 3) / 3 : 0);
      // One slot always stays empty, so that qRead_ == qWrite_ means empty and never full. A
      // segment that would fill the last slot is rejected.
      if (len < 3 || n < 2 || n > 20 || queued() >= kQueueSlots - 1) {
        ok = false;
        break;
      }
      QueueEntry& e = queue_[qWrite_];
      e = QueueEntry{};
      for (uint32_t i = 0; i < n; ++i) e.words[i] = d[i];
      e.dataWords = n;
      // The limit and offset follow the data words; the companions follow those, the first at
      // d[n+2] and the second at d[2n+2].
      e.limit = d[n];
      e.offset = int32_t(d[n + 1]);
      if (type == kSegmentWithCompanions) {
        for (uint32_t i = 0; i < n; ++i) {
          e.companion[0][i] = d[n + 2 + i];
          e.companion[1][i] = d[2 * n + 2 + i];
        }
        e.hasCompanions = true;
      }
      qWrite_ = (qWrite_ + 1) % kQueueSlots;
      break;
    }
    case kSetting: ok = takeSetting(d, len); break;
    case kInputs: inputs_ = d[0]; break;
    case kContinue: continueFlag_ = d[0]; break;
    case kStopNow: stopOrChangeSpeed(true, 0.0f); return;  // never counted
    case kClearEvents: status_.statusWord &= ~low_status::kAxisEventsMask; break;
    case kSlaveAck: slaveAck_ = d[0]; break;
    case kChangeSpeed: stopOrChangeSpeed(false, asF(d[0])); return;  // never counted
    default: ok = false;
  }
  if (!ok) status_.protocolErrors += 0x10000u;
}

// Keys 0..7 carry one value (a length of 3: header, key, value). Keys 8..15 carry one word for
// each of the 8 axes (a length of 10). Any other shape is rejected with false, which apply counts.
bool ModelLowLevel::takeSetting(const uint32_t* d, uint32_t len) {
  const uint32_t k = d[0];
  // Float values for keys 9, 13, 14 and 15 are taken as bits, without checks. The axis count is
  // capped at 8, and the minimum step period is at least 1.
  if (k >= 16 || (k < 8 && len != 3) || (k >= 8 && len != 10)) return false;
  const uint32_t v = d[1];
  switch (k) {
    case 0: set_.axes = std::min<uint32_t>(v, 8); break;
    case 1: set_.arcAxes = v; break;
    case 2: set_.rotaryAxes = v; break;
    case 3: set_.turretAxis = v; break;
    case 4: set_.countsPerRev = v; break;
    case 5: set_.encoder = v; break;
    case 6: set_.minStepPeriod = std::max<uint32_t>(v, 1); break;
    case 7: set_.turretPositions = v; break;
    default:
      for (int i = 0; i < 8; ++i) {
        const uint32_t w = d[1 + i];
        switch (k) {
          case 8: set_.halfTurnSteps[size_t(i)] = int32_t(w); break;
          case 9: set_.stepFactor[size_t(i)] = asF(w); break;
          case 10: set_.travel[size_t(i)] = int32_t(w); break;
          case 11: set_.role1[size_t(i)] = w; break;
          case 12: set_.role2[size_t(i)] = w; break;
          case 13: set_.resolution[size_t(i)] = asF(w); break;
          case 14: set_.maxSpeed[size_t(i)] = asF(w); break;
          case 15: set_.accel[size_t(i)] = asF(w); break;
        }
      }
  }
  // Each key that has been received sets its bit, whatever its value.
  settingsMask_ |= 1u << k;
  return true;
}

void ModelLowLevel::resetExecution() {
  dropQueue();
  endCurrent();
  hyst_.fill(0);
  continueFlag_ = 0;
  holding_ = false;
  // All ones stands for no acknowledgement, so no slave command byte can match until a new one
  // arrives.
  slaveAck_ = 0xFFFFFFFF;
}

void ModelLowLevel::endCurrent() {
  cur_.active = false;
  inserted_.clear();
  // Whatever the axes had reached stays: the next piece starts there.
  for (uint32_t a = 0; a < 8; ++a) start_[a] = computed_[a];
}

// ------------------------------------------------------------- stop / speed

void ModelLowLevel::stopOrChangeSpeed(bool stop, float speedPerSecond) {
  // A stop that arrives before the queued move has begun: it never begins.
  if (stop && !cur_.active && inserted_.empty()) {
    dropQueue();
    return;
  }
  // Only a running line piece can be re-planned. Arcs, spindle-timed pieces and waits keep running
  // as planned.
  if (!cur_.active || cur_.seg.type() != kSegLine) return;
  const uint32_t n = axisCount();
  int axis = -1;
  for (uint32_t a = 0; a < n; ++a) {
    const float dir = cur_.seg.f(int(n + 2 + a));
    // The moving axis is one whose direction word is ±1 within 0.01, that is, a move along a
    // single axis. When several qualify, the last one found wins.
    if (std::fabs(std::fabs(dir) - 1.0f) <= 0.01f) axis = int(a);
  }
  if (axis < 0) return;
  const uint32_t ax = uint32_t(axis);
  const float dir = cur_.seg.f(int(n + 2 + ax)) > 0 ? 1.0f : -1.0f;
  const double v = cur_.seg.f(int(2 * n + 2)), a = cur_.seg.f(int(2 * n + 3));
  const double t = cur_.elapsed;
  // The speed now, in path steps per tick, follows the piece's law v + 2at at its elapsed time,
  // clamped at 0.
  const double speed = std::max(0.0, v + 2.0 * a * t);  // path steps per tick
  const double acc = set_.accel[ax] > 0 ? set_.accel[ax] : 1.0;  // steps per s²
  // The new speed is given per second; 5e-6 turns it into steps per tick at 200000 ticks per
  // second. Zero, a negative or NaN means stop.
  const double target = stop || !(speedPerSecond > 0) ? 0.0 : double(speedPerSecond) * 5e-6;
  // 1.1 × (speed change in steps/s ÷ acceleration) seconds, in ticks.
  const double ramp = 1.1 * (std::fabs(speed - target) * 200000.0 / acc) * 200000.0;
  // The ramp's travel is its average speed times its ticks. Example: speed 0.01 steps/tick (2000
  // steps/s), target 0 and acceleration 10000 steps/s² give a ramp of 1.1 × 0.2 s × 200000 = 44000
  // ticks and a travel of 0.005 × 44000 = 220 steps.
  const double rampTravel = (speed + target) / 2.0 * ramp;
  double decel = 0.0, decelTravel = 0.0, cruise = 0.0;
  double finalTarget = 0.0;
  if (target > 0.0) {
    if (!isAbsolute(ax)) return;  // a rotary jog has no end to run to
    // Brought to the new speed, the move still ends where its command ends.
    finalTarget = cur_.seg.f(int(2 + ax));
    // The end point comes from the last queued line segment of the same program offset that
    // directly follows, so a command split into several pieces is run to its real end.
    for (uint32_t i = qRead_; i != qWrite_; i = (i + 1) % kQueueSlots) {
      const QueueEntry& e = queue_[i];
      if (e.offset != cur_.seg.i(Segment::kProgramOffset) || (e.words[1] & ~kSegmentMarker) != kSegLine) break;
      finalTarget = asF(e.words[2 + ax]);
    }
    // The closing deceleration uses the same 1.1 margin as the ramp. The cruise takes whatever
    // distance is left over, at the target speed.
    decel = 1.1 * (target * 200000.0 / acc) * 200000.0;
    decelTravel = target / 2.0 * decel;
    const double remaining = std::fabs(finalTarget - computed_[ax]);
    const double rest = remaining - rampTravel - decelTravel;
    if (rest < 0.0) return;  // too close to the end for that speed: keep the move as planned
    cruise = rest / target;
  }
  // A stop ends where the ramp's travel carries the axis. A speed change still ends at the
  // command's end point.
  const double stopPoint = target > 0.0 ? finalTarget : computed_[ax] + dir * rampTravel;
  // Only an absolute axis with a known travel is checked. The range is 0..travel × factor(ax), in
  // core steps.
  if (isAbsolute(ax) && set_.travel[ax] > 0) {
    const double travel = double(set_.travel[ax]) * factor(ax);
    if (stopPoint < 0.0 || stopPoint > travel) return;  // refused: it would leave the travel
  }
  // The new pieces are placed from where the axes stand now, because placeMotion adds travel to
  // start_.
  for (uint32_t i = 0; i < n; ++i) start_[i] = computed_[i];
  // Builds one piece from a copy of the running segment. Absolute axes other than the moving one
  // end where they stand, and relative ones move 0. The moving axis ends at endPos, or moves
  // endPos − from when it is relative.
  auto piece = [&](double from, double duration, double v0, double vEnd, double endPos) {
    Segment s = cur_.seg;
    s.setDuration(float(duration));
    for (uint32_t i = 0; i < n; ++i) s.setF(int(2 + i), isAbsolute(i) ? float(computed_[i]) : 0.0f);
    s.setF(int(2 + ax), isAbsolute(ax) ? float(endPos) : float(endPos - from));
    s.setF(int(2 * n + 2), float(v0));
    // The law is v0 + 2at, so the acceleration word is (vEnd − v0) / (2 × duration). A piece of no
    // duration gets 0.
    s.setF(int(2 * n + 3), duration > 0 ? float((vEnd - v0) / (2.0 * duration)) : 0.0f);
    return s;
  };
  std::vector<Segment> pieces;
  // p1 ends the ramp, p2 ends the cruise, and the deceleration ends at finalTarget. A cruise of no
  // ticks is left out.
  const double p1 = computed_[ax] + dir * rampTravel;
  pieces.push_back(piece(computed_[ax], ramp, speed, target, p1));
  if (target > 0.0) {
    const double p2 = p1 + dir * cruise * target;
    if (cruise > 0) pieces.push_back(piece(p1, cruise, target, target, p2));
    pieces.push_back(piece(p2, decel, target, 0.0, finalTarget));
  }
  // The queued remainder of the command is replaced by the pieces, so the queue is dropped. The
  // pieces after the first wait in inserted_, which startNext serves before the queue.
  dropQueue();
  // The first piece replaces the running remainder; the others follow it.
  cur_.seg = pieces.front();
  cur_.elapsed = 0.0;
  cur_.duration = std::max<double>(cur_.seg.duration(), 0.0);
  inserted_.assign(pieces.begin() + 1, pieces.end());
}

// ---------------------------------------------------------------- one call

double ModelLowLevel::encoderCountsPerTick() const {
  // The low bit of the speed word is a flag, not speed, so it is masked off. The rest is scaled by
  // counts per revolution over kCountsDivisor to give encoder counts per tick.
  return double(speedWord_ & ~1u) * double(set_.countsPerRev) / kCountsDivisor;
}

void ModelLowLevel::call(uint32_t ticks) {
  // Messages are read even under alarm, so settings and resets still take effect while nothing
  // moves.
  readMessages();
  if (alarm_) {
    updateStatus();
    return;
  }
  checkEndSwitches();
  stepContinuous(double(ticks));
  // left carries the ticks that one segment did not use over to the next segment.
  double left = double(ticks);
  for (int guard = 0; guard < kMaxSegmentsPerCall; ++guard) {
    if (!cur_.active && !startNext()) break;
    left = advance(left);
    // A negative result means the segment still runs and has used up all the ticks of this call.
    if (left < 0.0) break;
  }
  // clock_ advances only after the segments have run. During a call they see the clock at its
  // start, and the elapsed time the spindle segment works out covers earlier calls only.
  clock_ += double(ticks);
  stepAxes();
  // Inputs the running segment does not expect.
  uint32_t expected = 0;
  if (cur_.active && cur_.seg.type() == kSegEndSwitchSearch) expected = 1u << (cur_.seg.u(2) & 7);
  if (cur_.active && cur_.seg.type() == kSegCalibrationSearch) expected = 0x80;
  const uint32_t unexpected = inputs_ & ~expected;
  // An event is raised only when the set of unexpected inputs changes, so an input that stays set
  // raises it once.
  if (unexpected != 0 && unexpected != lastUnexpected_) raise(low_event::kUnexpectedInput, 0, unexpected);
  lastUnexpected_ = unexpected;
  updateStatus();
}

void ModelLowLevel::checkEndSwitches() {
  if (cur_.active && (cur_.seg.type() == kSegEndSwitchSearch || cur_.seg.type() == kSegCalibrationSearch)) return;
  const uint32_t n = axisCount();
  auto movesUp = [&](const uint32_t* w, uint32_t type, uint32_t axis) {
    return (type == kSegLine || type == kSegSpindleLine) && asF(w[n + 2 + axis]) > 0.0f;
  };
  for (uint32_t axis = 0; axis < n && axis < 7; ++axis) {
    if (!((inputs_ >> axis) & 1)) continue;
    // A switch does not stop a move that leads this axis away from it, that is, toward positive
    // positions.
    if (cur_.active && movesUp(cur_.seg.w.data(), cur_.seg.type(), axis)) continue;
    steps_[axis] = 0;
    computed_[axis] = start_[axis] = 0.0;
    hyst_[axis] = 0;
    if (cur_.active) endCurrent();
    // Queued segments are dropped up to the first one that either searches this axis's switch or
    // moves the axis away from it. That segment then runs next.
    while (qRead_ != qWrite_) {
      const QueueEntry& e = queue_[qRead_];
      const uint32_t type = e.words[1] & ~kSegmentMarker;
      if ((type == kSegEndSwitchSearch && e.words[2] == axis) || movesUp(e.words.data(), type, axis)) break;
      qRead_ = (qRead_ + 1) % kQueueSlots;
    }
  }
}

bool ModelLowLevel::startNext() {
  // Pieces inserted by a stop or speed change come before any queued segment.
  if (!inserted_.empty()) {
    Segment s = inserted_.front();
    inserted_.erase(inserted_.begin());
    startSegment(s);
    return true;
  }
  if (qRead_ == qWrite_) return false;
  QueueEntry& e = queue_[qRead_];
  // A pause holds only before a segment of another program offset. Segments of the paused command
  // itself still run.
  if (pausePoint_ >= 0 && e.offset != pausePoint_) {
    // Hold before a segment of another command: run its stopping pieces
    // once each, then switch the spindle, coolant and rotations off.
    holding_ = true;
    if (e.hasCompanions) {
      for (auto& c : e.companion) {
        if (asF(c[0]) > 0.0f) {
          Segment s;
          for (uint32_t i = 0; i < e.dataWords; ++i) s.w[i] = c[i];
          s.setU(Segment::kSpeedLimit, e.limit);
          s.setI(Segment::kProgramOffset, e.offset);
          // Each companion is run once: its first word is cleared as it starts, so the next call
          // takes the next companion, and after both it switches things off.
          c[0] = 0;
          startSegment(s);
          return true;
        }
      }
    }
    status_.spindleState = 0;
    coolant_ = 0;
    rotPeriod_.fill(0);
    rotDir_.fill(0);
    // false leaves the entry in the queue, so it starts once the pause is released.
    return false;
  }
  holding_ = false;
  Segment s;
  for (uint32_t i = 0; i < e.dataWords; ++i) s.w[i] = e.words[i];
  s.setU(Segment::kDataWords, e.dataWords);
  s.setU(Segment::kSpeedLimit, e.limit);
  s.setI(Segment::kProgramOffset, e.offset);
  qRead_ = (qRead_ + 1) % kQueueSlots;
  startSegment(s);
  return true;
}

void ModelLowLevel::startSegment(const Segment& seg) {
  // The whole running state is reset, including elapsed time, the acknowledgement flag and the
  // index flag.
  cur_ = Running{};
  cur_.active = true;
  cur_.seg = seg;
  const float d = seg.duration();
  // A duration that is not finite, or that is zero or negative, becomes 0, so such a segment ends
  // on its first advance.
  cur_.duration = std::isfinite(d) && d > 0.0f ? double(d) : 0.0;
  cur_.startEncoder = encoder_;
  cur_.startTicks = clock_;
  for (uint32_t a = 0; a < 8; ++a) start_[a] = computed_[a];
  status_.reportedOffset = seg.i(Segment::kProgramOffset);
  const uint32_t type = seg.type();
  if (type == kSegSpindle) {
    const uint32_t oldState = status_.spindleState & 0xFF;
    const int32_t oldSpeed = status_.spindleSpeed;
    const uint32_t oldMode = status_.spindleMode;
    status_.spindleState = seg.u(2);
    status_.spindleSpeed = seg.i(3);
    status_.spindleMode = seg.u(4);
    status_.spindleReference = seg.i(5);
    const uint32_t state = seg.u(2) & 0xFF;
    const bool changed = state != oldState || seg.i(3) != oldSpeed || seg.u(4) != oldMode;
    // Without an encoder, a spindle command that switches off, or that changes nothing, takes no
    // time. With an encoder, switching off waits 2000 ticks.
    if (set_.encoder == 0) {
      if (state == 0 || !changed) cur_.duration = 0.0;
    } else if (state == 0) {
      cur_.duration = 2000.0;
    }
  } else if (type == kSegSpindleWait) {
    // 10 arms the ramp-in of the shuttle flats, which placeShuttle starts at the next shuttle
    // piece with a flat step.
    flatState_ = 10;
    flatCentre_ = 0.0f;
  } else if (type == kSegEndSwitchSearch || type == kSegCalibrationSearch) {
    const uint32_t axis = seg.u(2) & 7;
    // Word 3 becomes the search's step counter, starting from the step output for an end-switch
    // search and from 0 for a calibration. Word 4 is the state, starting at 0.
    cur_.seg.setI(3, type == kSegEndSwitchSearch ? steps_[axis] : 0);
    cur_.seg.setU(4, 0);
    continueFlag_ = 0;
  } else if (type == kSegContinuousRotation) {
    const uint32_t axis = seg.u(2) & 7;
    // The axis stops rotating while its rotation piece accelerates. The period and direction are
    // set again when the piece ends.
    rotPeriod_[axis] = 0;
    rotDir_[axis] = 0;
  } else if (type == kSegSlaveCommand) {
    // The command byte is bits 8..15 of word 2. It is published in the status, and the piece waits
    // until the same byte comes back as acknowledgement.
    slaveAck_ = 0xFFFFFFFF;
    status_.slaveCommand = (seg.u(2) >> 8) & 0xFF;
  }
}

// Advances the running segment by `ticks`; returns the ticks left after it
// ended, or −1 while it still runs.
double ModelLowLevel::advance(double ticks) {
  const uint32_t type = cur_.seg.type();
  // Ends the segment and returns the ticks it did not use, never below 0.
  auto finishAfter = [&](double used) {
    cur_.active = false;
    return std::max(0.0, ticks - used);
  };
  switch (type) {
    case kSegLine:
    case kSegArc:
    case kSegSpindleLine:
    case kSegSpindleArc:
    case kSegShuttleLine:
    case kSegShuttleArc: {
      // advanceMotion has set ticks to the leftover when the piece ended.
      if (advanceMotion(ticks)) return ticks;
      return -1.0;
    }
    case kSegSpindle: {
      // The ticks of earlier calls since the segment started, because clock_ is advanced after the
      // segments run.
      const double since = clock_ + 0 - cur_.startTicks;
      if (set_.encoder == 0 || (cur_.seg.u(2) & 0xFF) == 0) {
        cur_.elapsed += ticks;
        if (cur_.elapsed >= cur_.duration) return finishAfter(ticks - (cur_.elapsed - cur_.duration));
        return -1.0;
      }
      cur_.elapsed += ticks;
      const int32_t wait = cur_.seg.i(6);
      bool done;
      if (wait < 0) {
        // With no count to wait for, the segment ends when the speed word's low flag or bit 8 of
        // the state word is set, and never before 600 ticks.
        done = ((speedWord_ & 1) || (cur_.seg.u(2) & 0x100)) && since + ticks >= 600.0;
      } else {
        // Unsigned subtraction counts encoder counts correctly across wraparound.
        done = uint32_t(encoder_ - cur_.startEncoder) >= uint32_t(wait);
      }
      // The used ticks are those needed to reach 600. Example: 500 ticks before this call and 200
      // in it use 100 and leave 100.
      return done ? finishAfter(std::min(ticks, std::max(0.0, 600.0 - since))) : -1.0;
    }
    case kSegCoolant:
      coolant_ = cur_.seg.u(2) & 1;
      return finishAfter(0.0);
    case kSegToolChange: {
      // Without a turret axis, the change is only recorded and takes no time.
      const uint32_t ta = set_.turretAxis;
      if (ta == 0 || ta >= 8) {
        status_.turretPosition = cur_.seg.u(2);
        return finishAfter(0.0);
      }
      cur_.elapsed += ticks;
      const uint32_t positions = std::max<uint32_t>(set_.turretPositions, 1);
      const uint32_t target = cur_.seg.u(2) % positions;
      // Steps forward from the current position to the target. Example: 8 positions, at 6, target
      // 2 gives k = 4, and at the end turns grow by (6 + 4) / 8 = 1.
      const uint32_t k = (target + positions - status_.turretPosition % positions) % positions;
      const double x = double(k) * cur_.seg.u(3) + cur_.seg.u(4);
      if (cur_.elapsed < cur_.duration) {
        computed_[ta] = x * cur_.elapsed / cur_.duration;
        return -1.0;
      }
      // The turret axis is zeroed after the turn: each change moves it from 0 to x at a linear
      // rate over the duration.
      status_.turretTurns += (status_.turretPosition % positions + k) / positions;
      status_.turretPosition = target;
      steps_[ta] = 0;
      computed_[ta] = start_[ta] = 0.0;
      hyst_[ta] = 0;
      return finishAfter(ticks - (cur_.elapsed - cur_.duration));
    }
    case kSegSpindleWait: {
      const int32_t w2 = cur_.seg.i(2);
      const float w3 = cur_.seg.f(3);
      const uint32_t cpr = set_.countsPerRev;
      if (set_.encoder == 0 || cpr == 0) {
        const double speed = double(speedWord_ & ~1u);
        if (speed <= 0.0) return finishAfter(0.0);  // no spindle turns: nothing to wait for
        // Without an encoder, the segment waits the time of one revolution, kCountsDivisor ÷ speed
        // ticks.
        const double rev = kCountsDivisor / speed;
        cur_.elapsed += ticks;
        if (cur_.elapsed >= rev) return finishAfter(ticks - (cur_.elapsed - rev));
        return -1.0;
      }
      const uint32_t moved = encoder_ - cur_.startEncoder;
      // Waits for word 2 plus a fractional word 3 of encoder counts from the start.
      if (w2 >= 0) {
        const double need = double(w2) + (std::isfinite(w3) ? double(w3) : 0.0);
        return double(moved) >= need ? finishAfter(0.0) : -1.0;
      }
      // −1 waits for the index input, then restarts counting there and waits one full revolution
      // of counts.
      if (w2 == -1) {
        if (!cur_.sawIndex) {
          if (indexInput_) {
            cur_.sawIndex = true;
            cur_.startEncoder = encoder_;
          }
          return -1.0;
        }
        return moved >= cpr ? finishAfter(0.0) : -1.0;
      }
      // Wait for a spindle position: reached when the encoder passes it.
      const double target = std::isfinite(w3) ? std::fmod(std::fabs(double(w3)), double(cpr)) : 0.0;
      // elapsed holds the counts moved up to the last call, so from is the spindle's position then
      // and step is the counts moved in this call.
      const double from = double((cur_.startEncoder + uint32_t(cur_.elapsed)) % cpr);
      const double step = double(encoder_ - cur_.startEncoder) - cur_.elapsed;
      cur_.elapsed = double(encoder_ - cur_.startEncoder);
      double dist = target - from;
      if (dist < 0) dist += cpr;
      // Ends when this call's counts reach or pass the target. Example: cpr 1000, start at 900 and
      // target 100: after 150 counts, from is 900 with dist 200, so it waits; at 260 counts, from
      // is 50 with dist 50 and step 110, so it ends.
      if (step >= dist && step > 0) return finishAfter(0.0);
      if (step >= cpr) return finishAfter(0.0);
      return -1.0;
    }
    case kSegEndSwitchSearch:
      runSearch(ticks);
      // runSearch has left the unused ticks in ticks when it ended.
      return cur_.active ? -1.0 : ticks;
    case kSegCalibrationSearch:
      runCalibration(ticks);
      // runCalibration never ends the segment: it stays active once its state reaches 2.
      return -1.0;
    case kSegContinuousRotation: {
      const uint32_t axis = cur_.seg.u(2) & 7;
      const double v = cur_.seg.f(4), a = cur_.seg.f(5);
      const double before = cur_.elapsed;
      // The rotation's ramp follows start + vt + at², with time capped at the duration.
      cur_.elapsed = std::min(cur_.duration, cur_.elapsed + ticks);
      const double t = cur_.elapsed;
      computed_[axis] = start_[axis] + v * t + a * t * t;
      if (cur_.elapsed < cur_.duration) return -1.0;
      const double vEnd = v + 2.0 * a * cur_.duration;
      rotPeriod_[axis] = cur_.seg.u(3);
      // After the ramp, the axis steps once every period ticks in the direction of its end speed.
      // A period of 0 means no rotation.
      rotDir_[axis] = rotPeriod_[axis] == 0 ? 0 : vEnd > 0 ? 1 : vEnd < 0 ? -1 : 0;
      rotAccum_[axis] = 0.0;
      // The used ticks are those left of the duration at the start of this call.
      return finishAfter(cur_.duration - before);
    }
    case kSegSlaveCommand: {
      cur_.elapsed += ticks;
      // The acknowledgement is remembered, so it may come before the minimum duration has passed.
      if (slaveAck_ == ((cur_.seg.u(2) >> 8) & 0xFF)) cur_.acked = true;
      if (cur_.acked && cur_.elapsed >= cur_.duration) {
        status_.slaveCommand = 0;
        return finishAfter(ticks - (cur_.elapsed - cur_.duration));
      }
      return -1.0;
    }
    case kSegSpindleZeroSearch: {
      cur_.elapsed += ticks;
      // Ends at the index input when there is an encoder, otherwise after the duration. The axis
      // is then realigned to its step output.
      if ((set_.encoder != 0 && indexInput_) || cur_.elapsed >= cur_.duration) {
        const uint32_t axis = cur_.seg.u(2) & 7;
        computed_[axis] = start_[axis] = double(steps_[axis]) * factor(axis);
        return finishAfter(0.0);
      }
      return -1.0;
    }
    default:
      return finishAfter(0.0);  // an unknown type completes at once
  }
}

// Motion types. Returns true when the piece ended; `ticks` then holds the
// ticks left over.
bool ModelLowLevel::advanceMotion(double& ticks) {
  const uint32_t type = cur_.seg.type();
  // Types from the spindle line up, shuttles included, run on encoder counts; the others run on
  // ticks scaled by ratio_.
  const bool spindleTime = type >= kSegSpindleLine;
  double units;
  if (!spindleTime) {
    units = ticks * double(ratio_);
  } else {
    const uint32_t limit = cur_.seg.u(Segment::kSpeedLimit);
    const double measured = double(speedWord_ & ~1u);
    // With no encoder, or with a measured spindle speed at or above 1.1 times the piece's limit,
    // the piece stands for the whole call.
    if (set_.encoder == 0 || (limit != 0 && 1.1 * double(limit) <= measured)) {
      ticks = -1.0;
      return false;
    }
    units = ticks * encoderCountsPerTick();
  }
  const double remaining = cur_.duration - cur_.elapsed;
  // The closing piece of a shuttle part without flats ends at the ANGLE position.
  if (type == kSegShuttleLine || type == kSegShuttleArc) {
    const uint32_t n = axisCount();
    const int base = type == kSegShuttleLine ? int(2 * n + 4) : int(arcAxes() + 9);
    const int vWord = type == kSegShuttleLine ? int(2 * n + 2) : int(arcAxes() + 7);
    const bool still = cur_.seg.f(vWord) == 0.0f && cur_.seg.f(vWord + 1) == 0.0f;
    const float A = cur_.seg.f(base + 4);
    const uint32_t cpr = set_.countsPerRev;
    // The closing piece of a shuttle without flats runs until the spindle reaches the ANGLE
    // position, whatever its duration.
    if (still && A == 0.0f && cpr > 0) {
      const double angle = cur_.seg.f(base + 2);
      // ANGLE is in quarter turns. Example: cpr 1024 and ANGLE 1 give 256 counts; from 200, dist
      // is 56.
      const double target = std::max(0.0, std::trunc(angle * cpr / 4.0));
      const uint32_t tgt = uint32_t(std::fmod(target, double(cpr)));
      const uint32_t from = uint32_t(cur_.startEncoder + uint32_t(cur_.elapsed)) % cpr;
      uint32_t dist = (tgt + cpr - from) % cpr;
      // Standing right on the target after having moved means waiting a full revolution.
      if (dist == 0 && cur_.elapsed > 0) dist = cpr;
      if (units >= double(dist) || cur_.elapsed >= cur_.duration) {
        cur_.elapsed += double(dist);
        placeMotion(cur_.elapsed);
        finishMotion();
        const double perTick = encoderCountsPerTick();
        // The ticks used are the counts travelled divided by the counts per tick.
        ticks = perTick > 0 ? std::max(0.0, ticks - double(dist) / perTick) : 0.0;
        return true;
      }
      cur_.elapsed += units;
      placeMotion(cur_.elapsed);
      return false;
    }
  }
  // The piece ends within this call. It is placed exactly at its duration, so rounding does not
  // carry over.
  if (units >= remaining) {
    const double perUnit = spindleTime ? encoderCountsPerTick() : double(ratio_);
    cur_.elapsed = cur_.duration;
    placeMotion(cur_.elapsed);
    const bool ended = cur_.active;  // a shuttle piece may have ended itself
    finishMotion();
    (void)ended;
    // Ticks used are the units remaining divided by units per tick. Example: ratio 0.5, 100 units
    // remaining and 300 ticks use 200 and leave 100.
    ticks = perUnit > 0 ? std::max(0.0, ticks - std::max(0.0, remaining) / perUnit) : 0.0;
    return true;
  }
  cur_.elapsed += units;
  placeMotion(cur_.elapsed);
  // placeShuttle clears active when the ramp-out of the flats is complete. This call's ticks count
  // as used up.
  if (!cur_.active) {  // a shuttle piece with flats ended itself
    finishMotion();
    ticks = 0.0;
    return true;
  }
  return false;
}

void ModelLowLevel::placeMotion(double t) {
  const uint32_t type = cur_.seg.type();
  const uint32_t n = axisCount();
  const Segment& s = cur_.seg;
  if (type == kSegLine || type == kSegSpindleLine || type == kSegShuttleLine) {
    // Line law: path travel v·t + a·t², times each axis's direction word, added to where the axis
    // started. Absolute axes never go below 0.
    const double travel = double(s.f(int(2 * n + 2))) * t + double(s.f(int(2 * n + 3))) * t * t;
    for (uint32_t i = 0; i < n; ++i) {
      double p = start_[i] + double(s.f(int(n + 2 + i))) * travel;
      if (isAbsolute(i) && p < 0.0) p = 0.0;
      computed_[i] = p;
    }
    if (type == kSegShuttleLine) placeShuttle(t, false);
    return;
  }
  const uint32_t k = arcAxes();
  const float angle =
      float(double(s.f(int(k + 6))) + double(s.f(int(k + 7))) * t + double(s.f(int(k + 8))) * t * t);
  const float r = s.f(int(k + 5));
  // Arc words: k+2 and k+3 are added to the radius terms, k+4 scales the third axis, k+5 is the
  // radius, and k+6..k+8 give the angle as a + b·t + c·t² in quarter turns. Axis 0 takes the sine
  // of the complement and axis 1 the sine of the angle.
  double p0 = double(s.f(int(k + 2))) + double(r) * double(sineQuarterTurns(1.0f - angle));
  double p1 = double(s.f(int(k + 3))) + double(r) * double(sineQuarterTurns(angle));
  computed_[0] = isAbsolute(0) && p0 < 0.0 ? 0.0 : p0;
  computed_[1] = isAbsolute(1) && p1 < 0.0 ? 0.0 : p1;
  if (n > 2) {
    // The third axis moves in proportion to the angle swept since the start, as a helix.
    const double swept = double(s.f(int(k + 7))) * t + double(s.f(int(k + 8))) * t * t;
    double p2 = start_[2] + double(s.f(int(k + 4))) * swept;
    computed_[2] = isAbsolute(2) && p2 < 0.0 ? 0.0 : p2;
  }
  if (type == kSegShuttleArc) placeShuttle(t, true);
}

// Offset of axis 1 that follows the spindle angle (types 4 and 5).
void ModelLowLevel::placeShuttle(double t, bool arc) {
  // Adds an offset to axis 1 on top of the position placeMotion has just set for it. The offset is
  // therefore redone each call, not accumulated.
  const uint32_t n = axisCount();
  const int base = arc ? int(arcAxes() + 9) : int(2 * n + 4);
  const Segment& s = cur_.seg;
  const float h0 = s.f(base), dh = s.f(base + 1), ANGLE = s.f(base + 2), twist = s.f(base + 3);
  const float A = s.f(base + 4), reference = s.f(base + 5), skip = s.f(base + 6);
  const uint32_t cpr = set_.countsPerRev;
  if (cpr == 0) return;
  const float tf = float(t);
  // The spindle position in counts within one revolution, taken as the start count plus the
  // elapsed counts.
  const float inRev = float((cur_.startEncoder + uint32_t(t)) % cpr);
  // The spindle angle in quarter turns, shifted by ANGLE and by a twist growing with time.
  const float theta = 4.0f * inRev / float(cpr) - ANGLE - twist * tf;
  const int vWord = arc ? int(arcAxes() + 7) : int(2 * n + 2);
  const bool still = s.f(vWord) == 0.0f && s.f(vWord + 1) == 0.0f;
  float L = 0.0f;
  if (A == 0.0f) {
    // Without flats, the offset is 1 − cos(πθ), which goes between 0 and twice the height h0 +
    // dh·t twice per spindle turn.
    L = (1.0f - sineQuarterTurns(2.0f * theta + 1.0f)) * (h0 + dh * tf);
  } else {
    const float cprF = float(cpr);
    const float phi = h0 + dh * tf;
    const float rho = float(std::fabs(computed_[1] - double(reference)));
    // V is ρ times the tangent of φ quarter turns, by one radian per 2π ÷ cpr counts; T = V / A is
    // measured in counts.
    const float V = rho * sineQuarterTurns(phi) / sineQuarterTurns(1.0f - phi) * 6.2831855f / cprF;
    const float T = V / A;
    auto wrap4 = [](float x) {
      x = std::fmod(x, 4.0f);
      return x < 0.0f ? x + 4.0f : x;
    };
    // A standing piece in state 0 starts the ramp-out (20). The spindle wait arms the ramp-in
    // (10).
    if (flatState_ == 0 && still) flatState_ = 20;
    if (flatState_ == 10 || flatState_ == 20) {
      rampStart_ = theta;
      rampLevel_ = 0.0f;
      ++flatState_;
    }
    // States 11..13 ramp the offset down to −V·T/2 in three phases (accelerate, constant rate,
    // decelerate). States 21..23 ramp it back up the same way, and 23 ends the piece. D is the
    // counts since the phase began.
    if (flatState_ >= 10) {
      float dth = theta - rampStart_;
      if (dth < 0.0f) dth += 4.0f;
      const float D = dth * cprF / 4.0f;
      switch (flatState_) {
        case 11:
          L = -0.5f * A * std::min(D, T / 2) * std::min(D, T / 2);
          if (D >= T / 2) {
            flatState_ = 12;
            rampStart_ = theta;
            rampLevel_ = L;
          }
          break;
        case 12:
          L = rampLevel_ - 0.5f * V * D;
          if (L <= -0.5f * V * T - rampLevel_) {
            flatState_ = 13;
            rampStart_ = theta;
            rampLevel_ = -0.5f * V * T - rampLevel_;
          }
          break;
        case 13:
          L = rampLevel_ - D * (0.5f * V - 0.5f * A * D);
          if (D >= T / 2) flatState_ = 0;
          break;
        case 21:
          L = 0.5f * A * std::min(D, T / 2) * std::min(D, T / 2) - 0.5f * V * T;
          if (D >= T / 2) {
            flatState_ = 22;
            rampStart_ = theta;
            rampLevel_ = L;
          }
          break;
        case 22:
          L = rampLevel_ + 0.5f * V * D;
          if (L >= -0.5f * V * T - rampLevel_) {
            flatState_ = 23;
            rampStart_ = theta;
            rampLevel_ = -0.5f * V * T - rampLevel_;
          }
          break;
        case 23:
          L = rampLevel_ + D * (0.5f * V - 0.5f * A * D);
          if (D >= T / 2) {
            flatState_ = 24;
            cur_.active = false;  // the move ends at once
          }
          break;
        default:
          L = 0.0f;
      }
    } else {
      // The flat runs from S to E, φ either side of flatCentre_. X is the angle since S, Z1 counts
      // from T counts before S, and Z2 counts from E.
      const float S = flatCentre_ - phi, E = flatCentre_ + phi;
      const float X = wrap4(theta - S);
      const float Z1 = wrap4(theta - S + T * 4.0f / cprF) * cprF / 4.0f;
      const float Z2 = wrap4(theta - E) * cprF / 4.0f;
      if (X <= 2.0f * phi && (flatState_ == 2 || flatState_ == 3)) {
        flatState_ = 3;
        // On the flat, the offset follows a straight chord across the circle of radius ρ: 0 at
        // both ends and deepest at the middle.
        L = rho * (1.0f - sineQuarterTurns(1.0f - phi) / sineQuarterTurns(1.0f - (X - phi)));
      } else if (Z1 < T) {
        if (flatState_ == 1) flatState_ = 2;
        L = flatState_ == 2 ? 0.5f * A * Z1 * Z1 - 0.5f * V * T : -0.5f * V * T;
      } else if (Z2 < T) {
        if (flatState_ == 3) flatState_ = 4;
        L = flatState_ == 4 ? -Z2 * (V - 0.5f * A * Z2) : -0.5f * V * T;
      } else {
        // Between flats: the first pass arms state 1, and after a flat the centre moves on by
        // skip, wrapped into 0..4.
        if (flatState_ == 0) {
          flatState_ = 1;
        } else if (flatState_ == 4) {
          flatState_ = 0;
          flatCentre_ += skip;
          if (flatCentre_ >= 4.0f) flatCentre_ -= 4.0f;
        }
        L = -0.5f * V * T;
      }
    }
  }
  // A NaN or infinite offset is dropped, so axis 1 keeps its placed position.
  if (!std::isfinite(L)) L = 0.0f;
  double p1 = computed_[1] + double(L);
  if (isAbsolute(1) && p1 < 0.0) p1 = 0.0;
  computed_[1] = p1;
}

// A motion piece ended: its end words become the start of the next piece.
void ModelLowLevel::finishMotion() {
  cur_.active = false;
  const uint32_t type = cur_.seg.type();
  const uint32_t n = axisCount();
  const Segment& s = cur_.seg;
  // Absolute axes end at their end word, at least 0; relative axes end at start plus the word. A
  // non-finite word leaves the axis where placeMotion put it.
  if (type == kSegLine || type == kSegSpindleLine) {
    for (uint32_t i = 0; i < n; ++i) {
      const double w = s.f(int(2 + i));
      if (!finite(w)) continue;
      computed_[i] = isAbsolute(i) ? std::max(0.0, w) : start_[i] + w;
    }
  } else if (type == kSegArc || type == kSegSpindleArc) {
    const uint32_t k = arcAxes();
    // An arc snaps only its absolute arc axes. Relative ones, and the helix axis, keep their
    // placed positions.
    for (uint32_t i = 0; i < k && i < n; ++i) {
      const double w = s.f(int(2 + i));
      if (finite(w) && isAbsolute(i)) computed_[i] = std::max(0.0, w);
    }
  } else if (type == kSegShuttleLine) {
    // The offset of axis 1 belongs to the spindle angle: keep axis 0's end.
    const double w = s.f(2);
    if (finite(w) && isAbsolute(0)) computed_[0] = std::max(0.0, w);
  }
  // Every axis starts the next piece from here, including those the piece did not snap.
  for (uint32_t a = 0; a < 8; ++a) start_[a] = computed_[a];
}

// End-switch search (type 10), state in word 4.
void ModelLowLevel::runSearch(double& ticks) {
  Segment& s = cur_.seg;
  const uint32_t axis = s.u(2) & 7;
  // mmPerStep is the resolution times factor(axis). oneMm is the steps in one millimetre, from the
  // resolution alone.
  const double mmPerStep = double(set_.resolution[axis]) * factor(axis);
  const double oneMm = set_.resolution[axis] > 0 ? std::trunc(1.0 / set_.resolution[axis]) / factor(axis) : 1.0;
  const bool input = ((inputs_ >> axis) & 1) != 0;
  double budget = ticks;
  ticks = 0.0;
  for (int guard = 0; guard < 1000000 && cur_.active; ++guard) {
    // States: 0 runs toward the switch, 1 backs off slowly until it releases, 2 runs on to word
    // 8's step, 3 not found, 4 waits for the continue flag after a deviation, 5 settles 4000
    // ticks.
    const uint32_t state = s.u(4);
    if (state == 3) return;  // not found: the high level resets
    if (state == 4) {
      if (continueFlag_ == 1) {
        cur_.active = false;
        ticks = budget;
      }
      return;
    }
    if (state == 5) {
      cur_.elapsed += budget;
      if (cur_.elapsed >= 4000.0) {
        cur_.active = false;
        ticks = cur_.elapsed - 4000.0;
      }
      return;
    }
    const double speed = state == 1 ? 0.1 : 0.5;  // mm per second
    // Ticks per step = 200000 × mm per step ÷ mm per second. Example: 0.005 mm per step at 0.5
    // mm/s gives 2000 ticks.
    const double interval = mmPerStep > 0 ? 200000.0 * mmPerStep / speed : 200000.0;
    if (state == 0 && input) {
      steps_[axis] = 0;
      computed_[axis] = start_[axis] = 0.0;
      s.setU(4, 1);
      continue;
    }
    if (state == 1 && !input) {
      raise(low_event::kSwitchReleased, axis, uint32_t(std::max(0, steps_[axis])));
      s.setU(4, 2);
      continue;
    }
    // Word 3 holds the step count at which the switch was met, measured from the old zero: that
    // count is the deviation.
    if (state == 2 && steps_[axis] >= s.i(8)) {
      const uint32_t correction = uint32_t(std::abs(s.i(3)));
      const double deviation = std::fabs(double(s.i(3)) * factor(axis));
      // With word 7 at 0, or with a deviation within word 6, the correction is reported and the
      // search settles. A larger deviation waits for the continue flag.
      if (s.u(7) == 0 || (deviation != 0.0 && deviation <= double(s.u(6)))) {
        raise(low_event::kCorrection, axis, correction);
        s.setU(4, 5);
      } else if (deviation != 0.0) {
        raise(low_event::kDeviation, axis, correction);
        s.setU(4, 4);
      } else {
        s.setU(4, 5);
      }
      computed_[axis] = start_[axis] = double(steps_[axis]) * factor(axis);
      continue;
    }
    // One step when its time has come.
    if (!stepDue(budget, interval)) return;
    // Below zero the step output stays at 0, and word 3 alone counts the steps searched below it.
    if (state == 0) {
      if (steps_[axis] > 0) {
        --steps_[axis];
        s.setI(3, steps_[axis]);
      } else {
        s.setI(3, s.i(3) - 1);
      }
      // Unless word 5 is set, a millimetre past zero without the switch ends the search as not
      // found.
      if (s.u(5) == 0 && double(s.i(3)) <= -oneMm) {
        raise(low_event::kSwitchNotFound, axis, 0);
        s.setU(4, 3);
      }
    } else {
      ++steps_[axis];
    }
    standAtStepOutput(axis);
  }
}

// elapsed holds the ticks since the last step. Example: interval 2000, elapsed 1500 and budget
// 800: a step is due, 300 ticks stay in the budget, and elapsed restarts at 0.
bool ModelLowLevel::stepDue(double& budget, double interval) {
  if (budget < interval - cur_.elapsed) {
    cur_.elapsed += budget;
    return false;
  }
  budget -= interval - cur_.elapsed;
  cur_.elapsed = 0.0;
  return true;
}

// The axis stands exactly at its step output, so stepAxes adds no step of its own.
void ModelLowLevel::standAtStepOutput(uint32_t axis) {
  computed_[axis] = start_[axis] = double(steps_[axis]) * factor(axis);
  hyst_[axis] = 0;
}

// Calibration sensor search (type 12), state in word 4.
void ModelLowLevel::runCalibration(double& ticks) {
  Segment& s = cur_.seg;
  const uint32_t axis = s.u(2) & 7;
  const double mmPerStep = double(set_.resolution[axis]) * factor(axis);
  const double interval = mmPerStep > 0 ? 200000.0 * mmPerStep / 0.5 : 200000.0;
  const double oneMm = set_.resolution[axis] > 0 ? std::trunc(1.0 / set_.resolution[axis]) / factor(axis) : 1.0;
  const int32_t travel = set_.travel[axis];
  double budget = ticks;
  ticks = 0.0;
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t state = s.u(4);
    if (state >= 2) return;
    // The sensor counts as found only when bit 7 is the sole active input.
    if (state == 0 && inputs_ == 0x80) {
      raise(low_event::kSensorFound, axis, uint32_t(std::max(0, steps_[axis])));
      s.setI(7, steps_[axis]);
      s.setU(4, 1);
      s.setI(3, 0);
      // After the sensor is found, the search reverses, and its first step comes 100000 ticks
      // later.
      cur_.elapsed = interval - 100000.0;  // the next step after 100000 ticks
      continue;
    }
    if (!stepDue(budget, interval)) return;
    // Word 5 chooses the first direction, and state 1 runs the other way.
    const bool up = (s.u(5) != 0) != (state == 1);
    const int32_t next = steps_[axis] + (up ? 1 : -1);
    // Steps stay within 1..travel−1. A travel of 0 or 1 sets no upper bound.
    if (next >= 1 && (travel <= 1 || next <= travel - 1)) steps_[axis] = next;
    standAtStepOutput(axis);
    if (state == 0) {
      s.setI(3, s.i(3) - 1);
      if (double(s.i(3)) <= -oneMm) {
        raise(low_event::kSensorNotFound, axis, 0);
        s.setU(4, 2);
      }
    } else {
      s.setI(3, s.i(3) + 1);
      // In state 1, the search ends after word 6 steps back from the sensor.
      if (s.i(3) >= s.i(6)) {
        s.setU(4, 2);
        status_.eventWord = low_event::kCalibrationEnd;
        ++status_.eventSequence;
      }
    }
  }
}

void ModelLowLevel::stepContinuous(double ticks) {
  for (uint32_t a = 0; a < 8; ++a) {
    if (rotPeriod_[a] == 0 || rotDir_[a] == 0) continue;
    rotAccum_[a] += ticks;
    // Whole periods become steps, and the remainder carries over. Example: period 500 and 1200
    // ticks give 2 steps, with 200 kept.
    const double n = std::floor(rotAccum_[a] / rotPeriod_[a]);
    rotAccum_[a] -= n * rotPeriod_[a];
    steps_[a] = clampI32(double(steps_[a]) + rotDir_[a] * n);
    computed_[a] = start_[a] = double(steps_[a]) * factor(a);
  }
}

// Every axis follows its computed position in whole steps. Rounds interleave
// the axes so that the picture sees diagonal moves as diagonals.
void ModelLowLevel::stepAxes() {
  // The turret axis and continuously rotating axes lie beyond the program's
  // axes; they step as well.
  const uint32_t n = 8;
  // Both picture axes are scaled by the larger of the two travels, so the picture keeps its
  // proportions.
  const int32_t M = std::max(set_.travel[0], set_.travel[1]);
  for (int round = 0; round < kMaxStepRounds; ++round) {
    bool changed = false;
    for (uint32_t a = 0; a < n; ++a) {
      if (rotPeriod_[a] != 0 && rotDir_[a] != 0) continue;
      const double sf = factor(a);
      // P is the target and Q the step output, both in core steps and truncated. A step is wanted
      // when they differ by at least one step factor.
      const double P = std::trunc(computed_[a]);
      // The half counter (c ÷ 2) is an integer division, as the executor's.
      const double Q = std::trunc(double(steps_[a]) * sf);
      const bool absolute = isAbsolute(a);
      int32_t& c = hyst_[a];
      bool stepped = false;
      // A travel of 0 is not known: no limit.
      const bool limited = absolute && set_.travel[a] > 0;
      // An absolute axis with a known travel never steps above travel − 1, nor below 0.
      if (P >= Q + sf && (!limited || steps_[a] < set_.travel[a] - 1)) {
        changed = true;
        // The counter must reach ±2 before a step, so each step takes two rounds. The counter
        // keeps its count from call to call.
        if (++c >= 2) {
          ++steps_[a];
          c = 0;
          stepped = true;
        }
      } else if (P <= Q - sf && (!absolute || steps_[a] > 0)) {
        changed = true;
        if (--c <= -2) {
          --steps_[a];
          c = 0;
          stepped = true;
        }
      }
      // Each step of axis 0 or 1 within 0..M−1 on both axes adds a count to the pixel for that
      // point, saturating at 255.
      if (stepped && a < 2 && M > 0 && steps_[0] >= 0 && steps_[0] < M && steps_[1] >= 0 && steps_[1] < M) {
        const int row = int(std::floor(double(steps_[0]) * kPicture / M + 0.5));
        const int col = int(std::floor(double(steps_[1]) * kPicture / M + 0.5));
        if (row >= 0 && row < kPicture && col >= 0 && col < kPicture) {
          uint8_t& px = picture_[size_t(row) * kPicture + size_t(col)];
          if (px < 255) ++px;
        }
      }
    }
    if (!changed) break;
  }
}

void ModelLowLevel::raise(uint32_t kind, uint32_t axis, uint32_t value) {
  status_.eventWord = low_event::word(kind, axis, value);
  ++status_.eventSequence;
  // Bit 8 + axis in the status word marks an event on that axis. It stays set until a clear-events
  // message.
  status_.statusWord |= 0x100u << (axis & 7);
}

void ModelLowLevel::updateStatus() {
  LowLevelStatus& st = status_;
  const uint32_t n = axisCount();
  for (uint32_t a = 0; a < 8; ++a) {
    st.steps[a] = steps_[a];
    // Positions come from the step output, not from the computed path. Axes beyond the configured
    // count report 0.
    st.position[a] = a < n ? float(double(steps_[a]) * factor(a)) : 0.0f;
  }
  st.encoderCount = encoder_;
  // indexTime keeps the clock of the last call in which the index input was set.
  if (indexInput_) st.indexTime = uint32_t(clock_);
  st.queued = queued();
  const bool idle = !cur_.active && queued() == 0 && inserted_.empty();
  // Only the axis event bits carry over; every other bit is worked out again each time.
  uint32_t w = st.statusWord & low_status::kAxisEventsMask;
  if (queued() >= kNearlyFullAt) w |= low_status::kNearlyFull;
  if (inputs_ != 0) w |= low_status::kInputActive;
  if (alarm_) w |= low_status::kAlarm;
  if (coolant_) w |= low_status::kCoolant;
  if (configured()) w |= low_status::kConfigured;
  if (idle) w |= low_status::kIdle;
  st.statusWord = w;
  st.runningType = cur_.active ? cur_.seg.type() : 0xFF;
  st.runningSpeedLimit = cur_.active ? cur_.seg.u(Segment::kSpeedLimit) : 0;
  st.flatState = flatState_;
  st.holding = holding_ && !cur_.active;
  st.heldOffset = queued() > 0 ? queue_[qRead_].offset : -1;
  st.dwellRemaining_s = 0.0f;
  st.pathSpeed_steps_s = float(pathSpeedPerTick() * 200000.0);
  if (cur_.active && cur_.seg.type() == kSegLine) {
    const double v = cur_.seg.f(int(2 * n + 2)), a = cur_.seg.f(int(2 * n + 3));
    // A line piece with no speed and no acceleration is a dwell; its remaining ticks × 5e-6 give
    // the seconds left.
    if (v == 0.0 && a == 0.0) st.dwellRemaining_s = float((cur_.duration - cur_.elapsed) * 5e-6);
  }
}

// The path speed of the running motion piece in steps per tick: the rate of
// its path parameter (v + 2at, per time unit) times the time units per tick,
// which are ticks scaled by the spindle ratio for a time-based piece and
// encoder counts for a piece that follows the spindle (feed per revolution,
// threads, shuttles). An arc's parameter is its angle in quarter turns: the
// speed is the radius's and the helix axis's together.
double ModelLowLevel::pathSpeedPerTick() const {
  if (!cur_.active) return 0.0;
  const uint32_t type = cur_.seg.type();
  // Types above the shuttle arc are not motion and have no path speed.
  if (type > kSegShuttleArc) return 0.0;
  const bool spindleTime = type >= kSegSpindleLine;
  double unitsPerTick = double(ratio_);
  if (spindleTime) {
    // A piece held back by its spindle-speed limit stands (see advanceMotion).
    const uint32_t limit = cur_.seg.u(Segment::kSpeedLimit);
    if (set_.encoder == 0 || (limit != 0 && 1.1 * double(limit) <= double(speedWord_ & ~1u))) return 0.0;
    unitsPerTick = encoderCountsPerTick();
  }
  const Segment& s = cur_.seg;
  const double t = cur_.elapsed;
  if (type == kSegLine || type == kSegSpindleLine || type == kSegShuttleLine) {
    const uint32_t n = axisCount();
    return std::fabs(double(s.f(int(2 * n + 2))) + 2 * double(s.f(int(2 * n + 3))) * t) * unitsPerTick;
  }
  const uint32_t k = arcAxes();
  const double rate = double(s.f(int(k + 7))) + 2 * double(s.f(int(k + 8))) * t;
  // One quarter turn of the angle moves a point on the radius π/2 × r.
  const double planar = std::fabs(double(s.f(int(k + 5)))) * std::numbers::pi / 2;
  const double helix = axisCount() > 2 ? double(s.f(int(k + 4))) : 0.0;
  return std::fabs(rate) * std::hypot(planar, helix) * unitsPerTick;
}

}  // namespace kadex
