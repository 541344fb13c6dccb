// Loader files of the core processor: the boot stream of 16-byte block
// headers (code word with DMA code, flags, header checksum and the 0xAD
// signature; target address; byte count; argument), each followed by its
// payload unless it is a fill block. This file checks a whole stream before
// anything is sent or erased, and prepares it for the flash: blocks above
// 65535 bytes are split in two with recomputed checksums, and 256 zero bytes
// are appended. Sending and erasing belong to CoreFlasher.h.
//
// Header word 0, byte by byte:   [0] DMA code  [1] flags  [2] checksum  [3] 0xAD
//   flags bit 0 (0x100 of the word): fill block, no payload follows
//   flags bit 6 (0x4000): first block of an application; its argument is the
//                         length of everything that follows it
//   flags bit 7 (0x8000): final block
// The checksum makes the XOR of all 16 header bytes zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadex {

inline constexpr size_t kLoaderHeaderSize = 16;
inline constexpr uint8_t kLoaderSignature = 0xAD;
inline constexpr uint32_t kLoaderFillFlag = 0x100;
inline constexpr uint32_t kLoaderFirstFlag = 0x4000;
inline constexpr uint32_t kLoaderFinalFlag = 0x8000;
inline constexpr uint32_t kLoaderMaxBlockBytes = 65535;
inline constexpr size_t kLoaderTrailingZeros = 256;

inline constexpr char16_t kBadLoaderText[] = u"Ошибка: неверная структура загрузчика";

struct LoaderBlock {
  uint32_t code = 0;
  uint32_t target = 0;
  uint32_t count = 0;
  uint32_t argument = 0;
  size_t offset = 0;  // of the header in the stream; the payload follows it

  bool fill() const { return (code & kLoaderFillFlag) != 0; }
  bool first() const { return (code & kLoaderFirstFlag) != 0; }
  bool final() const { return (code & kLoaderFinalFlag) != 0; }
  // Header plus payload (fill blocks carry none).
  size_t streamBytes() const { return kLoaderHeaderSize + (fill() ? 0 : count); }
};

// The checksum byte of a header: the XOR of its 16 bytes with byte 2 taken as 0.
uint8_t loaderHeaderChecksum(std::span<const uint8_t, kLoaderHeaderSize> header);
// Writes code, target, count and argument into 16 bytes, with the signature
// and the checksum made right.
void writeLoaderHeader(uint8_t* out16, uint32_t code, uint32_t target, uint32_t count, uint32_t argument);

struct LoaderCheck {
  std::vector<LoaderBlock> blocks;  // filled when the stream is whole
  std::string problem;              // what is wrong, for the log (empty when whole)
  bool ok() const { return problem.empty(); }
};

// Walks the whole stream. It is whole when every header has the signature
// and a right checksum, every payload lies inside the stream, the blocks
// tile it to its last byte and the last block carries the final flag.
// Several applications (each ending in a final block) may follow each other.
LoaderCheck checkLoaderStream(std::span<const uint8_t> stream);

// The stream as it is written into the flash: blocks above 65535 bytes split
// (first part (count ÷ 8) × 4 bytes, second part the rest at the target
// advanced by as much; the first part loses the final flag, the second the
// first flag), 16 added to the argument of the latest earlier first-flag
// block for each header inserted, then 256 zero bytes. nullopt when the
// stream is not whole (checkLoaderStream).
std::optional<std::vector<uint8_t>> prepareLoaderImage(std::span<const uint8_t> stream);

}  // namespace kadex
