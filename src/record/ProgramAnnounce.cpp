// Length, digest words and word sum of a program to be stored.
#include "record/ProgramAnnounce.h"

#include "platform/ByteIO.h"

namespace kadex {

std::array<uint32_t, 5> announceDigestWords(const Sha1Digest& digest) {
  std::array<uint32_t, 5> w{};
  for (size_t k = 0; k < 5; ++k) {
    const uint8_t* p = &digest[16 - 4 * k];
    w[k] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  }
  return w;
}

uint32_t programWordSum(std::span<const uint8_t> program) {
  uint32_t sum = 0;
  // The bound at + 4 <= size stops before a partial word: a 10-byte program adds the words at 0
  // and 4 and skips bytes 8 and 9, with unsigned addition wrapping mod 2^32.
  for (size_t at = 0; at + 4 <= program.size(); at += 4) sum += loadU32(&program[at]);
  return sum;
}

ProgramAnnounce makeProgramAnnounce(std::span<const uint8_t> program) {
  ProgramAnnounce a;
  a.length_bytes = uint32_t(program.size());
  // The digest covers every byte, trailing ones included, unlike the word sum.
  a.digestWords = announceDigestWords(sha1(program));
  a.wordSum = programWordSum(program);
  return a;
}

}  // namespace kadex
