// ASCII character classes that, unlike <cctype>'s, do not follow the process locale.
#pragma once

namespace docreader {

inline bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace docreader
