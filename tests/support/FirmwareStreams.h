// Boot streams for the firmware tests, built block by block: a loader file
// of the shape the controller's tools make, and a synthetic first-stage
// flasher of the shape the controller's maker supplies (8 blocks, 6728
// bytes, first header 0xAD815001 at 0xFFA00000 with argument 0x1A38). The
// flasher's bytes are made up here: the tests only need its shape.
#pragma once

#include <cstdint>
#include <vector>

#include "link/LoaderFile.h"

namespace kadex::test {

struct StreamBuilder {
  std::vector<uint8_t> bytes;

  // Appends one block; a payload block gets `count` bytes of a pattern
  // that depends on `seed`, a fill block none.
  StreamBuilder& block(uint32_t flags, uint32_t target, uint32_t count, uint32_t argument = 0, uint8_t seed = 1) {
    size_t at = bytes.size();
    bytes.resize(at + kLoaderHeaderSize);
    writeLoaderHeader(&bytes[at], 0x01 | flags, target, count, argument);
    if (!(flags & kLoaderFillFlag))
      for (uint32_t i = 0; i < count; ++i) bytes.push_back(uint8_t(seed + i * 7 + (i >> 8)));
    return *this;
  }
};

// A first block announcing `rest` bytes, payload blocks of the given sizes, a final block.
inline std::vector<uint8_t> loaderFile(std::vector<uint32_t> payloads) {
  StreamBuilder b;
  uint32_t rest = 0;
  for (uint32_t n : payloads) rest += uint32_t(kLoaderHeaderSize) + n;
  rest += uint32_t(kLoaderHeaderSize) + 4;
  b.block(kLoaderFirstFlag, 0xFFA00000, 0, rest);
  uint32_t target = 0x00001000;
  uint8_t seed = 3;
  for (uint32_t n : payloads) {
    b.block(0, target, n, 0, seed++);
    target += n;
  }
  b.block(kLoaderFinalFlag, 0xFFA00000, 4, 0, 9);
  return b.bytes;
}

// 8 blocks, 6728 bytes: 8 × 16 header bytes and 6600 payload bytes; the
// first block's argument 0x1A38 is what follows it.
inline std::vector<uint8_t> syntheticFlasher() {
  StreamBuilder b;
  size_t at = b.bytes.size();
  b.bytes.resize(kLoaderHeaderSize);
  // DMA code 0x01, flags 0x50 (first block), as the maker's stream starts.
  writeLoaderHeader(&b.bytes[at], 0x5001, 0xFFA00000, 0, 0x1A38);
  b.block(0, 0xFFA00000, 2000, 0, 11);
  b.block(0, 0xFFA007D0, 2000, 0, 12);
  b.block(kLoaderFillFlag, 0xFF800000, 1024);
  b.block(0, 0xFFA00FA0, 1500, 0, 13);
  b.block(0, 0xFF900000, 1000, 0, 14);
  b.block(kLoaderFillFlag, 0xFF904000, 512);
  b.block(kLoaderFinalFlag, 0xFFA00000, 100, 0, 15);
  return b.bytes;
}

}  // namespace kadex::test
