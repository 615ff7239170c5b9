// The Markdown constructs that every reader writes the same way, so that text
// from a document can never end them early or be read as syntax.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace docreader {

// `code` as a fenced code block with `info` after the opening fence, no line
// feed around it. The fence is one backtick longer than the code's longest run
// of backticks, at least three, so that no line of the code closes it; of
// tildes, likewise longer than the code's longest run of them, for code that
// holds nothing but backticks and for an info string that holds a backtick.
std::string FencedCode(std::string_view code, std::string_view info = "");

// `code` as a code span: between backtick runs one longer than its longest
// run, with a space inside them where the code starts or ends with a backtick.
std::string InlineCode(std::string_view code);

// Escapes what would make a line of paragraph text a heading, block quote,
// list item, thematic break, setext underline or code fence.
std::string EscapeLineStarts(std::string_view text);

// Where a backslash keeps `line` from opening a fenced code block: at its run
// of three or more backticks (with no backtick after it on the line) or
// tildes, behind any block quote markers and blanks; npos when it opens none.
// Such a line left in text would make code of all that follows it.
// Inline: asked of every line of every paragraph some readers write.
inline std::size_t FenceOpenerAt(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '>'))
    ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return std::string_view::npos;
  const char mark = line[at];
  const std::size_t run_end = std::min(line.find_first_not_of(mark, at), line.size());
  if (run_end - at < 3) return std::string_view::npos;
  // A backtick after the run makes it a code span's opening, not a fence.
  if (mark == '`' && line.find('`', run_end) != std::string_view::npos)
    return std::string_view::npos;
  return at;
}

// `text` with a backslash before every line's fence opener, so that only the
// code blocks a reader writes itself are code.
std::string EscapeFenceOpeners(std::string_view text);

}  // namespace docreader
