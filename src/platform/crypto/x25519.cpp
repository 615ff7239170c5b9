// X25519 key agreement on OpenSSL.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/crypto/crypto.h"

namespace platform::crypto {
namespace {

constexpr std::size_t kKey = 32;

// These deleters let the functions below return at any step without freeing by hand.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

}  // namespace

base::Result<KeyPair> X25519GenerateKeypair() {
  KeyPair pair;
  pair.private_key.resize(kKey);
  // Any 32 bytes will do as a private key, because X25519 fixes the bits it needs when it uses the
  // key.
  TRY(RandomBytes(pair.private_key));
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, pair.private_key.data(), kKey));
  pair.public_key.resize(kKey);
  // Goes in as the room available and comes back as the length written, hence the check against
  // kKey.
  std::size_t n = kKey;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &n) != 1 || n != kKey)
    return base::Error("X25519 key generation failed");
  return pair;
}

base::Result<SecretBytes> X25519(ByteView private_key, ByteView peer_public_key) {
  if (private_key.size() != kKey || peer_public_key.size() != kKey)
    return base::Error("wrong X25519 key size");
  // Both keys are built from raw bytes; the sizes were checked first because only pointers and
  // kKey are passed on.
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), kKey));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), kKey));
  if (!mine || !peer) return base::Error("X25519 key set-up failed");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  SecretBytes shared(kKey);
  std::size_t n = kKey;
  // The order matters: the context is set up for derivation, then given the peer, then run, and
  // the first step that fails ends the chain. The 0 skips OpenSSL's separate validation of the
  // peer key.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1 || n != kKey)
    return base::Error("X25519 agreement failed");
  // OpenSSL refuses an all-zero result itself; checked again so that a peer
  // key of small order fails whatever the library version does.
  const std::uint8_t zeros[kKey] = {};
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the comparison does not tell
  // anything about the shared secret.
  if (CRYPTO_memcmp(shared.data(), zeros, kKey) == 0)
    return base::Error("X25519 result is all zero");
  return shared;
}

}  // namespace platform::crypto
