// The help window's placement record; see HelpPlacement.h.
#include "data/HelpPlacement.h"

#include "platform/ByteIO.h"

namespace kadex {

namespace {
constexpr uint32_t kVersion = 1;
constexpr int64_t kMinWidth = 50, kMinHeight = 30, kMaxSide = 32767;
}  // namespace

// Writes the 24 bytes in the layout's order, with the maximised flag as 0 or 1.
std::vector<uint8_t> encodeHelpPlacement(const HelpPlacement& p) {
  ByteWriter w;
  w.u32(kVersion);
  w.i32(p.left);
  w.i32(p.top);
  w.i32(p.right);
  w.i32(p.bottom);
  w.u32(p.maximised ? 1u : 0u);
  return w.bytes();
}

std::optional<HelpPlacement> decodeHelpPlacement(std::span<const uint8_t> record) {
  // The size is checked first, so every read below stays within the record.
  if (record.size() != kHelpPlacementBytes) return std::nullopt;
  ByteReader r(record);
  if (r.u32() != kVersion) return std::nullopt;
  HelpPlacement p;
  p.left = r.i32();
  p.top = r.i32();
  p.right = r.i32();
  p.bottom = r.i32();
  // Only bit 0 of the flags is read; other bits are ignored.
  p.maximised = (r.u32() & 1u) != 0;
  // Differences are taken in 64 bits so extreme values cannot overflow. For example, left 10 and
  // right 40 give a width of 30, below 50, so the record is refused.
  const int64_t w = int64_t(p.right) - p.left, h = int64_t(p.bottom) - p.top;
  if (w < kMinWidth || h < kMinHeight || w > kMaxSide || h > kMaxSide) return std::nullopt;
  // Left and top must lie within ±32767.
  if (p.left < -kMaxSide || p.left > kMaxSide || p.top < -kMaxSide || p.top > kMaxSide) return std::nullopt;
  return p;
}

}  // namespace kadex
