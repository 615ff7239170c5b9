#include "docreader/office_text.h"

namespace docreader {

std::string FormatRun(std::string text, bool bold, bool italic, bool strike, bool code) {
  if (!code && !strike && !bold && !italic) return text;
  // Marks must touch the text they hold ("** word**" is no emphasis), so
  // white space at the edges goes outside them, and blank text takes none.
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return text;
  const std::size_t last = text.find_last_not_of(" \t\n");
  const std::string before = text.substr(0, first);
  const std::string after = text.substr(last + 1);
  std::string inner = text.substr(first, last + 1 - first);
  if (code) return before + "`" + inner + "`" + after;
  if (strike) inner = "~~" + inner + "~~";
  if (bold && italic) return before + "***" + inner + "***" + after;
  if (bold) return before + "**" + inner + "**" + after;
  if (italic) return before + "*" + inner + "*" + after;
  return before + inner + after;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace docreader
