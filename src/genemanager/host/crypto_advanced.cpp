// The advanced cryptography functions: XChaCha20-Poly1305, HKDF, Argon2id,
// X25519, Ed25519 and BIP-39 mnemonics, text and byte-array forms sharing one
// body each as in the basic family.
#include <algorithm>
#include <memory>

#include "base/memory_budget.h"
#include "base/outliving_work.h"
#include "genemanager/host/crypto_call.h"
#include "genemanager/host/crypto_limits.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/host_memory.h"

namespace genemanager {
namespace host {
namespace {

using pcrypto::ByteView;
using pcrypto::Digest;
using pcrypto::SecretBytes;
using pcrypto::SecretText;

constexpr std::size_t kEd25519Seed = 32, kEd25519Private = 64;

// SHA-256 or SHA-512 by name.
base::Result<Digest> hkdfHashFunc(std::string_view name) {
  // Names match exactly: "SHA256" or "sha-256" is refused.
  if (name == "sha256") return Digest::kSha256;
  if (name == "sha512") return Digest::kSha512;
  return base::Error("unsupported HKDF hash: " + std::string(name));
}

// {"privateKey":"<hex>","publicKey":"<hex>"}, held wiped for the private half.
SecretBytes KeyPairJson(const pcrypto::KeyPair& pair) {
  // Assembled by hand, as hex digits need no JSON escaping. Only the private half goes through the
  // secret encoder.
  SecretBytes json;
  const auto add = [&json](ByteView bytes) { json.insert(json.end(), bytes.begin(), bytes.end()); };
  add(pcrypto::AsBytes(R"({"privateKey":")"));
  add(pcrypto::HexEncodeSecret(pair.private_key));
  add(pcrypto::AsBytes(R"(","publicKey":")"));
  add(pcrypto::AsBytes(pcrypto::HexEncode(pair.public_key)));
  add(pcrypto::AsBytes(R"("})"));
  return json;
}

// The bodies both forms share.

std::optional<std::string> XChaChaEncryptOf(ByteView key, ByteView nonce, ByteView plaintext) {
  // Key and nonce lengths are not checked here; a refusal by XChaChaSeal becomes an empty result.
  // The nonce is not part of the JSON, so the caller must keep it for decryption.
  auto sealed = pcrypto::XChaChaSeal(key, nonce, plaintext);
  if (!sealed.ok()) return std::nullopt;
  return SealedJson(sealed->ciphertext, ByteView(sealed->tag));
}

std::optional<SecretBytes> XChaChaDecryptOf(ByteView key, ByteView nonce, ByteView ciphertext,
                                            ByteView tag) {
  // The tag authenticates the ciphertext, so a wrong key, nonce or tag gives an empty result and
  // no partial plaintext. The caller cannot tell which one was wrong.
  auto plaintext = pcrypto::XChaChaOpen(key, nonce, ciphertext, tag);
  if (!plaintext.ok()) return std::nullopt;
  return std::move(plaintext).value();
}

std::optional<SecretBytes> HkdfExtractOf(std::string_view algorithm, ByteView ikm, ByteView salt) {
  auto digest = hkdfHashFunc(algorithm);
  if (!digest.ok()) return std::nullopt;
  auto prk = pcrypto::HkdfExtract(*digest, ikm, salt);
  if (!prk.ok()) return std::nullopt;
  return std::move(prk).value();
}

std::optional<SecretBytes> HkdfExpandOf(std::string_view algorithm, ByteView prk, ByteView info,
                                        std::uint32_t length) {
  // Checked before any hashing, so an oversized request costs no work.
  if (length > kMaxDerivedKeyBytes) return std::nullopt;
  auto digest = hkdfHashFunc(algorithm);
  if (!digest.ok()) return std::nullopt;
  auto okm = pcrypto::HkdfExpand(*digest, prk, info, length);
  if (!okm.ok()) return std::nullopt;
  return std::move(okm).value();
}

std::optional<SecretBytes> HkdfOf(std::string_view algorithm, ByteView ikm, ByteView salt,
                                  ByteView info, std::uint32_t length) {
  // HkdfExpandOf checks the same bound, but only after the extract step; testing here spares that
  // step for a length that will be refused.
  if (length > kMaxDerivedKeyBytes) return std::nullopt;
  auto prk = HkdfExtractOf(algorithm, ikm, salt);
  if (!prk) return std::nullopt;
  // The same algorithm name drives both steps, so extract and expand use one hash.
  return HkdfExpandOf(algorithm, *prk, info, length);
}

// Runs the derivation on a thread of its own, so the call returns as soon as
// it ends; the derivation, which cannot be stopped part-way, was admitted only
// if it ends before the call's deadline, keeps its memory counted until then,
// and holds a place of the bound of work that outlives its call.
std::optional<SecretBytes> DeriveWithin(const base::ContextPtr& ctx, ByteView password,
                                        ByteView salt, const pcrypto::Argon2Params& params,
                                        base::MemoryLease held) {
  // Password and salt are copied because the views point to memory of the call, which this work
  // may outlive. The lease moves in as well, so the memory stays counted even when the caller has
  // already gone.
  auto key = base::RunOutliving<SecretBytes>(
      ctx, [password = pcrypto::ToSecret(password), salt = pcrypto::ToSecret(salt), params,
            held = std::move(held)]() mutable {
        auto derived = pcrypto::Argon2id(password, salt, params);
        // Released as soon as the derivation ends, without waiting for the closure itself to be
        // destroyed. Releasing is also why the lambda must be mutable.
        held.Release();
        return derived;
      });
  // An ended call and a failed derivation look the same to the caller.
  if (!key.ok()) return std::nullopt;
  return std::move(key).value();
}

// The settings are made, and the bounds checked, before any memory is taken.
std::optional<SecretBytes> Argon2idOf(const base::ContextPtr& ctx, ByteView password, ByteView salt,
                                      std::uint32_t time_cost, std::uint32_t memory_cost,
                                      std::uint32_t parallelism, std::uint32_t key_len) {
  auto params = Argon2Settings(time_cost, memory_cost, parallelism, key_len);
  // Argon2 requires a salt of at least 8 bytes, so a shorter one is refused before memory or a
  // thread is used.
  if (!params || salt.size() < 8) return std::nullopt;
  // With 3 s left and an estimate of 5 s the request is refused. A context without a deadline
  // skips this test.
  if (const auto deadline = ctx->Deadline();
      deadline && ctx->timers().Now() + pcrypto::EstimateArgon2id(*params) > *deadline) {
    return std::nullopt;  // it could not end before the call must
  }
  base::MemoryLease held(HostMemory());
  // KiB become bytes: 65536 KiB is 67108864 bytes. The value is widened first, as a 32-bit shift
  // would wrap to 0 at 4194304 KiB. When the budget has no room the request fails here instead of
  // waiting.
  if (!held.Grow(std::uint64_t{params->memory_kib} << 10)) return std::nullopt;
  return DeriveWithin(ctx, password, salt, *params, std::move(held));
}

std::optional<SecretBytes> X25519Of(ByteView private_key, ByteView peer_public_key) {
  auto shared = pcrypto::X25519(private_key, peer_public_key);
  if (!shared.ok()) return std::nullopt;
  return std::move(shared).value();
}

// The private key is the seed and the public key; only the seed signs.
std::optional<pcrypto::Bytes> Ed25519SignOf(ByteView private_key, ByteView message) {
  // The exact size is required before first() below, which has undefined behaviour on a span
  // shorter than the 32 bytes asked for.
  if (private_key.size() != kEd25519Private) return std::nullopt;
  auto signature = pcrypto::Ed25519Sign(private_key.first(kEd25519Seed), message);
  if (!signature.ok()) return std::nullopt;
  return std::move(signature).value();
}

// The handlers, text form then byte-array form.

CryptoOutcome wasmCryptoXChaChaEncrypt(const SecretText& key_hex, const SecretText& nonce_hex,
                                       const SecretText& plaintext) {
  // Key and nonce arrive as hex, while the plaintext is used as the bytes of its text. Malformed
  // hex ends in the same empty result as a failed encryption.
  auto key = pcrypto::HexDecode(key_hex.view());
  auto nonce = pcrypto::HexDecode(nonce_hex.view());
  if (!key || !nonce) return std::nullopt;
  auto json = XChaChaEncryptOf(*key, *nonce, plaintext.bytes());
  if (!json) return std::nullopt;
  return TextAnswer(*json);
}

// The inputs need no decoding, yet the answer is still the JSON text of the text form. That is why
// its registered failure is kEmptyText and not kNone.
CryptoOutcome wasmCryptoXChaChaEncryptWithBytes(ByteView key, ByteView nonce, ByteView plaintext) {
  auto json = XChaChaEncryptOf(key, nonce, plaintext);
  if (!json) return std::nullopt;
  return TextAnswer(*json);
}

CryptoOutcome wasmCryptoXChaChaDecrypt(const SecretText& key_hex, const SecretText& nonce_hex,
                                       const SecretText& ciphertext_b64,
                                       const SecretText& tag_hex) {
  auto key = pcrypto::HexDecode(key_hex.view());
  auto nonce = pcrypto::HexDecode(nonce_hex.view());
  // The ciphertext is base64, unlike the other three arguments, which are hex.
  auto ciphertext = pcrypto::Base64Decode(ciphertext_b64.view());
  auto tag = pcrypto::HexDecode(tag_hex.view());
  // All four are tested before the dereferences below, so one undecodable argument is enough to
  // refuse the call.
  if (!key || !nonce || !ciphertext || !tag) return std::nullopt;
  auto plaintext = XChaChaDecryptOf(*key, *nonce, *ciphertext, *tag);
  if (!plaintext) return std::nullopt;
  // The plaintext is moved into the answer, which avoids leaving another copy of it in memory.
  return CryptoAnswer{false, std::move(*plaintext)};
}

CryptoOutcome wasmCryptoXChaChaDecryptWithBytes(ByteView key, ByteView nonce, ByteView ciphertext,
                                                ByteView tag) {
  auto plaintext = XChaChaDecryptOf(key, nonce, ciphertext, tag);
  if (!plaintext) return std::nullopt;
  return BytesAnswer(std::move(*plaintext));
}

// An empty result passes straight through, so a handler can wrap the shared body in one
// expression. HexAnswer serves the text forms and RawAnswer the byte-array forms.
CryptoOutcome HexAnswer(const std::optional<SecretBytes>& bytes) {
  if (!bytes) return std::nullopt;
  return SecretTextAnswer(pcrypto::HexEncodeSecret(*bytes));
}
// Taken by value so that the secret can be moved into the answer.
CryptoOutcome RawAnswer(std::optional<SecretBytes> bytes) {
  if (!bytes) return std::nullopt;
  return BytesAnswer(std::move(*bytes));
}

CryptoOutcome wasmCryptoHkdf(const SecretText& algorithm, const SecretText& ikm_hex,
                             const SecretText& salt_hex, const SecretText& info,
                             std::uint32_t length) {
  // Tested before the hex is decoded, so a refused length does not cost the decoding of long
  // inputs.
  if (length > kMaxDerivedKeyBytes) return std::nullopt;
  auto ikm = pcrypto::HexDecode(ikm_hex.view());
  auto salt = pcrypto::HexDecode(salt_hex.view());
  if (!ikm || !salt) return std::nullopt;
  // info is used as plain text bytes, although ikm and salt are hex. A caller of the byte-array
  // form must pass those same text bytes to get the same key.
  return HexAnswer(HkdfOf(algorithm.view(), *ikm, *salt, info.bytes(), length));
}

CryptoOutcome wasmCryptoHkdfWithBytes(const SecretText& algorithm, ByteView ikm, ByteView salt,
                                      ByteView info, std::uint32_t length) {
  // The algorithm stays a text even in this form, so its registration mixes text and array
  // arguments.
  return RawAnswer(HkdfOf(algorithm.view(), ikm, salt, info, length));
}

CryptoOutcome wasmCryptoHkdfExtract(const SecretText& algorithm, const SecretText& ikm_hex,
                                    const SecretText& salt_hex) {
  auto ikm = pcrypto::HexDecode(ikm_hex.view());
  auto salt = pcrypto::HexDecode(salt_hex.view());
  if (!ikm || !salt) return std::nullopt;
  // The hex answer is in the form wasmCryptoHkdfExpand takes as its key. Extract followed by
  // expand gives the result of wasmCryptoHkdf for the same algorithm, info and length.
  return HexAnswer(HkdfExtractOf(algorithm.view(), *ikm, *salt));
}

CryptoOutcome wasmCryptoHkdfExtractWithBytes(const SecretText& algorithm, ByteView ikm,
                                             ByteView salt) {
  return RawAnswer(HkdfExtractOf(algorithm.view(), ikm, salt));
}

CryptoOutcome wasmCryptoHkdfExpand(const SecretText& algorithm, const SecretText& prk_hex,
                                   const SecretText& info, std::uint32_t length) {
  // The same early refusal as in wasmCryptoHkdf, ahead of the decoding.
  if (length > kMaxDerivedKeyBytes) return std::nullopt;
  auto prk = pcrypto::HexDecode(prk_hex.view());
  if (!prk) return std::nullopt;
  return HexAnswer(HkdfExpandOf(algorithm.view(), *prk, info.bytes(), length));
}

CryptoOutcome wasmCryptoHkdfExpandWithBytes(const SecretText& algorithm, ByteView prk,
                                            ByteView info, std::uint32_t length) {
  return RawAnswer(HkdfExpandOf(algorithm.view(), prk, info, length));
}

CryptoOutcome wasmCryptoArgon2id(const base::ContextPtr& ctx, const SecretText& password,
                                 const SecretText& salt_hex, std::uint32_t time_cost,
                                 std::uint32_t memory_cost, std::uint32_t parallelism,
                                 std::uint32_t key_len) {
  // The password is used as text, but the salt is hex: the 8-byte minimum means at least 16 hex
  // digits.
  auto salt = pcrypto::HexDecode(salt_hex.view());
  if (!salt) return std::nullopt;
  return HexAnswer(
      Argon2idOf(ctx, password.bytes(), *salt, time_cost, memory_cost, parallelism, key_len));
}

CryptoOutcome wasmCryptoArgon2idWithBytes(const base::ContextPtr& ctx, ByteView password,
                                          ByteView salt, std::uint32_t time_cost,
                                          std::uint32_t memory_cost, std::uint32_t parallelism,
                                          std::uint32_t key_len) {
  return RawAnswer(Argon2idOf(ctx, password, salt, time_cost, memory_cost, parallelism, key_len));
}

CryptoOutcome wasmCryptoX25519GenerateKeypair() {
  auto pair = pcrypto::X25519GenerateKeypair();
  if (!pair.ok()) return std::nullopt;
  // The JSON holds the private key, so it leaves through the secret answer and not through
  // TextAnswer.
  return SecretTextAnswer(KeyPairJson(*pair));
}

CryptoOutcome wasmCryptoX25519SharedSecret(const SecretText& private_hex,
                                           const SecretText& peer_hex) {
  auto private_key = pcrypto::HexDecode(private_hex.view());
  auto peer = pcrypto::HexDecode(peer_hex.view());
  if (!private_key || !peer) return std::nullopt;
  // This is the plain X25519 output with no hash applied. A gene that needs a cipher key from it
  // can pass the hex on to wasmCryptoHkdf as ikm_hex.
  return HexAnswer(X25519Of(*private_key, *peer));
}

CryptoOutcome wasmCryptoX25519SharedSecretWithBytes(ByteView private_key, ByteView peer) {
  return RawAnswer(X25519Of(private_key, peer));
}

CryptoOutcome wasmCryptoEd25519GenerateKeypair() {
  auto pair = pcrypto::Ed25519GenerateKeypair();
  if (!pair.ok()) return std::nullopt;
  return SecretTextAnswer(KeyPairJson(*pair));
}

CryptoOutcome wasmCryptoEd25519Sign(const SecretText& private_hex, const SecretText& message) {
  auto private_key = pcrypto::HexDecode(private_hex.view());
  if (!private_key) return std::nullopt;
  auto signature = Ed25519SignOf(*private_key, message.bytes());
  if (!signature) return std::nullopt;
  // A signature is public, so the ordinary encoder will do: 64 bytes become 128 hex digits.
  return TextAnswer(pcrypto::HexEncode(*signature));
}

CryptoOutcome wasmCryptoEd25519SignWithBytes(ByteView private_key, ByteView message) {
  auto signature = Ed25519SignOf(private_key, message);
  if (!signature) return std::nullopt;
  return BytesAnswer(ByteView(*signature));
}

// Every failure after the arguments are read is "false".
CryptoOutcome Verdict(bool valid) {
  return TextAnswer(valid ? "true" : "false");
}

CryptoOutcome wasmCryptoEd25519Verify(const SecretText& public_hex, const SecretText& message,
                                      const SecretText& signature_hex) {
  auto public_key = pcrypto::HexDecode(public_hex.view());
  auto signature = pcrypto::HexDecode(signature_hex.view());
  // The && chain stops at undecodable hex, so an empty optional is not dereferenced and the answer
  // is "false", not an empty result.
  return Verdict(public_key && signature &&
                 pcrypto::Ed25519Verify(*public_key, message.bytes(), *signature));
}

CryptoOutcome wasmCryptoEd25519VerifyWithBytes(ByteView public_key, ByteView message,
                                               ByteView signature) {
  return Verdict(pcrypto::Ed25519Verify(public_key, message, signature));
}

CryptoOutcome wasmCryptoBip39Generate(std::uint32_t strength) {
  // This leaves 128, 160, 192, 224 and 256 bits, the sizes BIP-39 defines. 160 bits are 20 bytes
  // of entropy and give 15 words.
  if (strength % 32 != 0 || strength < 128 || strength > 256) return std::nullopt;
  SecretBytes entropy(strength / 8);
  // The buffer starts out zeroed, so going on after a random-number failure would yield a
  // predictable mnemonic.
  if (!pcrypto::RandomBytes(entropy).ok()) return std::nullopt;
  auto mnemonic = pcrypto::bip39EntropyToMnemonic(entropy, pcrypto::bip39WordList());
  if (!mnemonic.ok()) return std::nullopt;
  // The words are as sensitive as the key they stand for, so they move into a SecretText while the
  // answer is built.
  const SecretText words(std::move(mnemonic).value());
  return TextAnswer(words.view());
}

// Neither text is normalised, and any text gives a seed.
CryptoOutcome wasmCryptoBip39ToSeed(const SecretText& mnemonic, const SecretText& passphrase) {
  // BIP-39 puts the fixed word in front of the passphrase: "abc" gives the salt "mnemonicabc", and
  // an empty passphrase gives "mnemonic" alone. Changing this would give every wallet another
  // seed.
  SecretBytes salt = pcrypto::ToSecret(pcrypto::AsBytes("mnemonic"));
  salt.insert(salt.end(), passphrase.bytes().begin(), passphrase.bytes().end());
  // The 2048 rounds and 64 bytes are fixed by BIP-39, and other wallets only reach the same seed
  // with both. The answer is 128 hex digits.
  auto seed = pcrypto::Pbkdf2(Digest::kSha512, mnemonic.bytes(), salt, 2048, 64);
  if (!seed.ok()) return std::nullopt;
  return SecretTextAnswer(pcrypto::HexEncodeSecret(*seed));
}

CryptoOutcome wasmCryptoBip39Validate(const SecretText& mnemonic) {
  return Verdict(pcrypto::bip39ValidateMnemonic(mnemonic.view(), pcrypto::bip39WordList()));
}

}  // namespace

// Brings the costs a gene asks for into range. Only an oversized key is refused, while other
// values are adjusted silently, so the settings used may differ from those requested. Lanes must
// be settled before memory and threads, which both depend on them.
std::optional<pcrypto::Argon2Params> Argon2Settings(std::uint32_t time_cost,
                                                    std::uint32_t memory_cost,
                                                    std::uint32_t parallelism,
                                                    std::uint32_t key_len) {
  if (key_len > kMaxDerivedKeyBytes) return std::nullopt;
  pcrypto::Argon2Params params;
  params.passes = std::max<std::uint32_t>(time_cost, 1);
  params.lanes = std::clamp<std::uint32_t>(parallelism, 1, kMaxArgon2Lanes);
  // Zero selects the default; a larger request than the maximum is cut down to it.
  params.memory_kib =
      memory_cost == 0 ? kDefaultArgon2MemoryKiB : std::min(memory_cost, kMaxArgon2MemoryKiB);
  // Argon2 needs 8 KiB for each lane, so with 2 lanes a request for 10 KiB becomes 16 KiB.
  params.memory_kib = std::max(params.memory_kib, 8 * params.lanes);
  // hardware_concurrency may return 0, which the clamp lifts to 1. More threads than lanes would
  // have nothing to do. Threads affect only the speed, whereas lanes change the derived key.
  params.threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, params.lanes);
  // Zero asks for the usual 32-byte key.
  params.length = key_len == 0 ? 32 : key_len;
  return params;
}

}  // namespace host

void initCryptoAdvancedHostFuncs(const HostContext&) {
  using namespace host;  // NOLINT: the handlers and argument kinds of this file
  using T = CryptoText;
  using A = CryptoArray;
  using N = CryptoNumber;
  using enum CryptoFailure;
  // The kinds must follow the handler's parameters in order: T for SecretText, A for ByteView, N
  // for a 32-bit number. The first argument of CryptoFunc picks the answer for a failure, and has
  // to suit the type the handler returns on success.
  PutCrypto("cryptoXChaChaEncrypt", CryptoFunc<T, T, T>(kEmptyText, wasmCryptoXChaChaEncrypt));
  PutCrypto("cryptoXChaChaDecrypt", CryptoFunc<T, T, T, T>(kEmptyText, wasmCryptoXChaChaDecrypt));
  PutCrypto("cryptoHkdf", CryptoFunc<T, T, T, T, N>(kEmptyText, wasmCryptoHkdf));
  PutCrypto("cryptoHkdfExtract", CryptoFunc<T, T, T>(kEmptyText, wasmCryptoHkdfExtract));
  PutCrypto("cryptoHkdfExpand", CryptoFunc<T, T, T, N>(kEmptyText, wasmCryptoHkdfExpand));
  // Six kinds for a handler of seven parameters: the context in front is not an argument of the
  // gene. Argon2idOf needs it for the deadline.
  PutCrypto("cryptoArgon2id", CryptoFunc<T, T, N, N, N, N>(kEmptyText, wasmCryptoArgon2id));
  PutCrypto("cryptoX25519GenerateKeypair",
            CryptoFunc<>(kEmptyText, wasmCryptoX25519GenerateKeypair));
  PutCrypto("cryptoX25519SharedSecret", CryptoFunc<T, T>(kEmptyText, wasmCryptoX25519SharedSecret));
  PutCrypto("cryptoEd25519GenerateKeypair",
            CryptoFunc<>(kEmptyText, wasmCryptoEd25519GenerateKeypair));
  PutCrypto("cryptoEd25519Sign", CryptoFunc<T, T>(kEmptyText, wasmCryptoEd25519Sign));
  // Bad hex does not lead to kEmptyText, since the handler itself answers "false" to that.
  PutCrypto("cryptoEd25519Verify", CryptoFunc<T, T, T>(kEmptyText, wasmCryptoEd25519Verify));
  PutCrypto("cryptoBip39Generate", CryptoFunc<N>(kEmptyText, wasmCryptoBip39Generate));
  PutCrypto("cryptoBip39ToSeed", CryptoFunc<T, T>(kEmptyText, wasmCryptoBip39ToSeed));
  PutCrypto("cryptoBip39Validate", CryptoFunc<T>(kFalse, wasmCryptoBip39Validate));
  PutCrypto("cryptoXChaChaEncryptWithBytes",
            CryptoFunc<A, A, A>(kEmptyText, wasmCryptoXChaChaEncryptWithBytes));
  // From here on, handlers that return byte arrays fail with kNone, and those that return text
  // keep a text failure.
  PutCrypto("cryptoXChaChaDecryptWithBytes",
            CryptoFunc<A, A, A, A>(kNone, wasmCryptoXChaChaDecryptWithBytes));
  PutCrypto("cryptoHkdfWithBytes", CryptoFunc<T, A, A, A, N>(kNone, wasmCryptoHkdfWithBytes));
  PutCrypto("cryptoHkdfExtractWithBytes",
            CryptoFunc<T, A, A>(kNone, wasmCryptoHkdfExtractWithBytes));
  PutCrypto("cryptoHkdfExpandWithBytes",
            CryptoFunc<T, A, A, N>(kNone, wasmCryptoHkdfExpandWithBytes));
  PutCrypto("cryptoArgon2idWithBytes",
            CryptoFunc<A, A, N, N, N, N>(kNone, wasmCryptoArgon2idWithBytes));
  PutCrypto("cryptoEd25519SignWithBytes", CryptoFunc<A, A>(kNone, wasmCryptoEd25519SignWithBytes));
  PutCrypto("cryptoEd25519VerifyWithBytes",
            CryptoFunc<A, A, A>(kFalse, wasmCryptoEd25519VerifyWithBytes));
  PutCrypto("cryptoX25519SharedSecretWithBytes",
            CryptoFunc<A, A>(kNone, wasmCryptoX25519SharedSecretWithBytes));
}

}  // namespace genemanager
