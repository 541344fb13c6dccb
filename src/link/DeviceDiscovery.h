// The device search's list of controllers found on USB and on the local
// subnets, keyed by VIN and interface, and the menu text of one entry. Filled by
// FindUsbControllers (UsbLink.h) and findEthernetControllers (EthernetLink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "data/ControllerParams.h"
#include "data/MachineRecord.h"

namespace kadex {

struct DiscoveredController {
  int32_t linkInterface = kLinkUsb;  // kLinkUsb or kLinkEthernet
  uint32_t ipAddress = 0;            // network order; 0 on USB
  uint32_t vin = 0;
  ControllerParams params;
};

// One entry per controller and way of reaching it: a controller seen on USB
// and on Ethernet is listed twice (never merged), each entry with its own
// interface and address. Ordered by VIN, then USB before Ethernet.
struct DiscoveryKey {
  uint32_t vin = 0;
  int32_t linkInterface = kLinkUsb;
  uint32_t ipAddress = 0;
  auto operator<=>(const DiscoveryKey&) const = default;
  static DiscoveryKey of(const DiscoveredController& e) { return {e.vin, e.linkInterface, e.ipAddress}; }
};

using DiscoveryList = std::map<DiscoveryKey, DiscoveredController>;

// "VIN: %05X, %s (%s)": the VIN, the model name of the parameter block (at
// most 16 characters) and "eth" or "usb".
std::u16string discoveryEntryText(const DiscoveredController& entry);

// Texts shown to the operator by the link (warnings, failures); headless
// callers log them, the window shows a message box.
using LinkNotice = std::function<void(const std::u16string& text)>;

}  // namespace kadex
