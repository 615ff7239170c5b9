#include "docreader/markdown_syntax.h"

#include <algorithm>

#include "docreader/ascii.h"

namespace docreader {
namespace {

std::size_t LongestRun(std::string_view s, char c) {
  std::size_t best = 0;
  std::size_t run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool BlankAt(std::string_view line, std::size_t i) {
  return i >= line.size() || line[i] == ' ' || line[i] == '\t';
}

// A line of `c` and blanks only, with at least `least` of `c`.
bool RuleOf(std::string_view line, char c, std::size_t least) {
  std::size_t count = 0;
  for (char x : line) {
    if (x == c) {
      ++count;
    } else if (x != ' ' && x != '\t') {
      return false;
    }
  }
  return count >= least;
}

// Where a backslash keeps `line` from starting a block construct; npos when
// the line reads as text already.
std::size_t EscapeAt(std::string_view line) {
  if (line.empty()) return std::string_view::npos;
  const char c = line[0];
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#')
    ++hashes;
  std::size_t digits = 0;
  while (digits < line.size() && IsAsciiDigit(line[digits]))
    ++digits;
  if (hashes > 0 && hashes <= 6 && BlankAt(line, hashes)) return 0;
  if (c == '>') return 0;
  if ((c == '-' || c == '+' || c == '*') && BlankAt(line, 1)) return 0;
  if ((c == '=' || c == '-') && RuleOf(line, c, 1)) return 0;
  if ((c == '*' || c == '_') && RuleOf(line, c, 3)) return 0;
  if (const std::size_t fence = FenceOpenerAt(line); fence != std::string_view::npos) return fence;
  if (digits > 0 && digits <= 9 && digits < line.size() &&
      (line[digits] == '.' || line[digits] == ')') && BlankAt(line, digits + 1))
    return digits;
  return std::string_view::npos;
}

// `text` with a backslash put into each line where `escape_at(line)` says,
// unless it says npos.
template <typename EscapeAtFn>
std::string EscapeEachLine(std::string_view text, EscapeAtFn escape_at) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t at = escape_at(line);
    if (at == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, at)).append("\\").append(line.substr(at));
    }
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string EscapeFenceOpeners(std::string_view text) {
  if (text.find("```") == std::string_view::npos && text.find("~~~") == std::string_view::npos)
    return std::string(text);
  return EscapeEachLine(text, [](std::string_view line) { return FenceOpenerAt(line); });
}

std::string FencedCode(std::string_view code, std::string_view info) {
  // A backtick fence cannot carry an info string that holds a backtick, and
  // code of nothing but backticks would run into one: tildes serve there.
  const bool tildes = info.find('`') != std::string_view::npos ||
                      (!code.empty() && code.find_first_not_of("` \t\n") == std::string_view::npos);
  const char mark = tildes ? '~' : '`';
  const std::string fence(std::max<std::size_t>(3, LongestRun(code, mark) + 1), mark);
  std::string out;
  out.reserve(code.size() + info.size() + 2 * fence.size() + 2);
  out.append(fence).append(info).append("\n").append(code).append("\n").append(fence);
  return out;
}

std::string InlineCode(std::string_view code) {
  const std::string fence(LongestRun(code, '`') + 1, '`');
  const bool pad = !code.empty() && (code.front() == '`' || code.back() == '`');
  std::string out = fence;
  if (pad) out += ' ';
  out.append(code);
  if (pad) out += ' ';
  return out + fence;
}

std::string EscapeLineStarts(std::string_view text) {
  return EscapeEachLine(text, [](std::string_view line) { return EscapeAt(line); });
}

}  // namespace docreader
