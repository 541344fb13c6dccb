// SHA-1 digests against the published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "platform/Sha1.h"

using namespace kadex;

namespace {

// Writes the high nibble before the low one in lowercase, matching the vector strings; 0xAB
// becomes "ab".
std::string hex(const Sha1Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Passes the string's bytes without a terminator, so "" hashes as zero bytes.
Sha1Digest digestOf(const std::string& s) {
  return sha1(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

TEST(Sha1, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The failure message names only the input length, since the million-character input is too long
  // to print.
  for (const Case& c : cases) EXPECT_EQ(hex(digestOf(c.input)), c.digest) << "input length " << c.input.size();
}
