/*
 * Turns the section titles, directives and literal blocks of a reStructuredText document into
 * Markdown, one pass over the whole text for each. A pass splits the text into lines, walks them
 * with an index that jumps past whatever it has consumed, and gathers its output in a Lines.
 * Fenced code leaves the text: it is appended to the caller's `code`, and a placeholder carrying
 * its index stands in its place, so stored blocks must keep their positions. Directives must be
 * converted before literal blocks, because a line such as ".. note::" also ends in "::" and would
 * be taken for the start of a literal block.
 */
#include "docreader/rst_blocks.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "docreader/ascii.h"
#include "docreader/markdown_syntax.h"
#include "docreader/office_text.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

bool IsBlank(std::string_view line) {
  return base::TrimSpace(line).empty();
}

bool StartsIndented(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

std::string_view TrimTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// The character of an adornment line: three or more of one of the ASCII
// punctuation characters, trailing blanks aside.
std::optional<char> Adornment(std::string_view line) {
  line = TrimTrailingBlanks(line);
  if (line.size() < 3) return std::nullopt;
  const char c = line.front();
  // The range leaves out blanks, control characters and the bytes of non-ASCII characters, so an
  // indented rule such as "  ---" is no adornment.
  if (c < '!' || c > '~' || IsAsciiAlpha(c) || IsAsciiDigit(c)) return std::nullopt;
  for (char c : line)
    if (c != line.front()) return std::nullopt;
  return line.front();
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// Empty both when there is no line feed and when nothing follows it. The result views into `text`,
// which must outlive it.
std::string_view RestLines(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
}

bool IsAdmonition(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "note", "warning", "tip", "hint", "attention", "caution", "danger", "error", "important"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

std::string AdmonitionLabel(std::string_view name) {
  if (name == "note") return "Note";
  if (name == "warning") return "Warning";
  if (name == "tip" || name == "hint") return "Tip";
  std::string label(name);
  // Works only on a non-empty name that starts with a lower-case ASCII letter, which the names in
  // IsAdmonition do: "danger" becomes "Danger".
  label.front() = static_cast<char>(label.front() - 'a' + 'A');
  return label;
}

// Output lines, joined with line feeds as they are written.
class Lines {
 public:
  void Add(std::string_view line) {
    // A flag rather than a test for empty text, since the first line may itself be empty: adding
    // "" and then "a" must give a line feed before the "a".
    if (any_) text_ += '\n';
    text_ += line;
    any_ = true;
    CheckRewriteSize(text_.size());
  }
  void Add(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines)
      Add(line);
  }
  // Leaves the text moved from with the flag still set, so this is the last call made on a Lines.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  bool any_ = false;
};

// The placeholder of `block`, stored in `code`.
std::string StoreCode(std::vector<std::string>& code, std::string block) {
  code.push_back(std::move(block));
  return Placeholder(kRstCode, code.size() - 1);
}

// The Markdown lines of one directive.
void WriteDirective(Lines& out, const std::string& name, const std::string& argument,
                    std::vector<std::string> body_lines, std::vector<std::string>& code) {
  // Text on the directive line itself, as in ".. note:: Mind the gap", is the start of the
  // admonition, so it has to join the body before the lines are joined.
  if (IsAdmonition(name) && !argument.empty()) body_lines.insert(body_lines.begin(), argument);
  const std::string body = JoinLines(body_lines);
  if (name == "code-block" || name == "sourcecode" || name == "code") {
    out.Add({"", StoreCode(code, FencedCode(body, argument)), ""});
  } else if (IsAdmonition(name)) {
    out.Add("");
    // When the text starts only after a blank line, the first body line is empty: the label then
    // stands alone and the text follows in the quoted lines below.
    out.Add("> **" + AdmonitionLabel(name) + ":** " + FirstLine(body));
    if (const std::string_view rest = RestLines(body); !rest.empty()) {
      for (std::string_view line : SplitLines(rest))
        out.Add("> " + std::string(line));
    }
    out.Add("");
  } else if (name == "image" || name == "figure") {
    std::string alt;
    for (const std::string& line : body_lines) {
      const std::string_view t = base::TrimSpace(line);
      if (t.starts_with(":alt:")) {
        alt = base::TrimSpace(t.substr(5));
        break;
      }
    }
    out.Add({"", "![" + alt + "](" + argument + ")"});
    if (name == "figure") {
      bool caption = false;
      for (const std::string& line : body_lines) {
        const std::string_view t = base::TrimSpace(line);
        // Once set, the flag stays set. After ":width: 200" and a blank line, "A plot" starts the
        // caption, and every later line belongs to it, blank ones and those starting with a colon
        // included.
        caption = caption || (!t.empty() && t.front() != ':');
        if (caption) out.Add(t);
      }
    }
    out.Add("");
  } else if (name == "math") {
    out.Add({"", "$$", body, "$$", ""});
  } else if (name == "raw") {
    if (!body.empty()) out.Add(body);
  } else if (name == "toctree" || name == "contents") {
    // Navigation that a single document has no use for.
  } else if (!body.empty()) {
    out.Add({"", body, ""});
  }
}

}  // namespace

std::string RstConvertSections(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::map<std::pair<char, bool>, int> levels;  // (character, overlined) -> level
  Lines out;
  const auto title = [&](std::string_view words, char adornment, bool overline) {
    // The new level is computed before the insertion and ignored if the style is known. Titles
    // under "=", "-" and "=" again get levels 1, 2 and 1, while an overlined "=" is a style of its
    // own.
    const auto [it, added] =
        levels.try_emplace({adornment, overline}, static_cast<int>(levels.size()) + 1);
    // Markdown has six heading levels, so the seventh style and later ones share the sixth.
    out.Add({"",
             std::string(static_cast<std::size_t>(std::min(it->second, 6)), '#') + " " +
                 std::string(words),
             ""});
  };
  for (std::size_t i = 0; i < lines.size();) {
    // The overlined form is tried first; otherwise its upper rule would be copied as text and the
    // title below it read as merely underlined. Only the characters of the two rules must agree,
    // not their lengths.
    if (i + 2 < lines.size()) {
      const auto over = Adornment(lines[i]);
      const auto under = Adornment(lines[i + 2]);
      const std::string_view words = base::TrimSpace(lines[i + 1]);
      if (over && under && *over == *under && !words.empty() && !Adornment(words)) {
        title(words, *over, true);
        i += 3;
        continue;
      }
    }
    if (i + 1 < lines.size()) {
      const auto under = Adornment(lines[i + 1]);
      const std::string_view words = base::TrimSpace(lines[i]);
      // A rule with a blank line above it underlines nothing, and neither does the second of two
      // adjacent rules.
      if (under && !words.empty() && !Adornment(lines[i])) {
        title(words, *under, false);
        i += 2;
        continue;
      }
    }
    out.Add(lines[i]);
    ++i;
  }
  return out.Take();
}

std::string RstConvertDirectives(std::string_view text, const RE2& directive,
                                 std::vector<std::string>& code) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Lines out;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view t = base::TrimSpace(lines[i]);
    re2::StringPiece name, argument;
    // Every directive begins ".. "; the pattern runs only on lines that could be one.
    if (!t.starts_with(".. ") ||
        !RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), directive, &name, &argument)) {
      // A literal block is verbatim, directive lines and all: it goes on
      // whole, for the literal pass to fence.
      const std::size_t end =
          RstIntroducesLiteral(lines[i]) ? RstLiteralBlock(lines, i).end : i + 1;
      for (; i < end; ++i)
        out.Add(lines[i]);
      continue;
    }
    std::vector<std::string> body;
    std::optional<std::size_t> indent;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string_view line = lines[j];
      if (IsBlank(line)) {
        body.emplace_back();
        continue;
      }
      if (!StartsIndented(line)) break;
      // The first non-blank line fixes how much is stripped from the whole body: after one
      // indented by 3, a line indented by 5 keeps 2 blanks.
      if (!indent) indent = RstIndentOf(line);
      body.emplace_back(line.size() > *indent ? line.substr(*indent) : base::TrimSpace(line));
    }
    while (!body.empty() && body.back().empty())
      body.pop_back();
    // The name is lower-cased here because WriteDirective compares it with lower-case names only.
    WriteDirective(out, AsciiLower(std::string_view(name.data(), name.size())),
                   std::string(base::TrimSpace(std::string_view(argument.data(), argument.size()))),
                   std::move(body), code);
    i = j;
  }
  return out.Take();
}

std::string RstConvertLiteralBlocks(std::string_view text, std::vector<std::string>& code) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Lines out;
  for (std::size_t i = 0; i < lines.size();) {
    if (!RstIntroducesLiteral(lines[i])) {
      out.Add(lines[i]);
      ++i;
      continue;
    }
    const std::string_view line = TrimTrailingBlanks(lines[i]);
    // One colon goes, so "Example::" becomes "Example:", and a line of nothing but "::"
    // disappears. Trailing blanks must already be off, or the cut would take a blank instead.
    if (base::TrimSpace(line) != "::") out.Add(line.substr(0, line.size() - 1));
    const auto [begin, end, indent] = RstLiteralBlock(lines, i);
    if (begin != end) {
      // The block keeps its lines' indents relative to its least indented
      // one, as a diagram drawn partly left of its first line needs.
      std::vector<std::string> block;
      block.reserve(end - begin);
      // A blank line may be shorter than the common indent, where substr would throw, so it
      // becomes an empty line.
      for (std::size_t j = begin; j < end; ++j)
        block.emplace_back(RstIndentOf(lines[j]) < lines[j].size() ? lines[j].substr(indent)
                                                                   : std::string_view());
      out.Add({"", StoreCode(code, FencedCode(JoinLines(block))), ""});
    }
    i = end;
  }
  return out.Take();
}

RstLiteralLines RstLiteralBlock(const std::vector<std::string_view>& lines, std::size_t at) {
  const std::size_t intro = RstIndentOf(lines[at]);
  std::size_t begin = at + 1;
  while (begin < lines.size() && RstIndentOf(lines[begin]) == lines[begin].size())
    ++begin;
  // Until an indented line is found the block is empty and its indent is npos, which callers must
  // not use as an offset. Even then `end` lies past lines[at], which keeps the callers' loops
  // moving.
  RstLiteralLines block{begin, begin, std::string_view::npos};
  for (std::size_t j = begin; j < lines.size(); ++j) {
    const std::size_t indent = RstIndentOf(lines[j]);
    if (indent == lines[j].size()) continue;  // blank
    if (indent <= intro) break;
    // Moves only on non-blank lines, which leaves trailing blanks out. For an unindented lines[4],
    // a blank line, lines indented by 4 and 2, another blank and an unindented line, the result is
    // begin 6, end 8, indent 2.
    block.end = j + 1;
    block.indent = std::min(block.indent, indent);
  }
  return block;
}

std::size_t RstIndentOf(std::string_view line) {
  // A loop, not find_first_not_of, which searches the set once per byte.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  // Equals the line's size when the line is empty or all blanks, which the literal block code uses
  // as its test for a blank line.
  return i;
}

}  // namespace docreader
