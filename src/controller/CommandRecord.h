// One record of the low-level program.
// Layout (little-endian, packed): u8 kind, u8 total length (4 + 4 × set mask
// bits, at most 68), u16 field mask, then one 32-bit value per set mask bit in
// ascending bit order. Values are signed or unsigned integers or IEEE-754
// single floats according to the field; this type only moves the 32 bits.
// Fields 0..3 are the kind's parameters, 4..4+N-1 the axes, 4+N.. the extras;
// the core expands a record into 2N+9 values (absent fields 0).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

class CommandRecord {
 public:
  static constexpr size_t kMaxLength = 68;
  static constexpr size_t kSlots = 20;          // value array the parser fills
  static constexpr size_t kMaskBits = 16;       // only fields 0..15 can be marked
  static constexpr size_t kMaxExpanded = 2 * 8 + 9;

  CommandRecord() = default;

  // Builds a record from the parser's 20-slot array. Slots 16..19 cannot be
  // marked in a 16-bit mask: a mask with any of those bits set is refused
  // (nullopt) instead of silently dropping the value.
  static std::optional<CommandRecord> build(uint8_t kind, const std::array<uint32_t, kSlots>& slots, uint32_t mask);

  // Reads a record from the start of bytes: nullopt when fewer than 4 bytes or
  // fewer than the record's length byte are available, or the length byte is
  // above 68 or below 4.
  static std::optional<CommandRecord> read(std::span<const uint8_t> bytes);

  uint8_t kind() const { return bytes_[0]; }
  uint8_t length() const { return bytes_[1]; }
  uint16_t mask() const { return uint16_t(bytes_[2] | (bytes_[3] << 8)); }
  bool has(int field) const { return field >= 0 && field < 16 && (mask() >> field) & 1; }
  // Value of a present field (0 when absent).
  uint32_t value(int field) const;
  float valueF(int field) const {
    uint32_t u = value(field);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  int32_t valueI(int field) const { return int32_t(value(field)); }

  std::span<const uint8_t> bytes() const { return {bytes_.data(), length()}; }

  // Expands into out[0 .. 2N+8] (N = axis count, 1..8); absent fields 0.
  // False (parameter error 1) when the length byte is shorter than the mask needs.
  bool expand(uint32_t axisCount, std::array<uint32_t, kMaxExpanded>& out) const;

  static uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }

 private:
  std::array<uint8_t, kMaxLength> bytes_{};
};

inline int popcount16(uint16_t m) {
  int n = 0;
  for (; m; m &= uint16_t(m - 1)) ++n;
  return n;
}

}  // namespace kadex
