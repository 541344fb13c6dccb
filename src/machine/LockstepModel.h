// A simulated machine run on simulated time in lock step with the link:
// model time moves only while the link has nothing left to do. Before each
// 1 ms pass of the model, everything the link queued has reached the model
// and the link's reader has handled every answer of the previous pass. So a
// run on this driver is deterministic and as fast as the processor allows,
// while the link keeps its real writer and reader threads.
// The driver is also the Clock of the caller's waits: sleeping on it runs the
// model for that long, so run control's bounded waits (the announce reply)
// drive the simulation instead of racing it. Built with the model library.
#pragma once

#include "machine/SimulatedTransport.h"

#if KADEX_HAVE_MODEL
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "model/ModelMachine.h"
#include "platform/Clock.h"

namespace kadex {

class MachineLink;

class LockstepModel final : public Clock {
 public:
  // How long (real time) one pass waits for the link to catch up before it
  // counts the link as stuck and lets time move on.
  static constexpr std::chrono::milliseconds kCatchUpWait{5000};

  explicit LockstepModel(std::filesystem::path dataDir);
  ~LockstepModel() override;

  // The ports the link's transport factory hands out (one model, reused).
  ModelPortFactory ports();
  // The link whose queued bytes the driver waits for (set before stepping).
  void attach(MachineLink* link) { link_ = link; }

  // Model time; sleeping runs the model for that many milliseconds.
  uint64_t nowMs() const override { return clock_.nowMs(); }
  uint64_t nowTicks() const override { return clock_.nowTicks(); }
  void sleepMs(uint32_t ms) override { step(ms); }

  // Runs `ms` passes of 1 ms each, every one after the link has caught up.
  void step(uint32_t ms);

  // The simulated clock the link and the model read.
  Clock& simulatedClock() { return clock_; }
  ModelMachine& model() { return model_; }
  // Every chunk the link handed to the model, in order, kept while
  // recordHostChunks is set (tests).
  std::atomic<bool> recordHostChunks{false};
  std::vector<std::vector<uint8_t>> hostChunks() const {
    std::lock_guard lock(mutex_);
    return hostChunks_;
  }
  // Passes after which the link had not caught up within kCatchUpWait.
  uint64_t stalls() const { return stalls_; }

 private:
  class Port;
  void catchUp();

  SimulatedClock clock_;
  ModelMachine model_;
  MachineLink* link_ = nullptr;
  bool inStep_ = false;
  uint64_t stalls_ = 0;

  // Guards the two queues between the link threads and the stepping thread,
  // and the counters that tell when the reader is idle.
  mutable std::mutex mutex_;
  std::condition_variable replyWaiting_;  // reader side
  std::condition_variable readerIdle_;    // stepping side
  std::deque<std::vector<uint8_t>> toModel_;
  std::deque<std::vector<uint8_t>> fromModel_;
  uint64_t bytesOffered_ = 0;  // every byte the writer handed over
  uint64_t emptyTakes_ = 0;    // the reader found nothing waiting
  uint64_t emptyTakesWhenDrained_ = 0;
  bool started_ = false;
  std::vector<std::vector<uint8_t>> hostChunks_;
};

}  // namespace kadex
#endif
