/*
 * Decodes, encodes, checks and trims UTF-8 text. DecodeUtf8 is the base: the functions that walk a
 * text call it at their current position and move on by the length it returns. Malformed input
 * yields kInvalidCodePoint with length 1, so such a walk always advances and takes bad bytes one
 * at a time. IsSpace and IsPrintable classify the decoded code points by fixed ranges, independent
 * of the locale.
 */
#include "base/utf8.h"

namespace base {

std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view s) {
  // The one case with length 0; callers that loop test for the end of the text first.
  if (s.empty()) return {kInvalidCodePoint, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // The lead byte's high bits give the length and its low bits the top of the value. `min` is the
  // smallest code point that needs that many bytes.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalidCodePoint, 1};
  }
  if (s.size() < len) return {kInvalidCodePoint, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length is still 1, so the byte that broke the sequence is looked at again as a possible
    // start of its own.
    if ((b & 0xC0) != 0x80) return {kInvalidCodePoint, 1};
    // Six bits per byte: E2 82 AC goes from 0x02 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates, even though their
  // bytes are well shaped.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalidCodePoint, 1};
  return {cp, len};
}

// Mirrors DecodeUtf8's layout: U+1F600 takes the last branch and becomes F0 9F 98 80.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = DecodeUtf8(s.substr(i));
    if (cp == kInvalidCodePoint) return false;
    i += len;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = DecodeUtf8(s.substr(i));
    if (cp == kInvalidCodePoint) {
      // U+FFFD, once per bad byte. It takes three bytes, so the result can outgrow the reserved
      // size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of fixed-width spaces; the zero-width space U+200B just after it does not count.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, n] = DecodeUtf8(text);
    if (!IsSpace(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = text.size() - 1;
    // A code point has at most four bytes, so a long run of stray continuation bytes is not walked
    // back in full.
    while (start > 0 && text.size() - start < 4 && (text[start] & 0xC0) == 0x80)
      --start;
    const auto [cp, n] = DecodeUtf8(text.substr(start));
    // The decoded length must reach exactly to the end. For a space followed by a stray 0x80, the
    // step back lands on the space, but its length is 1 and not 2, so both bytes stay.
    if (n != text.size() - start || !IsSpace(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    auto [cp, len] = DecodeUtf8(text.substr(end));
    // A code point that would cross the limit is left out whole: "a" and a euro sign cut at 3
    // bytes give "a", as 1 + 3 exceeds 3.
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

std::string Preview(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The dots come on top of `max_bytes`, so the result may be up to three bytes longer than it.
  return std::string(CutUtf8(text, max_bytes)) + "...";
}

// Quote escapes whatever this refuses, so a range added here changes quoted texts and error
// messages.
bool IsPrintable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
  if (cp == 0xAD) return false;               // soft hyphen (format)
  // Zero-width characters and direction marks, which would be invisible in the output.
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  // The mask ignores the bits above the low 16, so the last two code points of every plane match:
  // 0xFFFE as well as 0x1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // noncharacters
  if (cp >= 0xF0000) return false;                 // supplementary private use
  return true;
}

}  // namespace base
