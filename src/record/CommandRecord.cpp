// Building, reading and expanding command records.
#include "record/CommandRecord.h"

#include "platform/ByteIO.h"

namespace kadex {

std::optional<CommandRecord> CommandRecord::build(uint8_t kindByte, const std::array<uint32_t, kSlots>& slots,
                                                  uint32_t mask) {
  // Any mask bit at or above kMaskBits rejects the record.
  if (mask >> kMaskBits) return std::nullopt;
  CommandRecord r;
  r.bytes_[0] = kindByte;
  // Layout: byte 0 is the kind, byte 1 is the total length, bytes 2-3 are the mask, and then one
  // 4-byte value follows per set bit in bit order. For example, mask 0b101 puts slots[0] at 4 and
  // slots[2] at 8, giving length 12.
  storeU16(&r.bytes_[2], uint16_t(mask));
  size_t at = 4;
  for (size_t i = 0; i < kMaskBits; ++i) {
    if (!((mask >> i) & 1)) continue;
    storeU32(&r.bytes_[at], slots[i]);
    at += 4;
  }
  r.bytes_[1] = uint8_t(at);
  return r;
}

std::optional<CommandRecord> CommandRecord::read(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  size_t len = bytes[1];
  if (len < 4 || len > kMaxLength || len > bytes.size()) return std::nullopt;
  CommandRecord r;
  // Only len bytes are copied, taken from the length byte.
  std::memcpy(r.bytes_.data(), bytes.data(), len);
  return r;
}

uint32_t CommandRecord::value(int field) const {
  if (!has(field)) return 0;
  uint16_t m = mask();
  // The offset counts the set bits below field. For mask 0b1011, field 3 has bits 0 and 1 below
  // it, so at is 4 + 8 = 12.
  size_t at = 4 + 4 * size_t(popcount16(uint16_t(m & ((1u << field) - 1))));
  if (at + 4 > length()) return 0;
  return loadU32(&bytes_[at]);
}

bool CommandRecord::expand(uint32_t axisCount, std::array<uint32_t, kMaxExpanded>& out) const {
  out.fill(0);
  uint16_t m = mask();
  // Fails when the length byte is shorter than the mask's value count needs.
  if (length() < 4 + 4 * size_t(popcount16(m))) return false;
  // Up to 8 axes keep 2 × axisCount + 9 slots, for example 15 for 3 axes. Values past the limit
  // are skipped, but at still moves past them.
  size_t limit = axisCount > 8 ? kMaxExpanded : size_t(2 * axisCount + 9);
  size_t at = 4;
  for (size_t i = 0; i < kMaskBits; ++i) {
    if (!((m >> i) & 1)) continue;
    if (i < limit) out[i] = loadU32(&bytes_[at]);
    at += 4;
  }
  return true;
}

void DecodedRecord::decode(std::span<const uint8_t> bytes, uint32_t axes) {
  axisCount = axes;
  ok = false;
  auto r = CommandRecord::read(bytes);
  // On a read failure, the record and values are reset to empty and ok stays false.
  if (!r) {
    record = CommandRecord{};
    values.fill(0);
    return;
  }
  record = *r;
  ok = record.expand(axes, values);
}

}  // namespace kadex
