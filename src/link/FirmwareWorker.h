// The worker thread of core firmware programming: runs one programming job
// (flashCoreUsb or flashCoreEthernet with what they need) off the caller's
// thread and hands its result to a completion callback on that worker
// thread (the window posts it on). The owner joins it at the latest in its
// destructor, so the thread never outlives the window that started it; every
// wait inside a job is bounded, so the join is too.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "link/CoreFlasher.h"

namespace kadex {

class FirmwareWorker {
 public:
  using Job = std::function<FirmwareResult()>;
  using Done = std::function<void(const FirmwareResult&)>;

  FirmwareWorker() = default;
  ~FirmwareWorker() { join(); }
  FirmwareWorker(const FirmwareWorker&) = delete;
  FirmwareWorker& operator=(const FirmwareWorker&) = delete;

  // false when a job is still running (nothing started then).
  bool start(Job job, Done done);
  // Any thread: true from start until the job and its completion have run.
  bool running() const { return running_.load(); }
  // Caller's thread: waits for the job (and its completion) to end.
  void join();

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace kadex
