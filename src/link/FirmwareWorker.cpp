// The firmware programming worker thread: see FirmwareWorker.h.
#include "link/FirmwareWorker.h"

namespace kadex {

bool FirmwareWorker::start(Job job, Done done) {
  if (running_.load()) return false;
  join();  // a finished thread not yet joined
  running_.store(true);
  thread_ = std::thread([this, job = std::move(job), done = std::move(done)] {
    FirmwareResult result = job ? job() : FirmwareResult{};
    if (done) done(result);
    running_.store(false);
  });
  return true;
}

void FirmwareWorker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kadex
