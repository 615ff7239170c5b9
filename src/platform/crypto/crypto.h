// The cryptography the system offers, over OpenSSL 3 (digests, HMAC, AES,
// PBKDF2, HKDF, X25519, the secure random source), libsodium (XChaCha20-
// Poly1305, Ed25519) and libargon2 (Argon2id with several lanes), plus the
// hex and Base64 codecs and BIP-39 mnemonics over the English word list.
//
// Every function checks the sizes it is given and fails with an error value;
// nothing here throws, logs or keeps state. Secret outputs come back as
// SecretBytes, so they are wiped when dropped.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/crypto/secret.h"

namespace platform::crypto {

// ---- encodings

// Lower-case, two digits per byte.
std::string HexEncode(ByteView bytes);
// Either case, an even number of digits; nothing for anything else.
std::optional<SecretBytes> HexDecode(std::string_view hex);
// The standard alphabet, always padded.
std::string Base64Encode(ByteView bytes);
// The same two as text in wiped storage, for the encodings of secrets.
SecretBytes HexEncodeSecret(ByteView bytes);
SecretBytes Base64EncodeSecret(ByteView bytes);
// The standard alphabet; the padding is required, carriage returns and line
// feeds anywhere are skipped; nothing for anything else.
std::optional<SecretBytes> Base64Decode(std::string_view text);

// ---- digests and what is built on them

enum class Digest { kMd5, kSha1, kSha256, kSha384, kSha512, kSha3_256, kSha3_512 };

std::size_t DigestSize(Digest digest);

// One running digest.
class Hasher {
 public:
  explicit Hasher(Digest digest);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void Update(ByteView data);
  // The digest; the state is spent afterwards.
  Bytes Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Bytes Hash(Digest digest, ByteView data);
// RFC 2104, with the digest's own block size (the rate for SHA-3).
base::Result<Bytes> Hmac(Digest digest, ByteView key, ByteView data);
// RFC 8018 with HMAC of `digest`; 0 iterations count as 1.
base::Result<SecretBytes> Pbkdf2(Digest digest, ByteView password, ByteView salt,
                                 std::uint32_t iterations, std::size_t length);
// RFC 5869. An empty salt is no salt (hash-length zero bytes). Expand takes
// a pseudorandom key of any length, and at most 255 hash lengths of output.
base::Result<SecretBytes> HkdfExtract(Digest digest, ByteView ikm, ByteView salt);
base::Result<SecretBytes> HkdfExpand(Digest digest, ByteView prk, ByteView info,
                                     std::size_t length);

// ---- the secure random source (safe from any thread)

base::Status RandomBytes(std::span<std::uint8_t> out);

// ---- authenticated and block ciphers

struct Sealed {
  Bytes ciphertext;
  std::array<std::uint8_t, 16> tag{};
};

enum class AesKind { kAes128Cbc, kAes256Cbc, kAes128Gcm, kAes256Gcm, kAes192Cbc };

// Key of 16, 24 or 32 bytes as the kind says; CBC takes a 16-byte IV and adds
// PKCS#7 padding, GCM a 12-byte nonce and gives a 16-byte tag.
base::Result<Bytes> AesCbcEncrypt(AesKind kind, ByteView key, ByteView iv, ByteView plaintext);
// Fails on a length that is not a whole number of blocks (none included) and
// on padding that is not PKCS#7.
base::Result<SecretBytes> AesCbcDecrypt(AesKind kind, ByteView key, ByteView iv,
                                        ByteView ciphertext);
base::Result<Sealed> AesGcmSeal(AesKind kind, ByteView key, ByteView nonce, ByteView plaintext);
// `sealed` is the ciphertext followed by its 16-byte tag; fails unless the tag
// authenticates it.
base::Result<SecretBytes> AesGcmOpen(AesKind kind, ByteView key, ByteView nonce, ByteView sealed);

// XChaCha20-Poly1305 (32-byte key, 24-byte nonce), with optional associated data.
base::Result<Sealed> XChaChaSeal(ByteView key, ByteView nonce, ByteView plaintext,
                                 ByteView ad = {});
base::Result<SecretBytes> XChaChaOpen(ByteView key, ByteView nonce, ByteView ciphertext,
                                      ByteView tag, ByteView ad = {});

// ---- key agreement and signatures

struct KeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

// A random 32-byte private key and its public key.
base::Result<KeyPair> X25519GenerateKeypair();
// RFC 7748; fails on keys that are not 32 bytes and on an all-zero result
// (a peer key of small order).
base::Result<SecretBytes> X25519(ByteView private_key, ByteView peer_public_key);

// A 64-byte private key (the seed, then the public key) and the public key.
base::Result<KeyPair> Ed25519GenerateKeypair();
// RFC 8032. Only the seed (the first 32 bytes) is used: the public half is
// derived from it, never taken from the caller, since signing one message
// under two public keys gives the secret scalar away.
base::Result<Bytes> Ed25519Sign(ByteView seed, ByteView message);
bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature);

// ---- password hashing

struct Argon2Params {
  std::uint32_t passes = 1;
  std::uint32_t memory_kib = 47104;
  std::uint32_t lanes = 1;
  std::uint32_t threads = 1;  // does not change the result
  std::size_t length = 32;
};
// Argon2id version 0x13 (RFC 9106), no secret and no associated data. The
// memory must be at least eight KiB per lane, the salt at least 8 bytes.
base::Result<SecretBytes> Argon2id(ByteView password, ByteView salt, const Argon2Params& params);
// About how long one derivation with `params` takes on this machine, as if its
// lanes ran one after another (so never less than it takes), from a small
// derivation timed once on first use.
std::chrono::nanoseconds EstimateArgon2id(const Argon2Params& params);

// ---- BIP-39 mnemonics over the English word list

// The 2048 words of the list in order, built from the embedded text the first
// time it is asked for; read-only after.
const std::vector<std::string_view>& bip39WordList();
// Builds a word list from a text of one word per line (trimmed, empty lines
// skipped); views into `text`.
std::vector<std::string_view> ParseWordList(std::string_view text);
// The mnemonic of 16 to 32 bytes of entropy (a multiple of 4): words joined
// by single spaces; fails on other sizes or a list without 2048 words.
base::Result<std::string> bip39EntropyToMnemonic(ByteView entropy,
                                                 const std::vector<std::string_view>& words);
// Words split at white space, trimmed and lower-cased; 12, 15, 18, 21 or 24
// words of the list whose checksum bits match.
bool bip39ValidateMnemonic(std::string_view mnemonic, const std::vector<std::string_view>& words);

}  // namespace platform::crypto
