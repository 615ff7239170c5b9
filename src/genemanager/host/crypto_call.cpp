/*
 * Carries values between the gene's memory and the crypto handlers. A reader fills its optional,
 * or returns false when the gene's value cannot be read, and RunCrypto then skips the body and
 * answers the failure result. WriteCryptoAnswer turns the outcome into the 32-bit value the gene
 * receives, while the two encoders shape binary results as text beforehand.
 */
#include "genemanager/host/crypto_call.h"

#include "genemanager/as_memory.h"

namespace genemanager::host {

bool ReadCryptoArg(HostCall& call, std::uint32_t p, std::optional<pcrypto::SecretText>& out) {
  auto text = ReadText(call, p);
  if (!text.ok()) return false;
  out.emplace(std::move(text).value());
  return true;
}

bool ReadCryptoArg(HostCall& call, std::uint32_t p, std::optional<GuestBytes>& out) {
  auto bytes = readASUint8Array(p, call.instance());
  if (!bytes.ok()) return false;
  out.emplace(std::move(bytes).value());
  return true;
}

std::uint32_t WriteCryptoAnswer(HostCall& call, const CryptoOutcome& outcome,
                                CryptoFailure failure) {
  if (!outcome) {
    switch (failure) {
      case CryptoFailure::kEmptyText:
        return ReturnText(call, "");
      case CryptoFailure::kFalse:
        return ReturnText(call, "false");
      case CryptoFailure::kNone:
        return 0;
    }
  }
  // A failed array write answers 0, which the gene cannot tell from kNone.
  if (outcome->bytes)
    return wasmWriteUint8Array(call.context(), call.instance(), outcome->data).value_or(0);
  return ReturnText(call, pcrypto::AsText(outcome->data));
}

pcrypto::SecretBytes EncodeBySelector(std::string_view selector, pcrypto::ByteView bytes) {
  return selector == "base64" ? pcrypto::Base64EncodeSecret(bytes)
                              : pcrypto::HexEncodeSecret(bytes);
}

std::string SealedJson(pcrypto::ByteView ciphertext, std::optional<pcrypto::ByteView> tag) {
  // Base64 and hex need no JSON escaping.
  std::string json = R"({"ciphertext":")" + pcrypto::Base64Encode(ciphertext) + '"';
  if (tag) json += R"(,"tag":")" + pcrypto::HexEncode(*tag) + '"';
  return json + "}";
}

}  // namespace genemanager::host
