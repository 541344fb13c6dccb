// Stored settings of one hand-held pendant, as the settings file keeps them:
// the device identity (product and manufacturer strings), the assignment of
// pendant controls to actions, the default wheel step, the largest lever
// value seen while teaching, and a second step value kept for the file.
// Teaching and reading the device belong to the pendant library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kadex {

struct PendantEntry {
  std::u16string product;       // identity, first part
  std::u16string manufacturer;  // identity, second part
  int32_t analogAxisMax = 0;    // largest lever deflection recorded while teaching
  double defaultStep_mm = 0.1;  // mm per wheel detent
  double secondStep_mm = 0.1;   // kept with the record, not used by the pendant
  std::map<int32_t, uint32_t> controls;  // action number -> HID data index

  bool operator==(const PendantEntry&) const = default;
};

// Pendant table keyed by (product, manufacturer); one entry per device.
using PendantKey = std::pair<std::u16string, std::u16string>;
using PendantTable = std::map<PendantKey, PendantEntry>;

}  // namespace kadex
