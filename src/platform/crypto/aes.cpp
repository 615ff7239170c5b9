// AES in CBC (PKCS#7 padding) and GCM modes on OpenSSL.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "platform/crypto/openssl_util.h"

namespace platform::crypto {
namespace {

// Sizes in bytes. kTag must equal the size of the tag array in Sealed, which AesGcmSeal fills with
// that many bytes.
constexpr std::size_t kBlock = 16, kGcmNonce = 12, kTag = 16;

// Fetches the ciphers once and keeps them for the life of the process, so later calls skip the
// provider lookup. A fetch that fails leaves a null entry, which makes the set-up in Start fail.
const EVP_CIPHER* Cipher(AesKind kind) {
  static const std::array<EVP_CIPHER*, 5> kCiphers = [] {
    std::array<EVP_CIPHER*, 5> ciphers{};
    // Indexed by the value of AesKind, so the names must keep the order of that enum; this is why
    // AES-192-CBC stands last.
    const char* names[] = {"AES-128-CBC", "AES-256-CBC", "AES-128-GCM", "AES-256-GCM",
                           "AES-192-CBC"};
    for (std::size_t i = 0; i < ciphers.size(); ++i)
      ciphers[i] = EVP_CIPHER_fetch(nullptr, names[i], nullptr);
    return ciphers;
  }();
  return kCiphers[static_cast<std::size_t>(kind)];
}

bool IsGcm(AesKind kind) {
  return kind == AesKind::kAes128Gcm || kind == AesKind::kAes256Gcm;
}

// Kinds not named here count as 256-bit. A new kind needs a look here, in the name table above and
// in IsGcm.
std::size_t KeySize(AesKind kind) {
  if (kind == AesKind::kAes192Cbc) return 24;
  return kind == AesKind::kAes128Cbc || kind == AesKind::kAes128Gcm ? 16 : 32;
}

// A context set up for `kind` with key and IV or nonce, after the size checks.
base::Result<detail::CipherCtx> Start(AesKind kind, bool encrypt, ByteView key, ByteView iv,
                                      bool gcm) {
  // `gcm` is the mode the calling function stands for, so a GCM kind passed to a CBC function is
  // refused instead of running without its tag.
  if (IsGcm(kind) != gcm) return base::Error("wrong AES mode");
  // OpenSSL gets the key and IV as bare pointers without lengths, so these checks are what keep it
  // from reading past a short buffer.
  if (key.size() != KeySize(kind)) return base::Error("wrong AES key size");
  if (iv.size() != (gcm ? kGcmNonce : kBlock)) return base::Error("wrong AES IV or nonce size");
  detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), Cipher(kind), key.data(), iv.data(), encrypt ? 1 : 0,
                                 nullptr) != 1)
    return base::Error("AES set-up failed");
  return ctx;
}

// Runs `in` through, in pieces an int can count, and finishes; `out` ends up
// holding exactly what came out. `before_final` runs just before the last
// step (where GCM sets the tag that step checks).
template <typename Vec>
bool Crypt(EVP_CIPHER_CTX* ctx, ByteView in, Vec& out,
           const std::function<bool()>& before_final = {}) {
  // One update can write slightly more than it reads, so two blocks of headroom keep the output
  // length within an int as well. A chunk need not be whole blocks, because the context carries a
  // partial block over to the next update.
  constexpr std::size_t kChunk = std::numeric_limits<int>::max() - 2 * kBlock;
  // Padding adds 1 to 16 bytes, so one spare block is enough: 16 bytes of plaintext become 32, and
  // 20 also become 32.
  out.resize(in.size() + kBlock);
  std::size_t written = 0;
  // Empty input skips the loop, but the final step still runs: CBC encryption then gives one block
  // of padding, GCM gives no ciphertext.
  for (std::size_t at = 0; at < in.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, in.size() - at);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out.data() + written, &len, in.data() + at, static_cast<int>(n)) != 1)
      return false;
    written += static_cast<std::size_t>(len);
  }
  int last = 0;
  if ((before_final && !before_final()) ||
      EVP_CipherFinal_ex(ctx, out.data() + written, &last) != 1)
    return false;
  // Trims the spare room. For 5 bytes in CBC encryption the buffer starts at 21, the update writes
  // none, the final step writes 16, and 16 remain.
  out.resize(written + static_cast<std::size_t>(last));
  return true;
}

}  // namespace

base::Result<Bytes> AesCbcEncrypt(AesKind kind, ByteView key, ByteView iv, ByteView plaintext) {
  auto ctx = TRY(Start(kind, true, key, iv, false));
  Bytes out;
  if (!Crypt(ctx.get(), plaintext, out)) return base::Error("AES-CBC encryption failed");
  return out;
}

base::Result<SecretBytes> AesCbcDecrypt(AesKind kind, ByteView key, ByteView iv,
                                        ByteView ciphertext) {
  auto ctx = TRY(Start(kind, false, key, iv, false));
  // Padding always adds at least one byte, so even an empty plaintext encrypts to a full block and
  // an empty ciphertext cannot be genuine.
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0)
    return base::Error("AES-CBC ciphertext is not whole blocks");
  SecretBytes out;
  if (!Crypt(ctx.get(), ciphertext, out))
    return base::Error("AES-CBC decryption failed: bad padding");
  return out;
}

base::Result<Sealed> AesGcmSeal(AesKind kind, ByteView key, ByteView nonce, ByteView plaintext) {
  auto ctx = TRY(Start(kind, true, key, nonce, true));
  Sealed sealed;
  // The tag exists only once the final step has run, so it is read after Crypt has succeeded.
  if (!Crypt(ctx.get(), plaintext, sealed.ciphertext) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, sealed.tag.data()) != 1)
    return base::Error("AES-GCM encryption failed");
  return sealed;
}

base::Result<SecretBytes> AesGcmOpen(AesKind kind, ByteView key, ByteView nonce, ByteView sealed) {
  auto ctx = TRY(Start(kind, false, key, nonce, true));
  // Must come before the subtractions below, which would go out of range. Exactly 16 bytes is
  // allowed and means an empty ciphertext; 20 bytes split into 4 of ciphertext and 16 of tag.
  if (sealed.size() < kTag) return base::Error("AES-GCM input shorter than its tag");
  // Copied because the control call takes a pointer to writable memory, while `sealed` is
  // read-only.
  std::array<std::uint8_t, kTag> tag;
  std::copy(sealed.end() - kTag, sealed.end(), tag.begin());
  SecretBytes out;
  // The last step checks the tag; only then is the plaintext handed back.
  if (!Crypt(ctx.get(), sealed.first(sealed.size() - kTag), out, [&] {
        return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) == 1;
      }))
    return base::Error("AES-GCM authentication failed");
  return out;
}

}  // namespace platform::crypto
