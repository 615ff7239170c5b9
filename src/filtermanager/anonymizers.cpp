/*
 * Produces fake values that keep the outward form of what they replace. RandomByte feeds the
 * generators directly or through HexByte and the two random-string helpers, and the case helpers
 * fold the result where the form needs one case. Some generators read the input for its digits,
 * length, separator or country code; the others ignore it. No result is remembered here, so a
 * second call with the same input draws afresh, and reusing a fake is up to the caller.
 */
#include "filtermanager/anonymizers.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/crypto/crypto.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kAlphanumeric =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// One byte per request. The source failing leaves a zero byte: a generator
// never fails, and a fake value is not key material.
std::uint8_t RandomByte() {
  std::array<std::uint8_t, 1> byte{};
  (void)platform::crypto::RandomBytes(byte);
  return byte[0];
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// `format` may expand to at most 7 characters, as snprintf cuts the rest to fit the terminator.
// Byte 0xa7 gives "00a7" with "%04x" and "a7" with "%02x".
std::string HexByte(const char* format) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, RandomByte());
  return buf;
}

}  // namespace

std::string randomNumeric(std::size_t n) {
  std::string out(n, '0');
  for (char& c : out)
    c = kDigits[RandomByte() % kDigits.size()];
  return out;
}

// 256 is 4 * 62 + 8, so the characters 0 to 7 come up for 5 byte values each and the other 54 for
// 4.
std::string randomAlphanumeric(std::size_t n) {
  std::string out(n, '0');
  for (char& c : out)
    c = kAlphanumeric[RandomByte() % kAlphanumeric.size()];
  return out;
}

std::string DigitAnonymizer::Anonymize(std::string_view text) const {
  // ASCII digits never occur inside a multi-byte character, so a byte walk
  // keeps every other character as it was.
  std::string out(text);
  for (char& c : out)
    if (c >= '0' && c <= '9') c = kDigits[RandomByte() % kDigits.size()];
  return out;
}

std::string EmailAnonymizer::Anonymize(std::string_view) const {
  return AsciiLower(randomAlphanumeric(8)) + "@" + AsciiLower(randomAlphanumeric(6)) + ".com";
}

std::string URLAnonymizer::Anonymize(std::string_view) const {
  return "http://" + AsciiLower(randomAlphanumeric(10)) + ".com";
}

std::string IPv4Anonymizer::Anonymize(std::string_view) const {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    // The byte is promoted to int, so this appends a decimal number from 0 to 255, not a
    // character.
    out += std::to_string(RandomByte());
  }
  return out;
}

std::string IPv6Anonymizer::Anonymize(std::string_view) const {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) out += ':';
    out += HexByte("%04x");
  }
  return out;
}

std::string MACAddressAnonymizer::Anonymize(std::string_view text) const {
  // The dotted form "0011.2233.4455" holds no "-" and so comes back as six pairs joined by ":".
  const char separator = text.find('-') != std::string_view::npos ? '-' : ':';
  std::string out;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out += separator;
    out += HexByte("%02x");
  }
  return AsciiUpper(std::move(out));
}

std::string NameAnonymizer::Anonymize(std::string_view) const {
  NameLists& lists = lists_ ? *lists_ : NameLists::Default();
  // The deduced return type is a std::string by value, so the picked name does not depend on the
  // list staying alive.
  const auto pick = [](const std::vector<std::string>& names) {
    return names[RandomByte() % names.size()];
  };
  switch (kind_) {
    case Kind::kFirst:
      return pick(lists.GetFirstNames());
    case Kind::kSurname:
      return pick(lists.GetSurnames());
    case Kind::kPerson:
      break;
  }
  std::string first = pick(lists.GetFirstNames());
  return first + " " + pick(lists.GetSurnames());
}

std::string NumericAnonymizer::Anonymize(std::string_view text) const {
  // The cast happens only for a positive length; a negative one would turn into a huge size.
  return randomNumeric(length > 0 ? static_cast<std::size_t>(length) : text.size());
}

std::string AlphanumericAnonymizer::Anonymize(std::string_view text) const {
  return randomAlphanumeric(length > 0 ? static_cast<std::size_t>(length) : text.size());
}

std::string IBANAnonymizer::Anonymize(std::string_view text) const {
  if (text.size() < 2) return randomAlphanumeric(text.size());
  // The country code is two ASCII letters; should the second byte fall inside
  // a longer character, the kept part stops before it so the result stays UTF-8.
  std::size_t keep = 0;
  // "DE89" keeps "DE". In "Dé12" the second character takes bytes 1 and 2, 1 + 2 exceeds 2, and
  // only "D" is kept. The size check above guarantees that DecodeFirst gets a non-empty rest here.
  while (keep < 2) {
    const std::size_t size = platform::unicode::DecodeFirst(text.substr(keep)).size;
    if (keep + size > 2) break;
    keep += size;
  }
  return AsciiUpper(std::string(text.substr(0, keep))) +
         AsciiUpper(randomAlphanumeric(text.size() - keep));
}

}  // namespace filtermanager
