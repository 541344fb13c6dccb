// The model machine's high level: host messages, the program store on the
// card image, run states, the interpreter on HLevelTypeR, the spindle and
// encoder simulation, the word stream to the low level, events, the
// non-volatile image and the status message.
//
// Pass order (each pass covers the milliseconds since the previous one):
//   toggles → high level (interpreter, pending request, run states)
//   → low level for 200 × ms ticks → spindle and encoder → ms ticks.
// The interpreter is called repeatedly in one pass while it makes progress:
// the controller's loop spins and calls it far more often than once per
// millisecond, and a counting pass over a long program must not take one
// millisecond per command.
#include "model/ModelCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller/MotionCore.h"
#include "data/SettingsFile.h"
#include "link/IncomingMessages.h"
#include "model/ModelMachine.h"
#include "platform/ByteIO.h"
#include "record/CoreErrors.h"

namespace kadex {

namespace {

using MC = MessageCode;

constexpr uint32_t kHoldInput = 0x8000;
// Error classes that end a program early (parameter, spindle, feed, math).
constexpr uint32_t kRunErrorBits = kErrStopsProgram;
constexpr int kMaxInterpreterCallsPerPass = 4096;
constexpr uint32_t kMaxPassMs = 1000;  // a stalled pass never replays more than 1 s

uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Axes 0 and 1 brought to a common resolution, so arcs are round.
ControllerParams normalised(const ControllerParams& in) {
  ControllerParams p = in;
  const float r0 = in.stepSize(0), r1 = in.stepSize(1);
  if (!(r0 > 0.0f) || !(r1 > 0.0f) || r0 == r1) return p;
  const float r = std::min(r0, r1);
  for (int axis = 0; axis < 2; ++axis) {
    const float k = in.stepSize(axis) / r;
    if (k == 1.0f) continue;
    const size_t o = 4 * size_t(axis);
    p.setF32(ControllerParams::kStepSize + o, in.stepSize(axis) / k);
    p.setF32(ControllerParams::kMaxVelocity + o, in.maxVelocity(axis) * k);
    p.setF32(ControllerParams::kAcceleration + o, in.acceleration(axis) * k);
    p.setF32(ControllerParams::kVelocityJump + o, in.velocityJump(axis) * k);
    p.setU32(ControllerParams::kTravelSteps + o, uint32_t(int32_t(float(in.travelSteps(axis)) * k)));
    p.setF32(ControllerParams::kStepFactor + o, in.stepFactor(axis) * k);
  }
  return p;
}

float stepFactorOf(const ControllerParams& p, int axis) {
  const float f = p.stepFactor(axis);
  return f > 0.0f && std::isfinite(f) ? f : 1.0f;
}

// Core position of a low-level step count: trunc(steps × step factor). A
// step factor made by the common resolution of axes 0 and 1 is rarely exact
// in single precision (2.5 reads as 2.4999998), so a product within that
// rounding of a whole step is taken as that step rather than truncated one
// below it.
int32_t corePosition(int32_t lowSteps, float stepFactor) {
  const double v = double(lowSteps) * stepFactor;
  const double r = std::round(v);
  const double p = std::fabs(v - r) <= 1e-3 + std::fabs(v) * 1e-6 ? r : std::trunc(v);
  return int32_t(std::clamp(p, -2147483648.0, 2147483647.0));
}

}  // namespace

// ======================================================== HLevelTypeR

void HLevelTypeR::NotifyStop() { ++model_.stopEvents_; }
uint32_t HLevelTypeR::ErrorWord() { return model_.errorWord_; }
uint32_t HLevelTypeR::InputWord() { return model_.inputWord_; }

uint32_t HLevelTypeR::TurretPosition() {
  const LowLevelStatus& st = model_.low_.status();
  return st.turretTurns * params().turretPositions() + st.turretPosition;
}

float HLevelTypeR::AxisPosition(int axis) {
  if (axis < 0 || axis >= 8) return 0.0f;
  return model_.low_.status().position[size_t(axis)];
}

void HLevelTypeR::Rewind() {
  // The program runs again from its start in skip mode up to the recorded
  // stop offset, where the restoration brings back spindle and coolant.
  InterpreterState& s = state();
  s.startOffset = s.stopOffset > 0 ? s.stopOffset : -1;
  s.stopOffset = -1;
  s.skippedTime_s = 0.0f;
  model_.runTime_s_ = 0.0f;
  resetModalState(*this);
  s.subState = 0;
  s.commandBuffer.fill(0);
  model_.runState_ = run_state::kProgram;
  model_.stateChangedMs_ = model_.msCounter_;
  NotifyStop();
}

void HLevelTypeR::ReportError(uint32_t classBits, uint32_t* subState, uint32_t, float) {
  model_.errorWord_ |= classBits;
  ++model_.stopEvents_;
  if (subState) *subState = 0;
  state().commandBuffer.fill(0);
}

void HLevelTypeR::ZeroRelativeAxis(uint16_t mask, const CommandValues& values) {
  if (!(mask & 1)) return;
  const uint32_t axis = values[0];
  const uint32_t n = std::min<uint32_t>(params().axisCount(), 8);
  if (axis >= n || axis < params().linearAxisCount()) return;
  state().position[axis] = 0;
  model_.sendWords({low_msg::header(3, low_msg::kSetPosition), axis, 0});
}

void HLevelTypeR::SetTurretPosition(uint16_t mask, const CommandValues& values) {
  if (!(mask & 1)) return;
  const uint32_t turns = model_.low_.status().turretTurns;
  const uint32_t positions = params().turretPositions();
  const uint32_t within = positions ? values[0] % positions : values[0];
  state().turretPosition = uint8_t(within);
  model_.sendWords({low_msg::header(2, low_msg::kTurret), turns * positions + within});
}

bool HLevelTypeR::SetAxisPositions(uint16_t mask, const CommandValues& values) {
  const uint32_t n = std::min<uint32_t>(params().axisCount(), 8);
  for (uint32_t axis = 0; axis < n; ++axis) {
    if (!((mask >> (4 + axis)) & 1)) continue;
    const int32_t v = int32_t(values[4 + axis]);
    state().position[axis] = v;
    model_.sendWords({low_msg::header(3, low_msg::kSetPosition), axis, uint32_t(v)});
  }
  return true;
}

bool HLevelTypeR::SearchEndSwitches(uint16_t mask, const CommandValues& values, Segment*) {
  AxisMoveRequest req;
  const uint32_t n = std::min<uint32_t>(params().axisCount(), 8);
  for (uint32_t axis = 0; axis < n; ++axis) {
    req.axes |= 1u << axis;
    req.targets[axis] = ((mask >> (4 + axis)) & 1) ? int32_t(values[4 + axis]) : state().position[axis];
  }
  req.ascending = true;
  req.alwaysEmit = true;
  return moveAxesOneByOne(*this, req);
}

void HLevelTypeR::ReadSector(uint32_t sector, uint32_t, uint8_t* buffer512) { model_.card_.readSector(sector, buffer512); }

void HLevelTypeR::WriteSector(uint32_t sector, uint32_t, const uint8_t* buffer512) {
  model_.card_.writeSector(sector, buffer512);
}

// ========================================================== ModelCore

ModelCore::ModelCore(std::filesystem::path dataDir)
    : dir_(std::move(dataDir)), card_(dir_ / kCardFileName) {
  interp_ = std::make_unique<HLevelTypeR>(*this, params_);
}

uint16_t ModelCore::completedPrograms() const { return completed_; }

void ModelCore::reset(const ControllerParams& params) {
  hostParams_ = params;
  params_ = normalised(params);
  interp_ = std::make_unique<HLevelTypeR>(*this, params_);
  low_.clear();
  InterpreterState& s = interp_->state();
  s = InterpreterState{};
  resetModalState(*interp_);
  static_cast<ModelCoreFields&>(*this) = ModelCoreFields{};
  heldImmediate_.fill(0);
  slaves_.reset();
  loadNonVolatile();
}

NonVolatileImage ModelCore::currentImage() const {
  NonVolatileImage img;
  const LowLevelStatus& st = low_.status();
  const uint32_t n = std::min<uint32_t>(params_.axisCount(), 8);
  const uint32_t turret = params_.turretAxis();
  for (uint32_t a = 0; a < 8; ++a) {
    if (a >= n) continue;
    if (turret != 0 && a == turret) {
      const uint32_t pos = st.steps[a] < 0 ? 0u : uint32_t(st.steps[a]) & 0x0FFFFFFFu;
      img.words[a] = pos | ((st.turretPosition & 0xF) << 28);
    } else {
      img.words[a] = uint32_t(st.steps[a]);
    }
  }
  img.words[8] = params_.turretAxis() * 65536 + params_.rotaryAxisCount() * 256 + params_.axisCount();
  img.words[10] = st.turretTurns;
  return img;
}

void ModelCore::keepPositions() {
  const NonVolatileImage now = currentImage();
  if (now == fileImage_) return;
  if (now.save(dir_ / kNonVolatileFileName)) fileImage_ = now;
}

void ModelCore::loadNonVolatile() {
  // A save cut short by the end of its process leaves only its temporary.
  removeStaleTemporaries(dir_ / kNonVolatileFileName);
  const auto img = NonVolatileImage::load(dir_ / kNonVolatileFileName);
  fileImage_ = img.value_or(NonVolatileImage{});
  const uint32_t signature = params_.turretAxis() * 65536 + params_.rotaryAxisCount() * 256 + params_.axisCount();
  const uint32_t n = std::min<uint32_t>(params_.axisCount(), 8);
  if (img && img->words[8] == signature) {
    const uint32_t turret = params_.turretAxis();
    const uint32_t positions = params_.turretPositions();
    for (uint32_t a = 0; a < n; ++a) {
      if (turret != 0 && a == turret) {
        low_.placeAxis(a, int32_t(img->words[a] & 0x0FFFFFFFu), stepFactorOf(params_, int(a)));
      } else {
        low_.placeAxis(a, int32_t(img->words[a]), stepFactorOf(params_, int(a)));
      }
    }
    if (turret != 0 && positions != 0) {
      const uint64_t h = uint64_t(img->words[10]) * positions + (img->words[turret] >> 28);
      low_.placeTurret(uint32_t(h % positions), uint32_t(h / positions));
    } else {
      low_.placeTurret(0, img->words[10]);
    }
  }
  lastSeen_ = currentImage();
}

void ModelCore::sendWords(std::initializer_list<uint32_t> words) { words_.insert(words_.end(), words); }

void ModelCore::sendLowMessage(uint32_t type, std::span<const uint32_t> data) {
  words_.push_back(low_msg::header(uint32_t(data.size() + 1), type));
  words_.insert(words_.end(), data.begin(), data.end());
}

void ModelCore::reply(ChunkRing* toHost, std::span<const uint8_t> message) {
  if (toHost) toHost->push(message);
}

// ------------------------------------------------------------------ pass

void ModelCore::applyToggles(uint32_t toggles) {
  if (toggles & 1) alarmWord_ ^= 0x80;
  for (int k = 1; k <= 5; ++k) {
    if (!((toggles >> k) & 1)) continue;
    uint32_t bits = 0x80;
    if (k <= 4) {
      bits = params_.axisRoleBits2(k - 1);
      if (bits == 0) bits = 1u << (k - 1);
    }
    inputWord_ ^= bits;
  }
  // Kept in the model's own word: the host reads bits 8 to 15 of status
  // flags 2 as hardware errors of axes 0 to 7, so these two bits there would
  // report drive faults on axes 0 and 2 of every idle simulated machine.
  inputState_ = (inputWord_ == 0 ? 0x100u : 0u) | (alarmWord_ == 0 ? 0x400u : 0u);
}

void ModelCore::runPass(uint32_t elapsedMs, uint32_t toggles, ChunkRing& fromHost, ChunkRing& toHost) {
  const uint32_t t = std::min(elapsedMs, kMaxPassMs);
  applyToggles(toggles);
  low_.setAlarm(alarmWord_ != 0);
  if (inputWord_ != sentInputs_) {
    sendWords({low_msg::header(2, low_msg::kInputs), inputWord_});
    sentInputs_ = inputWord_;
  }
  highLevel();

  // Index pulse for this pass, then the low level.
  const uint32_t cpr = params_.spindleCountsPerRev();
  indexInput_ = false;
  if (params_.spindleHasEncoder() && cpr > 0 && indexCounter_ >= double(cpr)) {
    indexInput_ = true;
    indexCounter_ = 0.0;
  }
  low_.setEncoder(encoder_, indexInput_);
  low_.call(200 * t);
  sentSinceCall_ = 0;
  advanceSpindle(t);
  for (uint32_t i = 0; i < t; ++i) millisecondTick(fromHost, toHost, i == 0);
}

uint32_t ModelCore::restMs() const {
  if (params_.axisCount() == 0 || !low_.configured() || !low_.atRest()) return 0;
  const InterpreterState& s = interp_->state();
  if (runState_ != run_state::kIdle || s.hasCommand() || !interp_->ring().empty() || immRead_ != immWrite_ ||
      manualInFlight_ || programInFlight_ || pauseRequested_ || pending_.code)
    return 0;
  const LowLevelStatus& st = low_.status();
  if (!(st.statusWord & low_status::kIdle) || st.eventSequence != lastEventSequence_ || st.slaveCommand != 0)
    return 0;
  if (inputWord_ != 0 || alarmWord_ != 0 || sentInputs_ != inputWord_) return 0;
  // The spindle stands and is seen to stand; no index pulse is due.
  const uint32_t cpr = params_.spindleCountsPerRev();
  if (commanded_ != 0 || commandedSpeed() != 0 || spindleF_ != 0.0 || !(measured_ < 1.0) || indexInput_ ||
      (params_.spindleHasEncoder() && cpr > 0 && indexCounter_ >= double(cpr)))
    return 0;
  // The positions have been still long enough to be saved, and are.
  if (!stableHandled_ || imageDirty_) return 0;
  // Only the spindle ratio of the last pass may still be on its way down.
  if (!words_.empty() && !std::equal(words_.begin(), words_.end(), ModelLowLevel::kStandingSpindleRatio.begin(),
                                     ModelLowLevel::kStandingSpindleRatio.end()))
    return 0;
  const uint64_t sinceStatus = msCounter_ - lastStatusMs_;
  return sinceStatus >= kStatusEveryMs ? 0 : uint32_t(kStatusEveryMs - sinceStatus);
}

void ModelCore::advanceSpindle(uint32_t ms) {
  const uint32_t cpr = params_.spindleCountsPerRev();
  if (!params_.spindleHasEncoder() || cpr == 0) {
    spindleF_ = double(commandedSpeed()) / 61440.0;
    return;
  }
  const double d = double(commandedSpeed()) / 61440.0;
  const uint32_t start = encoder_;
  double pos = 0.0;
  for (uint32_t i = 1; i <= ms; ++i) {
    spindleF_ += (d - spindleF_) * 0.003;
    if (d == 0.0 && spindleF_ < 1.0) spindleF_ = 0.0;
    pos += spindleF_ * cpr / 1000.0;
  }
  encoder_ = start + uint32_t(std::floor(pos + 0.5));
  indexCounter_ += std::trunc(pos);
}

// Commanded spindle speed (rpm × 1024) from the low level's spindle state.
int32_t ModelCore::commandedSpeed() const {
  const LowLevelStatus& st = low_.status();
  if ((st.spindleState & 0xFF) == 0) return 0;
  const double maxSpeed = double(params_.spindleMaxRpm()) * 1024.0;
  double v = std::abs(double(st.spindleSpeed));
  if (st.spindleMode != 1) {
    const double r = std::fabs(double(st.steps[1]) * stepFactorOf(params_, 1) - st.spindleReference) *
                     params_.stepSize(1) / 1000.0;
    v = r > 0.0 ? std::min(v / (2.0 * M_PI * r), maxSpeed) : maxSpeed;
  }
  if (params_.spindleHasEncoder()) {
    if (st.runningSpeedLimit != 0) v = std::min(v, 0.95 * double(st.runningSpeedLimit));
    if (v > 0.0) v = std::max(v, double(params_.spindleMinRpm()) * 1024.0);
  }
  return int32_t(std::min(v, 2147483647.0));
}

uint16_t spindleDriveOutput(const ControllerParams& p, int32_t commanded_rpm1024) {
  if (commanded_rpm1024 <= 0) return 0;
  const double x = double(commanded_rpm1024);
  // The table's points in rising speed; the first point that does not rise
  // ends it (unused points are zero).
  double prevSpeed = 0.0, prevOut = 0.0;
  for (int k = 0; k < 10; ++k) {  // ten points
    const double speed = double(p.spindleDriveCommand(k)) * 1024.0;
    const double out = double(p.spindleDriveOutput(k));
    if (speed <= prevSpeed) break;
    if (x <= speed) return uint16_t(std::lround(prevOut + (out - prevOut) * (x - prevSpeed) / (speed - prevSpeed)));
    prevSpeed = speed;
    prevOut = out;
  }
  return uint16_t(prevOut);  // beyond the last point: its output
}

void ModelCore::superviseSpindle(bool sendRatio) {
  commanded_ = commandedSpeed();
  driveOutput_ = kadex::spindleDriveOutput(params_, commanded_);
  const uint32_t cpr = params_.spindleCountsPerRev();
  if (params_.spindleHasEncoder()) {
    double fresh = 0.0;
    // The measurement holds for any encoder, not only for 1000 and 2500
    // counts: a spindle that is never measured would never reach its speed.
    if (cpr > 0 && spindleF_ > 0.0) {
      const double period = 200000.0 / (spindleF_ * cpr);  // ticks per count
      fresh = 60.0 * 1024.0 * 200000.0 / (double(cpr) * period);
    }
    float g = params_.spindleFilterGain();
    // A gain outside (0, 1] would freeze or overshoot the filter: take 1.
    if (!(g > 0.0f) || g > 1.0f) g = 1.0f;
    measured_ += (fresh - measured_) * g;
  } else {
    measured_ = commanded_;
  }
  if (!sendRatio) return;
  const double c = double(commanded_);
  const float ratio = c == 0.0 ? 1.0f : float(std::min(1.0, measured_ / c));
  const bool atSpeed = c != 0.0 && measured_ >= 0.8 * c && measured_ <= 1.2 * c;
  const uint32_t word = (uint32_t(std::max(0.0, std::min(measured_, 4294967295.0))) & ~1u) | (atSpeed ? 1u : 0u);
  sendWords({low_msg::header(3, low_msg::kSpindleRatio), fbits(ratio), word});
}

// ------------------------------------------------------------ high level

void ModelCore::stopInterpreter() {
  InterpreterState& s = interp_->state();
  s.commandBuffer.fill(0);
  s.subState = 0;
  interp_->ring().clear();
}

void ModelCore::enterStopping(uint8_t state) {
  runState_ = state;
  stateChangedMs_ = msCounter_;
  stoppingSinceMs_ = msCounter_;
}

// Stop the current manual movement (message 9): the low level brings a
// running single-axis line to rest and drops its queue; what the high level
// still holds of manual commands goes too, whether it waits in the immediate
// queue, sits in the interpreter or waits in the segment ring. A stop sent
// before a queued jog has begun must never let that jog start afterwards.
// A program's commands are not touched: that is the break's and the pause's
// business.
void ModelCore::stopManualMovement() {
  sendWords({low_msg::header(1, low_msg::kStopNow)});
  if (programInFlight_ || runState_ == run_state::kProgram || runState_ == run_state::kHold) return;
  immRead_ = immWrite_;
  if (!manualInFlight_ && runState_ != run_state::kImmediate) return;
  stopInterpreter();
  manualInFlight_ = false;
  // The stopping state waits for the axes to come to rest and then takes the
  // interpreter's positions from them, so the next command starts from
  // where the axes stopped, not from where the cancelled one would have ended.
  enterStopping(run_state::kStopping);
}

bool ModelCore::manualCommandInProgress() const {
  return manualInFlight_ || immRead_ != immWrite_ || runState_ == run_state::kImmediate;
}

bool ModelCore::programActive() const {
  const InterpreterState& s = interp_->state();
  return runState_ == run_state::kProgram || (s.programOffset >= 0 && s.hasCommand());
}

bool ModelCore::ready() const {
  const InterpreterState& s = interp_->state();
  return runState_ == run_state::kIdle && !s.hasCommand() && interp_->ring().empty() &&
         (low_.status().statusWord & low_status::kIdle) && immRead_ == immWrite_;
}

void ModelCore::highLevel() {
  if (params_.axisCount() == 0 || !low_.configured()) return;
  InterpreterState& s = interp_->state();
  for (int i = 0; i < kMaxInterpreterCallsPerPass && s.hasCommand() && interp_->HasFreeSegment(); ++i) {
    const int32_t offset = s.programOffset;
    const uint32_t sub = s.subState, write = interp_->SegmentWriteIndex();
    const CommandKind kind = s.commandKind();
    ExecuteCommand(*interp_);
    if (s.programOffset == offset && s.subState == sub && interp_->SegmentWriteIndex() == write &&
        s.commandKind() == kind)
      break;  // no progress: waits for something outside
  }
  handlePending(nullptr);
  const bool lowIdle = (low_.status().statusWord & low_status::kIdle) != 0;
  if (runState_ == run_state::kIdle && !s.hasCommand() && lowIdle && immRead_ != immWrite_ &&
      msCounter_ >= stateChangedMs_ + 3) {
    heldImmediate_ = immediate_[immRead_];
    immRead_ = (immRead_ + 1) % kImmediateSlots;
    runState_ = run_state::kImmediate;
    stateChangedMs_ = msCounter_;
  }
  if ((inputWord_ & kHoldInput) && runState_ != run_state::kHold) {
    if (programActive() && low_.status().reportedOffset >= 0) s.stopOffset = low_.status().reportedOffset;
    stopInterpreter();
    runInterrupted_ = true;
    runState_ = run_state::kHold;
    stateChangedMs_ = msCounter_;
  }
  // A pause that the low level now holds at: the program stops before the
  // held command and can be resumed there.
  if (pauseRequested_ && (low_.status().holding || lowIdle) && runState_ == run_state::kIdle) {
    pauseRequested_ = false;
    if (low_.status().holding) s.stopOffset = low_.status().heldOffset;
    stopInterpreter();
    runInterrupted_ = true;
    words_.clear();
    sendWords({low_msg::header(2, low_msg::kPausePoint), 0xFFFFFFFFu});
    enterStopping(run_state::kStopping);
  }
  if (runState_ != run_state::kIdle && (low_.status().statusWord & low_status::kIdle)) finishState();
}

void ModelCore::finishState() {
  InterpreterState& s = interp_->state();
  const uint8_t was = runState_;
  switch (was) {
    case run_state::kHold:
      if (inputWord_ & kHoldInput) return;
      runState_ = s.stopOffset != -1 ? run_state::kIdle : run_state::kStopping;
      stateChangedMs_ = msCounter_;
      stoppingSinceMs_ = msCounter_;
      return;
    case run_state::kStopping:
    case run_state::kDriveStop: {
      if (msCounter_ < stoppingSinceMs_ + 10) return;
      const uint32_t n = std::min<uint32_t>(params_.axisCount(), 8);
      for (uint32_t a = 0; a < n; ++a) {
        const int32_t p = corePosition(low_.status().steps[a], stepFactorOf(params_, int(a)));
        s.position[a] = p;
        sendWords({low_msg::header(3, low_msg::kSetPosition), a, uint32_t(p)});
      }
      s.programOffset = -1;
      break;
    }
    case run_state::kImmediate:
      // An immediate command belongs to no program: after a program stop it
      // must not run on into the program's next record (a resume is kind 27).
      s.programOffset = -1;
      std::copy(heldImmediate_.begin(), heldImmediate_.end(), s.commandBuffer.begin());
      manualInFlight_ = true;
      manualKind_ = heldImmediate_[0];
      s.lookAheadPending = 1;
      s.subState = 0;
      break;
    case run_state::kProgram:
      s.programOffset = 0;
      s.subState = 0;
      s.restoreStep = 0;
      s.gridOffset.fill(0);
      s.turretPosition = uint8_t(interp_->TurretPosition());
      for (int a = 0; a < kCoreAxes; ++a) s.position[size_t(a)] = int32_t(std::trunc(interp_->AxisPosition(a)));
      loadCommand(*interp_);
      programInFlight_ = true;
      manualInFlight_ = false;  // a resume (kind 27) hands over to the program
      runInterrupted_ = false;
      passAtStart_ = s.passCounter;
      break;
    default:
      break;
  }
  sendWords({low_msg::header(2, low_msg::kPausePoint), 0xFFFFFFFFu});
  runState_ = (inputWord_ & kHoldInput) ? run_state::kHold : run_state::kIdle;
  stateChangedMs_ = msCounter_;
  if ((was == run_state::kStopping || was == run_state::kDriveStop) && s.axisTurnsAsSpindle() && interp_->HasFreeSegment()) {
    Segment seg = slaveSegment(*interp_, 0);
    s.axisSpindleRole = 255;
    s.axisSpindleIndex = 255;
    s.axisSpindleSpeed = 0;
    emitSegment(*interp_, seg, 0.0f);
  }
}

// ---------------------------------------------------- millisecond tick

void ModelCore::sendSetting(int k) {
  const ControllerParams& p = params_;
  const uint32_t n = std::min<uint32_t>(p.axisCount(), 8);
  if (k < 8) {
    uint32_t v = 0;
    switch (k) {
      case 0: v = p.axisCount(); break;
      case 1: v = p.arcAxisCount(); break;
      case 2: v = p.rotaryAxisCount(); break;
      case 3: v = p.turretAxis(); break;
      case 4: v = p.spindleCountsPerRev(); break;
      case 5: v = p.spindleHasEncoder(); break;
      case 6: {
        double least = 0.0;
        bool any = false;
        for (uint32_t a = 0; a < n; ++a) {
          const double vmax = p.maxVelocity(int(a));
          if (!(vmax > 0.0)) continue;
          const double period = std::floor(200000.0 / vmax * stepFactorOf(p, int(a))) - 1.0;
          least = any ? std::min(least, period) : period;
          any = true;
        }
        v = uint32_t(std::max(1.0, any ? std::min(least, 4294967295.0) : 1.0));
        break;
      }
      case 7: v = p.turretPositions(); break;
    }
    sendWords({low_msg::header(3, low_msg::kSetting), uint32_t(k), v});
    return;
  }
  std::array<uint32_t, 9> d{};
  d[0] = uint32_t(k);
  for (int a = 0; a < 8; ++a) {
    const float sf = stepFactorOf(p, a), res = p.stepSize(a);
    uint32_t v = 0;
    switch (k) {
      case 8: v = res != 0.0f ? uint32_t(int32_t(std::floor(180.0 / (double(sf) * res) + 0.5))) : 0; break;
      case 9: v = fbits(sf); break;
      case 10: v = uint32_t(int32_t(double(p.travelSteps(a)) / sf)); break;
      case 11: v = p.axisRoleBits(a); break;
      case 12: v = p.axisRoleBits2(a); break;
      case 13: v = fbits(res); break;
      case 14: v = fbits(p.maxVelocity(a)); break;
      case 15: v = fbits(p.acceleration(a)); break;
    }
    d[size_t(1 + a)] = v;
  }
  sendLowMessage(low_msg::kSetting, d);
}

void ModelCore::sendNextSegment() {
  SegmentRing& ring = interp_->ring();
  if (ring.empty()) return;
  if (low_.status().queued + sentSinceCall_ >= ModelLowLevel::kNearlyFullAt) return;
  const Segment& seg = ring.front();
  const CompanionPair& comp = ring.frontCompanions();
  const uint32_t w20 = seg.u(Segment::kDataWords);
  const uint32_t n = w20 >= 2 && w20 <= 20 ? w20 : 20;
  const bool withCompanions = comp[0].u(0) != 0;
  std::array<uint32_t, 63> d{};
  for (uint32_t i = 0; i < n; ++i) d[i] = seg.u(int(i));
  d[n] = seg.u(Segment::kSpeedLimit);
  d[n + 1] = seg.u(Segment::kProgramOffset);
  size_t len = n + 2;
  if (withCompanions) {
    for (uint32_t i = 0; i < n; ++i) {
      d[n + 2 + i] = comp[0].u(int(i));
      d[2 * n + 2 + i] = comp[1].u(int(i));
    }
    len = 3 * n + 2;
  }
  if (low_.freeWords() < len + 1 + words_.size()) return;
  sendLowMessage(withCompanions ? low_msg::kSegmentWithCompanions : low_msg::kSegment,
                 std::span<const uint32_t>(d.data(), len));
  ring.pop();
  ++sentSinceCall_;
}

void ModelCore::millisecondTick(ChunkRing& fromHost, ChunkRing& toHost, bool firstTickOfPass) {
  ++msCounter_;
  for (int guard = 0; guard < int(ChunkRing::kChunks); ++guard) {
    auto chunk = fromHost.pop();
    if (!chunk) break;
    handleChunk(*chunk, toHost);
  }
  handlePending(&toHost);
  if (low_.configured()) sendNextSegment();
  if (!low_.configured()) {
    sendSetting(nextSetting_);
    nextSetting_ = (nextSetting_ + 1) % ModelLowLevel::kSettingCount;
  }
  // The word ring is moved to the low level whole, or waits for room.
  if (!words_.empty() && low_.write(words_.data(), words_.size())) words_.clear();
  forwardEvent(toHost);
  // A manual command is over once the interpreter has nothing left of it and
  // the axes have carried out all it planned.
  if (manualInFlight_ && runState_ == run_state::kIdle && !interp_->state().hasCommand() &&
      interp_->ring().empty() && (low_.status().statusWord & low_status::kIdle))
    manualInFlight_ = false;
  if (programInFlight_ && !programActive() && interp_->ring().empty() &&
      (low_.status().statusWord & low_status::kIdle)) {
    programInFlight_ = false;
    // The interpreter plans ahead of the axes and counts the pass when it has
    // planned the last record; the program is complete only now that the
    // axes have carried it out, and only when nothing cut it short.
    if (!runInterrupted_ && !(errorWord_ & kRunErrorBits) && interp_->state().passCounter != passAtStart_)
      ++completed_;
  }
  superviseSpindle(firstTickOfPass);
  nonVolatileTick();
  const uint32_t slave = low_.status().slaveCommand;
  if (slave != 0) sendWords({low_msg::header(2, low_msg::kSlaveAck), slave});
  if (msCounter_ - lastStatusMs_ >= kStatusEveryMs) {
    lastStatusMs_ = msCounter_;
    const LowLevelStatus& st = low_.status();
    if (st.reportedOffset >= 0 && programInFlight_) runTime_s_ += 0.1f;
    updateExecutingKind();
    ++machineRunTime_ds_;
    ++statusCounter_;
    const auto msg = statusMessage();
    reply(&toHost, msg);
  }
}

// The command type of the status is the command the axes carry out. The
// interpreter plans ahead of them (a short program is planned in its first
// milliseconds), so during a program the kind is read from the stored record
// at the offset of the running segment; outside one it is the immediate
// command's.
void ModelCore::updateExecutingKind() {
  const InterpreterState& s = interp_->state();
  const int32_t offset = low_.status().reportedOffset;
  if (!programInFlight_ && manualInFlight_) {
    // The interpreter plans a manual move in its first milliseconds; the
    // axes carry it out for much longer, and a manual cut counts toward the
    // tool's life like a program's.
    executingKind_ = manualKind_;
    executingOffset_ = -1;
    return;
  }
  if (!programInFlight_ || offset < 0 || programLength_ <= 0) {
    executingKind_ = uint8_t(s.commandKind());
    executingOffset_ = -1;
    return;
  }
  const int32_t within = offset % programLength_;
  if (within == executingOffset_) return;
  executingOffset_ = within;
  uint8_t kind = 0;
  if (card_.read(uint64_t(s.cardBase) + uint32_t(within), std::span<uint8_t>(&kind, 1))) executingKind_ = kind;
}

void ModelCore::forwardEvent(ChunkRing& toHost) {
  const LowLevelStatus& st = low_.status();
  if (st.eventSequence == lastEventSequence_) return;
  lastEventSequence_ = st.eventSequence;
  const uint32_t w = st.eventWord;
  const uint32_t kind = w >> 28, axis = (w >> 24) & 0xF;
  uint32_t value = w & 0xFFFFFF;
  if (w != low_event::kCalibrationEnd && kind != low_event::kUnexpectedInput && axis < 8)
    value = uint32_t(int64_t(double(value) * stepFactorOf(params_, int(axis))));
  std::array<uint8_t, kEventMinSize> m{};
  storeU16(&m[0], uint16_t(ReplyType::Event));
  m[4] = uint8_t(kind);
  m[5] = uint8_t(axis);
  storeU32(&m[6], value);
  reply(&toHost, m);
  InterpreterState& s = interp_->state();
  const bool resets = kind == low_event::kSwitchNotFound || kind == low_event::kUnexpectedInput ||
                      kind == low_event::kSensorNotFound || w == low_event::kCalibrationEnd;
  if (!resets) return;
  words_.clear();
  interp_->ring().clear();
  sendWords({low_msg::header(1, low_msg::kReset)});
  if (kind != low_event::kUnexpectedInput || value != 0x8000) s.stopOffset = -1;
  if (kind == low_event::kUnexpectedInput && programActive()) {
    // An unexpected trip ends the program; the machine stops where it is.
    stopInterpreter();
    runInterrupted_ = true;
    enterStopping(run_state::kDriveStop);
  }
}

void ModelCore::nonVolatileTick() {
  const NonVolatileImage now = currentImage();
  if (imageDirty_) {
    now.save(dir_ / kNonVolatileFileName);
    fileImage_ = now;
    imageDirty_ = false;
  }
  if (!(now == lastSeen_)) {
    lastSeen_ = now;
    stableTicks_ = 0;
    stableHandled_ = false;
    return;
  }
  if (stableHandled_ || ++stableTicks_ <= kStableTicks) return;
  stableHandled_ = true;
  if (!(now == fileImage_)) imageDirty_ = true;
  errorWord_ &= ~model_error::kUnderrun;
  sendWords({low_msg::header(1, low_msg::kClearEvents)});
  writePathPicture(dir_ / kPictureFileName, low_.picture());
}

// ------------------------------------------------------- host messages

void ModelCore::handleChunk(std::span<const uint8_t> chunk, ChunkRing& toHost) {
  InterpreterState& s = interp_->state();
  size_t at = 0;
  while (at < chunk.size()) {
    const auto code = MessageCode(chunk[at]);
    const size_t left = chunk.size() - at;
    size_t len = 0;
    switch (code) {
      case MC::Stop: case MC::Suspend: case MC::StopManualMove: case MC::ClearErrors: case MC::ContinueAfterEndSwitch:
      case MC::RequestParams: case MC::DirectoryStatistics: case MC::DirectoryClear:
        len = kSimpleMessageSize;
        break;
      case MC::ExecuteRecord:  // the code byte, then the record as long as its length byte says
        len = left >= kExecuteRecordHeaderSize ? 1 + size_t(chunk[at + 2]) : kExecuteRecordHeaderSize;
        break;
      case MC::ProgramAnnounce: len = kProgramAnnounceSize; break;
      case MC::ProgramBlock:
        len = left >= kProgramBlockHeaderSize ? kProgramBlockHeaderSize + size_t(loadU32(&chunk[at + 8]))
                                              : kProgramBlockHeaderSize;
        break;
      case MC::Start: case MC::StartWithoutToolUsage: len = kStartSize; break;
      case MC::WriteParams: len = kWriteParamsSize; break;
      case MC::SlaveControl: len = kSlaveControlSize; break;
      case MC::SlaveSerial:
        len = left >= kSlaveSerialHeaderSize ? kSlaveSerialHeaderSize + size_t(loadU16(&chunk[at + 1]))
                                             : kSlaveSerialHeaderSize;
        break;
      case MC::Reserved: len = kReservedSize; break;
      case MC::JogSpeed: len = kJogSpeedSize; break;
      default: return;  // unknown code: the rest of the chunk is dropped
    }
    if (left < len || (code == MC::ProgramBlock && len > kProgramBlockHeaderSize + kProgramBlockMax) ||
        (code == MC::ExecuteRecord && (len < 1 + kImmediateRecordMin || len > 1 + kImmediateRecordMax))) {
      errorWord_ |= model_error::kMessage;
      return;
    }
    const std::span<const uint8_t> m = chunk.subspan(at, len);
    at += len;
    if (code != MC::ExecuteRecord && code != MC::StopManualMove && code != MC::ContinueAfterEndSwitch &&
        code != MC::RequestParams) {
      ++stopEvents_;
      s.startOffset = -1;
      if (code != MC::Suspend) s.stopOffset = -1;
    }
    switch (code) {
      case MC::Stop:
        if (pending_.code == MC::Start || pending_.code == MC::StartWithoutToolUsage)
          pending_ = PendingRequest{};  // a waiting start goes too
        immRead_ = immWrite_;  // and so do the manual commands that have not begun
        manualInFlight_ = false;
        stopInterpreter();
        if (programInFlight_) runInterrupted_ = true;
        words_.clear();
        pauseRequested_ = false;
        errorWord_ &= ~model_error::kUnderrun;
        sendWords({low_msg::header(1, low_msg::kReset), low_msg::header(1, low_msg::kClearEvents)});
        enterStopping(run_state::kStopping);
        break;
      case MC::ExecuteRecord:
        if ((inputWord_ & kHoldInput) || (immWrite_ + 1) % kImmediateSlots == immRead_) break;
        immediate_[immWrite_].fill(0);
        std::copy(m.begin() + 1, m.end(), immediate_[immWrite_].begin());
        immWrite_ = (immWrite_ + 1) % kImmediateSlots;
        break;
      case MC::ProgramAnnounce: case MC::ProgramBlock: case MC::Start: case MC::StartWithoutToolUsage:
      case MC::DirectoryStatistics: case MC::DirectoryClear:
        if (pending_.code) handlePending(&toHost);
        if (code == MC::Start || code == MC::StartWithoutToolUsage) {
          // Every start-queue message is acknowledged on receipt; the start
          // itself may wait for the manual commands sent before it.
          std::array<uint8_t, kBlockAckSize> ack{};
          storeU16(&ack[0], uint16_t(ReplyType::BlockAck));
          storeU32(&ack[4], loadU32(&m[4]));
          reply(&toHost, ack);
        }
        pending_.code = code;
        pending_.bytes.assign(m.begin(), m.end());
        break;
      case MC::Suspend:
        if (!pauseRequested_ && !(low_.status().statusWord & low_status::kIdle) &&
            low_.status().reportedOffset >= 0) {
          pauseRequested_ = true;
          sendWords({low_msg::header(2, low_msg::kPausePoint), uint32_t(low_.status().reportedOffset)});
        }
        break;
      case MC::StopManualMove: stopManualMovement(); break;
      case MC::ClearErrors: errorWord_ &= ~StatusFlag::ClearableErrors; break;
      case MC::ContinueAfterEndSwitch: sendWords({low_msg::header(2, low_msg::kContinue), 1}); break;
      case MC::WriteParams:
      case MC::RequestParams: {
        std::vector<uint8_t> r(kParamsReplySize, 0);
        storeU16(&r[0], uint16_t(ReplyType::Params));
        // The model's own copy: the host takes the fields of axes 0 and 1
        // that the common resolution changed.
        std::copy(params_.raw().begin(), params_.raw().end(), r.begin() + 4);
        reply(&toHost, r);
        break;
      }
      case MC::JogSpeed:
        // Speed 0 brings the jog to rest: a stop, which also cancels what is queued.
        if (loadF32(&m[1]) == 0.0f)
          stopManualMovement();
        else
          sendWords({low_msg::header(2, low_msg::kChangeSpeed), loadU32(&m[1])});
        break;
      case MC::SlaveControl: slaves_.control(m[1], m[2]); break;
      case MC::SlaveSerial:
        slaves_.serial(m.subspan(kSlaveSerialHeaderSize),
                       [&](std::span<const uint8_t> text) { reply(&toHost, text); });
        break;
      default: break;  // reserved: nothing to simulate
    }
  }
}

void ModelCore::handlePending(ChunkRing* toHost) {
  if (!pending_.code) return;
  PendingRequest p = std::move(pending_);
  pending_ = PendingRequest{};
  switch (*p.code) {
    case MC::ProgramAnnounce: programLookup(p.bytes, toHost); break;
    case MC::ProgramBlock: programData(p.bytes, toHost); break;
    case MC::Start: case MC::StartWithoutToolUsage:
      if (startWaitsForManualCommands()) {
        pending_ = std::move(p);
        return;
      }
      programStart(p.bytes);
      break;
    case MC::DirectoryStatistics: directoryStatistics(toHost); break;
    case MC::DirectoryClear: {
      auto dir = card_.readDirectory();
      for (auto& e : dir) e.length = 0;
      card_.writeDirectory(dir);
      selected_ = -1;
      uploading_ = false;
      break;
    }
    default: break;
  }
}

void ModelCore::programLookup(std::span<const uint8_t> m, ChunkRing* toHost) {
  auto dir = card_.readDirectory();
  std::array<uint32_t, 7> want{};
  for (size_t i = 0; i < 7; ++i) want[i] = loadU32(&m[4 + 4 * i]);
  std::array<uint8_t, kAnnounceReplySize> answer{};
  storeU16(&answer[0], uint16_t(ReplyType::AnnounceReply));
  for (uint32_t i = 0; i < dir.size(); ++i) {
    const auto& e = dir[i];
    if (e.length == want[0] && std::equal(e.identity.begin(), e.identity.end(), want.begin() + 1)) {
      selected_ = int(i);
      selLength_ = e.length;
      selAddress_ = e.address;
      selSum_ = e.identity[5];
      selReceived_ = e.length;
      uploading_ = false;
      storeU16(&answer[4], uint16_t(i));
      reply(toHost, answer);
      return;
    }
  }
  for (uint32_t i = 0; i < dir.size(); ++i) {
    const auto& e = dir[i];
    if (e.length == want[0] && std::equal(e.identity.begin(), e.identity.end() - 1, want.begin() + 1) &&
        e.identity[5] == ~want[6]) {
      // The same program, cut short before: its blocks go to its place
      // again. A repeated announce of the upload under way keeps what
      // arrived already.
      const bool sameUpload = uploading_ && selected_ == int(i);
      selected_ = int(i);
      selLength_ = e.length;
      selAddress_ = e.address;
      selSum_ = want[6];
      if (!sameUpload) selReceived_ = 0;
      uploading_ = true;
      storeU16(&answer[4], 0xFFFF);
      reply(toHost, answer);
      return;
    }
  }
  const uint32_t length = want[0];
  if (length == 0 || length > CardImage::kCardBytes - CardImage::kProgramsStart) {
    errorWord_ |= model_error::kMessage;
    selected_ = -1;
    uploading_ = false;
    return;
  }
  // A new entry: the lowest free one, or the least recently used.
  int slot = -1;
  uint32_t least = 0xFFFFFFFF, highest = 0;
  for (uint32_t i = 0; i < dir.size(); ++i) {
    if (dir[i].length == 0) {
      if (slot < 0) slot = int(i);
      continue;
    }
    least = std::min(least, dir[i].sequence);
    highest = std::max(highest, dir[i].sequence);
  }
  if (slot < 0) {
    for (uint32_t i = 0; i < dir.size(); ++i)
      if (slot < 0 || dir[i].sequence < dir[size_t(slot)].sequence) slot = int(i);
    dir[size_t(slot)].length = 0;
  }
  if (least != 0xFFFFFFFF) {
    for (auto& e : dir)
      if (e.length != 0) e.sequence -= least;
    highest -= least;
  }
  uint64_t end = CardImage::kProgramsStart;
  for (const auto& e : dir)
    if (e.length != 0) end = std::max<uint64_t>(end, (uint64_t(e.address) + e.length + 3) / 4 * 4);
  if (end + length > CardImage::kCardBytes) {
    // Wrap to the start of the program area; whatever it overlaps is lost.
    end = CardImage::kProgramsStart;
    for (auto& e : dir)
      if (e.length != 0 && e.address < end + length && uint64_t(e.address) + e.length > end) e.length = 0;
  }
  CardImage::Entry& e = dir[size_t(slot)];
  e.length = length;
  for (size_t k = 0; k < 6; ++k) e.identity[k] = want[1 + k];
  e.identity[5] = ~want[6];  // not held until its last byte arrives
  e.address = uint32_t(end);
  bool anyUsed = false;
  for (uint32_t i = 0; i < dir.size(); ++i)
    if (int(i) != slot && dir[i].length != 0) anyUsed = true;
  e.sequence = anyUsed ? highest + 1 : 1;
  card_.writeDirectory(dir);
  selected_ = slot;
  selLength_ = length;
  selAddress_ = uint32_t(end);
  selSum_ = want[6];
  selReceived_ = 0;
  uploading_ = true;
  storeU16(&answer[4], 0xFFFF);
  reply(toHost, answer);
}

void ModelCore::programData(std::span<const uint8_t> m, ChunkRing* toHost) {
  const uint32_t offset = loadU32(&m[4]), length = loadU32(&m[8]);
  // Every byte lands inside the selected program, the program inside the
  // card, and a block starts within what already arrived in one piece (the
  // host sends its blocks in order and repeats them): the card file grows
  // only with data that arrived, never by a far offset of a stray message.
  const bool ok = selected_ >= 0 && selAddress_ >= CardImage::kProgramsStart && offset % 4 == 0 &&
                  uint64_t(offset) + length <= selLength_ &&
                  uint64_t(selAddress_) + selLength_ <= CardImage::kCardBytes && offset <= selReceived_ &&
                  m.size() >= 12 + size_t(length);
  if (!ok) {
    errorWord_ |= model_error::kMessage;
    return;
  }
  if (!card_.write(uint64_t(selAddress_) + offset, m.subspan(12, length))) {
    errorWord_ |= model_error::kMessage;
    return;
  }
  selReceived_ = std::max(selReceived_, offset + length);
  if (uploading_ && selReceived_ >= selLength_) {
    // The last byte is there: the entry now names the program.
    auto dir = card_.readDirectory();
    auto& e = dir[size_t(selected_)];
    if (e.length == selLength_ && e.address == selAddress_) {
      e.identity[5] = selSum_;
      card_.writeDirectory(dir);
    }
    uploading_ = false;
  }
  std::array<uint8_t, kBlockAckSize> ack{};
  storeU16(&ack[0], uint16_t(ReplyType::BlockAck));
  storeU32(&ack[4], offset + length);
  reply(toHost, ack);
}

uint32_t ModelCore::storedSum(uint32_t address, uint32_t length) {
  uint32_t sum = 0;
  std::vector<uint8_t> buf(64 * 1024);
  for (uint32_t done = 0; done < length / 4 * 4;) {
    const uint32_t take = std::min<uint32_t>(uint32_t(buf.size()), length / 4 * 4 - done);
    if (!card_.read(uint64_t(address) + done, std::span<uint8_t>(buf.data(), take))) break;
    for (uint32_t i = 0; i < take; i += 4) sum += loadU32(&buf[i]);
    done += take;
  }
  return sum;
}

// A start from an address arrives right behind its prepare and positioning
// records (immediate commands, sent without waiting for an answer). The
// start waits until they have been carried out, so the program starts where
// the positioning took the axes; a start while a program runs or the hold
// input is set is refused as before.
bool ModelCore::startWaitsForManualCommands() const {
  if (programInFlight_ || runState_ == run_state::kProgram || runState_ == run_state::kHold) return false;
  const InterpreterState& s = interp_->state();
  const bool lowIdle = (low_.status().statusWord & low_status::kIdle) != 0;
  return immRead_ != immWrite_ || runState_ != run_state::kIdle || s.hasCommand() || !interp_->ring().empty() ||
         !lowIdle;
}

void ModelCore::programStart(std::span<const uint8_t> m) {
  InterpreterState& s = interp_->state();
  const bool lowIdle = (low_.status().statusWord & low_status::kIdle) != 0;
  if (!lowIdle || s.hasCommand() || !interp_->ring().empty() || runState_ != run_state::kIdle) return;
  if (MessageCode(m[0]) == MC::StartWithoutToolUsage)
    errorWord_ |= model_error::kNoToolUsage;
  else
    errorWord_ &= ~model_error::kNoToolUsage;
  errorWord_ &= ~(StatusFlag::BufferUnderrun | StatusFlag::MathError | StatusFlag::ProgramSumError);
  s.singleBlock = m[1];
  s.nextStartOffset = int32_t(loadU32(&m[4]));
  if (selected_ < 0) {
    errorWord_ |= model_error::kMessage;
    return;
  }
  // A program whose blocks have not all arrived is not the announced one.
  if (uploading_ || storedSum(selAddress_, selLength_) != selSum_) {
    errorWord_ |= model_error::kChecksum;
    return;
  }
  resetModalState(*interp_);
  s.skippedTime_s = 0.0f;
  s.startOffset = int32_t(selLength_);
  s.cardBase = selAddress_;
  s.copySize = selLength_;
  s.copies = 1;
  s.gridOffset.fill(0);
  s.sectorAddress = -1;
  programLength_ = int32_t(selLength_);
  runTime_s_ = 0.0f;
  sendWords({low_msg::header(1, low_msg::kClearOffset)});
  if ((inputWord_ & 0xFFFF) == 0) {
    runState_ = run_state::kProgram;
    stateChangedMs_ = msCounter_;
  } else {
    enterStopping(run_state::kStopping);
    s.stopOffset = -1;
  }
  errorWord_ &= ~(StatusFlag::UnexpectedSpindleStop | StatusFlag::ClearableErrors);
  ++stopEvents_;
}

void ModelCore::directoryStatistics(ChunkRing* toHost) {
  const auto dir = card_.readDirectory();
  uint32_t used = 0, least = 0xFFFFFFFF, highest = 0;
  for (const auto& e : dir) {
    if (e.length == 0) continue;
    ++used;
    least = std::min(least, e.sequence);
    highest = std::max(highest, e.sequence);
  }
  if (used == 0) least = 0;
  std::array<uint8_t, kDirectoryStatisticsSize> r{};
  storeU16(&r[0], uint16_t(ReplyType::DirectoryStatistics));
  storeU32(&r[directory_statistics::kUsedEntries], used);
  storeU32(&r[directory_statistics::kLeastSequence], least);
  storeU32(&r[directory_statistics::kHighestSequence], highest);
  reply(toHost, r);
}

// ------------------------------------------------------------ status

std::vector<uint8_t> ModelCore::statusMessage() const {
  ControllerStatus st;
  const LowLevelStatus& low = low_.status();
  const InterpreterState& s = interp_->state();
  st.configSignature = configSignature(hostParams_);
  const uint32_t n = std::min<uint32_t>(params_.axisCount(), 8);
  for (uint32_t a = 0; a < n; ++a)
    st.axisPositions_steps[a] = uint32_t(corePosition(low.steps[a], stepFactorOf(params_, int(a))));
  const bool active = programInFlight_;
  uint32_t flags = errorWord_ & ~StatusFlag::Ready;
  if (active) flags |= StatusFlag::ProgramExecuting;
  // A suspended program (stopped at a recorded offset, resumable) reports
  // 0x10 together with Ready, as does a manual command or a pause on its way.
  const bool suspended = s.stopOffset != -1 && !active && runState_ == run_state::kIdle;
  if (manualCommandInProgress() || runState_ == run_state::kHold || pauseRequested_ ||
      (s.hasCommand() && s.programOffset < 0) || suspended)
    flags |= StatusFlag::ManualOrPause;
  if (ready()) flags |= StatusFlag::Ready;
  st.flags = flags;
  // Flags 2 carry the spindle's direction (bits 16-17: 1 forward, 2 reverse)
  // and the coolant output (0x80000), which the operator's panel shows.
  st.flags2 = flags2_;
  if (const uint32_t spindle = low.spindleState & 0xFF; spindle == 1 || spindle == 2)
    st.flags2 |= spindle << StatusFlag2::kSpindleDirectionShift;
  if (low.statusWord & low_status::kCoolant) st.flags2 |= StatusFlag2::Coolant;
  st.spindleSpeed_rpm1024 = int32_t(std::min(measured_, 2147483647.0)) * ((low.spindleState & 0xFF) == 2 ? -1 : 1);
  // The feed field is in the feed unit of the link, mm (degrees) per second.
  st.feed_65536 = uint32_t(std::max(0.0f, low.pathSpeed_steps_s * params_.stepSize(0) * 65536.0f));
  st.expectedRunTime_s = s.previousSkippedTime_s;
  st.elapsedRunTime_s = s.skippedTime_s + runTime_s_ - s.restorationWait_s;
  if (low.reportedOffset >= 0 && programLength_ > 0 && active)
    st.programAddress = low.reportedOffset % programLength_;
  else
    st.programAddress = -1;
  st.errorLine = uint32_t(s.programOffset);
  st.errorEventCounter = uint16_t(stopEvents_);
  st.completedProgramCounter = completed_;
  st.commandType = executingKind_;
  st.toolByte = uint8_t(low.turretPosition & 7);
  st.curCntr = low.queued;
  st.moveMode = runState_;
  st.dwellRemaining_s = low.dwellRemaining_s;
  st.shownSpindleSpeed_rpm = float(measured_ / 1024.0);
  st.statusCounter = statusCounter_;
  st.firmwareVersion = kExpectedFirmwareVersion;
  st.machineRunTime_ds = machineRunTime_ds_;
  st.diagCount = driveOutput_;
  const uint32_t cpr = params_.spindleCountsPerRev();
  st.spindleAngle_counts = cpr ? int16_t(encoder_ % cpr) : 0;
  return encodeStatusMessage(st);
}

std::vector<uint8_t> encodeStatusMessage(const ControllerStatus& st) {
  std::vector<uint8_t> m(kStatusMinSize, 0);
  uint8_t* p = m.data();
  storeU16(p + 0, uint16_t(ReplyType::Status));
  storeU16(p + 2, st.configSignature);
  storeU32(p + 4, st.vin);
  for (size_t i = 0; i < 8; ++i) storeU32(p + 8 + 4 * i, st.axisPositions_steps[i]);
  storeU32(p + 40, st.flags);
  storeU32(p + 44, st.flags2);
  storeU32(p + 52, uint32_t(st.spindleSpeed_rpm1024));
  storeU32(p + 56, st.feed_65536);
  storeF32(p + 60, st.expectedRunTime_s);
  storeF32(p + 64, st.elapsedRunTime_s);
  storeU32(p + 68, uint32_t(st.programAddress));
  storeU32(p + 72, st.errorLine);
  storeU16(p + 76, st.errorEventCounter);
  storeU16(p + 78, st.completedProgramCounter);
  p[80] = st.commandType;
  p[81] = st.toolByte;
  storeU16(p + 82, st.diagSixteenths);
  storeU16(p + 84, st.diagPercentA);
  storeU16(p + 86, st.diagPercentB);
  for (size_t i = 0; i < 4; ++i) storeU16(p + 88 + 2 * i, st.diagCounts[i]);
  storeU16(p + 100, st.diagBits);
  storeU16(p + 102, st.hardwareErrorCode);
  storeU32(p + 108, st.curCntr);
  storeU32(p + 112, st.moveMode);
  storeF32(p + 116, st.taskT);
  storeF32(p + 120, st.curT);
  storeF32(p + 124, st.dwellRemaining_s);
  storeF32(p + 128, st.shownSpindleSpeed_rpm);
  storeU16(p + 132, st.statusCounter);
  storeU16(p + 134, st.firmwareVersion);
  storeU16(p + 136, st.nextSequence);
  storeU16(p + 138, st.diagCount);
  storeU32(p + 140, st.machineRunTime_ds);
  storeU16(p + 144, uint16_t(st.spindleAngle_counts));
  storeU32(p + 148, st.memoryState);
  return m;
}

}  // namespace kadex
