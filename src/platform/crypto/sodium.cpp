// XChaCha20-Poly1305 and Ed25519 on libsodium.
#include <sodium.h>

#include "platform/crypto/crypto.h"

namespace platform::crypto {
namespace {

// sodium_init is safe to call from any thread, any number of times.
bool Ready() {
  // sodium_init gives 0 the first time, 1 when it had already run and -1 on failure, so both 0 and
  // 1 count as ready. The answer is kept, so a failure lasts for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr std::size_t kXChaChaKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kXChaChaNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kXChaChaTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The seal call writes this many bytes straight into the tag array, so the two sizes must agree.
static_assert(kXChaChaTag == sizeof(Sealed::tag));

}  // namespace

base::Result<Sealed> XChaChaSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView ad) {
  if (!Ready()) return base::Error("libsodium did not start");
  // libsodium takes the key and nonce as bare pointers and would read past the end of a short one.
  if (key.size() != kXChaChaKey || nonce.size() != kXChaChaNonce)
    return base::Error("wrong XChaCha20-Poly1305 key or nonce size");
  Sealed sealed;
  // The tag is stored apart, so the ciphertext is exactly as long as the plaintext.
  sealed.ciphertext.resize(plaintext.size());
  unsigned long long tag_len = 0;
  // The null argument is a secret nonce that this construction does not use. The public nonce
  // comes from the caller, who must not use it twice under one key.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      sealed.ciphertext.data(), sealed.tag.data(), &tag_len, plaintext.data(), plaintext.size(),
      ad.data(), ad.size(), nullptr, nonce.data(), key.data());
  return sealed;
}

base::Result<SecretBytes> XChaChaOpen(ByteView key, ByteView nonce, ByteView ciphertext,
                                      ByteView tag, ByteView ad) {
  if (!Ready()) return base::Error("libsodium did not start");
  if (key.size() != kXChaChaKey || nonce.size() != kXChaChaNonce || tag.size() != kXChaChaTag)
    return base::Error("wrong XChaCha20-Poly1305 key, nonce or tag size");
  SecretBytes out(ciphertext.size());
  // A nonzero result means that the tag does not match the ciphertext, associated data, nonce and
  // key; the buffer is then dropped and only the error goes out.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, ciphertext.data(),
                                                          ciphertext.size(), tag.data(), ad.data(),
                                                          ad.size(), nonce.data(), key.data()) != 0)
    return base::Error("XChaCha20-Poly1305 authentication failed");
  return out;
}

base::Result<KeyPair> Ed25519GenerateKeypair() {
  if (!Ready()) return base::Error("libsodium did not start");
  KeyPair pair;
  // libsodium's secret key is 64 bytes, the seed followed by the public key. Ed25519Sign takes the
  // seed alone, which is the first 32 of them.
  pair.private_key.resize(crypto_sign_SECRETKEYBYTES);
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  if (crypto_sign_keypair(pair.public_key.data(), pair.private_key.data()) != 0)
    return base::Error("Ed25519 key generation failed");
  return pair;
}

base::Result<Bytes> Ed25519Sign(ByteView seed, ByteView message) {
  if (!Ready()) return base::Error("libsodium did not start");
  if (seed.size() != crypto_sign_SEEDBYTES) return base::Error("wrong Ed25519 seed size");
  // The full key is derived from the seed again on each call, and its buffer is wiped on every way
  // out.
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
  if (crypto_sign_seed_keypair(public_key, secret.data(), seed.data()) != 0)
    return base::Error("Ed25519 key derivation failed");
  Bytes signature(crypto_sign_BYTES);
  // No random input is used, so the same seed and message give the same signature.
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           secret.data()) != 0)
    return base::Error("Ed25519 signing failed");
  return signature;
}

// A wrong size, a library that did not start and a signature that does not match all give the same
// false.
bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (!Ready()) return false;
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace platform::crypto
