// UTF-8 decoding and repair, for texts that come from outside (genes, files, peers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base {

inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the first code point; {kInvalidCodePoint, 1} for a bad or cut sequence
// (overlong forms and surrogates count as bad). Empty input gives {kInvalid, 0}.
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t cp);

// Appends the UTF-16 code units unit(0) .. unit(count - 1) as UTF-8, whatever they are stored
// in (a poppler string, little-endian bytes in a gene's memory); a lone surrogate becomes
// U+FFFD.
template <typename UnitAt>
void AppendUtf16(std::string& out, std::size_t count, UnitAt unit) {
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
  }
}

bool IsValidUtf8(std::string_view text);

// Replaces every invalid byte with U+FFFD.
std::string ToValidUtf8(std::string_view text);

// White space as Unicode defines it (ASCII blanks, NEL, NBSP, U+2000-U+200A, ...).
bool IsSpace(char32_t cp);

// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary. Invalid bytes count as characters of one byte.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes);

// `text` when it has at most `max_bytes` bytes; otherwise its cut prefix
// followed by "...".
std::string Preview(std::string_view text, std::size_t max_bytes);

// Printable in the sense of a quoted text: no control, format or separator
// characters other than the ASCII space.
bool IsPrintable(char32_t cp);

}  // namespace base
