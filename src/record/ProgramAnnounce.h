// What the controller is told about a compiled program before it is stored:
// its length, its SHA-1 digest as five 32-bit words and the 32-bit sum of its
// words. The controller compares them with what it holds to decide whether the
// program must be sent again, and checks the sum once more before each start.
// The translator computes it; the link encodes it (message 0x02).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/Sha1.h"

namespace kadex {

struct ProgramAnnounce {
  uint32_t length_bytes = 0;
  // Word k is the big-endian number formed by digest bytes 16-4k .. 19-4k:
  // the digest read as one big-endian 160-bit number, least significant word first.
  std::array<uint32_t, 5> digestWords{};
  // Sum mod 2^32 of the program read as little-endian u32 words; trailing
  // bytes after the last whole word are not counted.
  uint32_t wordSum = 0;

  bool operator==(const ProgramAnnounce&) const = default;
};

// Arranges a digest into the five announce words.
std::array<uint32_t, 5> announceDigestWords(const Sha1Digest& digest);

// Sum mod 2^32 of the whole little-endian u32 words of program.
uint32_t programWordSum(std::span<const uint8_t> program);

ProgramAnnounce makeProgramAnnounce(std::span<const uint8_t> program);

}  // namespace kadex
