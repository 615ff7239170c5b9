// HTML to Markdown: the converter behind the HTML reader and the e-book reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace docreader {

struct HtmlOptions {
  bool tables = false;         // <table> as a GitHub table, cells filled to one width
  bool strikethrough = false;  // <s>, <del>, <strike> between "~~"
};

// Markdown (CommonMark: ATX headings, "*" and "**" emphasis, "-" bullets,
// fenced code, "* * *" rules, inline links), trimmed. Malformed HTML is
// repaired as a browser would; only a document beyond the bounds fails.
base::Result<std::string> HtmlToMarkdown(std::string_view html, const HtmlOptions& options);

// The largest document the converter parses: the parser's tree takes many
// times the document's size.
inline constexpr std::size_t kMaxHtmlBytes = 32u << 20;

// The deepest element nesting a document may reach.
inline constexpr int kMaxHtmlDepth = 512;

// Fails when the tags of `html` would nest elements deeper than kMaxHtmlDepth.
// Runs before the parser, whose work grows with the square of the depth.
base::Status CheckHtmlNesting(std::string_view html);

}  // namespace docreader
