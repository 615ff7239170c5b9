// Inline formatting shared by the word-processing readers (DOCX, ODT).
#pragma once

#include <string>
#include <string_view>

namespace docreader {

// `text` with its emphasis marks: code alone wins; strike-through sits inside
// bold and italic.
std::string FormatRun(std::string text, bool bold, bool italic, bool strike, bool code);

// ASCII letters in lower case; style ids and font names are ASCII in practice.
std::string AsciiLower(std::string_view text);

}  // namespace docreader
