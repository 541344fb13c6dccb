// The pendant of the main window: opens the chosen device, runs the reader
// thread that turns its reports into pendant requests, and hands them to the
// window's 100 ms timer (PendantSource). The window publishes its state for
// the reader the same way, so the reader never touches the window. The
// report rules are PendantHandler.h; listing devices PendantDevices.h.
//
// The reader is a normal (not real-time) thread: it must never starve the
// machine link's threads. It asks for a nice value of -5 to answer the
// operator promptly and keeps the default when the system refuses.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "data/PendantEntry.h"
#include "machine/PendantRequests.h"
#include "pendant/PendantDevices.h"
#include "platform/StopEvent.h"

namespace kadex {

class PendantReader final : public PendantSource {
 public:
  explicit PendantReader(HidBackend& backend) : backend_(backend) {}
  ~PendantReader() override { stop(); }
  PendantReader(const PendantReader&) = delete;
  PendantReader& operator=(const PendantReader&) = delete;

  // OpenPendant: stops the old reader, finds the first device with these
  // identity strings and starts reading it with its settings record. False
  // (and no reader) when the strings are empty, no such device is present,
  // it cannot be opened or it has no settings record.
  bool open(const std::u16string& product, const std::u16string& manufacturer, const PendantTable& table);
  // StopPendant: wakes the reader at once, waits for it and closes the device.
  void stop();
  // A reader thread was started and has not ended (unplugged ends it).
  bool reading() const { return reading_.load(); }

  PendantRequests takeRequests() override;
  void publish(const PendantView& view) override;

 private:
  void run(std::unique_ptr<HidDevice> device, PendantDevice info, PendantEntry entry);

  HidBackend& backend_;
  StopEvent stop_;
  std::thread thread_;
  std::atomic<bool> reading_{false};

  // Guards the requests and the view, shared by the reader and the window.
  std::mutex mutex_;
  PendantRequests requests_;
  PendantView view_;
};

}  // namespace kadex
