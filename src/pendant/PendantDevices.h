// The HID devices that can serve as a pendant, as the operator sees them:
// each with its identity strings and its controls numbered from 1 ("кнопка
// %d", "ось %d") by their position among the device's buttons and values.
// Devices whose descriptor we cannot read are left out. Reading the devices
// is the platform's HID layer; teaching and handling are beside this file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/PendantEntry.h"
#include "platform/HidDescriptor.h"
#include "platform/HidDevices.h"

namespace kadex {

// The actions a pendant control can be taught (the action number is also
// its bit in the pressed mask).
namespace pendant_action {
inline constexpr int kAxisFirst = 0;  // 0..7: select axis 1..8
inline constexpr int kStep = 8;
inline constexpr int kSpindle = 9;
inline constexpr int kWheel = 10;
inline constexpr int kLever = 11;
inline constexpr int kStartA = 12;
inline constexpr int kStartB = 13;
inline constexpr int kMachineZero = 14;
inline constexpr int kWorkZero = 15;
inline constexpr int kCalibration = 16;
inline constexpr int kToolChange = 17;
inline constexpr int kCount = 18;
inline bool isValue(int action) { return action == kWheel || action == kLever; }
}  // namespace pendant_action

struct PendantDevice {
  std::string path;
  std::u16string manufacturer;
  std::u16string product;
  HidLayout layout;

  PendantKey key() const { return {product, manufacturer}; }
  // The operator's number (from 1) of a button or value data index; 0 when
  // the device has no such control.
  int buttonNumber(uint32_t index) const;
  int valueNumber(uint32_t index) const;
};

// Every device whose descriptor parses, in the system's order.
std::vector<PendantDevice> listPendants(HidBackend& backend);
// The first listed device with these identity strings.
std::optional<PendantDevice> findPendant(HidBackend& backend, const std::u16string& product,
                                         const std::u16string& manufacturer);

}  // namespace kadex
