// Unicode character properties and case mapping for texts in UTF-8.
//
// Texts are read as code points; a byte that does not start a valid UTF-8
// sequence (cut, overlong, surrogate, out of range) counts as one U+FFFD of
// width 1, so every byte of a text belongs to exactly one code point and
// offsets computed here are always byte offsets into the text as given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct CodePoint {
  char32_t value = kReplacementCharacter;
  std::size_t size = 0;  // bytes it takes in the text; 0 only for an empty text
};

// The code point at the start of `text`.
CodePoint DecodeFirst(std::string_view text);
void AppendUtf8(std::string& out, char32_t cp);

// Simple (one-to-one) case mappings: U+212A KELVIN SIGN lowers to "k", U+0130
// to "i"; "ß" has no simple upper case and stays.
char32_t ToLower(char32_t cp);
char32_t ToUpper(char32_t cp);
// The simple mapping applied to every code point; bad bytes come out as U+FFFD,
// so the result is always valid UTF-8 (and may differ in length from `text`).
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Full upper case in the root locale, where one code point may become several
// ("ß" gives "SS").
std::string ToUpperFull(std::string_view text);

// The White_Space property (ASCII blanks, NEL, no-break space, U+2000-U+200A, ...).
bool IsWhiteSpace(char32_t cp);
// Any of the punctuation categories (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool IsPunctuation(char32_t cp);
// The category Lu.
bool IsUpper(char32_t cp);

// The columns a character takes in monospaced text: 2 for East Asian Wide and
// Fullwidth characters, 0 for combining marks (canonical combining class other
// than 0), 1 for every other one.
int ColumnWidth(char32_t cp);

}  // namespace platform::unicode
