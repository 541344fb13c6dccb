// Fuzz target: arbitrary bytes as a HID report descriptor, the first byte
// telling how many of the rest form it (times 16) and the remainder taken as
// one input report. Parsing must never crash or read past the bytes; a
// layout it accepts keeps its own bounds (data indices below the limit,
// buttons ascending, every field inside its report), and decoding any
// report gives only the device's own controls.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/HidDescriptor.h"

using namespace kadex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = std::min(size - 1, size_t(data[0]) * 16);
  const std::span<const uint8_t> descriptor(data + 1, split);
  const std::span<const uint8_t> report(data + 1 + split, size - 1 - split);
  const HidParseResult r = parseHidDescriptor(descriptor);
  if (!r.layout) {
    if (r.error.empty()) std::abort();
    return 0;
  }
  const HidLayout& l = *r.layout;
  if (!std::is_sorted(l.buttons.begin(), l.buttons.end())) std::abort();
  if (l.buttons.size() + l.values.size() > kHidMaxDataIndices) std::abort();
  for (const HidInputField& f : l.fields) {
    if (f.bits == 0 || f.bits > 32 || f.indexCount == 0) std::abort();
    const uint32_t bytes = l.reportBytes.at(f.reportId);
    if (uint64_t(f.bitOffset) + uint64_t(f.bits) * f.count > uint64_t(bytes) * 8) std::abort();
  }
  if (auto items = l.decode(report)) {
    for (const HidDataItem& item : *items) {
      const bool button = std::binary_search(l.buttons.begin(), l.buttons.end(), item.index);
      if (!button && !l.values.count(item.index)) std::abort();
    }
  }
  // Every report the layout expects decodes.
  for (const auto& [id, bytes] : l.reportBytes) {
    std::vector<uint8_t> zero(bytes, 0);
    if (l.reportIds) zero[0] = id;
    if (!l.decode(zero)) std::abort();
  }
  return 0;
}
