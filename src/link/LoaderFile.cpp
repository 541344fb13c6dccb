// Loader file check and the flash image: see LoaderFile.h.
#include "link/LoaderFile.h"

#include "platform/ByteIO.h"

namespace kadex {

// XORs the 15 bytes other than byte 2, so storing the result at byte 2 makes the XOR of all 16
// bytes zero. For example, if the other bytes XOR to 0x5A, the checksum is 0x5A.
uint8_t loaderHeaderChecksum(std::span<const uint8_t, kLoaderHeaderSize> header) {
  uint8_t x = 0;
  for (size_t i = 0; i < kLoaderHeaderSize; ++i)
    if (i != 2) x ^= header[i];
  return x;
}

void writeLoaderHeader(uint8_t* out16, uint32_t code, uint32_t target, uint32_t count, uint32_t argument) {
  // Only the low 16 bits of code (DMA code and flags) survive. Any checksum already in bits 16..23
  // is dropped, and the signature is forced into bits 24..31.
  code = (code & 0x0000FFFFu) | (uint32_t(kLoaderSignature) << 24);
  storeU32(out16, code);
  storeU32(out16 + 4, target);
  storeU32(out16 + 8, count);
  storeU32(out16 + 12, argument);
  // The checksum comes last because it covers target, count and argument as well; byte 2 is
  // skipped when it is computed.
  out16[2] = loaderHeaderChecksum(std::span<const uint8_t, kLoaderHeaderSize>(out16, kLoaderHeaderSize));
}

LoaderCheck checkLoaderStream(std::span<const uint8_t> stream) {
  LoaderCheck check;
  // Clearing blocks on any failure means a failed check never returns a partial block list.
  auto fail = [&](size_t at, const char* what) {
    check.blocks.clear();
    check.problem = "block at byte " + std::to_string(at) + ": " + what;
    return check;
  };
  // Rejecting the empty stream here also guarantees that at least one block exists when back() is
  // called below.
  if (stream.empty()) return fail(0, "the file is empty");
  size_t at = 0;
  while (at < stream.size()) {
    // The test is written as a remaining-byte count so that at + 16 cannot overflow.
    if (stream.size() - at < kLoaderHeaderSize) return fail(at, "the header runs past the end of the file");
    auto header = stream.subspan(at).first<kLoaderHeaderSize>();
    if (header[3] != kLoaderSignature) return fail(at, "no 0xAD signature");
    if (loaderHeaderChecksum(header) != header[2]) return fail(at, "wrong header checksum");
    LoaderBlock b;
    b.code = loadU32(&header[0]);
    b.target = loadU32(&header[4]);
    b.count = loadU32(&header[8]);
    b.argument = loadU32(&header[12]);
    b.offset = at;
    // Fill blocks need no room for a payload. For example, in a 100-byte stream with a header at
    // 80 and count 10, there are 100 − 80 − 16 = 4 bytes left, which is less than 10, so the check
    // fails.
    if (!b.fill() && b.count > stream.size() - at - kLoaderHeaderSize)
      return fail(at, "the payload runs past the end of the file");
    // A fill block moves the walk on by 16 bytes only.
    at += b.streamBytes();
    check.blocks.push_back(b);
  }
  // Only the last block must be final; earlier final blocks end earlier applications.
  if (!check.blocks.back().final()) return fail(check.blocks.back().offset, "the last block is not a final block");
  return check;
}

std::optional<std::vector<uint8_t>> prepareLoaderImage(std::span<const uint8_t> stream) {
  LoaderCheck check = checkLoaderStream(stream);
  if (!check.ok()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(stream.size() + kLoaderTrailingZeros + 64);
  // Where the header of the latest first-flag block lies in `out`.
  std::optional<size_t> firstHeader;
  // Rewrites the latest first-flag header in place, adding to its argument and remaking its
  // checksum. It does nothing before any first-flag block has been seen.
  auto addToFirst = [&](uint32_t bytes) {
    if (!firstHeader) return;
    uint8_t* h = &out[*firstHeader];
    writeLoaderHeader(h, loadU32(h), loadU32(h + 4), loadU32(h + 8), loadU32(h + 12) + bytes);
  };
  auto appendHeader = [&](uint32_t code, uint32_t target, uint32_t count, uint32_t argument) {
    size_t at = out.size();
    out.resize(at + kLoaderHeaderSize);
    writeLoaderHeader(&out[at], code, target, count, argument);
    // When a first-flag block is split, its first part keeps the flag, so firstHeader moves to
    // that new header.
    if (code & kLoaderFirstFlag) firstHeader = at;
  };
  for (const LoaderBlock& b : check.blocks) {
    auto payload = stream.subspan(b.offset + kLoaderHeaderSize, b.fill() ? 0 : b.count);
    if (b.count <= kLoaderMaxBlockBytes) {
      // Kept byte for byte, its checksum included.
      size_t at = out.size();
      out.insert(out.end(), stream.begin() + std::ptrdiff_t(b.offset),
                 stream.begin() + std::ptrdiff_t(b.offset + b.streamBytes()));
      if (b.first()) firstHeader = at;
      continue;
    }
    // The first part is about half the count, rounded down to a multiple of 4. For example, a
    // count of 70001 gives 8750 × 4 = 35000 bytes, leaving 35001 for the second part. A large fill
    // block is split too, with no payload copied.
    const uint32_t firstPart = (b.count / 8) * 4;
    const uint32_t secondPart = b.count - firstPart;
    appendHeader(b.code & ~kLoaderFinalFlag, b.target, firstPart, b.argument);
    if (!b.fill()) out.insert(out.end(), payload.begin(), payload.begin() + firstPart);
    appendHeader(b.code & ~kLoaderFirstFlag, b.target + firstPart, secondPart, b.argument);
    if (!b.fill()) out.insert(out.end(), payload.begin() + firstPart, payload.end());
    // The second header is the one inserted: what follows the first block grew by it.
    addToFirst(uint32_t(kLoaderHeaderSize));
  }
  // The trailing zeros follow the last block of the prepared image.
  out.insert(out.end(), kLoaderTrailingZeros, 0);
  return out;
}

}  // namespace kadex
