// Menu text of a discovered controller.
#include "link/DeviceDiscovery.h"

#include "platform/Format.h"

namespace kadex {

std::u16string discoveryEntryText(const DiscoveredController& entry) {
  std::u16string model = entry.params.modelName().substr(0, 16);
  return formatText(u"VIN: %05X, %s (%s)",
                    {int64_t(entry.vin), model, std::u16string(entry.linkInterface == kLinkEthernet ? u"eth" : u"usb")});
}

}  // namespace kadex
