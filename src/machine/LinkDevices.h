// The program-wide devices behind machine links: the one FTDI driver and USB
// handle, the Ethernet sequence state that survives a reconnect, which
// adapters the link and the device search may use, and the controller port.
// Also makes the transport of each machine kind, runs the operator's USB
// link reset and the whole device search. Lives as long as the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/DeviceDiscovery.h"
#include "link/Datagram.h"
#include "link/EthernetLink.h"
#include "link/UsbLink.h"
#include "machine/MachineLink.h"
#include "platform/Clock.h"
#include "platform/FtdiDriver.h"
#include "platform/NetworkAdapters.h"

namespace kadex {

class LinkDevices {
 public:
  // `clock` times the link (real time for real devices); `driver` is
  // libftdi1 in the program, a fake in tests.
  LinkDevices(Clock& clock, std::unique_ptr<FtdiDriver> driver);

  Clock& clock() { return clock_; }
  UsbLink& usb() { return usb_; }
  // The bridge driver, for firmware programming (which owns the open bridge while it runs).
  FtdiDriver& driver() { return *driver_; }
  EthernetSequenceState& ethernetState() { return ethernet_; }

  // Adapters the link and the device search may use: empty = all. Set from
  // --adapter or KADEX_ADAPTERS.
  std::vector<std::string> allowedAdapters;
  // Port of the controller for every datagram; 22 unless overridden.
  uint16_t controllerPort = kControllerUdpPort;
  // Texts for the operator (adapter not found, connect failed, firmware
  // warning, "FTDI перезагружен"); and lines for the event log.
  LinkNotice notice;
  LinkNotice log;
  // The adapter list; getifaddrs unless a test sets another.
  std::function<std::optional<std::vector<NetworkAdapter>>()> readAdapters = readNetworkAdapters;

  // The allowed adapters of the current list; nullopt when it cannot be read.
  std::optional<std::vector<NetworkAdapter>> adapters() const;

 private:
  Clock& clock_;
  std::unique_ptr<FtdiDriver> driver_;
  UsbLink usb_;
  EthernetSequenceState ethernet_;
};

// Transports for every machine kind: the model for a simulated machine, the
// USB bridge for a USB machine (or any machine with the any-device switch),
// the UDP link for an Ethernet machine.
TransportFactory controllerTransports(ModelPortFactory models, LinkDevices& devices);

// The operator's link reset (Ctrl+R), only for a real USB machine: stops the
// link, resets the bridge, waits 1000 ms, closes it and connects again, then
// tells "FTDI перезагружен". false when the machine is not such a machine.
bool resetUsbLink(MachineLink& link, const LinkSetup& setup, LinkDevices& devices);

// The device search: stops the current link with close (it is not
// reopened), then the USB half, then the Ethernet half on the allowed
// adapters. An empty result tells "Не найдено ни одного устройства".
DiscoveryList findControllers(MachineLink* current, LinkDevices& devices,
                              uint32_t ethernetWait_ms = kDiscoveryWait_ms);

}  // namespace kadex
