// Hex and Base64. The decoders are strict by hand (OpenSSL's block decoder
// skips blanks and takes padding anywhere); the Base64 encoder is OpenSSL's.
#include <openssl/evp.h>

#include <algorithm>

#include "platform/crypto/crypto.h"

namespace platform::crypto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives 0 to 15, or -1 for a character that is no hex digit, which HexDecode turns into a refusal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Padding is not a digit here; Base64Decode sets it aside before asking.
bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

namespace {

// Shared by the plain and the wiping encoder; Out decides whether the text is wiped when freed.
template <typename Out>
Out HexInto(ByteView bytes) {
  Out out(bytes.size() * 2, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = static_cast<typename Out::value_type>(kHexDigits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<typename Out::value_type>(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

template <typename Out>
Out Base64Into(ByteView bytes) {
  Out out((bytes.size() + 2) / 3 * 4 + 1, 0);  // room for the NUL EVP_EncodeBlock ends with
  // EVP_EncodeBlock takes an int length; feed it in whole groups below that.
  constexpr std::size_t kChunk = 3 * (1u << 28);
  std::size_t written = 0;
  // The chunk is a multiple of three, so only the last one can end in padding; "=" would otherwise
  // land in the middle of the text. Each chunk begins on the NUL that the one before it left, and
  // the final resize cuts off the last NUL.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes.data() + at,
                        static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace

std::string HexEncode(ByteView bytes) {
  return HexInto<std::string>(bytes);
}
SecretBytes HexEncodeSecret(ByteView bytes) {
  return HexInto<SecretBytes>(bytes);
}
std::string Base64Encode(ByteView bytes) {
  return Base64Into<std::string>(bytes);
}
SecretBytes Base64EncodeSecret(ByteView bytes) {
  return Base64Into<SecretBytes>(bytes);
}

// An empty text decodes to an empty buffer; nullopt is kept for an odd length or a wrong
// character.
std::optional<SecretBytes> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  SecretBytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "2f" the halves are 2 and 15, giving 2 * 16 + 15 = 47.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<SecretBytes> Base64Decode(std::string_view text) {
  SecretBytes digits;
  // Reserved up front so that appending does not reallocate.
  digits.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') digits.push_back(static_cast<std::uint8_t>(c));
  if (digits.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The count is a nonzero multiple of four here, so a second-last digit exists. "Zm8=" gives 1
  // and "Zg==" gives 2.
  if (!digits.empty() && digits.back() == '=') pad = digits[digits.size() - 2] == '=' ? 2 : 1;
  // Everything before the counted padding must be a digit. This refuses "Z===", whose first "=" is
  // not counted, and "Zg==Zg==", which has padding in the middle.
  for (std::size_t i = 0; i + pad < digits.size(); ++i)
    if (!IsBase64Digit(static_cast<char>(digits[i]))) return std::nullopt;
  SecretBytes out(digits.size() / 4 * 3);
  // EVP_DecodeBlock takes an int length; whole groups below that at a time.
  constexpr std::size_t kChunk = 4 * (1u << 28);
  for (std::size_t at = 0; at < digits.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, digits.size() - at);
    // EVP_DecodeBlock counts padding as zero bytes and reports three bytes for each group.
    if (EVP_DecodeBlock(out.data() + at / 4 * 3, digits.data() + at, static_cast<int>(n)) !=
        static_cast<int>(n / 4 * 3))
      return std::nullopt;
  }
  // Cuts off those zero bytes: "Zg==" decodes to three bytes, of which one is kept.
  out.resize(out.size() - pad);
  return out;
}

}  // namespace platform::crypto
