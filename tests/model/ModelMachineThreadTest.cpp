// The model machine's thread against the link's threads: the chunk rings,
// the operator toggles and the stop flag are the state they share. The test
// script runs these tests (label "threads") again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ModelTestSupport.h"

namespace kadex {
namespace {

using modeltest::modelMillParams;
using modeltest::ScratchDir;

TEST(ModelMachineThread, RunsOnItsClockAndStopsCleanly) {
  ScratchDir dir("thread");
  SimulatedClock clock;
  ModelMachine model(clock, dir.path);
  model.start(modelMillParams(), true);
  EXPECT_TRUE(model.threadRunning());
  // The host side on this thread: a parameter request is answered.
  ASSERT_TRUE(model.sendToModel(*encodeSimple(MessageCode::RequestParams)));
  bool answered = false;
  for (int i = 0; i < 2000 && !answered; ++i) {
    if (model.waitForReply(std::chrono::milliseconds(5)))
      while (auto c = model.takeFromModel()) answered |= decodeParams(*c).has_value();
  }
  EXPECT_TRUE(answered);
  model.stop();
  EXPECT_FALSE(model.threadRunning());
  EXPECT_GT(clock.nowMs(), 0u);
}

// Simulated time for the model thread that counts the thread's sleeps and
// waits in a window of simulated time, and can hold an idle wait until
// something wakes it (no time passes meanwhile): a model that sleeps while
// idle must then be woken by what arrives, or it never answers.
class WatchedClock final : public Clock {
 public:
  WatchedClock(uint64_t fromMs, uint64_t toMs, bool holdIdleWaits)
      : from_(fromMs), to_(toMs), hold_(holdIdleWaits) {}
  uint64_t nowMs() const override { return inner_.nowMs(); }
  uint64_t nowTicks() const override { return inner_.nowTicks(); }
  void sleepMs(uint32_t ms) override {
    count();
    inner_.sleepMs(ms);
  }
  void waitMs(uint32_t ms, ClockWake& wake) override {
    count();
    if (!hold_) return inner_.waitMs(ms, wake);
    {
      std::lock_guard lock(mutex_);
      ++idleWaits_;
    }
    changed_.notify_all();
    while (!wake.waitFor(60000)) {
    }
  }
  // Blocks (real time, bounded) until pred() holds under the lock.
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pred(*this); });
  }
  uint64_t wakeupsInWindow() const { return wakeups_.load(); }
  int idleWaits() const { return idleWaits_; }  // under waitUntil's lock
  bool windowPassed() const { return passed_; }  // under waitUntil's lock

 private:
  void count() {
    const uint64_t now = inner_.nowMs();
    if (now >= from_ && now < to_) wakeups_.fetch_add(1);
    if (now >= to_) {
      {
        std::lock_guard lock(mutex_);
        passed_ = true;
      }
      changed_.notify_all();
    }
  }

  SimulatedClock inner_;
  const uint64_t from_, to_;
  const bool hold_;
  std::atomic<uint64_t> wakeups_{0};
  std::mutex mutex_;  // guards idleWaits_ and passed_
  std::condition_variable changed_;
  int idleWaits_ = 0;
  bool passed_ = false;
};

// With no host the model thread sleeps until its next status message: over
// 10 s of simulated idle time it wakes about 10 times a second, not 1000.
TEST(ModelMachineThread, IdleModelSleepsUntilItsStatusMessage) {
  ScratchDir dir("idle_sleeps");
  WatchedClock clock(5000, 15000, false);
  ModelMachine model(clock, dir.path);
  model.start(modelMillParams(), true);
  const bool passed = clock.waitUntil([](WatchedClock& c) { return c.windowPassed(); });
  model.stop();
  ASSERT_TRUE(passed);
  EXPECT_GT(clock.wakeupsInWindow(), 0u);
  EXPECT_LE(clock.wakeupsInWindow(), 2u * 100u);
  // Every millisecond was run, slept through or not.
  EXPECT_GE(model.core().millisecondCounter() + 1, clock.nowMs());
}

// A chunk from the host ends an idle wait at once and is answered; the stop
// ends one too. The clock holds each idle wait until it is woken, so the
// answer and the stop come only through the wake-up.
TEST(ModelMachineThread, ChunkOrStopWakesAnIdleModel) {
  ScratchDir dir("idle_wakes");
  WatchedClock clock(0, UINT64_MAX, true);
  ModelMachine model(clock, dir.path);
  model.start(modelMillParams(), true);
  ASSERT_TRUE(clock.waitUntil([](WatchedClock& c) { return c.idleWaits() >= 1; }));
  ASSERT_TRUE(model.sendToModel(*encodeSimple(MessageCode::RequestParams)));
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    if (model.waitForReply(std::chrono::milliseconds(100)))
      while (auto c = model.takeFromModel()) answered |= decodeParams(*c).has_value();
  }
  EXPECT_TRUE(answered);
  // Idle again after the answer; stop() returns only if it wakes the wait.
  ASSERT_TRUE(clock.waitUntil([](WatchedClock& c) { return c.idleWaits() >= 2; }));
  model.stop();
  EXPECT_FALSE(model.threadRunning());
}

// The link's two threads against the model thread in real time: a writer
// sends parameter requests (retrying while the ring is full), a reader waits
// for answers, and operator toggles arrive from a third thread. Every request
// is answered; run under ThreadSanitizer by the test script.
TEST(ModelMachineThread, LinkThreadsTalkToARunningModel) {
  ScratchDir dir("threads");
  SteadyClock clock;
  ModelMachine model(clock, dir.path);
  model.start(modelMillParams(), true);
  constexpr int kRequests = 60;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      if (!model.waitForReply(std::chrono::milliseconds(20))) continue;
      while (auto c = model.takeFromModel())
        if (decodeParams(*c)) answered.fetch_add(1);
    }
  });
  std::thread writer([&] {
    const auto request = *encodeSimple(MessageCode::RequestParams);
    for (int i = 0; i < kRequests; ++i) {
      while (!model.sendToModel(request)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread toggler([&] {
    for (int i = 0; i < 4; ++i) {
      model.toggleAlarm();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  writer.join();
  toggler.join();
  for (int i = 0; i < 300 && answered.load() < kRequests; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done.store(true);
  reader.join();
  model.stop();
  EXPECT_EQ(answered.load(), kRequests);
  // Toggles that arrive between two passes coalesce (one request bit), so
  // only the alarm word's range is certain here.
  EXPECT_EQ(model.core().alarmWord() & ~0x80u, 0u);
}

}  // namespace
}  // namespace kadex
