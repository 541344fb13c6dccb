// The settings dialog's device reader.
#include "pendant/PendantItemReader.h"

namespace kadex {

bool PendantItemReader::start(HidBackend& backend, const PendantDevice& device) {
  // Only one reader thread runs at a time, and reports kept from the last device are cleared.
  stop();
  std::unique_ptr<HidDevice> hid = backend.open(device.path);
  if (!hid) return false;
  // The thread owns the opened device and its own copy of the layout, so `device` need not outlive
  // it.
  thread_ = std::thread([this, hid = std::move(hid), layout = device.layout]() mutable {
    std::vector<uint8_t> report;
    // Any status other than Report ends the thread, a failed read as well as stop_.
    while (hid->read(report, stop_) == HidReadStatus::Report) {
      auto items = layout.decode(report);
      // Reports the layout cannot decode are skipped.
      if (!items) continue;
      std::lock_guard lock(mutex_);
      kept_.push_back(std::move(*items));
      // With no take() calls, the oldest report is dropped once more than kMaxKept are kept.
      if (kept_.size() > kMaxKept) kept_.pop_front();
    }
  });
  return true;
}

void PendantItemReader::stop() {
  if (thread_.joinable()) {
    stop_.set();
    thread_.join();
    // Cleared after the join so that the next start's thread does not see the old stop.
    stop_.reset();
  }
  std::lock_guard lock(mutex_);
  kept_.clear();
}

std::vector<std::vector<HidDataItem>> PendantItemReader::take() {
  std::lock_guard lock(mutex_);
  // Moved out under the lock, so a report is never both returned and kept.
  std::vector<std::vector<HidDataItem>> out(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
  kept_.clear();
  return out;
}

}  // namespace kadex
