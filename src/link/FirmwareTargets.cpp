// The firmware target menu and the core-answers rule: see FirmwareTargets.h.
#include "link/FirmwareTargets.h"

#include "platform/Format.h"

namespace kadex {

uint8_t slavesOfMachine(const ControllerParams& params) {
  uint8_t bits = 0;
  // The role bits of axes 0-7 are ORed together: roles 0x01 and 0x04 give 0x05, which means slaves
  // 0 and 2.
  for (int axis = 0; axis < 8; ++axis) bits |= params.axisRoleBits(axis);
  return bits;
}

std::vector<FirmwareTarget> firmwareTargetMenu(const ControllerParams& params, uint8_t programmedSlaves,
                                               bool coreAnswersNow) {
  std::vector<FirmwareTarget> menu;
  const uint8_t slaves = slavesOfMachine(params);
  for (int i = 0; i < 8; ++i) {
    // Slave i appears as number i + 1 in the text, so slave 2 reads "перешить slave 3".
    if (!(slaves & (1u << i)) || (programmedSlaves & (1u << i))) continue;
    menu.push_back({FirmwareTarget::Kind::Slave, i, formatText(kSlaveItemText, {i + 1})});
  }
  // The separator is added even when no slave item precedes it.
  menu.push_back({FirmwareTarget::Kind::Separator, -1, {}});
  if (coreAnswersNow)
    menu.push_back({FirmwareTarget::Kind::Core, -1, kCoreItemText});
  else
    menu.push_back({FirmwareTarget::Kind::CoreOverUsb, -1, kCoreUsbItemText});
  return menu;
}

bool coreAnswers(bool usbDeviceOpen, std::optional<uint64_t> lastMessageAge_ms) {
  if (usbDeviceOpen) return true;
  // With no USB device, nullopt gives false. An age of 1999 ms answers; 2000 does not.
  return lastMessageAge_ms && *lastMessageAge_ms < kCoreSilence_ms;
}

}  // namespace kadex
