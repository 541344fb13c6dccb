// Time source of the link and the model machine.
// The link counts milliseconds of the system tick; the controller and its
// model count ticks of 5 µs (200000 per second). Both come from one injectable
// `Clock`: `SteadyClock` reads the monotonic clock, `SimulatedClock` only
// moves when told (or when someone sleeps on it), so tests and fast runs are
// deterministic.
#pragma once

#include <atomic>
#include <cstdint>

namespace kadex {

constexpr uint64_t kClockTicksPerSecond = 200000;  // controller tick = 5 µs (the motion core keeps its own float constant)

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowMs() const = 0;
  virtual uint64_t nowTicks() const = 0;
  virtual void sleepMs(uint32_t ms) = 0;
};

class SteadyClock final : public Clock {
 public:
  uint64_t nowMs() const override;
  uint64_t nowTicks() const override;
  void sleepMs(uint32_t ms) override;
};

// Simulated time: starts at 0 and advances by `advanceTicks` or by sleeping.
class SimulatedClock final : public Clock {
 public:
  uint64_t nowMs() const override { return ticks_.load() / (kClockTicksPerSecond / 1000); }
  uint64_t nowTicks() const override { return ticks_.load(); }
  void sleepMs(uint32_t ms) override { advanceTicks(uint64_t(ms) * (kClockTicksPerSecond / 1000)); }
  void advanceTicks(uint64_t t) { ticks_.fetch_add(t); }

 private:
  std::atomic<uint64_t> ticks_{0};
};

}  // namespace kadex
