// The line-based passes of the reStructuredText reader: section titles,
// directives and literal blocks, each over the whole text.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace docreader {

// Grid tables ("+---+" borders) and simple tables ("===  ===" borders) as
// Markdown tables, the first row as the header.
std::string RstConvertTables(std::string_view text);

// Titles under (and over) lines of one punctuation character become "#"
// headings, a level for each style in order of first use.
std::string RstConvertSections(std::string_view text);

// ".. name:: argument" with its indented body: code, math, admonitions,
// images and figures in their Markdown forms, unknown directives as their body.
// `directive` matches a trimmed directive line: (name, argument).
std::string RstConvertDirectives(std::string_view text, const RE2& directive);

// A paragraph ending in "::" and the indented block after it: the block fenced
// as code, the paragraph ending in one colon.
std::string RstConvertLiteralBlocks(std::string_view text);

}  // namespace docreader
