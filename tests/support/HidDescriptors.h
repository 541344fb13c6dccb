// Report descriptors written by hand from the public HID usage tables, for
// the tests of the descriptor parser, the pendant and kadex-cli, and a
// scripted HID backend: devices with these descriptors whose reports come
// from a queue, with no real device anywhere near.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HidDevices.h"
#include "platform/StopEvent.h"

namespace kadex::hidtest {

using Bytes = std::vector<uint8_t>;

// Game pad: 12 buttons (one range), 4 bits of padding, 4 axes X Y Z Rz of
// 8 bits each, -127..127. No report ids: 6-byte reports, buttons at data
// indices 0..11, axes at 12..15.
inline const Bytes kGamePad = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,                    // Generic Desktop, Game Pad, Application
    0x05, 0x09, 0x19, 0x01, 0x29, 0x0C,                    // Button 1..12
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0C, 0x81, 0x02,  // 12 x 1 bit, Data Var Abs
    0x75, 0x04, 0x95, 0x01, 0x81, 0x03,                    // 4 bits constant
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35,  // X Y Z Rz
    0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // -127..127, 4 x 8 bits
    0xC0};

// Jog wheel box, report id 1: 8 buttons (one range), a relative dial
// (-127..127) and a lever X (-8..8). 4-byte reports: id, buttons, dial,
// lever; buttons at data indices 0..7, dial 8, lever 9.
inline const Bytes kJogBox = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,  // Generic Desktop, Joystick, Application
    0x85, 0x01,                          // Report ID 1
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x37, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // Dial, relative
    0x09, 0x30, 0x15, 0xF8, 0x25, 0x08, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,              // X, -8..8
    0xC0};

// Boot keyboard: 8 modifier bits, a constant byte, 5 LED outputs with
// padding, and 6 key slots, an array of usages 0..101. No values.
inline const Bytes kKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                          // Generic Desktop, Keyboard
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,  // modifiers
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                          // reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  // LEDs (output)
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,  // keys
    0xC0};

// A game pad report: buttons as a mask (bit 0 = button 1), then 4 axes.
inline Bytes gamePadReport(uint16_t buttons, int8_t x = 0, int8_t y = 0, int8_t z = 0, int8_t rz = 0) {
  return {uint8_t(buttons), uint8_t((buttons >> 8) & 0x0F), uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(rz)};
}
inline Bytes jogBoxReport(uint8_t buttons, int8_t dial = 0, int8_t lever = 0) {
  return {0x01, buttons, uint8_t(dial), uint8_t(lever)};
}

// A device of the scripted backend. Reports are queued by the test; a read
// with none queued blocks until one is queued, the stop event is set or the
// device is unplugged (a poll on both events, as the real device does).
struct ScriptedDevice {
  HidDeviceInfo info;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Bytes> reports;
  bool unplugged = false;
  int opened = 0;
  int reads = 0;  // reports handed out
  bool idle = false;  // a reader came back for more and found none
  bool goneWhenRead = false;  // unplugged as soon as the queued reports are read
  StopEvent ready;  // set while a report is queued or the device is unplugged

  void push(Bytes r) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(r));
    idle = false;
    ready.set();
  }
  void unplug() {
    std::lock_guard lock(mutex);
    unplugged = true;
    ready.set();
  }
  // The device is pulled out right after its queued reports were read (it
  // is still listed until then).
  void unplugAfterQueued() {
    std::lock_guard lock(mutex);
    goneWhenRead = true;
    ready.set();
  }
  // Waits until every queued report was read and handled: the reader asks
  // for the next report only after it handled the last.
  void drain() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return (reports.empty() && idle) || unplugged; });
  }
};

class ScriptedHidBackend final : public HidBackend {
 public:
  ScriptedDevice& add(std::string path, std::u16string manufacturer, std::u16string product, Bytes descriptor) {
    auto d = std::make_shared<ScriptedDevice>();
    d->info = HidDeviceInfo{std::move(path), std::move(manufacturer), std::move(product), std::move(descriptor)};
    devices.push_back(d);
    return *d;
  }
  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> out;
    for (auto& d : devices) {
      std::lock_guard lock(d->mutex);
      if (!d->unplugged) out.push_back(d->info);
    }
    return out;
  }
  std::unique_ptr<HidDevice> open(const std::string& path) override;

  std::vector<std::shared_ptr<ScriptedDevice>> devices;
};

class ScriptedHidDevice final : public HidDevice {
 public:
  explicit ScriptedHidDevice(std::shared_ptr<ScriptedDevice> d) : d_(std::move(d)) {}
  HidReadStatus read(Bytes& report, const StopEvent& stop) override {
    for (;;) {
      if (stop.isSet()) return HidReadStatus::Stopped;
      {
        std::lock_guard lock(d_->mutex);
        if (!d_->reports.empty()) {
          report = std::move(d_->reports.front());
          d_->reports.pop_front();
          ++d_->reads;
          if (d_->reports.empty() && !d_->unplugged) d_->ready.reset();
          d_->changed.notify_all();
          return HidReadStatus::Report;
        }
        if (d_->goneWhenRead) d_->unplugged = true;
        if (d_->unplugged) {
          d_->changed.notify_all();
          return HidReadStatus::Gone;
        }
        d_->idle = true;
        d_->changed.notify_all();
      }
      pollfd p[2] = {{d_->ready.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      ::poll(p, 2, -1);
    }
  }

 private:
  std::shared_ptr<ScriptedDevice> d_;
};

inline std::unique_ptr<HidDevice> ScriptedHidBackend::open(const std::string& path) {
  for (auto& d : devices) {
    if (d->info.path != path) continue;
    std::lock_guard lock(d->mutex);
    if (d->unplugged) return nullptr;
    ++d->opened;
    return std::make_unique<ScriptedHidDevice>(d);
  }
  return nullptr;
}

}  // namespace kadex::hidtest
