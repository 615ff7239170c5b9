// The basic cryptography functions: digests, HMACs, random bytes and UUIDs,
// AES-CBC and AES-GCM, PBKDF2, and Base64 and hex. Each text form and its
// byte-array form decode their own arguments and share one body.
#include <cstdio>

#include "genemanager/host/crypto_call.h"
#include "genemanager/host/crypto_limits.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace host {
namespace {

using pcrypto::AesKind;
using pcrypto::ByteView;
using pcrypto::Digest;
using pcrypto::SecretBytes;
using pcrypto::SecretText;

// Matching is exact and case-sensitive: "sha256" is found, "SHA256" and "sha-256" are not. A name
// added to the table becomes usable for hashes and HMACs at once, and for PBKDF2 too unless
// Pbkdf2HashByName excludes it.
std::optional<Digest> HashByName(std::string_view name) {
  static constexpr std::pair<std::string_view, Digest> kNames[] = {
      {"md5", Digest::kMd5},           {"sha1", Digest::kSha1},     {"sha256", Digest::kSha256},
      {"sha384", Digest::kSha384},     {"sha512", Digest::kSha512}, {"sha3-256", Digest::kSha3_256},
      {"sha3-512", Digest::kSha3_512},
  };
  for (const auto& [n, digest] : kNames)
    if (n == name) return digest;
  return std::nullopt;
}

// Works by exclusion from the full table, which leaves sha1, sha256, sha384 and sha512.
std::optional<Digest> Pbkdf2HashByName(std::string_view name) {
  auto digest = HashByName(name);
  if (!digest || *digest == Digest::kMd5 || *digest == Digest::kSha3_256 ||
      *digest == Digest::kSha3_512)
    return std::nullopt;
  return digest;
}

std::optional<AesKind> CipherByName(std::string_view name) {
  if (name == "aes-128-cbc") return AesKind::kAes128Cbc;
  if (name == "aes-256-cbc") return AesKind::kAes256Cbc;
  if (name == "aes-128-gcm") return AesKind::kAes128Gcm;
  if (name == "aes-256-gcm") return AesKind::kAes256Gcm;
  return std::nullopt;
}

// Decides whether a tag takes part. A new GCM kind must be listed here as well as in CipherByName,
// or EncryptOf and DecryptOf would send it down the CBC path.
bool IsGcm(AesKind kind) {
  return kind == AesKind::kAes128Gcm || kind == AesKind::kAes256Gcm;
}

// The bodies both forms share.

// A fresh digest state for one of the seven names.
base::Result<pcrypto::Hasher> getHasher(std::string_view name) {
  auto digest = HashByName(name);
  // The message goes no further than DigestOf, which keeps only the fact of failure.
  if (!digest) return base::Error("unsupported hash algorithm: " + std::string(name));
  return pcrypto::Hasher(*digest);
}

// Hashes the whole input in one Update. The only failure reported here is an unknown algorithm
// name.
std::optional<pcrypto::Bytes> DigestOf(std::string_view algorithm, ByteView data) {
  auto hasher = getHasher(algorithm);
  if (!hasher.ok()) return std::nullopt;
  hasher->Update(data);
  return hasher->Finish();
}

// An unknown name and a failed HMAC computation both become an empty optional, so the handlers
// cannot tell them apart.
std::optional<pcrypto::Bytes> HmacOf(std::string_view algorithm, ByteView key, ByteView data) {
  auto digest = HashByName(algorithm);
  if (!digest) return std::nullopt;
  auto mac = pcrypto::Hmac(*digest, key, data);
  if (!mac.ok()) return std::nullopt;
  return std::move(mac).value();
}

std::optional<SecretBytes> RandomOf(std::uint32_t length) {
  // This must come before the allocation. The length arrives unsigned, so a gene passing -1 asks
  // for 4294967295 bytes, and the next line would try to reserve about 4 GiB.
  if (length > kMaxRandomBytes) return std::nullopt;
  SecretBytes out(length);
  if (!pcrypto::RandomBytes(out).ok()) return std::nullopt;
  return out;
}

std::optional<std::string> EncryptOf(std::string_view algorithm, ByteView key, ByteView iv,
                                     ByteView plaintext) {
  auto kind = CipherByName(algorithm);
  if (!kind) return std::nullopt;
  if (IsGcm(*kind)) {
    auto sealed = pcrypto::AesGcmSeal(*kind, key, iv, plaintext);
    if (!sealed.ok()) return std::nullopt;
    // The tag stays in its own JSON field. DecryptOf joins the two again when the gene passes them
    // back separately.
    return SealedJson(sealed->ciphertext, ByteView(sealed->tag));
  }
  // CipherByName yields four kinds, so whatever is not GCM here is CBC. Its JSON has no "tag"
  // field.
  auto ciphertext = pcrypto::AesCbcEncrypt(*kind, key, iv, plaintext);
  if (!ciphertext.ok()) return std::nullopt;
  return SealedJson(*ciphertext, std::nullopt);
}

// A GCM ciphertext is opened with the tag joined to its end, so a ciphertext
// that carries its tag already opens with an empty one; CBC ignores the tag.
std::optional<SecretBytes> DecryptOf(AesKind kind, ByteView key, ByteView iv, ByteView ciphertext,
                                     ByteView tag) {
  // The lambda gives both modes one result type, so a single check below covers a failed CBC
  // decryption and a failed GCM opening.
  auto plaintext = [&]() -> base::Result<SecretBytes> {
    if (!IsGcm(kind)) return pcrypto::AesCbcDecrypt(kind, key, iv, ciphertext);
    // The ciphertext is a read-only view and cannot grow, so it is copied before the tag is
    // appended. A 20-byte ciphertext with a 16-byte tag is opened as 36 bytes, the same input as a
    // 36-byte ciphertext that already ends in its tag.
    SecretBytes sealed(ciphertext.begin(), ciphertext.end());
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    return pcrypto::AesGcmOpen(kind, key, iv, sealed);
  }();
  if (!plaintext.ok()) return std::nullopt;
  return std::move(plaintext).value();
}

std::optional<SecretBytes> Pbkdf2Of(ByteView password, ByteView salt, std::uint32_t iterations,
                                    std::uint32_t key_len, std::string_view algorithm) {
  // Iterations drive the running time and key_len the output size, and both come from the gene, so
  // they are bounded before any derivation starts. A value equal to its limit is accepted.
  if (iterations > kMaxPbkdf2Iterations || key_len > kMaxDerivedKeyBytes) return std::nullopt;
  auto digest = Pbkdf2HashByName(algorithm);
  if (!digest) return std::nullopt;
  auto key = pcrypto::Pbkdf2(*digest, password, salt, iterations, key_len);
  if (!key.ok()) return std::nullopt;
  return std::move(key).value();
}

// The handlers, text form then byte-array form.

CryptoOutcome wasmCryptoHash(const SecretText& algorithm, const SecretText& data,
                             const SecretText& encoding) {
  // The digest covers the text's UTF-8 bytes: "é" is hashed as the two bytes C3 A9. The byte-array
  // form gives the same digest when handed those bytes.
  auto digest = DigestOf(algorithm.view(), data.bytes());
  if (!digest) return std::nullopt;
  // An unknown encoding is not a failure: "Base64" with a capital B gets hex.
  return SecretTextAnswer(EncodeBySelector(encoding.view(), *digest));
}

// There is no encoding selector, as the raw digest is the answer: sha256 gives 32 bytes here,
// against 64 hex digits from the text form.
CryptoOutcome wasmCryptoHashWithBytes(const SecretText& algorithm, ByteView data) {
  auto digest = DigestOf(algorithm.view(), data);
  if (!digest) return std::nullopt;
  return BytesAnswer(ByteView(*digest));
}

// The key is used as UTF-8 text and is not decoded from hex, unlike in wasmCryptoEncrypt. The key
// "0a" is therefore the two bytes 30 61, not the single byte 0A.
CryptoOutcome wasmCryptoHmac(const SecretText& algorithm, const SecretText& key,
                             const SecretText& data, const SecretText& encoding) {
  auto mac = HmacOf(algorithm.view(), key.bytes(), data.bytes());
  if (!mac) return std::nullopt;
  return SecretTextAnswer(EncodeBySelector(encoding.view(), *mac));
}

CryptoOutcome wasmCryptoHmacWithBytes(const SecretText& algorithm, ByteView key, ByteView data) {
  auto mac = HmacOf(algorithm.view(), key, data);
  if (!mac) return std::nullopt;
  return BytesAnswer(ByteView(*mac));
}

// The length counts bytes before encoding, so 16 gives 32 hex digits.
CryptoOutcome wasmCryptoRandomBytes(std::uint32_t length, const SecretText& encoding) {
  auto bytes = RandomOf(length);
  if (!bytes) return std::nullopt;
  return SecretTextAnswer(EncodeBySelector(encoding.view(), *bytes));
}

CryptoOutcome wasmCryptoRandomBytesWithBytes(std::uint32_t length) {
  auto bytes = RandomOf(length);
  if (!bytes) return std::nullopt;
  // Moving picks the overload that takes over the buffer, so the random bytes are not copied
  // again.
  return BytesAnswer(std::move(*bytes));
}

CryptoOutcome wasmCryptoRandomUUID() {
  std::uint8_t b[16];
  // The array holds no defined values until this succeeds, so a failure has to leave before the
  // bits are edited.
  if (!pcrypto::RandomBytes(b).ok()) return std::nullopt;
  // Sets the version to 4 in the high half of byte 6 and keeps the random low half: AB becomes 4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to the variant 10 and keeps the other six: FF becomes BF. The fourth
  // group thus starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = pcrypto::HexEncode(b);
  // The 32 digits are cut into groups of 8, 4, 4, 4 and 12. Byte 6 starts at digit 12 and byte 8
  // at digit 16, so the version and variant digits lead the third and fourth groups.
  return TextAnswer(hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
                    hex.substr(16, 4) + '-' + hex.substr(20));
}

CryptoOutcome wasmCryptoEncrypt(const SecretText& algorithm, const SecretText& key_hex,
                                const SecretText& iv_hex, const SecretText& data) {
  auto key = pcrypto::HexDecode(key_hex.view());
  auto iv = pcrypto::HexDecode(iv_hex.view());
  // Guards the dereferences below. The algorithm name is checked later, inside EncryptOf, but a
  // bad name and bad hex give the same answer.
  if (!key || !iv) return std::nullopt;
  auto json = EncryptOf(algorithm.view(), *key, *iv, data.bytes());
  if (!json) return std::nullopt;
  return TextAnswer(*json);
}

// Only the inputs are byte arrays; the answer is still the JSON text. To use
// wasmCryptoDecryptWithBytes on it, a gene must first decode the Base64 ciphertext and the hex
// tag.
CryptoOutcome wasmCryptoEncryptWithBytes(const SecretText& algorithm, ByteView key, ByteView iv,
                                         ByteView data) {
  auto json = EncryptOf(algorithm.view(), key, iv, data);
  if (!json) return std::nullopt;
  return TextAnswer(*json);
}

CryptoOutcome wasmCryptoDecrypt(const SecretText& algorithm, const SecretText& key_hex,
                                const SecretText& iv_hex, const SecretText& ciphertext_b64,
                                const SecretText& tag_hex) {
  // The kind is resolved first because it decides whether the tag text is decoded at all.
  auto kind = CipherByName(algorithm.view());
  if (!kind) return std::nullopt;
  auto key = pcrypto::HexDecode(key_hex.view());
  auto iv = pcrypto::HexDecode(iv_hex.view());
  auto ciphertext = pcrypto::Base64Decode(ciphertext_b64.view());
  // For CBC the tag text is never decoded, so malformed hex there does no harm. The empty buffer
  // stands in for it and lets the shared check below pass.
  auto tag = IsGcm(*kind) ? pcrypto::HexDecode(tag_hex.view()) : SecretBytes{};
  if (!key || !iv || !ciphertext || !tag) return std::nullopt;
  auto plaintext = DecryptOf(*kind, *key, *iv, *ciphertext, *tag);
  if (!plaintext) return std::nullopt;
  // The recovered bytes are the text itself, with no hex or Base64 step, mirroring
  // wasmCryptoEncrypt, which takes its data as plain text.
  return CryptoAnswer{false, std::move(*plaintext)};
}

CryptoOutcome wasmCryptoDecryptWithBytes(const SecretText& algorithm, ByteView key, ByteView iv,
                                         ByteView ciphertext, ByteView tag) {
  auto kind = CipherByName(algorithm.view());
  if (!kind) return std::nullopt;
  auto plaintext = DecryptOf(*kind, key, iv, ciphertext, tag);
  if (!plaintext) return std::nullopt;
  return BytesAnswer(std::move(*plaintext));
}

// The password is taken as UTF-8 text but the salt as hex. The key comes back as hex, so a key_len
// of 32 answers 64 digits.
CryptoOutcome wasmCryptoPbkdf2(const SecretText& password, const SecretText& salt_hex,
                               std::uint32_t iterations, std::uint32_t key_len,
                               const SecretText& algorithm) {
  auto salt = pcrypto::HexDecode(salt_hex.view());
  if (!salt) return std::nullopt;
  auto key = Pbkdf2Of(password.bytes(), *salt, iterations, key_len, algorithm.view());
  if (!key) return std::nullopt;
  return SecretTextAnswer(pcrypto::HexEncodeSecret(*key));
}

// The password stays a text in this form too; only the salt and the derived key are byte arrays.
CryptoOutcome wasmCryptoPbkdf2WithBytes(const SecretText& password, ByteView salt,
                                        std::uint32_t iterations, std::uint32_t key_len,
                                        const SecretText& algorithm) {
  auto key = Pbkdf2Of(password.bytes(), salt, iterations, key_len, algorithm.view());
  if (!key) return std::nullopt;
  return BytesAnswer(std::move(*key));
}

// Encoding has no failure path of its own, so the failure result appears only when the argument
// cannot be read. "Man" becomes "TWFu".
CryptoOutcome wasmCryptoBase64Encode(const SecretText& data) {
  return SecretTextAnswer(pcrypto::Base64EncodeSecret(data.bytes()));
}
CryptoOutcome wasmCryptoBase64EncodeWithBytes(ByteView data) {
  return SecretTextAnswer(pcrypto::Base64EncodeSecret(data));
}
CryptoOutcome wasmCryptoHexEncode(const SecretText& data) {
  return SecretTextAnswer(pcrypto::HexEncodeSecret(data.bytes()));
}
CryptoOutcome wasmCryptoHexEncodeWithBytes(ByteView data) {
  return SecretTextAnswer(pcrypto::HexEncodeSecret(data));
}

// Decoded bytes as text (text form) or as an array (byte form).
CryptoOutcome Decoded(std::optional<SecretBytes> bytes, bool as_bytes) {
  // In the text form a failed decode looks the same to the gene as a successful decode to no
  // bytes: both are an empty text. The byte form answers 0 for the failure.
  if (!bytes) return std::nullopt;
  return CryptoAnswer{as_bytes, std::move(*bytes)};
}
CryptoOutcome wasmCryptoBase64Decode(const SecretText& data) {
  return Decoded(pcrypto::Base64Decode(data.view()), false);
}
CryptoOutcome wasmCryptoBase64DecodeWithBytes(const SecretText& data) {
  return Decoded(pcrypto::Base64Decode(data.view()), true);
}
CryptoOutcome wasmCryptoHexDecode(const SecretText& data) {
  return Decoded(pcrypto::HexDecode(data.view()), false);
}
CryptoOutcome wasmCryptoHexDecodeWithBytes(const SecretText& data) {
  return Decoded(pcrypto::HexDecode(data.view()), true);
}

}  // namespace
}  // namespace host

// The kinds must follow the order of the handler's parameters. T and A are both passed as i32, so
// swapping them changes how the address is read, not the function's signature.
void initCryptoHostFuncs(const HostContext&) {
  using namespace host;  // NOLINT: the handlers and argument kinds of this file
  using T = CryptoText;
  using A = CryptoArray;
  using N = CryptoNumber;
  using enum CryptoFailure;
  // The failure result follows the answer's type: functions answering text use kEmptyText, those
  // answering an array use kNone.
  PutCrypto("cryptoHash", CryptoFunc<T, T, T>(kEmptyText, wasmCryptoHash));
  PutCrypto("cryptoHmac", CryptoFunc<T, T, T, T>(kEmptyText, wasmCryptoHmac));
  PutCrypto("cryptoRandomBytes", CryptoFunc<N, T>(kEmptyText, wasmCryptoRandomBytes));
  PutCrypto("cryptoRandomUUID", CryptoFunc<>(kEmptyText, wasmCryptoRandomUUID));
  PutCrypto("cryptoEncrypt", CryptoFunc<T, T, T, T>(kEmptyText, wasmCryptoEncrypt));
  PutCrypto("cryptoDecrypt", CryptoFunc<T, T, T, T, T>(kEmptyText, wasmCryptoDecrypt));
  // Both N kinds are plain 32-bit numbers, so the compiler would not notice iterations and key
  // length being swapped.
  PutCrypto("cryptoPbkdf2", CryptoFunc<T, T, N, N, T>(kEmptyText, wasmCryptoPbkdf2));
  PutCrypto("cryptoBase64Encode", CryptoFunc<T>(kEmptyText, wasmCryptoBase64Encode));
  PutCrypto("cryptoBase64Decode", CryptoFunc<T>(kEmptyText, wasmCryptoBase64Decode));
  PutCrypto("cryptoHexEncode", CryptoFunc<T>(kEmptyText, wasmCryptoHexEncode));
  PutCrypto("cryptoHexDecode", CryptoFunc<T>(kEmptyText, wasmCryptoHexDecode));
  PutCrypto("cryptoHashWithBytes", CryptoFunc<T, A>(kNone, wasmCryptoHashWithBytes));
  PutCrypto("cryptoHmacWithBytes", CryptoFunc<T, A, A>(kNone, wasmCryptoHmacWithBytes));
  PutCrypto("cryptoRandomBytesWithBytes", CryptoFunc<N>(kNone, wasmCryptoRandomBytesWithBytes));
  // A byte-array form with kEmptyText, because its answer is JSON text.
  PutCrypto("cryptoEncryptWithBytes",
            CryptoFunc<T, A, A, A>(kEmptyText, wasmCryptoEncryptWithBytes));
  PutCrypto("cryptoDecryptWithBytes", CryptoFunc<T, A, A, A, A>(kNone, wasmCryptoDecryptWithBytes));
  PutCrypto("cryptoPbkdf2WithBytes", CryptoFunc<T, A, N, N, T>(kNone, wasmCryptoPbkdf2WithBytes));
  PutCrypto("cryptoBase64EncodeWithBytes",
            CryptoFunc<A>(kEmptyText, wasmCryptoBase64EncodeWithBytes));
  PutCrypto("cryptoBase64DecodeWithBytes", CryptoFunc<T>(kNone, wasmCryptoBase64DecodeWithBytes));
  PutCrypto("cryptoHexEncodeWithBytes", CryptoFunc<A>(kEmptyText, wasmCryptoHexEncodeWithBytes));
  PutCrypto("cryptoHexDecodeWithBytes", CryptoFunc<T>(kNone, wasmCryptoHexDecodeWithBytes));
}

}  // namespace genemanager
