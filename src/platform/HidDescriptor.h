// Our reader of USB HID report descriptors and of the input reports they
// describe. It knows the input side only: which controls a device has
// (buttons and values, each with its data index) and where each sits in
// the reports. Opening and reading devices is HidDevices.h; what the
// controls mean for the machine is the pendant library's business.
// Descriptors come from any device a shop plugs in, so every length is
// bounded and a malformed descriptor is refused with a reason.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadex {

// One input field of a report: `count` elements of `bits` bits each,
// starting `bitOffset` bits after the report id byte (when the device uses
// report ids) or after the report's start.
struct HidInputField {
  uint8_t reportId = 0;    // 0: the device uses no report ids
  uint32_t bitOffset = 0;
  uint32_t bits = 0;       // 1 .. 32
  uint32_t count = 0;
  bool button = false;     // buttons report on/off; values report a number
  bool array = false;      // elements hold indices of the pressed usages
  bool relative = false;   // values report a change, not a position
  int32_t logicalMin = 0;
  int32_t logicalMax = 0;
  uint32_t firstIndex = 0;  // data index of the first usage
  uint32_t indexCount = 0;  // data indices this field owns (>= 1)
};

// A value control as the operator's teaching needs it.
struct HidValueInfo {
  int32_t logicalMin = 0;
  uint32_t bits = 0;
  bool relative = false;  // reports a change (a jog wheel's detents), not a position
  bool operator==(const HidValueInfo&) const = default;
};

// One decoded item of an input report: a pressed button (value 1) or a
// value control with its raw, unsigned bits.
struct HidDataItem {
  uint32_t index = 0;
  uint32_t value = 0;
  bool operator==(const HidDataItem&) const = default;
};

struct HidLayout {
  // Data indices of every input button, ascending (ranges expanded).
  std::vector<uint32_t> buttons;
  // Data index of every input value with its logical minimum and bit size.
  std::map<uint32_t, HidValueInfo> values;
  std::vector<HidInputField> fields;
  bool reportIds = false;
  // Bytes of each input report, its id byte included, by report id.
  std::map<uint8_t, uint32_t> reportBytes;

  // The expected length of an input report that starts with `firstByte`
  // (the id byte when the device uses ids); 0 when no such report exists.
  uint32_t expectedLength(uint8_t firstByte) const;
  // The items of one input report: every pressed button and every value of
  // that report, in data index order. A report of another length than its
  // id expects gives nothing (nullopt).
  std::optional<std::vector<HidDataItem>> decode(std::span<const uint8_t> report) const;
};

struct HidParseResult {
  std::optional<HidLayout> layout;
  std::string error;  // why the descriptor was refused
};

// Bounds of what we accept (a real pendant stays far below them).
inline constexpr size_t kHidMaxDescriptorBytes = 4096;  // the kernel's own limit
inline constexpr int kHidMaxCollectionDepth = 16;
inline constexpr int kHidMaxPushDepth = 8;
inline constexpr uint32_t kHidMaxReportBits = 8 * 4096;
inline constexpr uint32_t kHidMaxDataIndices = 4096;

HidParseResult parseHidDescriptor(std::span<const uint8_t> descriptor);

// A value's raw bits as a signed number when its logical minimum is negative.
int32_t hidSignedValue(uint32_t raw, const HidValueInfo& info);

}  // namespace kadex
