// Segment: one timed piece of motion or one machine action, as the motion
// core hands it to the executor, and SegmentRing, the 15-slot ring between
// them. The core fills segments; the executor, the translator's check and the
// run-time estimate read them back. Words are raw 32-bit values so that
// integer, signed and float words travel unchanged (the model sends them on).
// Durations (word 0) are in ticks of 5 µs, or encoder counts for the
// spindle-synchronised types 2 to 5.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace kadex {

enum SegmentType : uint32_t {
  kSegLine = 0,
  kSegArc = 1,
  kSegSpindleLine = 2,
  kSegSpindleArc = 3,
  kSegShuttleLine = 4,
  kSegShuttleArc = 5,
  kSegSpindle = 6,
  kSegCoolant = 7,
  kSegToolChange = 8,
  kSegSpindleWait = 9,
  kSegEndSwitchSearch = 10,
  kSegContinuousRotation = 11,
  kSegCalibrationSearch = 12,
  kSegSlaveCommand = 13,
  kSegSpindleZeroSearch = 14,
};

constexpr uint32_t kSegmentMarker = 0x80000000u;  // bit 31 of the type word
constexpr float kTicksPerSecond = 200000.0f;
constexpr float kSecondsPerTick = 5e-6f;
constexpr float kAccelPerTick2 = 1.25e-11f;  // 1 / (2 × 200000²)

struct Segment {
  static constexpr int kWords = 23;
  static constexpr int kDuration = 0, kType = 1, kDataWords = 20, kSpeedLimit = 21, kProgramOffset = 22;

  std::array<uint32_t, kWords> w{};

  uint32_t u(int i) const { return w[size_t(i)]; }
  int32_t i(int k) const { return int32_t(w[size_t(k)]); }
  float f(int i) const {
    float v;
    std::memcpy(&v, &w[size_t(i)], 4);
    return v;
  }
  void setU(int i, uint32_t v) { w[size_t(i)] = v; }
  void setI(int i, int32_t v) { w[size_t(i)] = uint32_t(v); }
  void setF(int i, float v) { std::memcpy(&w[size_t(i)], &v, 4); }

  float duration() const { return f(kDuration); }
  void setDuration(float ticks) { setF(kDuration, ticks); }
  // Type with the marker bit masked off.
  uint32_t type() const { return w[kType] & ~kSegmentMarker; }
  bool marked() const { return (w[kType] & kSegmentMarker) != 0; }
};

// The two stopping pieces that may accompany a ring slot. A first word of 0
// means "empty".
using CompanionPair = std::array<Segment, 2>;

// 15 slots; full when write + 1 (mod 15) equals read, so at most 14 segments
// wait at a time. The writer fills slot `write`, clears that slot's
// companions and commits; the consumer reads slot `read` and advances.
class SegmentRing {
 public:
  static constexpr uint32_t kSlots = 15;

  uint32_t writeIndex() const { return write_; }
  uint32_t readIndex() const { return read_; }
  bool hasFree() const { return (write_ + 1) % kSlots != read_; }
  bool empty() const { return write_ == read_; }
  uint32_t count() const { return (write_ + kSlots - read_) % kSlots; }
  Segment* slotData() { return slots_.data(); }
  CompanionPair* companions() { return companions_.data(); }
  const Segment& slot(uint32_t i) const { return slots_[i % kSlots]; }
  const CompanionPair& companion(uint32_t i) const { return companions_[i % kSlots]; }
  // Advances the write index; true when it wrapped to 0.
  bool commit() {
    write_ = (write_ + 1) % kSlots;
    return write_ == 0;
  }
  // Consumer side: the oldest segment; only valid when !empty().
  const Segment& front() const { return slots_[read_]; }
  const CompanionPair& frontCompanions() const { return companions_[read_]; }
  void pop() {
    if (!empty()) read_ = (read_ + 1) % kSlots;
  }
  void clear() { write_ = read_ = 0; }

 private:
  std::array<Segment, kSlots> slots_{};
  std::array<CompanionPair, kSlots> companions_{};
  uint32_t write_ = 0;
  uint32_t read_ = 0;
};

}  // namespace kadex
