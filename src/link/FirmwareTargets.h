// What "Обновить ПО" offers: a slave item for every slave processor that an
// axis names in its role bits (and that has not been programmed while the
// editor is open), a separator, then the core, either as it answers or as a
// core that does not answer and can only be reached over USB. Also the rule
// that tells whether the core answers. The menu itself is the interface's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/ControllerParams.h"

namespace kadex {

inline constexpr char16_t kSlaveItemText[] = u"перешить slave %d";
inline constexpr char16_t kCoreItemText[] = u"перешить ядро";
inline constexpr char16_t kCoreUsbItemText[] = u"перешить не отвечающее ядро по USB";
inline constexpr uint64_t kCoreSilence_ms = 2000;

struct FirmwareTarget {
  enum class Kind { Slave, Separator, Core, CoreOverUsb };
  Kind kind = Kind::Separator;
  int slave = -1;  // 0-based, Slave only
  std::u16string text;
};

// Slaves named by the role bits of the axes: bit i of any axis's role byte.
uint8_t slavesOfMachine(const ControllerParams& params);

// The menu: slaves (1-based in the text) not in `programmedSlaves` (bit i =
// slave i done while this editor is open), a separator, then the core item.
std::vector<FirmwareTarget> firmwareTargetMenu(const ControllerParams& params, uint8_t programmedSlaves,
                                               bool coreAnswers);

// Whether the core answers. An open USB device answers. Otherwise the core
// answers when a message came from it less than 2000 ms ago (for an open
// socket as it is; with neither open, after connecting with the any-device
// switch). `lastMessageAge_ms` nullopt: nothing ever came.
bool coreAnswers(bool usbDeviceOpen, std::optional<uint64_t> lastMessageAge_ms);

}  // namespace kadex
