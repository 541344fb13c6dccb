// SHA-1 digest of a byte buffer.
// A thin layer over OpenSSL's libcrypto so that callers never include OpenSSL
// headers; the controller identifies a stored program by this digest.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kadex {

using Sha1Digest = std::array<uint8_t, 20>;

// Digest of data, bytes in the order the algorithm emits them.
Sha1Digest sha1(std::span<const uint8_t> data);

}  // namespace kadex
