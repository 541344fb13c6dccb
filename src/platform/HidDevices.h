// Our thin layer over the system's HID devices: listing them with their
// identity strings and report descriptors, and reading input reports with a
// stop that wakes the reader at once. The real backend enumerates through
// hidapi (hidraw) and reads the hidraw node itself; tests give a scripted
// backend. Parsing descriptors is HidDescriptor.h; what a device is used
// for is the pendant's business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kadex {

class StopEvent;

struct HidDeviceInfo {
  std::string path;  // the device node, e.g. /dev/hidraw3
  std::u16string manufacturer;
  std::u16string product;
  std::vector<uint8_t> descriptor;  // the raw report descriptor
};

enum class HidReadStatus { Report, Stopped, Gone };

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Blocks until an input report arrives (copied into `report`, at most
  // kHidReadBuffer bytes), `stop` is set, or the device is gone.
  virtual HidReadStatus read(std::vector<uint8_t>& report, const StopEvent& stop) = 0;
};

inline constexpr size_t kHidReadBuffer = 16384;

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID device present, in the system's order; a device whose node
  // cannot be opened or whose descriptor cannot be read is left out.
  virtual std::vector<HidDeviceInfo> enumerate() = 0;
  // Opens a device for reading; null when it cannot be opened.
  virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// hidapi's enumeration over hidraw; descriptors by the hidraw ioctl.
std::unique_ptr<HidBackend> makeHidrawBackend();

}  // namespace kadex
