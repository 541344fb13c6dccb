// Little-endian readers and writers over byte spans.
// Every binary format of the system (settings file, models file, frames,
// controller messages) is read and written through these, field by field at
// fixed offsets, so no struct with padding is ever copied as a whole.
// The reader never reads past its span: a short read sets `failed()` and
// yields zeros, so a caller can read a whole record and check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kadex {

inline uint16_t loadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadU64(const uint8_t* p) { return uint64_t(loadU32(p)) | (uint64_t(loadU32(p + 4)) << 32); }
inline float loadF32(const uint8_t* p) {
  uint32_t u = loadU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline double loadF64(const uint8_t* p) {
  uint64_t u = loadU64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline void storeU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeU64(uint8_t* p, uint64_t v) {
  storeU32(p, uint32_t(v));
  storeU32(p + 4, uint32_t(v >> 32));
}
inline void storeF32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  storeU32(p, u);
}
inline void storeF64(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  storeU64(p, u);
}

// Sequential bounded reader. Once a read does not fit, the reader is failed
// and every later read returns zero without moving.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  bool failed() const { return failed_; }
  bool atEnd() const { return pos_ >= data_.size(); }

  bool canRead(size_t n) const { return !failed_ && n <= data_.size() - pos_; }

  uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
  uint16_t u16() { return take(2) ? loadU16(&data_[pos_ - 2]) : 0; }
  uint32_t u32() { return take(4) ? loadU32(&data_[pos_ - 4]) : 0; }
  int32_t i32() { return int32_t(u32()); }
  uint64_t u64() { return take(8) ? loadU64(&data_[pos_ - 8]) : 0; }
  float f32() { return take(4) ? loadF32(&data_[pos_ - 4]) : 0.0f; }
  double f64() { return take(8) ? loadF64(&data_[pos_ - 8]) : 0.0; }

  // Copies n bytes into out; false (and failed) when fewer remain.
  bool bytes(uint8_t* out, size_t n) {
    if (!take(n)) return false;
    if (n) std::memcpy(out, &data_[pos_ - n], n);
    return true;
  }
  std::span<const uint8_t> span(size_t n) {
    if (!take(n)) return {};
    return data_.subspan(pos_ - n, n);
  }
  bool skip(size_t n) { return take(n); }

 private:
  bool take(size_t n) {
    if (!canRead(n)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Appending writer into a byte vector.
class ByteWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  const std::vector<uint8_t>& bytes() const { return out_; }
  size_t size() const { return out_.size(); }

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { grow(2, [&](uint8_t* p) { storeU16(p, v); }); }
  void u32(uint32_t v) { grow(4, [&](uint8_t* p) { storeU32(p, v); }); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void u64(uint64_t v) { grow(8, [&](uint8_t* p) { storeU64(p, v); }); }
  void f32(float v) { grow(4, [&](uint8_t* p) { storeF32(p, v); }); }
  void f64(double v) { grow(8, [&](uint8_t* p) { storeF64(p, v); }); }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void bytes(std::span<const uint8_t> s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  template <class F>
  void grow(size_t n, F f) {
    size_t at = out_.size();
    out_.resize(at + n);
    f(&out_[at]);
  }
  std::vector<uint8_t> out_;
};

}  // namespace kadex
