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
