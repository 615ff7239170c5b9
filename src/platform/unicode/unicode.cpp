#include "platform/unicode/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/utf8.h"

namespace platform::unicode {

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// `map` over every code point; an all-ASCII text (the common case) only needs
// the letters from..to shifted to the other case.
template <typename Map>
std::string MapCodePoints(std::string_view text, char from, char to, Map map) {
  std::string out;
  if (IsAscii(text)) {
    out = text;
    for (char& c : out)
      if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
    return out;
  }
  out.reserve(text.size());
  while (!text.empty()) {
    const CodePoint cp = DecodeFirst(text);
    AppendUtf8(out, map(cp.value));
    text.remove_prefix(cp.size);
  }
  return out;
}

}  // namespace

CodePoint DecodeFirst(std::string_view text) {
  if (text.empty()) return {kReplacementCharacter, 0};
  const auto [cp, size] = base::DecodeUtf8(text);
  if (cp == base::kInvalidCodePoint) return {kReplacementCharacter, 1};
  return {cp, size};
}

void AppendUtf8(std::string& out, char32_t cp) {
  base::AppendUtf8(out, cp);
}

char32_t ToLower(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

char32_t ToUpper(char32_t cp) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

std::string ToLower(std::string_view text) {
  return MapCodePoints(text, 'A', 'Z', [](char32_t cp) { return ToLower(cp); });
}

std::string ToUpper(std::string_view text) {
  return MapCodePoints(text, 'a', 'z', [](char32_t cp) { return ToUpper(cp); });
}

std::string ToUpperFull(std::string_view text) {
  // ICU maps whole strings in UTF-16; the text goes there and back, bad bytes
  // turned into U+FFFD on the way in like everywhere else in this layer.
  std::u16string in;
  in.reserve(text.size());
  while (!text.empty()) {
    const CodePoint cp = DecodeFirst(text);
    if (cp.value > 0xFFFF) {
      in.push_back(static_cast<char16_t>(U16_LEAD(cp.value)));
      in.push_back(static_cast<char16_t>(U16_TRAIL(cp.value)));
    } else {
      in.push_back(static_cast<char16_t>(cp.value));
    }
    text.remove_prefix(cp.size);
  }
  if (in.empty()) return {};
  // Full upper-casing grows a text by at most three code units per unit.
  std::u16string upper(in.size() * 3, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(
      reinterpret_cast<UChar*>(upper.data()), static_cast<int32_t>(upper.size()),
      reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) return {};
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(upper.data(), i, n, cp);
    AppendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

bool IsWhiteSpace(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool IsPunctuation(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_P_MASK) != 0;
}

bool IsUpper(char32_t cp) {
  return u_isupper(static_cast<UChar32>(cp)) != 0;
}

}  // namespace platform::unicode
