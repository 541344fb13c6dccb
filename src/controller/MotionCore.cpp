// The command interpreter: the command cycle, program start and end, skip
// mode, the restoration at the start offset and every command that is not a
// planned move. Moves go to MotionPlanning.
//
// Resumption: a command is a sequence of steps, each emitting at most one
// segment. Before a step emits, the sub-state is set to the step that follows
// it, so when the emission fills the ring the command returns and the next
// call continues exactly there. Steps re-derive everything they need from the
// record (still in the command buffer) and the interpreter state, never from
// locals of an earlier call.
#include "controller/MotionCore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "controller/LowLevelProgram.h"
#include "controller/MotionPlanning.h"

namespace kadex {

namespace {

constexpr uint32_t kSpindleOnTicks = 600000;   // 3 s to reach speed
constexpr uint32_t kSpindleShortTicks = 600;   // 3 ms
constexpr uint32_t kSlaveStartTicks = 400000;  // 2 s
constexpr uint32_t kAxisStepsPerAxis = 5;
constexpr uint32_t kAfterAxes = 40;            // sub-state after the axis-by-axis moves
constexpr float kTwoPiTimes1024 = 6433.982f;    // 2π × the 1024 of the fixed-point speeds

// Truncates toward zero and saturates instead of overflowing: 3.9 gives 3 and −3.9 gives −3, NaN
// and infinities give 0, and anything from 2147483520 (the largest float below 2³¹) up gives
// INT32_MAX. Every float-to-step conversion in this file goes through it.
int32_t truncToI32(float v) {
  if (!std::isfinite(v)) return 0;
  float t = std::trunc(v);
  if (t >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (t <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(t);
}

// The record being interpreted, expanded.
struct Command {
  CommandKind kind = CommandKind::None;
  uint16_t mask = 0;
  CommandValues v{};
  // Bit f of the mask says whether field f was present in the record. Indices outside 0..15 count
  // as absent, so a computed field index can be tested without a bounds check.
  bool has(int f) const { return f >= 0 && f < 16 && ((mask >> f) & 1); }
  uint32_t u(int f) const { return v[size_t(f)]; }
  int32_t i(int f) const { return int32_t(v[size_t(f)]); }
  // Reinterprets the raw 32-bit word as a float through memcpy, for fields that carry float bits
  // rather than integers.
  float f(int k) const {
    float x;
    std::memcpy(&x, &v[size_t(k)], 4);
    return x;
  }
};

// Done lets ExecuteCommand call endCommand. Suspended keeps the record and its sub-state for the
// next call. Failed leaves the record in place after the error report. Ended means the command has
// already moved the program offset itself (stop, grid pass, rewind), so endCommand must not
// advance a second time.
enum class Outcome { Done, Suspended, Failed, Ended };

// Any value outside the three listed cases maps to Failed, so the record is never ended by
// accident.
Outcome fromPlanning(CommandProgress p) {
  switch (p) {
    case CommandProgress::Done: return Outcome::Done;
    case CommandProgress::Suspended: return Outcome::Suspended;
    case CommandProgress::Failed: return Outcome::Failed;
  }
  return Outcome::Failed;
}

// Capped at kCoreAxes so the per-axis arrays of the interpreter state are never indexed past 8,
// whatever the parameters say.
uint32_t axisCount(const HLevelType& h) { return std::min<uint32_t>(h.params().axisCount(), kCoreAxes); }

// Axes are numbered linear first: with a linear count of 3, axes 3 and up are rotary.
bool isRotary(const HLevelType& h, uint32_t axis) { return axis >= h.params().linearAxisCount(); }

// Returns Failed so the caller leaves the command without ending it. The sub-state is passed along
// with the error.
Outcome fail(HLevelType& h, uint32_t cls, CoreError code, float value = 0.0f) {
  h.ReportError(cls, &h.state().subState, codeOf(code), value);
  return Outcome::Failed;
}

// Type 0 segment without motion at the current positions (dwell).
Segment restingLine(const HLevelType& h, float ticks) {
  // Rotary axes get 0 because their positions restart with each motion command; linear axes repeat
  // the planned position, so nothing moves for the given ticks.
  Segment seg;
  seg.setDuration(ticks);
  seg.setU(Segment::kType, kSegLine);
  const uint32_t n = axisCount(h);
  for (uint32_t i = 0; i < n; ++i) seg.setF(int(2 + i), isRotary(h, i) ? 0.0f : float(h.state().position[i]));
  return seg;
}

Segment oneTick(uint32_t type) {
  Segment seg;
  seg.setDuration(1.0f);
  seg.setU(Segment::kType, type);
  return seg;
}

// Only bit 0 of the state reaches the segment; every other bit is dropped.
Segment coolantSegment(uint32_t state) {
  Segment seg = oneTick(kSegCoolant);
  seg.setU(2, state & 1);
  return seg;
}

// The duration is the ramp time. Word 3 is the truncated step period, and words 4 and 5 are the
// start speed and signed acceleration in per-tick units. New commands pass the old speed as the
// start speed; the restoration passes the target speed.
Segment rotationSegment(uint32_t axis, const ContinuousRotation& r, float startSpeed) {
  Segment seg;
  seg.setDuration(r.changeTime_s * kTicksPerSecond);
  seg.setU(Segment::kType, kSegContinuousRotation);
  seg.setU(2, axis);
  seg.setU(3, uint32_t(truncToI32(r.stepPeriod)));
  seg.setF(4, startSpeed * kSecondsPerTick);
  seg.setF(5, r.accel_steps_s2 * kAccelPerTick2);
  return seg;
}

// A fixed 200000-tick segment that searches for the spindle zero at the axis's maximum speed and
// acceleration.
Segment spindleZeroSearch(const HLevelType& h, uint32_t axis) {
  Segment seg;
  seg.setDuration(200000.0f);
  seg.setU(Segment::kType, kSegSpindleZeroSearch);
  seg.setU(2, axis);
  seg.setU(3, 0);
  seg.setF(4, h.params().maxVelocity(int(axis)) * kSecondsPerTick);
  seg.setF(5, h.params().acceleration(int(axis)) * kAccelPerTick2);
  return seg;
}

float seconds(const Segment& seg) { return seg.duration() * kSecondsPerTick; }

// Time a spindle segment counts in skip mode: a spindle that is on after it
// counts the 3 s run-up (also with the no-wait variant), one that is off
// counts nothing.
float spindleSkipSeconds(const InterpreterState& s) { return s.spindleState != 0 ? 3.0f : 0.0f; }

// The one place that writes into the ring.
void writeSegment(HLevelType& h, const Segment& seg) {
  // The index wraps modulo the slot count. Every segment gets the program offset stamped in, and
  // the first words of its companion pair are cleared. No skip test is made here, so callers
  // decide whether to write at all.
  const uint32_t at = h.SegmentWriteIndex() % SegmentRing::kSlots;
  Segment* slot = h.SegmentRingBase() + at;
  *slot = seg;
  slot->setI(Segment::kProgramOffset, h.state().programOffset);
  CompanionPair& c = h.CompanionBase()[at];
  c[0].setU(0, 0);
  c[1].setU(0, 0);
  h.CommitSegment();
}

// Sets the sub-state to resume at, then emits. Returns false when the ring is full.
bool emitStep(HLevelType& h, uint32_t next, const Segment& seg, float skip_s) {
  // Order matters: the sub-state points past this step before the segment goes out. If the ring
  // fills, the next call starts at the following step instead of emitting this one twice.
  h.state().subState = next;
  return emitSegment(h, seg, skip_s);
}

// ------------------------------------------------------------------ sectors

void loadSector(HLevelType& h, uint32_t sectorAddress) {
  // A hit on the cached sector returns at once. Otherwise a dirty sector is written back first,
  // then the buffer is zeroed and refilled. The address must already be rounded down to a multiple
  // of 512, as every caller does.
  InterpreterState& s = h.state();
  if (s.sectorAddress >= 0 && uint32_t(s.sectorAddress) == sectorAddress) return;
  flushSectorCache(h);
  s.sector.fill(0);
  h.ReadSector(sectorAddress / kSectorSize, 0, s.sector.data());
  s.sectorAddress = int32_t(sectorAddress);
}

// ------------------------------------------------------------- restoration

// Emits the spindle, coolant, continuous rotations and the axis spindle that
// the skipped part of the program left behind. False when the ring filled.
bool restoreAtStart(HLevelType& h) {
  // restoreStep walks 0 spindle, 1 coolant, 2..9 the rotations of axes 0..7, and 10 the axis
  // spindle. Each emission stores the following step first, so a full ring resumes at the right
  // place on the next call.
  InterpreterState& s = h.state();
  auto step = [&](uint32_t next, const Segment& seg) {
    s.restoreStep = next;
    return emitSegment(h, seg, seconds(seg));
  };
  if (s.restoreStep == 0) {
    Segment spindle = spindleSegment(h, false);
    spindle.setI(6, -1);  // restored spindles always wait until at speed
    if (!step(1, spindle)) return false;
  }
  if (s.restoreStep == 1 && !step(2, coolantSegment(s.coolantState))) return false;
  // Axes whose last change had no ramp time, including those that never rotated, are passed over
  // without emitting.
  while (s.restoreStep >= 2 && s.restoreStep < 2 + kCoreAxes) {
    const uint32_t axis = s.restoreStep - 2;
    const ContinuousRotation& r = s.rotation[axis];
    if (r.changeTime_s > 0.0f) {
      if (!step(s.restoreStep + 1, rotationSegment(axis, r, r.speed_steps_s))) return false;
    } else {
      ++s.restoreStep;
    }
  }
  if (s.restoreStep == 2 + kCoreAxes) {
    // The last restoration step: a full ring after it leaves nothing to resume.
    s.restoreStep = 3 + kCoreAxes;
    if (s.axisTurnsAsSpindle()) emitSegment(h, slaveSegment(h, s.axisSpindlePeriod), 0.0f);
  }
  // The wait matches the segment just restored: 3 s for a running main spindle (600000 ticks),
  // otherwise 2 s for an axis turning as spindle (400000 ticks).
  s.restorationWait_s = s.spindleState != 0 ? 3.0f : s.axisTurnsAsSpindle() ? 2.0f : 0.0f;
  // Reset so the next restoration starts again with the spindle.
  s.restoreStep = 0;
  return true;
}

// ------------------------------------------------------- end of a command

void stopProgram(HLevelType& h) {
  // Offset −1 marks the program as not running, and the cleared buffer makes ExecuteCommand return
  // at once. The pass counter counts completed programs.
  InterpreterState& s = h.state();
  s.programOffset = -1;
  s.commandBuffer.fill(0);
  ++s.passCounter;
  h.NotifyStop();
}

// Moves the program offset to `next` (past the record or to a new copy),
// handles the end of the program and loads the next record.
void advanceTo(HLevelType& h, int64_t next) {
  // The program spans copies × copySize bytes, e.g. 4 copies of 1000 bytes end at 4000. Reaching
  // the end stops the program, unless the start offset lies exactly there; then programStart
  // begins again from 0 before the record is loaded.
  InterpreterState& s = h.state();
  if (s.programOffset < 0) {
    // An immediate command (no program running): nothing follows it.
    s.commandBuffer.fill(0);
    s.lookAheadPending = 1;
    return;
  }
  const int64_t end = int64_t(s.copies) * s.copySize;
  if (next >= end) {
    if (next == s.startOffset) {
      programStart(h);
    } else {
      stopProgram(h);
      return;
    }
  } else {
    s.programOffset = int32_t(next);
  }
  loadCommand(h);
}

void endCommand(HLevelType& h) {
  InterpreterState& s = h.state();
  // Cleared before advancing so the next record starts at its first step.
  s.subState = 0;
  // Single block stops behind every command that was carried out, never
  // behind one that was only skipped on the way to a start or resume point:
  // a resume replays the program up to its stop offset and must run the
  // command there, not stop in front of it again.
  const bool carriedOut = s.startOffset == -1;
  // The length byte of the record sits at buffer index 1, so this is the offset just behind it.
  advanceTo(h, int64_t(s.programOffset) + s.commandLength());
  // The stop offset is the next record's offset. Only the kind byte is cleared, which idles
  // ExecuteCommand; continueAfterStop reloads the record from that offset.
  if (s.singleBlock == 1 && carriedOut) {
    s.stopOffset = s.programOffset;
    s.commandBuffer[0] = 0;
    h.NotifyStop();
  }
  // A pending stop request is acknowledged after every command that finishes.
  if (s.stopRequest) s.stopRequestAck = -1;
}

// ---------------------------------------------------------------- commands

Outcome dwell(HLevelType& h, const Command& c) {
  // Field 1 is seconds in 16.16 fixed point: 98304 gives 1.5 s. The emission result is ignored
  // because the dwell fits in one segment and the command is complete once it is written.
  if (!c.has(1)) return Outcome::Done;
  const float t = float(c.u(1)) / 65536.0f;
  emitSegment(h, restingLine(h, t * kTicksPerSecond), t);
  return Outcome::Done;
}

// The rpm depends on the axis-1 position in surface-speed mode. Skip time is one revolution, but
// only with an encoder: 600 rpm gives 0.1 s. In translation-only mode the rpm is appended after
// the data words.
Outcome spindleRevolution(HLevelType& h) {
  const InterpreterState& s = h.state();
  const bool encoder = h.params().spindleHasEncoder() != 0;
  const float rpm = spindleRpm(h, float(s.position[1]));
  Segment seg = oneTick(kSegSpindleWait);
  seg.setU(2, encoder ? h.params().spindleCountsPerRev() : 0);
  seg.setU(3, 0);
  if (h.IsTranslationOnly()) seg.setF(Segment::kDataWords, rpm);
  emitSegment(h, seg, encoder && rpm > 0.0f ? 60.0f / rpm : 0.0f);
  return Outcome::Done;
}

// Error codes of a spindle command, which differ between M3 and M0.
struct SpindleErrors {
  CoreError indexTooHigh, noRole, badResolution, otherAxis;
  bool noRoleAlwaysFails;
};
constexpr SpindleErrors kSpindleCommandErrors{CoreError::SpindleIndexTooHigh, CoreError::AxisSpindleUnusable,
                                              CoreError::AxisSpindleUnusable, CoreError::AxisSpindleOtherTurns,
                                              false};
constexpr SpindleErrors kProgramStopErrors{CoreError::StopIndexTooHigh, CoreError::StopIndexWithoutRole,
                                           CoreError::StopAxisResolution, CoreError::StopOtherAxisTurns, true};

// Role of an axis index: 7 for the main spindle, 0..6 for an axis that can
// turn as spindle, −1 for none (lowest set bit of its role byte).
int roleOf(const HLevelType& h, uint32_t index) {
  // Takes the lowest set bit: role bits 0x84 give role 2, and 0x80 alone gives 7, the main
  // spindle.
  const uint8_t bits = h.params().axisRoleBits(int(index));
  for (int b = 0; b < 8; ++b)
    if ((bits >> b) & 1) return b;
  return -1;
}

// Checks a spindle command (fields 0 and 1 given) before anything changes.
Outcome checkSpindle(HLevelType& h, const Command& c, const SpindleErrors& e) {
  // Field 1 packs the axis index in its low 16 bits and the speed mode in its high 16: 0x00020001
  // is index 1, mode 2.
  const uint32_t index = c.u(1) & 0xFFFF, mode = c.u(1) >> 16;
  if (index > 7) return fail(h, kErrParameters, e.indexTooHigh);
  const int role = roleOf(h, index);
  const float res = h.params().stepSize(int(index));
  if (role == 7) {
    if (mode > kLargestRecordSpindleMode) return fail(h, kErrParameters, CoreError::SpindleModeTooHigh);
    // The absolute value is taken in 64 bits so INT32_MIN does not overflow. The rpm limit is
    // stored ×1024, so a 3000 rpm maximum allows 3072000.
    const int64_t speed = std::llabs(int64_t(c.i(0)));
    if (spindleModeOfRecord(mode) == SpindleMode::Rpm && speed > int64_t(h.params().spindleMaxRpm()) * 1024)
      return fail(h, kErrParameters, CoreError::SpindleAboveMaxRpm);
  } else if (role >= 0) {
    // A step size that is zero, negative or NaN is refused. Only one axis may turn as spindle at a
    // time, but repeating the command for the same role is allowed.
    if (!(res > 0.0f)) return fail(h, kErrParameters, e.badResolution);
    const InterpreterState& s = h.state();
    if (s.axisTurnsAsSpindle() && s.axisSpindleRole != uint32_t(role)) return fail(h, kErrParameters, e.otherAxis);
  } else if (e.noRoleAlwaysFails || !(res > 0.0f)) {
    return fail(h, kErrParameters, e.noRole);
  }
  return Outcome::Done;
}

// Applies a checked spindle command and returns the segment to emit (none
// when the main spindle did not change or the index has no role).
std::optional<Segment> applySpindle(HLevelType& h, const Command& c, bool variant) {
  // For the main spindle the sign of field 0 selects the state: positive forward (1), negative
  // reverse (2), zero off. Fields 3 and 4 update the surface reference and the wait, with −1 when
  // the wait is absent. A segment comes back only if state, speed or mode changed.
  InterpreterState& s = h.state();
  const uint32_t index = c.u(1) & 0xFFFF, mode = c.u(1) >> 16;
  const int role = roleOf(h, index);
  const int32_t f0 = c.i(0);
  if (role == 7) {
    const int32_t speed = int32_t(std::min<int64_t>(std::llabs(int64_t(f0)), std::numeric_limits<int32_t>::max()));
    const uint8_t state = f0 == 0 ? 0 : f0 > 0 ? 1 : 2;
    const SpindleMode speedMode = spindleModeOfRecord(mode);
    if (c.has(3)) s.surfaceReference = c.i(3);
    s.spindleWait = c.has(4) ? c.i(4) : -1;
    const bool changed = state != s.spindleState || speed != s.spindleSpeed || speedMode != s.spindleMode;
    s.spindleState = state;
    s.spindleSpeed = speed;
    s.spindleMode = speedMode;
    if (!changed) return std::nullopt;
    return spindleSegment(h, variant);
  }
  if (role < 0) return std::nullopt;
  // The period is trunc(rpm ÷ (step factor × step size)), clamped to 0..65535. Field 0 of 1024000
  // is 1000 rpm, and with a product of 0.5 the period is 2000.
  const float rpm = float(std::llabs(int64_t(f0))) / 1024.0f;
  const float perStep = h.params().stepFactor(int(index)) * h.params().stepSize(int(index));
  const float periodF = perStep > 0.0f ? std::trunc(rpm / perStep) : 0.0f;
  const uint32_t period = periodF >= 65535.0f ? 65535u : periodF > 0.0f ? uint32_t(periodF) : 0u;
  s.axisSpindleSpeed = int32_t(std::min<int64_t>(std::llabs(int64_t(f0)), std::numeric_limits<int32_t>::max()));
  s.axisSpindlePeriod = period;
  s.axisSpindleRole = uint8_t(role);
  s.axisSpindleIndex = uint8_t(index);
  s.axisSpindleDirection = f0 >= 0 ? 1 : 0;
  s.axisSpindleRpm = rpm;
  // The segment is built while the role is still set, so a zero speed addresses the axis being
  // stopped. Only afterwards is the role released.
  Segment seg = slaveSegment(h, period);
  if (f0 == 0) {
    s.axisSpindleRole = 255;
    s.axisSpindleIndex = 255;
  }
  return seg;
}

// The direction is left unchanged; resetModalState clears it separately.
void stopAxisSpindle(InterpreterState& s) {
  s.axisSpindleSpeed = 0;
  s.axisSpindlePeriod = 0;
  s.axisSpindleRole = 255;
  s.axisSpindleIndex = 255;
  s.axisSpindleRpm = 0.0f;
}

// Kinds 14 and 34. Sub-state 0: apply and emit; 1: spindle zero search in
// positioning mode.
Outcome spindleCommand(HLevelType& h, const Command& c) {
  // Sub-state 0 checks, applies and emits. The feed multiplier is taken only for the main spindle,
  // with 0 read as 1. The sub-state moves to 1 before emitting, so a full ring brings a
  // positioning spindle back for its zero search.
  InterpreterState& s = h.state();
  if (!c.has(0) || !c.has(1)) return fail(h, kErrParameters, CoreError::SpindleFieldsMissing);
  const uint32_t index = c.u(1) & 0xFFFF;
  if (s.subState == 0) {
    if (Outcome o = checkSpindle(h, c, kSpindleCommandErrors); o != Outcome::Done) return o;
    const bool main = roleOf(h, index) == 7;
    const std::optional<Segment> seg = applySpindle(h, c, c.kind == CommandKind::SpindleNoWait);
    if (main) {
      const uint16_t mult = uint16_t(c.u(2));
      s.feedMultiplier = mult == 0 ? 1 : mult;
    }
    s.subState = 1;
    // The main spindle counts the 3 s run-up while on. An axis spindle counts its segment's own
    // duration: 2 s when turning, one tick when stopped.
    const float skip = main ? spindleSkipSeconds(s) : seg ? seconds(*seg) : 0.0f;
    if (seg && !emitSegment(h, *seg, skip)) return main && s.spindleMode == SpindleMode::Positioning ? Outcome::Suspended : Outcome::Done;
    if (!main) return Outcome::Done;
  }
  // The spindle position is zeroed before the search. The emission result does not matter because
  // the command ends here either way.
  if (s.subState == 1 && s.spindleMode == SpindleMode::Positioning) {
    s.position[index] = 0;
    s.subState = 2;
    emitSegment(h, spindleZeroSearch(h, index), 1.0f);
  }
  return Outcome::Done;
}

// Kind 13: coolant off, spindle as given or off, axis spindle stopped,
// positioning search; then the program stops after this record.
Outcome programStop(HLevelType& h, const Command& c) {
  // Steps run 0 coolant, 1 spindle, 2 axis-spindle stop, 3 zero search, then the program stops.
  // The flags below are recomputed from the record on every call, as a resumed call has no earlier
  // locals.
  InterpreterState& s = h.state();
  const bool given = c.has(0) && c.has(1);
  const uint32_t index = c.u(1) & 0xFFFF;
  const bool mainGiven = given && index <= 7 && roleOf(h, index) == 7;
  const bool axisGiven = given && index <= 7 && roleOf(h, index) >= 0 && roleOf(h, index) < 7;
  if (s.subState == 0) {
    if (!skipping(h)) s.coolantState = 0;
    if (!emitStep(h, 1, coolantSegment(0), 0.0f)) return Outcome::Suspended;
  }
  if (s.subState == 1) {
    // The coolant goes off first, also when the spindle fields are refused.
    if (given) {
      if (Outcome o = checkSpindle(h, c, kProgramStopErrors); o != Outcome::Done) return o;
    }
    std::optional<Segment> seg;
    if (given) {
      seg = applySpindle(h, c, false);
    } else {
      // With no spindle fields given, the spindle is switched off and its segment is always
      // emitted.
      s.spindleState = 0;
      s.spindleWait = -1;
      seg = spindleSegment(h, false);
    }
    // The 3 s run-up is counted only when a nonzero speed is given.
    const float skip = given && c.i(0) != 0 ? 3.0f : 0.0f;
    if (seg && !emitStep(h, 2, *seg, skip)) return Outcome::Suspended;
    // Also reached when applySpindle returned no segment.
    s.subState = 2;
  }
  if (s.subState == 2) {
    s.subState = 3;
    if (s.axisTurnsAsSpindle() && !axisGiven) {
      const Segment seg = slaveSegment(h, 0);
      stopAxisSpindle(s);
      if (!emitSegment(h, seg, seconds(seg))) return Outcome::Suspended;
    }
  }
  if (s.subState == 3) {
    s.subState = 4;
    if (mainGiven && s.spindleMode == SpindleMode::Positioning) {
      s.position[index] = 0;
      if (!emitSegment(h, spindleZeroSearch(h, index), 1.0f)) return Outcome::Suspended;
    }
  }
  // The program stops here: continue after this record on resume. A stop
  // that is skipped on the way to the start offset (or counted in a counting
  // pass) does not stop, or no start beyond an M0 could ever be reached.
  s.subState = 0;
  // A skipped stop returns Done, so endCommand advances normally.
  if (skipping(h)) return Outcome::Done;
  // Resume continues behind this record. Returning Ended keeps endCommand from advancing a second
  // time.
  advanceTo(h, int64_t(s.programOffset) + s.commandLength());
  s.stopOffset = s.programOffset;
  s.commandBuffer[0] = 0;
  h.NotifyStop();
  return Outcome::Ended;
}

Outcome coolantCommand(HLevelType& h, const Command& c) {
  if (!c.has(0) || !c.has(1)) return fail(h, kErrParameters, CoreError::OutputFieldsMissing);
  // Index 0xFFFF in the low half of field 0 selects the coolant, and bit 0 of field 1 is its
  // state. Indices 0..7 are accepted without any effect here.
  const uint32_t index = c.u(0) & 0xFFFF;
  if (index == 0xFFFF) {
    // In skip mode the state is not remembered either: the restoration at the
    // start offset brings back the last coolant command that was executed.
    if (!skipping(h)) {
      h.state().coolantState = uint8_t(c.u(1) & 1);
      emitSegment(h, coolantSegment(c.u(1)), 0.0f);
    }
    return Outcome::Done;
  }
  if (index > 7) return fail(h, kErrParameters, CoreError::OutputIndexTooHigh);
  return Outcome::Done;  // other outputs are switched outside the core
}

Outcome continuousRotation(HLevelType& h, const Command& c) {
  if (!c.has(0) || !c.has(1)) return Outcome::Done;
  const uint32_t axis = c.u(1);
  // Only axes at or beyond the configured axis count, and below 8, accept continuous rotation; all
  // others are ignored.
  if (axis < axisCount(h) || axis >= kCoreAxes) return Outcome::Done;
  const float res = h.params().stepSize(int(axis)), acc = h.params().acceleration(int(axis));
  if (!(res > 0.0f) || !(acc > 0.0f)) return Outcome::Done;
  ContinuousRotation& r = h.state().rotation[axis];
  const float from = r.speed_steps_s;
  // Field 0 is rpm × 1024, converted to steps per second by rpm × 360 ÷ (step size × 60). For
  // 61440 (60 rpm) and 0.1 per step this gives 3600. With an acceleration of 7200 the ramp from
  // rest takes 0.5 s.
  const float to = float(c.i(0)) / 1024.0f * 360.0f / (res * 60.0f);
  ContinuousRotation next;
  next.changeTime_s = std::fabs(to - from) / acc;
  next.speed_steps_s = to;
  next.accel_steps_s2 = to >= from ? acc : -acc;
  next.stepPeriod = to != 0.0f ? std::trunc(h.params().stepFactor(int(axis)) * kTicksPerSecond / std::fabs(to)) : 0.0f;
  // The segment is built from the old speed before the stored rotation is replaced, so it ramps
  // from where the axis is.
  const Segment seg = rotationSegment(axis, next, from);
  r = next;
  emitSegment(h, seg, next.changeTime_s);
  return Outcome::Done;
}

// Targets of the axes given in a kind 23/24 record. Rotary axes move by
// their increment (their position restarts at 0 with each motion command).
AxisMoveRequest givenAxisTargets(HLevelType& h, const Command& c) {
  // Axis i comes from field 4+i. Linear targets add the grid offset in 64 bits. Rotary positions
  // are zeroed only at sub-state 0, so a resumed call keeps what earlier pieces set.
  InterpreterState& s = h.state();
  AxisMoveRequest req;
  const uint32_t n = axisCount(h);
  for (uint32_t i = 0; i < n; ++i) {
    if (!c.has(int(4 + i))) continue;
    req.axes |= 1u << i;
    if (isRotary(h, i)) {
      if (s.subState == 0) s.position[i] = 0;
      req.targets[i] = c.i(int(4 + i));
    } else {
      req.targets[i] = int32_t(int64_t(s.gridOffset[i]) + c.i(int(4 + i)));
    }
  }
  return req;
}

Segment toolChangeSegment(const HLevelType& h, uint32_t target, float ticks) {
  Segment seg;
  seg.setDuration(ticks);
  seg.setU(Segment::kType, kSegToolChange);
  seg.setU(2, target);
  for (int k = 0; k < 3; ++k) seg.setU(3 + k, h.params().turretTiming(k));
  seg.setF(6, h.params().turretRate());
  seg.setI(7, h.state().surfaceReference);
  return seg;
}

// Turret move time in seconds from the current position to p.
float turretTime(const HLevelType& h, uint32_t p) {
  // The turret turns k positions forward: with 8 positions, going from 6 to 2 gives (2−6) mod 8 =
  // 4. If the turret axis is 0 or too high, or the result is not a finite positive time, one tick
  // is used.
  const ControllerParams& cp = h.params();
  const uint32_t axis = cp.turretAxis();
  if (axis == 0 || axis >= kCoreAxes) return 1.0f / kTicksPerSecond;
  const int64_t positions = cp.turretPositions();
  int64_t k = positions > 0 ? (int64_t(p) - h.state().turretPosition) % positions : 0;
  if (k < 0) k += positions;
  const float f = cp.turretRate();
  const float t2 = float(cp.turretTiming(1)), t3 = float(cp.turretTiming(2));
  float t;
  if (k == 0) {
    t = (t3 - t2) / f;
  } else {
    const float v = cp.maxVelocity(int(axis)) / cp.stepFactor(int(axis));
    const float w = cp.maxVelocity(int(axis)) / cp.acceleration(int(axis));
    // Travel is k × timing 0 + timing 1. The time is the fixed part t3 ÷ rate, plus both ramps,
    // plus the cruise over what the ramps leave.
    const float x = float(k * int64_t(cp.turretTiming(0)) + int64_t(cp.turretTiming(1)));
    t = t3 / f + 2.0f * w + (x - v * w) / v;
  }
  return std::isfinite(t) && t > 0.0f ? t : 1.0f / kTicksPerSecond;
}

// Kind 23/24 records first move the axes they name, one after the other;
// false while that move is still under way (the call is repeated).
bool givenAxesMovedFirst(HLevelType& h, const Command& c) {
  InterpreterState& s = h.state();
  // Sub-states below kAfterAxes belong to moveAxesOneByOne: 5 per axis for up to 8 axes gives 40.
  if (s.subState < kAfterAxes) {
    if (!moveAxesOneByOne(h, givenAxisTargets(h, c))) return false;
    s.subState = kAfterAxes;
  }
  return true;
}

Outcome toolChange(HLevelType& h, const Command& c) {
  InterpreterState& s = h.state();
  if (!givenAxesMovedFirst(h, c)) return Outcome::Suspended;
  if (s.subState == kAfterAxes) {
    // The turret position comes from bits 16..23 of field 1, and 0 when the field is absent. It is
    // stored before emitting, so later tool changes time their turn from here.
    const uint32_t p = c.has(1) ? (c.u(1) >> 16) & 0xFF : 0;
    const float ticks = turretTime(h, p) * kTicksPerSecond;
    s.turretPosition = uint8_t(p);
    if (c.has(3)) s.surfaceReference = c.i(3);
    const uint16_t mult = uint16_t(c.u(2));
    s.feedMultiplier = mult == 0 ? 1 : mult;
    // Advanced before emitting. A full ring is not a problem because nothing follows the tool
    // change.
    s.subState = kAfterAxes + 1;
    emitSegment(h, toolChangeSegment(h, p, ticks), ticks * kSecondsPerTick);
  }
  return Outcome::Done;
}

// The spindle, then any axis spindle, is stopped before the next copy is chosen. Each stop sets
// its following sub-state first, so a resumed call continues at the right step.
Outcome gridPass(HLevelType& h, const Command& c) {
  InterpreterState& s = h.state();
  if (!givenAxesMovedFirst(h, c)) return Outcome::Suspended;
  if (s.subState == kAfterAxes) {
    s.spindleState = 0;
    s.spindleWait = -1;
    if (!emitStep(h, kAfterAxes + 1, spindleSegment(h, false), 0.0f)) return Outcome::Suspended;
  }
  if (s.subState == kAfterAxes + 1) {
    s.subState = kAfterAxes + 2;
    if (s.axisTurnsAsSpindle()) {
      const Segment seg = slaveSegment(h, 0);
      stopAxisSpindle(s);
      if (!emitSegment(h, seg, seconds(seg))) return Outcome::Suspended;
    }
  }
  if (s.programOffset < 0) {  // an immediate M30 has no program to repeat
    s.subState = 0;
    advanceTo(h, 0);
    return Outcome::Ended;
  }
  // Next copy of the program with its grid offsets.
  const bool xGiven = c.has(0) && c.has(1);
  const bool yGiven = axisCount(h) > 2 && c.has(2) && c.has(3);
  s.gridStepX = xGiven ? c.i(0) : 0;
  s.gridCountX = std::max<int32_t>(xGiven ? c.i(1) : 0, 1);
  s.gridStepY = yGiven ? c.i(2) : 0;
  s.gridCountY = std::max<int32_t>(yGiven ? c.i(3) : 0, 1);
  // Copies and copy size must multiply within int32, as program offsets are int32. A zero copy
  // size is refused here before it is used as a divisor.
  const int64_t copies = int64_t(s.gridCountX) * s.gridCountY;
  if (s.copySize == 0 || copies > std::numeric_limits<int32_t>::max() / int64_t(s.copySize))
    return fail(h, kErrParameters, CoreError::BadRecord);  // the grid would address beyond any program
  s.copies = uint32_t(copies);
  const int64_t size = s.copySize;
  // p is the index of the next copy. With 3×2 copies of 1000 bytes, offset 1500 gives p = 2, an X
  // offset of 2 × stepX, a Y offset of stepY × 0, and the next offset 2000.
  const int64_t p = s.programOffset / size + 1;
  s.gridOffset[0] = int32_t(s.gridStepX * (p % s.gridCountX));
  s.gridOffset[1] = int32_t(int64_t(s.gridStepY) * (p / s.gridCountX));
  const int64_t next = p * size, end = copies * size;
  s.subState = 0;
  if (s.startOffset == -1) {
    if (end <= next) {
      stopProgram(h);
      return Outcome::Ended;
    }
    s.programOffset = int32_t(next);
  } else {
    // A start offset of exactly one copy is moved to the end of the whole grid. Reaching the end
    // then calls programStart instead of stopping.
    if (s.startOffset == int32_t(size)) s.startOffset = int32_t(end);
    if (end <= next) {
      programStart(h);
    } else {
      s.programOffset = int32_t(next);
    }
  }
  // Returning Ended keeps endCommand from adding this record's length to the new offset.
  loadCommand(h);
  return Outcome::Ended;
}

Outcome endSwitchSearch(HLevelType& h, const Command& c) {
  InterpreterState& s = h.state();
  const uint32_t n = axisCount(h);
  if (s.subState < kAfterAxes) {
    AxisMoveRequest req;
    // Axes move in descending order. Each linear target is the current position but at least 0.1 ÷
    // step size: 20 steps for 0.005.
    req.ascending = false;
    req.searchFlag = c.has(1);
    for (uint32_t i = 0; i < n; ++i) {
      req.axes |= 1u << i;
      if (isRotary(h, i)) {
        req.targets[i] = 0;
      } else {
        const int32_t least = truncToI32(0.1f / h.params().stepSize(int(i)));
        req.targets[i] = std::max(s.position[i], least);
      }
      const int f = int(2 + 2 * i);
      if (c.has(f)) req.searchGiven |= 1u << i;
      // Each axis reads its search parameters from fields 2+2i and 3+2i.
      req.searchParams[i] = {c.u(f), f + 1 < int(CommandRecord::kMaxExpanded) ? c.u(f + 1) : 0u};
    }
    // Field 0 picks the axes sent to 0. Absent means all of them, a value below the axis count is
    // an axis index, and anything else is a bit mask. With 3 axes, 2 means axis 2 and 5 means axes
    // 0 and 2.
    if (!c.has(0)) {
      req.targets.fill(0);
    } else if (c.u(0) < n) {
      req.targets[c.u(0)] = 0;
    } else {
      for (uint32_t i = 0; i < n; ++i)
        if ((c.u(0) >> i) & 1) req.targets[i] = 0;
    }
    if (!moveAxesOneByOne(h, req)) return Outcome::Suspended;
    s.subState = kAfterAxes;
  }
  // With a turret axis configured, a one-tick tool change to the current position follows.
  if (s.subState == kAfterAxes && h.params().turretAxis() != 0) {
    s.subState = kAfterAxes + 1;
    emitSegment(h, toolChangeSegment(h, s.turretPosition, 1.0f), kSecondsPerTick);
  }
  return Outcome::Done;
}

Outcome calibrationSearch(HLevelType& h, const Command& c) {
  if (!c.has(0) || c.u(0) >= axisCount(h)) return Outcome::Done;
  const int axis = int(c.u(0));
  Segment seg = oneTick(kSegCalibrationSearch);
  seg.setU(2, uint32_t(axis));
  seg.setU(5, c.has(1) ? c.u(1) : 0);
  // Steps per unit, rounded: a product of 0.004 gives 250.
  seg.setI(6, truncToI32(1.0f / (h.params().stepFactor(axis) * h.params().stepSize(axis)) + 0.5f));
  emitSegment(h, seg, kSecondsPerTick);
  return Outcome::Done;
}

// Kinds not listed finish at once and are passed over. Resume rewinds only when the low 16 input
// bits are clear and a stop offset is recorded.
Outcome dispatch(HLevelType& h, const Command& c) {
  switch (c.kind) {
    case CommandKind::FeedMove: case CommandKind::RapidMove: case CommandKind::ArcCw: case CommandKind::ArcCcw:
    case CommandKind::Thread: case CommandKind::ShuttleMove: case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw:
      return fromPlanning(planMove(h, c.kind, c.mask, c.v));
    case CommandKind::Dwell: return dwell(h, c);
    case CommandKind::SpindleTurn: return spindleRevolution(h);
    case CommandKind::Stop: return programStop(h, c);
    case CommandKind::Spindle: case CommandKind::SpindleNoWait: return spindleCommand(h, c);
    case CommandKind::Output: return coolantCommand(h, c);
    case CommandKind::EndSwitchSearch: return endSwitchSearch(h, c);
    case CommandKind::ToolChange: return toolChange(h, c);
    case CommandKind::ProgramEnd: return gridPass(h, c);
    case CommandKind::ZeroRelativeAxis: h.ZeroRelativeAxis(c.mask, c.v); return Outcome::Done;
    case CommandKind::SetTurretPosition: h.SetTurretPosition(c.mask, c.v); return Outcome::Done;
    case CommandKind::Resume:
      if ((h.InputWord() & 0xFFFF) == 0 && h.state().stopOffset != -1) {
        h.Rewind();
        return Outcome::Ended;
      }
      return Outcome::Done;
    case CommandKind::CalibrationSearch: return calibrationSearch(h, c);
    case CommandKind::SetAxisPositions: return h.SetAxisPositions(c.mask, c.v) ? Outcome::Done : Outcome::Suspended;
    case CommandKind::SearchEndSwitches:
      // The handler receives the current write slot directly.
      return h.SearchEndSwitches(c.mask, c.v, h.SegmentRingBase() + h.SegmentWriteIndex() % SegmentRing::kSlots)
                 ? Outcome::Done
                 : Outcome::Suspended;
    case CommandKind::Rotation: return continuousRotation(h, c);
    default: return Outcome::Done;
  }
}

}  // namespace

// ------------------------------------------------------------------ public

void ExecuteCommand(HLevelType& h) {
  InterpreterState& s = h.state();
  if (!s.hasCommand()) return;
  // The look-ahead runs once after each load, before the ring check, so it is done even when the
  // ring is full.
  if (s.lookAheadPending) {
    lookAhead(h);
    s.lookAheadPending = 0;
  }
  if (!h.HasFreeSegment()) return;
  // A start offset of 0 needs no restoration and is just cleared. A restoration that fills the
  // ring returns with the start offset still set, so the next call resumes it through restoreStep.
  if (s.startOffset != -1 && s.startOffset == s.programOffset) {
    if (s.startOffset > 0 && !restoreAtStart(h)) return;
    s.startOffset = -1;
    // Checked again because the restoration may have taken the last free slot.
    if (!h.HasFreeSegment()) return;
  }
  const DecodedRecord& rec = decodeCommand(h, axisCount(h));
  // The record stays in the buffer after the report.
  if (!rec.ok) {
    h.ReportError(kErrParameters, &s.subState, codeOf(CoreError::BadRecord), 0.0f);
    return;
  }
  Command c;
  c.kind = rec.record.kind();
  c.mask = rec.record.mask();
  c.v = rec.values;
  if (dispatch(h, c) == Outcome::Done) endCommand(h);
}

void resetModalState(HLevelType& h) {
  InterpreterState& s = h.state();
  s.feed = 0.0f;
  s.feedMode = FeedMode::PerSecond;
  s.endSpeed = 0.0f;
  s.lookAheadVelocity.fill(0.0f);
  s.lookAheadSpindleLimit = 0.0f;
  s.feedMultiplier = 1;
  s.nextIsRapid = 0;
  s.spindleState = 0;
  // The default speed is the maximum rpm × 1024, limited to int32.
  s.spindleSpeed = int32_t(std::min<int64_t>(int64_t(h.params().spindleMaxRpm()) * 1024,
                                             std::numeric_limits<int32_t>::max()));
  s.spindleMode = SpindleMode::Rpm;
  s.surfaceReference = 0;
  s.spindleWait = -1;
  stopAxisSpindle(s);
  // Cleared here because stopAxisSpindle keeps the direction.
  s.axisSpindleDirection = 0;
  s.rotation.fill(ContinuousRotation{});
}

void programStart(HLevelType& h) {
  InterpreterState& s = h.state();
  // A next start offset of 0 means none. It is consumed so it applies to one start only.
  s.startOffset = s.nextStartOffset == 0 ? -1 : s.nextStartOffset;
  s.nextStartOffset = 0;
  // Offset −1 keeps the program from running when the error word has its program-stopping bit set.
  s.programOffset = (h.ErrorWord() & kErrStopsProgram) ? -1 : 0;
  s.gridOffset.fill(0);
  s.turretPosition = uint8_t(h.TurretPosition());
  for (int i = 0; i < kCoreAxes; ++i) s.position[size_t(i)] = truncToI32(h.AxisPosition(i));
  resetModalState(h);
  // The skipped time of the last run is kept before counting starts again.
  s.previousSkippedTime_s = s.skippedTime_s;
  s.skippedTime_s = 0.0f;
  s.restorationWait_s = 0.0f;
  s.subState = 0;
  s.restoreStep = 0;
  h.NotifyStop();
}

void loadCommand(HLevelType& h) {
  InterpreterState& s = h.state();
  // The buffer is cleared and the look-ahead flagged on every load, even when no record follows.
  s.commandBuffer.fill(0);
  s.lookAheadPending = 1;
  if (s.programOffset < 0) return;
  if (auto r = readRecordAt(h, s.programOffset)) {
    auto b = r->bytes();
    std::copy(b.begin(), b.end(), s.commandBuffer.begin());
  } else if (int64_t(s.programOffset) < int64_t(s.copies) * s.copySize) {
    // A length byte outside 4..68 inside the program: the stream is corrupt.
    h.ReportError(kErrParameters, &s.subState, codeOf(CoreError::BadRecord), 0.0f);
  }
}

const DecodedRecord& decodeCommand(HLevelType& h, uint32_t axisCount) {
  InterpreterState& s = h.state();
  const std::span<const uint8_t> bytes(s.commandBuffer);
  // A record already decoded for these bytes is reused. One the look-ahead decoded as the next
  // move is swapped in, so nothing is decoded twice.
  if (s.decodedCommand.matches(bytes, axisCount)) return s.decodedCommand;
  if (s.decodedNext.matches(bytes, axisCount)) {
    std::swap(s.decodedCommand, s.decodedNext);
    return s.decodedCommand;
  }
  s.decodedCommand.decode(bytes, axisCount);
  return s.decodedCommand;
}

bool continueAfterStop(HLevelType& h) {
  InterpreterState& s = h.state();
  // Acts only while a program runs and the kind byte was cleared by a stop; it reloads the record
  // at the stored offset.
  if (s.programOffset < 0 || s.hasCommand()) return false;
  loadCommand(h);
  return s.hasCommand();
}

uint32_t cardAddress(const InterpreterState& s, int64_t programOffset) {
  // Every copy maps to the same card bytes: with 1000-byte copies, offset 2350 reads cardBase +
  // 350.
  const int64_t inCopy = s.copySize ? programOffset % s.copySize : programOffset;
  return uint32_t(s.cardBase + uint64_t(inCopy));
}

std::optional<CommandRecord> readRecordAt(HLevelType& h, int64_t programOffset) {
  InterpreterState& s = h.state();
  const int64_t total = int64_t(s.copies) * s.copySize;
  // A zero copy size gives a total of 0 and returns here, before the modulo below could divide by
  // zero.
  if (programOffset < 0 || programOffset >= total) return std::nullopt;
  const uint32_t inCopy = uint32_t(programOffset % s.copySize);
  std::array<uint8_t, CommandRecord::kMaxLength> buf{};
  uint32_t address = cardAddress(s, programOffset);
  // Two bytes are read first to learn the length from byte 1, then the rest. A 20-byte record at
  // offset 510 of a sector takes 2 bytes there and 18 from the next sector.
  size_t have = 0, need = 2;
  while (have < need) {
    loadSector(h, address / kSectorSize * kSectorSize);
    const size_t off = address % kSectorSize;
    const size_t take = std::min(kSectorSize - off, need - have);
    std::copy_n(s.sector.begin() + ptrdiff_t(off), take, buf.begin() + ptrdiff_t(have));
    have += take;
    address += uint32_t(take);
    if (need == 2 && have >= 2) {
      need = buf[1];
      // A record never runs past the end of its copy of the program.
      if (need < 4 || need > CommandRecord::kMaxLength || inCopy + need > s.copySize) return std::nullopt;
    }
  }
  return CommandRecord::read(std::span<const uint8_t>(buf.data(), need));
}

void flushSectorCache(HLevelType& h) {
  InterpreterState& s = h.state();
  // Only a dirty, loaded sector is written back. The flag is cleared in every case.
  if (s.sectorDirty && s.sectorAddress >= 0) h.WriteSector(uint32_t(s.sectorAddress) / kSectorSize, 0, s.sector.data());
  s.sectorDirty = 0;
}

// Writes go through the sector cache and mark it dirty. Crossing into another sector flushes the
// previous one through loadSector.
void writeCardBytes(HLevelType& h, uint32_t address, std::span<const uint8_t> bytes) {
  InterpreterState& s = h.state();
  size_t done = 0;
  while (done < bytes.size()) {
    loadSector(h, address / kSectorSize * kSectorSize);
    const size_t off = address % kSectorSize;
    const size_t take = std::min(kSectorSize - off, bytes.size() - done);
    std::copy_n(bytes.begin() + ptrdiff_t(done), take, s.sector.begin() + ptrdiff_t(off));
    s.sectorDirty = 1;
    done += take;
    address += uint32_t(take);
  }
}

bool emitSegment(HLevelType& h, const Segment& seg, float skip_s) {
  // In skip mode nothing is written and only the time is added. The result is true because no slot
  // was used.
  if (skipping(h)) {
    h.state().skippedTime_s += skip_s;
    return true;
  }
  writeSegment(h, seg);
  // False means the ring has just filled and the caller must return so it can resume later.
  return h.HasFreeSegment();
}

float spindleRpm(const HLevelType& h, float axis1Position) {
  const InterpreterState& s = h.state();
  const float maxRpm = float(h.params().spindleMaxRpm());
  if (s.spindleMode == SpindleMode::SurfaceSpeed) {
    // Surface speed (m/min × 1024) over the circumference (m) at radius r_m.
    const float r_m = std::fabs(axis1Position - float(s.surfaceReference)) * h.params().stepSize(1) / 1000.0f;
    float rpm = r_m > 0.0f ? float(s.spindleSpeed) / (r_m * kTwoPiTimes1024) : maxRpm;
    return std::min(rpm, maxRpm);
  }
  // Outside surface-speed mode the speed comes from the axis turning as spindle if there is one,
  // otherwise from the main spindle.
  const int32_t speed = s.axisTurnsAsSpindle() ? s.axisSpindleSpeed : s.spindleSpeed;
  return float(speed) / 1024.0f;
}

Segment spindleSegment(const HLevelType& h, bool variantFlag) {
  const InterpreterState& s = h.state();
  Segment seg;
  // 3 s when a spindle is switched on without the variant flag, otherwise 3 ms. Bit 8 of word 2
  // carries the flag.
  seg.setDuration(float(s.spindleState != 0 && !variantFlag ? kSpindleOnTicks : kSpindleShortTicks));
  seg.setU(Segment::kType, kSegSpindle);
  seg.setU(2, uint32_t(s.spindleState) | (variantFlag ? 0x100u : 0u));
  seg.setI(3, s.spindleSpeed);
  seg.setU(4, uint32_t(s.spindleMode));
  seg.setI(5, s.surfaceReference);
  seg.setI(6, s.spindleWait);
  return seg;
}

Segment slaveSegment(const HLevelType& h, uint32_t period) {
  const InterpreterState& s = h.state();
  Segment seg;
  // 2 s when the axis spindle turns, one tick when it stops. Word 3 holds the period in bits 0..15
  // and the forward flag in bit 16.
  seg.setDuration(float(period != 0 ? kSlaveStartTicks : 1));
  seg.setU(Segment::kType, kSegSlaveCommand);
  seg.setU(2, (uint32_t(s.axisSpindleRole) | 0x10400u) * 256u);
  seg.setU(3, period | (uint32_t(s.axisSpindleDirection == 1 ? 1 : 0) << 16));
  seg.setF(4, s.axisSpindleRpm);
  seg.setU(Segment::kDataWords, 5);
  return seg;
}

bool moveAxesOneByOne(HLevelType& h, const AxisMoveRequest& req) {
  InterpreterState& s = h.state();
  const ControllerParams& cp = h.params();
  const uint32_t n = axisCount(h);
  // The rapid factor is clamped to 0.01..1, so a move never runs above the maximum speed or at
  // zero.
  const float rapid = std::clamp(cp.rapidFactor(), 0.01f, 1.0f);
  auto put = [&](uint32_t next, const Segment& seg, float t) {
    s.subState = next;
    if (req.alwaysEmit) {
      writeSegment(h, seg);
      return h.HasFreeSegment();
    }
    return emitSegment(h, seg, t);
  };
  // The sub-state is step × 5 + piece, with pieces 1..3; step 2, piece 3 is 13. Only the step
  // being resumed restarts at its stored piece, and later steps start at 0.
  for (uint32_t step = s.subState / kAxisStepsPerAxis; step < n; ++step) {
    const uint32_t axis = req.ascending ? step : n - 1 - step;
    const uint32_t piece = s.subState / kAxisStepsPerAxis == step ? s.subState % kAxisStepsPerAxis : 0;
    const uint32_t done = (step + 1) * kAxisStepsPerAxis;
    if (!((req.axes >> axis) & 1)) continue;
    const bool rotary = isRotary(h, axis);
    const float res = cp.stepSize(int(axis));
    int32_t target = req.targets[axis];
    // A linear end-switch axis sent to 0 goes to 1 mm through the switch. The search segment is
    // emitted only at its first piece, when the axis stands at 0, its input bit is clear and
    // search parameters were given.
    if (((cp.endSwitchAxisMask() >> axis) & 1) && target == 0 && !rotary) {
      target = truncToI32(1.0f / res + 0.5f);  // 1 mm, reached through the switch
      if (piece == 0 && s.position[axis] == 0 && !((h.InputWord() >> axis) & 1) && ((req.searchGiven >> axis) & 1)) {
        Segment seg = oneTick(kSegEndSwitchSearch);
        seg.setU(2, axis);
        seg.setU(5, req.searchFlag ? 1 : 0);
        seg.setU(6, req.searchParams[axis][0]);
        seg.setU(7, req.searchParams[axis][1]);
        seg.setI(8, truncToI32(1.0f / (cp.stepFactor(int(axis)) * res) + 0.5f));
        seg.setU(Segment::kDataWords, 9);
        // Set before emitting, so a full ring does not repeat the search.
        s.position[axis] = target;
        if (!put(done, seg, kSecondsPerTick)) return false;
        continue;
      }
    }
    const int32_t start = rotary ? 0 : s.position[axis];
    const float dist = float(int64_t(target) - start);
    const float v = cp.maxVelocity(int(axis)) * rapid, acc = cp.acceleration(int(axis));
    // A zero distance or unusable speed or acceleration just sets the position, with no segment.
    if (dist == 0.0f || !(v > 0.0f) || !(acc > 0.0f)) {
      s.position[axis] = target;
      continue;
    }
    const float dir = dist > 0.0f ? 1.0f : -1.0f, d = std::fabs(dist);
    // Piece 1 accelerates, 2 cruises, 3 decelerates.
    float ta, tc, vp, da;
    // The profile is a trapezoid when d ≥ v²/acc, otherwise a triangle. With v 1000 and acc 10000
    // the limit is 100: d = 400 gives ta 0.1, da 50, tc 0.3, and d = 25 gives vp 500, ta 0.05.
    if (d >= v * v / acc) {
      vp = v;
      ta = v / acc;
      da = 0.5f * v * ta;
      tc = (d - 2.0f * da) / v;
    } else {
      vp = std::sqrt(d * acc);
      ta = vp / acc;
      da = 0.5f * d;
      tc = 0.0f;
    }
    // End of a piece: absolute for linear axes, the piece's own travel for
    // rotary axes.
    auto piecePos = [&](int p) {
      if (rotary) return dir * (p == 2 ? d - 2.0f * da : da);
      return float(start) + dir * (p == 1 ? da : p == 2 ? d - da : d);
    };
    auto makePiece = [&](int p, float t, float v0, float a) {
      Segment seg;
      seg.setDuration(t * kTicksPerSecond);
      seg.setU(Segment::kType, kSegLine);
      // The other axes hold their planned positions. Word 2+n+axis carries the direction, followed
      // by the start speed and acceleration per tick.
      for (uint32_t i = 0; i < n; ++i) seg.setF(int(2 + i), isRotary(h, i) ? 0.0f : float(s.position[i]));
      seg.setF(int(2 + axis), piecePos(p));
      seg.setF(int(2 + n + axis), dir);
      seg.setF(int(2 + 2 * n), v0 * kSecondsPerTick);
      seg.setF(int(3 + 2 * n), a * kAccelPerTick2);
      return seg;
    };
    const uint32_t base = step * kAxisStepsPerAxis;
    if (piece <= 1 && !put(base + 2, makePiece(1, ta, 0.0f, acc), ta)) return false;
    if (piece <= 2 && tc > 0.0f && !put(base + 3, makePiece(2, tc, vp, 0.0f), tc)) return false;
    if (piece <= 3) {
      const Segment seg = makePiece(3, ta, vp, -acc);
      // Set before the last emission, so a full ring leaves the axis finished and it is not moved
      // again.
      s.position[axis] = target;
      if (!put(done, seg, ta)) return false;
    }
  }
  // Marks every axis as done. The callers then set kAfterAxes.
  s.subState = n * kAxisStepsPerAxis;
  return true;
}

}  // namespace kadex
