/*
 * Fills a caller's buffer from OpenSSL's generator, in pieces that fit its int length. An empty
 * span succeeds without a call, and an error may leave the buffer partly filled.
 */
#include <openssl/rand.h>

#include <algorithm>
#include <limits>

#include "platform/crypto/crypto.h"

namespace platform::crypto {

base::Status RandomBytes(std::span<std::uint8_t> out) {
  constexpr std::size_t kChunk = std::numeric_limits<int>::max();
  for (std::size_t at = 0; at < out.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, out.size() - at);
    if (RAND_bytes(out.data() + at, static_cast<int>(n)) != 1)
      return base::Error("the secure random source failed");
  }
  return base::Ok();
}

}  // namespace platform::crypto
