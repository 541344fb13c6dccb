// LowLevelProgram: the translated program, command records back to back,
// addressed by byte offset (the program address). The translator appends
// records; the motion core reads them through HLevelType::ReadSector in
// 512-byte sectors (see MotionCore's record loader for the card layout).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "record/CommandRecord.h"

namespace kadex {

constexpr uint32_t kSectorSize = 512;

class LowLevelProgram {
 public:
  LowLevelProgram() = default;
  explicit LowLevelProgram(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Appends one record; returns its program offset.
  uint32_t append(const CommandRecord& r) {
    uint32_t at = uint32_t(bytes_.size());
    auto b = r.bytes();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return at;
  }
  uint32_t size() const { return uint32_t(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  const std::vector<uint8_t>& vector() const { return bytes_; }
  // Hands the bytes over, leaving the program empty.
  std::vector<uint8_t> take() { return std::exchange(bytes_, {}); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace kadex
