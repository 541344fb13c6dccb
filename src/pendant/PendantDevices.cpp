// Listing pendant devices: the platform's HID devices with parsed descriptors.
#include "pendant/PendantDevices.h"

#include <algorithm>

namespace kadex {

int PendantDevice::buttonNumber(uint32_t index) const {
  // lower_bound needs layout.buttons sorted ascending. With buttons {3, 5, 9}, index 5 gives 2 and
  // index 4 gives 0.
  auto it = std::lower_bound(layout.buttons.begin(), layout.buttons.end(), index);
  return it != layout.buttons.end() && *it == index ? int(it - layout.buttons.begin()) + 1 : 0;
}

int PendantDevice::valueNumber(uint32_t index) const {
  auto it = layout.values.find(index);
  // The number is the position of the key in the map's ascending order plus one, found by walking
  // the map.
  return it == layout.values.end() ? 0 : int(std::distance(layout.values.begin(), it)) + 1;
}

std::vector<PendantDevice> listPendants(HidBackend& backend) {
  std::vector<PendantDevice> out;
  // Each enumerated entry's strings and path are moved into the result, so they are not read
  // again.
  for (HidDeviceInfo& info : backend.enumerate()) {
    HidParseResult parsed = parseHidDescriptor(info.descriptor);
    if (!parsed.layout) continue;  // a malformed descriptor skips the device
    out.push_back(PendantDevice{std::move(info.path), std::move(info.manufacturer), std::move(info.product),
                                std::move(*parsed.layout)});
  }
  return out;
}

std::optional<PendantDevice> findPendant(HidBackend& backend, const std::u16string& product,
                                         const std::u16string& manufacturer) {
  // The device list is read afresh on every call, and both strings must match exactly.
  for (PendantDevice& d : listPendants(backend))
    if (d.product == product && d.manufacturer == manufacturer) return std::move(d);
  return std::nullopt;
}

}  // namespace kadex
