/*
 * Wipes memory with OPENSSL_cleanse; a null pointer or zero length does nothing.
 */
#include "platform/crypto/secret.h"

#include <openssl/crypto.h>

namespace platform::crypto {

void Wipe(void* p, std::size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

}  // namespace platform::crypto
