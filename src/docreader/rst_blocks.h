// The line-based passes of the reStructuredText reader: section titles,
// directives and literal blocks, each over the whole text.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace docreader {

// The width of a line's leading blanks (spaces and tabs, one column each).
std::size_t RstIndentOf(std::string_view line);

// Whether `line` ends in "::", which makes the indented lines after it a
// literal block (a directive line aside). Asked of nearly every line, so inline.
inline bool RstIntroducesLiteral(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line.ends_with("::");
}

// The lines [begin, end) of the literal block that lines[at] introduces: the
// lines after the blank ones that follow it, up to the first non-blank line
// indented no more than lines[at], trailing blank lines left out; `indent` is
// the least indent of its non-blank lines. Empty (begin == end) when the next
// non-blank line is not indented more.
struct RstLiteralLines {
  std::size_t begin;
  std::size_t end;
  std::size_t indent;
};
RstLiteralLines RstLiteralBlock(const std::vector<std::string_view>& lines, std::size_t at);

// Whether `line`, trimmed, is the top border of a grid or simple table.
bool RstTableBorder(std::string_view line);

// The placeholder prefix of a fenced code block kept out of the inline rewrites.
inline constexpr std::string_view kRstCode = "<<<RSTCODE_";

// Grid tables ("+---+" borders) and simple tables ("===  ===" borders) as
// Markdown tables, the first row as the header: indented ones too, but for
// those of literal blocks and code directives, and the table directive's
// under its caption.
std::string RstConvertTables(std::string_view text);

// Titles under (and over) lines of one punctuation character become "#"
// headings, a level for each style in order of first use.
std::string RstConvertSections(std::string_view text);

// ".. name:: argument" with its indented body: code, math, admonitions,
// images and figures in their Markdown forms, unknown directives as their body.
// `directive` matches a trimmed directive line: (name, argument). A code block
// goes fenced into `code`, its kRstCode placeholder on a line of its own in
// its place, so that no text around it can reach its fences.
std::string RstConvertDirectives(std::string_view text, const RE2& directive,
                                 std::vector<std::string>& code);

// A paragraph ending in "::" and the indented block after it: the block fenced
// into `code` as the code directives' are, the paragraph ending in one colon.
std::string RstConvertLiteralBlocks(std::string_view text, std::vector<std::string>& code);

}  // namespace docreader
