// The device search of the machine editor, safe on a worker thread: the USB
// half, then the Ethernet half on the allowed adapters of `devices`. Unlike
// findControllers it neither touches a machine link (the caller lets go of
// it first, on its own thread) nor tells the operator anything: an empty
// list is the caller's to report.
#pragma once

#include "link/DeviceDiscovery.h"
#include "link/EthernetLink.h"
#include "machine/LinkDevices.h"

namespace kadex {

inline DiscoveryList searchControllers(LinkDevices& devices, uint32_t ethernetWait_ms = kDiscoveryWait_ms) {
  DiscoveryList list;
  devices.usb().close();
  devices.usb().findControllers(list);
  if (auto adapters = devices.adapters()) findEthernetControllers(*adapters, devices.controllerPort, list, ethernetWait_ms);
  return list;
}

}  // namespace kadex
