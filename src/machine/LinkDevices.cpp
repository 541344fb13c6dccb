// Program-wide link devices: transports by machine kind, the USB link reset
// and the device search.
#include "machine/LinkDevices.h"

#include "machine/EthernetTransport.h"
#include "machine/UsbTransport.h"

namespace kadex {

// Members are built in declaration order, and driver_ comes before usb_, so the driver is already
// moved in when usb_ is given *driver_.
LinkDevices::LinkDevices(Clock& clock, std::unique_ptr<FtdiDriver> driver)
    : clock_(clock), driver_(std::move(driver)), usb_(*driver_, clock) {}

std::optional<std::vector<NetworkAdapter>> LinkDevices::adapters() const {
  // With no readAdapters function set the result is nullopt, the same as a list that cannot be
  // read; otherwise the list is cut down to allowedAdapters.
  auto list = readAdapters ? readAdapters() : std::nullopt;
  if (!list) return std::nullopt;
  return limitAdapters(std::move(*list), allowedAdapters);
}

TransportFactory controllerTransports(ModelPortFactory models, LinkDevices& devices) {
  // The factory keeps `devices` by reference, so the devices object must outlive every transport
  // made through it.
  return [models = std::move(models), &devices](const LinkSetup& setup,
                                                bool anyDevice) -> std::shared_ptr<LinkTransport> {
    // Simulated is checked first, so the any-device switch never replaces the model; without a
    // model factory a simulated machine gets no transport.
    if (setup.simulated) return models ? std::make_shared<SimulatedTransport>(setup.params, models()) : nullptr;
    // The any-device switch sends even an Ethernet machine to the USB bridge.
    if (setup.linkInterface == kLinkUsb || anyDevice)
      return std::make_shared<UsbTransport>(devices, setup.vin, anyDevice);
    return std::make_shared<EthernetTransport>(devices, setup);
  };
}

bool resetUsbLink(MachineLink& link, const LinkSetup& setup, LinkDevices& devices) {
  if (setup.simulated || setup.linkInterface != kLinkUsb) return false;
  // The threads stop first: reset and reopen run while nothing else uses the bridge.
  link.disconnect(false);
  if (devices.usb().isOpen()) devices.usb().resetDevice();
  link.disconnect(true);
  link.connect(false);
  if (devices.notice) devices.notice(kFtdiResetText);
  return true;
}

DiscoveryList findControllers(MachineLink* current, LinkDevices& devices, uint32_t ethernetWait_ms) {
  // The USB handle is closed before the search so that the USB half can open the bridge itself.
  if (current) current->disconnect(true);
  devices.usb().close();
  DiscoveryList list;
  devices.usb().findControllers(list);
  // When the adapter list cannot be read, the Ethernet half is skipped and only USB results are
  // returned.
  if (auto adapters = devices.adapters())
    findEthernetControllers(*adapters, devices.controllerPort, list, ethernetWait_ms);
  // The notice comes only when both halves together found nothing.
  if (list.empty() && devices.notice) devices.notice(kNoDeviceFoundText);
  return list;
}

}  // namespace kadex
