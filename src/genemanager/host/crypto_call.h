// How the cryptography functions meet the gene: each reads its arguments in
// order (texts, byte arrays, numbers) into buffers that are wiped afterwards,
// runs one body shared by its text and byte-array forms, and answers a text,
// a byte array or its failure result. Nothing is traced: keys, passwords and
// plaintexts pass through here, and a failure's only sign is the empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "genemanager/host/host_call.h"
#include "platform/crypto/crypto.h"

namespace genemanager::host {

namespace pcrypto = platform::crypto;

// What a function answers when it fails: a new empty text, no object (0) or
// the text "false".
enum class CryptoFailure { kEmptyText, kNone, kFalse };

// A text answer or a byte-array answer; held wiped either way.
struct CryptoAnswer {
  bool bytes = false;
  pcrypto::SecretBytes data;
};
using CryptoOutcome = std::optional<CryptoAnswer>;

inline CryptoOutcome TextAnswer(std::string_view text) {
  return CryptoAnswer{false, pcrypto::ToSecret(pcrypto::AsBytes(text))};
}
// A text that may tell a secret (a key in hex), held wiped.
inline CryptoOutcome SecretTextAnswer(pcrypto::SecretBytes text) {
  return CryptoAnswer{false, std::move(text)};
}
inline CryptoOutcome BytesAnswer(pcrypto::ByteView bytes) {
  return CryptoAnswer{true, pcrypto::ToSecret(bytes)};
}
inline CryptoOutcome BytesAnswer(pcrypto::SecretBytes bytes) {
  return CryptoAnswer{true, std::move(bytes)};
}

// The bytes of a Uint8Array argument, copied out of the gene once and wiped
// when they go.
class GuestBytes {
 public:
  explicit GuestBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  GuestBytes(GuestBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  GuestBytes& operator=(GuestBytes&&) = delete;
  ~GuestBytes() { pcrypto::Wipe(bytes_.data(), bytes_.capacity()); }

  operator pcrypto::ByteView() const { return bytes_; }  // NOLINT: read as bytes

 private:
  std::vector<std::uint8_t> bytes_;
};

// The argument kinds: a text (as UTF-8), a Uint8Array's bytes, a 32-bit number.
struct CryptoText {
  using Value = pcrypto::SecretText;
};
struct CryptoArray {
  using Value = GuestBytes;
};
struct CryptoNumber {
  using Value = std::uint32_t;
};

bool ReadCryptoArg(HostCall& call, std::uint32_t p, std::optional<pcrypto::SecretText>& out);
bool ReadCryptoArg(HostCall& call, std::uint32_t p, std::optional<GuestBytes>& out);
inline bool ReadCryptoArg(HostCall&, std::uint32_t n, std::optional<std::uint32_t>& out) {
  out = n;
  return true;
}

// The answer, or the failure result when there is none, written into the gene.
std::uint32_t WriteCryptoAnswer(HostCall& call, const CryptoOutcome& outcome,
                                CryptoFailure failure);

namespace detail {
template <typename... Kinds, typename Body, std::size_t... I>
std::uint32_t RunCrypto(HostCall& call, CryptoFailure failure, const Body& body,
                        [[maybe_unused]] std::span<const platform::wasm::Value> args,
                        std::index_sequence<I...>) {
  std::tuple<std::optional<typename Kinds::Value>...> values;
  // Left to right, stopping at the first argument that cannot be read.
  if (!(ReadCryptoArg(call, args[I].u32(), std::get<I>(values)) && ...))
    return WriteCryptoAnswer(call, std::nullopt, failure);
  // A body that must end with the call takes its context first.
  if constexpr (std::is_invocable_v<const Body&, const base::ContextPtr&,
                                    typename Kinds::Value&...>) {
    return WriteCryptoAnswer(call, body(call.context(), *std::get<I>(values)...), failure);
  } else {
    return WriteCryptoAnswer(call, body(*std::get<I>(values)...), failure);
  }
}
}  // namespace detail

// A host function of `Kinds` arguments answering a text or byte-array address.
template <typename... Kinds, typename Body>
platform::wasm::HostFunction CryptoFunc(CryptoFailure failure, Body body) {
  platform::wasm::HostFunction h;
  h.sig.params.assign(sizeof...(Kinds), platform::wasm::ValType::kI32);
  h.sig.results = {platform::wasm::ValType::kI32};
  h.fn = [failure, body](HostCall& call, std::span<const platform::wasm::Value> args,
                         std::span<platform::wasm::Value> results) {
    const std::uint32_t answer = Contained<std::uint32_t>(
        0,
        [&] {
          return detail::RunCrypto<Kinds...>(call, failure, body, args,
                                             std::index_sequence_for<Kinds...>{});
        },
        [](const std::string&) {});
    results[0] = platform::wasm::Value::I32(static_cast<std::int32_t>(answer));
    return base::Ok();
  };
  return h;
}

// Puts a function of the category "crypto", which needs no permission letters.
inline void PutCrypto(std::string_view name, platform::wasm::HostFunction fn) {
  Put(name, std::move(fn), "crypto", "");
}

// Hex or Base64 by the output selector: exactly "base64" picks Base64.
pcrypto::SecretBytes EncodeBySelector(std::string_view selector, pcrypto::ByteView bytes);

// The encryption result: {"ciphertext":"<Base64>"} and, with a tag, ,"tag":"<hex>".
std::string SealedJson(pcrypto::ByteView ciphertext, std::optional<pcrypto::ByteView> tag);

}  // namespace genemanager::host
