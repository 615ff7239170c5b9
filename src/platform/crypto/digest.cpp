// Digests, HMAC, PBKDF2 and HKDF on OpenSSL.
#include <openssl/hmac.h>

#include <array>
#include <limits>

#include "platform/crypto/openssl_util.h"

namespace platform::crypto {
namespace detail {

// The enumerator's value is the index into this table, so the names must stay in the order of
// Digest, and a new digest needs an entry here and a larger array. The static is filled once, on
// first use, even when several threads arrive together.
const EVP_MD* Md(Digest digest) {
  static const std::array<EVP_MD*, 7> kMds = [] {
    std::array<EVP_MD*, 7> mds{};
    const char* names[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512", "SHA3-256", "SHA3-512"};
    for (std::size_t i = 0; i < mds.size(); ++i)
      mds[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
    return mds;
  }();
  return kMds[static_cast<std::size_t>(digest)];
}

}  // namespace detail

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Several OpenSSL calls below take an int length; sizes are held to this limit before the casts,
// which would otherwise turn a large size negative or cut it.
constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Despite the name, success means that the length fits; TRY passes the error on to the caller.
base::Status TooLong(ByteView bytes, const char* what) {
  if (bytes.size() > kMaxInt) return base::Error(std::string(what) + " too long");
  return base::Ok();
}

}  // namespace

struct Hasher::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
  std::size_t size = 0;
};

std::size_t DigestSize(Digest digest) {
  return static_cast<std::size_t>(EVP_MD_get_size(detail::Md(digest)));
}

// A constructor has no Result to return, so a failed allocation or initialisation is thrown.
Hasher::Hasher(Digest digest) : state_(std::make_unique<State>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  state_->size = DigestSize(digest);
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), detail::Md(digest), nullptr) != 1)
    throw std::bad_alloc();
}
// These are defaulted here because State is complete only in this file. A moved-from Hasher has no
// state left, so it may only be destroyed or assigned to.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(ByteView data) {
  if (!data.empty()) EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

// Takes room for the longest digest and trims it to the length OpenSSL reports. The context is
// finished after this, so a Hasher gives one digest and takes no more data.
Bytes Hasher::Finish() {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &n);
  out.resize(n);
  return out;
}

Bytes Hash(Digest digest, ByteView data) {
  Hasher hasher(digest);
  hasher.Update(data);
  return hasher.Finish();
}

base::Result<Bytes> Hmac(Digest digest, ByteView key, ByteView data) {
  // Only the key length is an int in this call; the data length is passed as size_t.
  TRY(TooLong(key, "HMAC key"));
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (HMAC(detail::Md(digest), detail::DataOrEmpty(key), static_cast<int>(key.size()),
           detail::DataOrEmpty(data), data.size(), out.data(), &n) == nullptr)
    return base::Error("HMAC failed");
  out.resize(n);
  return out;
}

base::Result<SecretBytes> Pbkdf2(Digest digest, ByteView password, ByteView salt,
                                 std::uint32_t iterations, std::size_t length) {
  TRY(TooLong(password, "PBKDF2 password"));
  TRY(TooLong(salt, "PBKDF2 salt"));
  if (length > kMaxInt) return base::Error("PBKDF2 output too long");
  SecretBytes out(length);
  if (length == 0) return out;
  // OpenSSL takes the count as an int: 0 is raised to 1, and 4000000000 is lowered to 2147483647.
  const int rounds = static_cast<int>(std::min<std::uint32_t>(
      std::max<std::uint32_t>(iterations, 1), std::numeric_limits<int>::max()));
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(detail::DataOrEmpty(password)),
                        static_cast<int>(password.size()), detail::DataOrEmpty(salt),
                        static_cast<int>(salt.size()), rounds, detail::Md(digest),
                        static_cast<int>(length), out.data()) != 1)
    return base::Error("PBKDF2 failed");
  return out;
}

// Both steps are HMAC as RFC 5869 writes them; OpenSSL's own HKDF would refuse
// a pseudorandom key shorter than the hash, which callers may pass to expand.
base::Result<SecretBytes> HkdfExtract(Digest digest, ByteView ikm, ByteView salt) {
  // RFC 5869 replaces a missing salt with a hash length of zero bytes, 32 for SHA-256.
  const SecretBytes zeros(DigestSize(digest), 0);
  auto prk = TRY(Hmac(digest, salt.empty() ? ByteView(zeros) : salt, ikm));
  SecretBytes out(prk.begin(), prk.end());
  // Hmac returns plain Bytes, which do not wipe themselves when freed.
  Wipe(prk.data(), prk.size());
  return out;
}

base::Result<SecretBytes> HkdfExpand(Digest digest, ByteView prk, ByteView info,
                                     std::size_t length) {
  const std::size_t hash_len = DigestSize(digest);
  // The block counter is a single byte that starts at 1, so 255 blocks are the most there can be:
  // 8160 bytes with SHA-256.
  if (length > 255 * hash_len) return base::Error("HKDF output too long");
  TRY(TooLong(prk, "HKDF key"));
  SecretBytes out;
  // The last block may overshoot the length; the extra room keeps the key from being moved while
  // it grows.
  out.reserve(length + hash_len);
  SecretBytes block;  // T(i-1) | info | i
  // For 42 bytes with SHA-256 this runs twice, makes 64 bytes and is then cut to 42. In the first
  // round the block holds no previous output, only info and the counter.
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(i);
    auto t = TRY(Hmac(digest, prk, block));
    out.insert(out.end(), t.begin(), t.end());
    block.assign(t.begin(), t.end());
    Wipe(t.data(), t.size());
  }
  out.resize(length);
  return out;
}

}  // namespace platform::crypto
