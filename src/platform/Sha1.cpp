// SHA-1 through libcrypto's one-shot EVP digest.
#include "platform/Sha1.h"

#include <openssl/evp.h>

namespace kadex {

Sha1Digest sha1(std::span<const uint8_t> data) {
  Sha1Digest out{};
  unsigned int len = 0;
  // EVP_Digest can only fail on allocation failure inside libcrypto; the
  // zero digest then left in out matches no real program.
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

}  // namespace kadex
