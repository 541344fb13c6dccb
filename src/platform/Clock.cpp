// Monotonic clock for real machines.
#include "platform/Clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace kadex {

uint64_t SteadyClock::nowMs() const {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t SteadyClock::nowTicks() const {
  using namespace std::chrono;
  // Microseconds divided by 5 give 5 µs ticks: one second is 1000000 / 5 = 200000, matching
  // kClockTicksPerSecond.
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 5);
}

void SteadyClock::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ClockWake::notify() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so a waiter checking its predicate cannot miss it. A notify
    // that comes with no waiter stays pending.
    notified_ = true;
  }
  cv_.notify_all();
}

bool ClockWake::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(notified_, false);
}

bool ClockWake::waitFor(uint32_t ms) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups. On timeout the flag is still read and cleared.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return notified_; });
  return std::exchange(notified_, false);
}

}  // namespace kadex
