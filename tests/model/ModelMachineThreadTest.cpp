// The model machine's thread against the link's threads: the chunk rings,
// the operator toggles and the stop flag are the state they share. The test
// script runs these tests (label "threads") again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ModelTestSupport.h"

namespace kadex {
namespace {

using modeltest::millParams;
using modeltest::TempDir;

TEST(ModelMachineThread, RunsOnItsClockAndStopsCleanly) {
  TempDir dir("thread");
  SimulatedClock clock;
  ModelMachine model(clock, dir.path);
  model.start(millParams(), true);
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

// The link's two threads against the model thread in real time: a writer
// sends parameter requests (retrying while the ring is full), a reader waits
// for answers, and operator toggles arrive from a third thread. Every request
// is answered; run under ThreadSanitizer by the test script.
TEST(ModelMachineThread, LinkThreadsTalkToARunningModel) {
  TempDir dir("threads");
  SteadyClock clock;
  ModelMachine model(clock, dir.path);
  model.start(millParams(), true);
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
