#include "docreader/office_text.h"

namespace docreader {

std::string FormatRun(std::string text, bool bold, bool italic, bool strike, bool code) {
  if (code) return "`" + text + "`";
  if (strike) text = "~~" + text + "~~";
  if (bold && italic) return "***" + text + "***";
  if (bold) return "**" + text + "**";
  if (italic) return "*" + text + "*";
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace docreader
