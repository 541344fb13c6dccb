// Reads a device on its own thread while the pendant settings dialog is
// open and keeps the decoded reports until the dialog's timer takes them.
// Teaching needs every report in order (a button press may last one report),
// so nothing is merged; a dialog that does not take them keeps at most the
// last kMaxKept reports.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pendant/PendantDevices.h"
#include "platform/StopEvent.h"

namespace kadex {

class PendantItemReader {
 public:
  static constexpr size_t kMaxKept = 256;

  PendantItemReader() = default;
  ~PendantItemReader() { stop(); }
  PendantItemReader(const PendantItemReader&) = delete;
  PendantItemReader& operator=(const PendantItemReader&) = delete;

  // Stops the last reader and starts one on `device`; false when it cannot
  // be opened.
  bool start(HidBackend& backend, const PendantDevice& device);
  void stop();
  // The reports decoded since the last call, oldest first.
  std::vector<std::vector<HidDataItem>> take();

 private:
  StopEvent stop_;
  std::thread thread_;
  // Guards the kept reports, shared by the reader thread and the dialog.
  std::mutex mutex_;
  std::deque<std::vector<HidDataItem>> kept_;
};

}  // namespace kadex
