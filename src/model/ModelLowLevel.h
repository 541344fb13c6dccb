// ModelLowLevel: the model machine's motion processor. It reads settings and
// segments from a stream of 32-bit words (the high level is the only
// writer), keeps a 1024-slot segment queue, executes the segments against a
// clock of 200000 ticks per second (or the simulated spindle encoder for the
// spindle-synchronised types), moves the simulated axes in whole steps,
// counts the path of axes 0 and 1 for the path picture, and reports back
// through its status block. It runs on the model thread only.
//
// Units: "core steps" are the interpreter's axis steps (segment words);
// "low steps" are the axis steps of the step output, core steps ÷ the axis's
// step factor (a power of two). Durations in ticks of 5 µs or encoder counts;
// spindle speeds in rpm × 1024; angles in quarter turns.
//
// Word messages: header 0xAAAA0000 + length × 256 + type (length in words,
// header included, below 64; type below 15), then the data words. A bad
// header is skipped word by word and counted in the low 16 bits of the
// protocol counter; a message of the wrong length for its type, or one the
// current state cannot take, is dropped and counted in the high 16 bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "controller/Segment.h"

namespace kadex {

// Sine of an angle in quarter turns (1 = 90°) with the executor's own
// single-precision polynomial; the cosine of x is the sine of 1 − x.
float sineQuarterTurns(float x);

namespace low_msg {
inline constexpr uint32_t kHeaderMagic = 0xAAAA0000u;
enum Type : uint32_t {
  kSetPosition = 0,
  kTurret = 1,
  kReset = 2,
  kPausePoint = 3,
  kSpindleRatio = 4,
  kClearOffset = 5,
  kSegment = 6,
  kSegmentWithCompanions = 7,
  kSetting = 8,
  kInputs = 9,
  kContinue = 10,
  kStopNow = 11,
  kClearEvents = 12,
  kSlaveAck = 13,
  kChangeSpeed = 14,
};
inline constexpr uint32_t header(uint32_t lengthWords, uint32_t type) {
  return kHeaderMagic + lengthWords * 256u + type;
}
}  // namespace low_msg

// Status word bits.
namespace low_status {
inline constexpr uint32_t kNearlyFull = 0x02;
inline constexpr uint32_t kInputActive = 0x04;
inline constexpr uint32_t kAlarm = 0x08;
inline constexpr uint32_t kCoolant = 0x10;
inline constexpr uint32_t kConfigured = 0x20;
inline constexpr uint32_t kIdle = 0x40;
inline constexpr uint32_t kAxisEventsMask = 0xFF00;  // bit 8 + axis
}  // namespace low_status

// Event kinds of the event word (kind × 2^28 + axis × 2^24 + value).
namespace low_event {
inline constexpr uint32_t kSwitchNotFound = 1;
inline constexpr uint32_t kSwitchReleased = 2;
inline constexpr uint32_t kCorrection = 3;
inline constexpr uint32_t kDeviation = 4;
inline constexpr uint32_t kUnexpectedInput = 5;
inline constexpr uint32_t kSensorNotFound = 6;
inline constexpr uint32_t kSensorFound = 7;
inline constexpr uint32_t kCalibrationEnd = 0x7FFFFFFF;
inline constexpr uint32_t word(uint32_t kind, uint32_t axis, uint32_t value) {
  return (kind << 28) + ((axis & 0xF) << 24) + (value < 0xFFFFFF ? value : 0xFFFFFF);
}
}  // namespace low_event

// The low level's report to the high level, copied after every call.
struct LowLevelStatus {
  std::array<int32_t, 8> steps{};        // low steps
  std::array<float, 8> position{};       // core steps (what AxisPosition returns)
  uint32_t turretPosition = 0;           // within one turn
  uint32_t turretTurns = 0;
  uint32_t encoderCount = 0;             // as last given by the high level
  uint32_t indexTime = 0;                // ticks at the last index pulse
  int32_t reportedOffset = -1;           // program offset of the running (or last) segment
  uint32_t statusWord = 0;               // low_status bits
  uint32_t eventWord = 0;                // last event word
  uint32_t eventSequence = 0;            // +1 with every new event word
  uint32_t protocolErrors = 0;           // low 16: bad headers; high 16: refused messages
  uint32_t queued = 0;                   // segments waiting in the queue
  // Spindle state taken over from the last spindle-control segment.
  uint32_t spindleState = 0;             // 0 off, 1 forward, 2 reverse (low byte)
  int32_t spindleSpeed = 0;              // rpm × 1024 (surface speed × 1024 in mode 2)
  uint32_t spindleMode = 1;              // 1 rpm, 2 surface speed, 3 positioning
  int32_t spindleReference = 0;          // axis-1 reference, core steps
  uint32_t runningType = 0xFF;           // type of the running segment, 0xFF none
  uint32_t runningSpeedLimit = 0;        // word 21 of the running segment
  uint32_t slaveCommand = 0;             // command byte of a waiting slave segment, 0 none
  float dwellRemaining_s = 0.0f;         // of a running motionless line
  float pathSpeed_steps_s = 0.0f;        // current path speed of the running motion piece
  uint32_t flatState = 10;               // shuttle flat state (0..4, 10..13, 20..24)
  bool holding = false;                  // held before a segment of another command
  int32_t heldOffset = -1;               // program offset of the held segment
};

class ModelLowLevel {
 public:
  static constexpr size_t kStreamWords = 1024;
  static constexpr size_t kQueueSlots = 1024;
  static constexpr uint32_t kNearlyFullAt = 512;
  static constexpr int kSettingCount = 16;
  static constexpr int kPicture = 1000;

  // The state after power-on (not configured): the start values of the
  // fields below.
  ModelLowLevel();

  // Everything back to the state after power-on.
  void clear();

  // --- word stream (high level side)
  size_t freeWords() const { return kStreamWords - 1 - usedWords(); }
  // Nothing moves and nothing waits: no segment running, queued or held, no
  // axis turning, the spindle seen standing, and no unread words but one
  // spindle-ratio message that says so again. Ticks then change nothing but
  // the tick count.
  bool atRest() const;
  // The spindle-ratio message of a standing spindle (ratio 1, measured 0).
  static constexpr std::array<uint32_t, 3> kStandingSpindleRatio{low_msg::header(3, low_msg::kSpindleRatio),
                                                                 0x3F800000u, 0u};
  // False when the stream has no room for all of them (nothing is written).
  bool write(const uint32_t* words, size_t count);

  // --- direct inputs from the high level (same thread)
  void setAlarm(bool on) { alarm_ = on; }
  // Encoder position (counts, free running) and whether the index pulse is up.
  void setEncoder(uint32_t count, bool index) {
    encoder_ = count;
    indexInput_ = index;
  }

  // Restores an axis position (low steps; the core position is steps × the
  // step factor) and the turret, without motion: the model's reset.
  void placeAxis(uint32_t axis, int32_t lowSteps, float stepFactor);
  void placeTurret(uint32_t position, uint32_t turns) {
    status_.turretPosition = position;
    status_.turretTurns = turns;
  }

  // One call: apply the waiting messages, then advance by `ticks`.
  void call(uint32_t ticks);

  const LowLevelStatus& status() const { return status_; }
  bool configured() const { return settingsMask_ == 0xFFFF; }
  // Path picture: visit counters, row-major, 1000 × 1000.
  const std::vector<uint8_t>& picture() const { return picture_; }

  // Settings as received (tests and the high level's step-factor needs).
  struct Settings {
    uint32_t axes = 0, arcAxes = 2, rotaryAxes = 0, turretAxis = 0;
    uint32_t countsPerRev = 0, encoder = 0, minStepPeriod = 1, turretPositions = 0;
    std::array<int32_t, 8> halfTurnSteps{};
    std::array<float, 8> stepFactor{};
    std::array<int32_t, 8> travel{};  // low steps
    std::array<uint32_t, 8> role1{}, role2{};
    std::array<float, 8> resolution{}, maxSpeed{}, accel{};
  };
  const Settings& settings() const { return set_; }
  int32_t pausePoint() const { return pausePoint_; }
  float spindleRatio() const { return ratio_; }
  uint32_t measuredSpeedWord() const { return speedWord_; }

 private:
  struct QueueEntry {
    std::array<uint32_t, 20> words{};
    uint32_t dataWords = 20;
    uint32_t limit = 0;
    int32_t offset = -1;
    std::array<std::array<uint32_t, 20>, 2> companion{};
    bool hasCompanions = false;
  };
  struct Running {
    bool active = false;
    Segment seg;
    double elapsed = 0.0;     // in the segment's own unit
    double duration = 0.0;
    uint32_t startEncoder = 0;
    double startTicks = 0.0;  // clock at the start
    bool sawIndex = false;
    double nextStepAt = 0.0;  // searches: clock of the next step
    uint32_t ackValue = 0;
    bool acked = false;
    // change-speed/stop-now inserted pieces follow this one
  };

  size_t usedWords() const { return (wr_ + kStreamWords - rd_) % kStreamWords; }
  void readMessages();
  static uint32_t fixedLength(uint32_t type);
  void apply(uint32_t type, const uint32_t* d, uint32_t len);
  bool takeSetting(const uint32_t* d, uint32_t len);
  void resetExecution();
  void endCurrent();
  void dropQueue() { qRead_ = qWrite_ = 0; }
  uint32_t queued() const { return (qWrite_ + kQueueSlots - qRead_) % kQueueSlots; }
  bool startNext();
  void startSegment(const Segment& seg);
  double advance(double ticks);  // returns ticks left after the segment ended (< 0: still running)
  bool advanceMotion(double& ticks);
  void placeMotion(double t);
  void placeShuttle(double t, bool arc);
  void finishMotion();
  void runSearch(double& ticks);
  void runCalibration(double& ticks);
  // The searches step every interval ticks: true when the next step is due
  // within the budget (the budget keeps what is left), false when the budget
  // runs out first (the time waited is kept for the next call).
  bool stepDue(double& budget, double interval);
  // The axis has moved by a step of a search: its computed and start
  // positions are the step output, with no hysteresis left.
  void standAtStepOutput(uint32_t axis);
  void stepContinuous(double ticks);
  void stepAxes();
  void raise(uint32_t kind, uint32_t axis, uint32_t value);
  void stopOrChangeSpeed(bool stop, float speedPerSecond);
  void checkEndSwitches();
  void updateStatus();
  bool isAbsolute(uint32_t axis) const { return axis < set_.axes - std::min(set_.rotaryAxes, set_.axes); }
  float factor(uint32_t axis) const { return set_.stepFactor[axis] > 0.0f ? set_.stepFactor[axis] : 1.0f; }
  uint32_t axisCount() const { return set_.axes < 8 ? set_.axes : 8; }
  uint32_t arcAxes() const { return set_.arcAxes < 2 ? 2 : set_.arcAxes > axisCount() ? axisCount() : set_.arcAxes; }
  double encoderCountsPerTick() const;
  double pathSpeedPerTick() const;

  // word stream
  std::array<uint32_t, kStreamWords> stream_{};
  size_t rd_ = 0, wr_ = 0;

  // settings
  Settings set_;
  uint32_t settingsMask_ = 0;

  // queue
  std::vector<QueueEntry> queue_;
  uint32_t qRead_ = 0, qWrite_ = 0;

  // execution
  Running cur_;
  std::vector<Segment> inserted_;  // pieces that replace a stopped segment's remainder
  double clock_ = 0.0;             // ticks since clear
  std::array<double, 8> start_{}, computed_{};
  std::array<int32_t, 8> steps_{};
  std::array<int32_t, 8> hyst_{};
  std::array<uint32_t, 8> rotPeriod_{};
  std::array<int32_t, 8> rotDir_{};
  std::array<double, 8> rotAccum_{};
  // shuttle flats
  uint32_t flatState_ = 10;
  float flatCentre_ = 0.0f, rampStart_ = 0.0f, rampLevel_ = 0.0f;
  int32_t pausePoint_ = -1;
  float ratio_ = 1.0f;
  uint32_t speedWord_ = 0;
  bool alarm_ = false;
  uint32_t inputs_ = 0;
  uint32_t continueFlag_ = 0;
  uint32_t slaveAck_ = 0xFFFFFFFF;
  uint32_t encoder_ = 0;
  bool indexInput_ = false;
  uint32_t lastUnexpected_ = 0;
  uint32_t coolant_ = 0;
  bool holding_ = false;
  std::vector<uint8_t> picture_;
  LowLevelStatus status_;
};

}  // namespace kadex
