// Monotonic clock for real machines.
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace kadex {

uint64_t SteadyClock::nowMs() const {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t SteadyClock::nowTicks() const {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 5);
}

void SteadyClock::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kadex
