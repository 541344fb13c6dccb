// Time source of the link and the model machine.
// The link counts milliseconds of the system tick; the controller and its
// model count ticks of 5 µs (200000 per second). Both come from one injectable
// `Clock`: `SteadyClock` reads the monotonic clock, `SimulatedClock` only
// moves when told (or when someone sleeps on it), so tests and fast runs are
// deterministic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kadex {

constexpr uint64_t kClockTicksPerSecond = 200000;  // controller tick = 5 µs (the motion core keeps its own float constant)

// Lets other threads cut a clock's wait short: a sleeper with nothing to do
// (an idle model) waits on it, and a message, a toggle or a stop notifies
// it. A notification that comes before the wait is kept, so none is lost.
class ClockWake {
 public:
  // Any thread.
  void notify();
  // True (and the notification consumed) when one came since the last take.
  bool take();
  // Waits up to ms of real time or until notified; consumes the
  // notification. True when notified.
  bool waitFor(uint32_t ms);

 private:
  // Guards notified_.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowMs() const = 0;
  virtual uint64_t nowTicks() const = 0;
  virtual void sleepMs(uint32_t ms) = 0;
  // Sleeps up to ms, less when `wake` is notified. A clock that does not
  // wait in real time returns at once for a notification that already came
  // and otherwise sleeps the whole ms, so its runs stay reproducible.
  virtual void waitMs(uint32_t ms, ClockWake& wake) {
    if (!wake.take()) sleepMs(ms);
  }
};

class SteadyClock final : public Clock {
 public:
  uint64_t nowMs() const override;
  uint64_t nowTicks() const override;
  void sleepMs(uint32_t ms) override;
  void waitMs(uint32_t ms, ClockWake& wake) override { wake.waitFor(ms); }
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
