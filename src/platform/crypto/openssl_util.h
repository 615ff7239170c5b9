// What the OpenSSL-backed files of this layer share; included only here.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "platform/crypto/crypto.h"

namespace platform::crypto::detail {

// The fetched implementation of a digest, kept for the process (an implicit
// fetch on every use costs a lock and a lookup).
const EVP_MD* Md(Digest digest);

// A non-null pointer for an empty input: some OpenSSL calls read a null key
// or password as "none given" rather than as zero bytes.
inline const std::uint8_t* DataOrEmpty(ByteView bytes) {
  static const std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace platform::crypto::detail
