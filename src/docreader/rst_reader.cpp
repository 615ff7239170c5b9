// reStructuredText as Markdown: tables, titles, directives, footnotes and
// literal blocks by line, then inline markup by rewrites. What Markdown writes
// the same way (paragraphs, lists, emphasis) and what no rewrite names (line
// blocks, substitutions) passes unchanged.
#include <algorithm>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "docreader/ascii.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
#include "docreader/office_text.h"
#include "docreader/readers.h"
#include "docreader/rst_blocks.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

constexpr std::string_view kLiteral = "<<<RSTLITERAL_";

// The patterns, compiled by the first conversion and shared by every one after.
struct RstPatterns {
  // A target's URI stands on its own line; one without is an anchor in the text.
  std::unique_ptr<RE2> target = Pattern(R"((?m)^\.\. _([^_:\n][^:\n]*):[ \t]*(\S*)[ \t]*$)");
  std::unique_ptr<RE2> anonymous_target = Pattern(R"((?m)^(?:\.\. __:|__)[ \t]+(\S+)[ \t]*$)");
  std::unique_ptr<RE2> anonymous_reference =
      Pattern(R"((?:`([^`<]+)`|\b([A-Za-z0-9][A-Za-z0-9.-]*))__)");
  std::unique_ptr<RE2> directive = Pattern(R"((?m)^\.\. ([\w-]+)::\s*(.*)$)");
  // A fence written in the text itself opens a line.
  std::unique_ptr<RE2> fence = Pattern(R"((?m)^(`{3,})[a-zA-Z]*\n)");
  std::unique_ptr<RE2> embedded_link = Pattern(R"(`([^<`\n]+)<([^>]+)>`_{1,2})");
  std::unique_ptr<RE2> named_reference = Pattern(R"(`([^`]+)`_)");
  std::unique_ptr<RE2> word_reference = Pattern(R"(\b([A-Za-z0-9][A-Za-z0-9.-]*)_\b)");
  std::unique_ptr<RE2> footnote_reference = Pattern(R"(\[([^\]]+)\]_)");
  // A backslash keeps a backtick in the text ("a\`" is "a`").
  std::unique_ptr<RE2> role = Pattern(R"(:(\w+):`((?:[^`\\]|\\.)+)`)");
  // A field's value stays on its line; a field may have none (":noindex:").
  std::unique_ptr<RE2> field = Pattern(R"((?m)^:([^:\n]+):(?:[ \t]+(.*))?$)");
  std::unique_ptr<RE2> comment = Pattern(R"((?m)^\.\.\s*$)");
  std::unique_ptr<RE2> blank_lines = Pattern(R"(\n{3,})");
};

// Unix line ends: CR LF and a lone CR each become LF.
std::string UnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

// Where the fence that opens at `from` closes: past the first line after it
// that begins with at least `fence`'s backticks and holds nothing else but
// blanks; npos when none does.
std::size_t FenceClose(std::string_view text, std::size_t from, std::string_view fence) {
  for (std::size_t at = from; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(at, lf - at);
    const std::size_t run = std::min(line.find_first_not_of('`'), line.size());
    if (run >= fence.size() && line.find_first_not_of(" \t", run) == std::string_view::npos)
      return at + run;
    at = lf + 1;
  }
  return std::string_view::npos;
}

// Fences written in the text stay out of the inline rewrites as the passes'
// code blocks do: an opening fence of `opener` (its fence as group 1) and all
// up to the line that closes it go whole into `code`, a placeholder in their
// place. A fence that nothing closes stays text.
std::string ProtectFences(std::string_view text, const RE2& opener,
                          std::vector<std::string>& code) {
  std::string out;
  out.reserve(text.size());
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found[2];
  std::size_t copied = 0;
  std::size_t pos = 0;
  // A line that closes a fence closes every shorter one too, so past a fence
  // that nothing closed, only a shorter one needs looking for a close.
  std::size_t unclosed = std::string_view::npos;
  while (pos < text.size() && opener.Match(input, pos, text.size(), RE2::UNANCHORED, found, 2)) {
    const auto start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::string_view fence(found[1].data(), found[1].size());
    pos = start + found[0].size();
    const std::size_t close =
        fence.size() < unclosed ? FenceClose(text, pos, fence) : std::string_view::npos;
    if (close == std::string_view::npos) {
      unclosed = std::min(unclosed, fence.size());
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out += Placeholder(kRstCode, code.size());
    code.emplace_back(text.substr(start, close - start));
    copied = pos = close;
  }
  out.append(text.substr(copied));
  return out;
}

// Where the paragraph around `at` ends: at its next blank line, or the end.
std::size_t ParagraphEnd(std::string_view text, std::size_t at) {
  for (std::size_t lf = text.find('\n', at); lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
    const std::size_t next = text.find_first_not_of(" \t", lf + 1);
    if (next == std::string_view::npos || text[next] == '\n') return lf;
  }
  return text.size();
}

bool IsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool IsWordByte(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

// Whether the words of a reference could be one: quoted ones neither start
// nor end with a blank, so the closing backtick of one role and the opening
// one of the next (":class:`a` and :class:`_b`") quote nothing; a bare name
// ends in a letter or digit, so "obj.__dict__" holds none.
bool IsReferenceText(std::string_view words, bool quoted) {
  if (words.empty()) return false;
  if (quoted) return !IsBlankByte(words.front()) && !IsBlankByte(words.back());
  return IsWordByte(words.back());
}

// Inline literals ("``text``") as code spans in `literals`, a placeholder of
// kLiteral in their place. The opening follows no letter, digit or backslash,
// and the text starts with no blank; it ends before the last two backticks of
// the first run of two or more that follows no blank and comes before no
// letter or digit, so that it may end in backticks itself ("``a```" is "a`").
// A literal stays within its paragraph; an opening without its end is text.
std::string ProtectInlineLiterals(std::string_view text, std::vector<std::string>& literals) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  std::size_t limit = 0;     // the end of the paragraph of the last opening
  std::size_t dead_end = 0;  // openings before it have no end in their paragraph
  while ((pos = text.find("``", pos)) != std::string_view::npos) {
    std::size_t open_end = pos;
    while (open_end < text.size() && text[open_end] == '`')
      ++open_end;
    const std::size_t start = pos + 2;  // a longer run opens with backticks of the text
    if (pos < dead_end || start >= text.size() || IsBlankByte(text[start]) ||
        (pos > 0 && (IsWordByte(text[pos - 1]) || text[pos - 1] == '\\'))) {
      pos = open_end;
      continue;
    }
    if (start >= limit) limit = ParagraphEnd(text, start);
    std::size_t close = std::string_view::npos;
    for (std::size_t at = text.find('`', std::max(open_end, start + 1)); at < limit;
         at = text.find('`', at)) {
      std::size_t run_end = at;
      while (run_end < limit && text[run_end] == '`')
        ++run_end;
      if (run_end - at >= 2 && !IsBlankByte(text[at - 1]) &&
          (run_end == text.size() || !IsWordByte(text[run_end]))) {
        close = run_end - 2;
        break;
      }
      at = run_end;
    }
    if (close == std::string_view::npos) {
      dead_end = limit;
      pos = open_end;
      continue;
    }
    std::string code(text.substr(start, close - start));
    std::replace(code.begin(), code.end(), '\n', ' ');
    out.append(text.substr(copied, pos - copied)).append(Placeholder(kLiteral, literals.size()));
    literals.push_back(InlineCode(code));
    copied = pos = close + 2;
  }
  out.append(text.substr(copied));
  return out;
}

void WriteRole(std::string& out, std::string_view role, std::string_view content) {
  if (role == "math") {
    // TeX's own backslashes.
    out.append("$").append(content).append("$");
    return;
  }
  std::string text;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == '`') ++i;
    text += content[i];
  }
  if (role == "emphasis" || role == "em" || role == "title" || role == "t") {
    out.append("*").append(text).append("*");
  } else if (role == "strong") {
    out.append("**").append(text).append("**");
  } else if (role == "code" || role == "literal" || role == "command" || role == "file" ||
             role == "samp") {
    out.append(InlineCode(text));
  } else {
    out.append(text);
  }
}

// A footnote or citation as its references show it: its text in
// parentheses, or, for one that stays where it is written, its label.
struct Footnote {
  std::string text;
  bool in_place = false;
};

// Footnotes and citations by label. Auto-numbered ones ("[#]", "[#name]")
// and auto-symbol ones ("[*]") are also met in their order of definition.
class Footnotes {
 public:
  void Add(const std::string& label, Footnote note) {
    if (label == "#" || label == "*") {
      in_order_[label].push_back(std::move(note));
      return;
    }
    by_label_[label] = std::move(note);
  }
  // The footnote for a reference; "[#]_" and "[*]_" take the next of their kind.
  const Footnote* Find(const std::string& label) {
    if (label == "#" || label == "*") {
      auto& notes = in_order_[label];
      std::size_t& next = next_[label];
      return next < notes.size() ? &notes[next++] : nullptr;
    }
    const auto it = by_label_.find(label);
    return it == by_label_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Footnote> by_label_;
  std::unordered_map<std::string, std::vector<Footnote>> in_order_;
  std::unordered_map<std::string, std::size_t> next_;
};

// Whether a footnote of these lines (the text after its label, then the
// lines that go on with it) holds a table or a literal block, which no
// parenthesis in a sentence can hold.
bool HoldsBlock(std::string_view first, std::span<const std::string_view> rest) {
  return RstIntroducesLiteral(first) ||
         std::any_of(rest.begin(), rest.end(), [](std::string_view line) {
           return RstIntroducesLiteral(line) || RstTableBorder(line);
         });
}

// Takes out every footnote definition (".. [label] text" and the indented
// lines that go on with it), its lines joined into one. One that holds a
// block stays where it is, as its label, its text and its blocks, the lines
// after the first dedented as one block.
std::string TakeFootnotes(std::string_view text, Footnotes& footnotes) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    const std::size_t close = line.find("]");
    if (!line.starts_with(".. [") || close == std::string_view::npos || close == 4 ||
        (close + 1 < line.size() && line[close + 1] != ' ' && line[close + 1] != '\t')) {
      out.emplace_back(lines[i++]);
      continue;
    }
    const std::string_view first = base::TrimSpace(line.substr(close + 1));
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string_view next = lines[j];
      if (base::TrimSpace(next).empty()) {
        // A blank line goes on only when indented text follows it.
        if (j + 1 < lines.size() && !lines[j + 1].empty() &&
            (lines[j + 1].front() == ' ' || lines[j + 1].front() == '\t'))
          continue;
        break;
      }
      if (next.front() != ' ' && next.front() != '\t') break;
    }
    const std::span<const std::string_view> rest(lines.data() + i + 1, j - i - 1);
    std::string label(base::TrimSpace(line.substr(4, close - 4)));
    Footnote note;
    if (HoldsBlock(first, rest)) {
      note = {"[" + label + "]", true};
      out.push_back(note.text + (first.empty() ? "" : " ") + std::string(first));
      std::size_t indent = std::string_view::npos;
      for (std::string_view l : rest)
        if (!base::TrimSpace(l).empty()) indent = std::min(indent, RstIndentOf(l));
      for (std::string_view l : rest)
        out.emplace_back(base::TrimSpace(l).empty() ? std::string_view() : l.substr(indent));
    } else {
      note.text = first;
      for (std::string_view l : rest) {
        if (base::TrimSpace(l).empty()) continue;
        if (!note.text.empty()) note.text += ' ';
        note.text += base::TrimSpace(l);
      }
    }
    // "[#name]" is found by its name and also counts among the auto-numbered.
    if (label.starts_with('#') && label.size() > 1) footnotes.Add("#", note);
    footnotes.Add(label, std::move(note));
    i = j;
  }
  return JoinLines(out);
}

class RstDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".rst", ".rest"},
            {"text/x-rst", "text/prs.fallenstein.rst"},
            "RST",
            "Converts reStructuredText documents to Markdown. Handles sections, inline markup, "
            "lists, literal blocks, directives, and hyperlinks."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string source = TRY_WRAP("rst reader", ReadInput(in, kMaxOutputBytes));
    if (base::TrimSpace(source).empty()) return std::string();
    try {
      return Convert(source);
    } catch (const RewriteTooLarge&) {
      return base::Error::Wrap("rst reader", OutputTooLarge());
    }
  }

 private:
  std::string Convert(std::string_view source) const {
    const RstPatterns& p = CompiledOnFirstUse<RstPatterns>();
    std::string text = UnixLineEnds(source);

    std::unordered_map<std::string, std::string> targets;
    text = ReplaceEach(text, *p.target, [&targets](std::string&, Groups g) {
      const std::string name = AsciiLower(base::TrimSpace(g[1]));
      if (!g[2].empty()) {
        targets[name] = base::TrimSpace(g[2]);
      } else if (!targets.contains(name)) {
        // An anchor in the text, named as a Markdown heading's anchor is.
        std::string anchor = "#" + name;
        std::replace(anchor.begin(), anchor.end(), ' ', '-');
        targets[name] = std::move(anchor);
      }
    });
    std::vector<std::string> anonymous;
    text = ReplaceEach(text, *p.anonymous_target,
                       [&anonymous](std::string&, Groups g) { anonymous.emplace_back(g[1]); });
    Footnotes footnotes;
    text = TakeFootnotes(text, footnotes);

    text = RstConvertTables(text);
    text = RstConvertSections(text);
    std::vector<std::string> code;
    text = RstConvertDirectives(text, *p.directive, code);
    text = RstConvertLiteralBlocks(text, code);

    text = ProtectFences(text, *p.fence, code);
    // What a literal holds is no markup.
    std::vector<std::string> literals;
    text = ProtectInlineLiterals(text, literals);

    text = ReplaceEach(text, *p.embedded_link, [](std::string& out, Groups g) {
      out.append("[").append(base::TrimSpace(g[1])).append("](");
      out.append(base::TrimSpace(g[2])).append(")");
    });
    // Anonymous references take the anonymous targets in their order.
    std::size_t next_anonymous = 0;
    text = ReplaceEach(text, *p.anonymous_reference, [&](std::string& out, Groups g) {
      const std::string_view words = !g[1].empty() ? g[1] : g[2];
      if (!IsReferenceText(words, !g[1].empty())) {
        out += g[0];
        return;
      }
      if (next_anonymous >= anonymous.size()) {
        out += words;
        return;
      }
      out.append("[").append(base::TrimSpace(words)).append("](");
      out.append(anonymous[next_anonymous++]).append(")");
    });
    // A reference to a known target is a link; `unknown` is what stands for
    // one to no target: its words for a quoted name, the whole of a bare word,
    // whose underscore is then its own.
    const auto link = [&targets](std::string& out, Groups g, std::string_view unknown) {
      const auto it = targets.find(AsciiLower(g[1]));
      if (it == targets.end()) {
        out += unknown;
      } else {
        out.append("[").append(g[1]).append("](").append(it->second).append(")");
      }
    };
    text = ReplaceEach(text, *p.named_reference, [&link](std::string& out, Groups g) {
      if (IsReferenceText(g[1], true)) {
        link(out, g, g[1]);
      } else {
        out += g[0];
      }
    });
    text = ReplaceEach(text, *p.word_reference,
                       [&link](std::string& out, Groups g) { link(out, g, g[0]); });
    text = ReplaceEach(text, *p.footnote_reference, [&footnotes](std::string& out, Groups g) {
      const Footnote* note = footnotes.Find(std::string(base::TrimSpace(g[1])));
      if (note == nullptr) {
        out += g[0];
      } else if (note->in_place) {
        out += note->text;
      } else {
        out.append(" (").append(note->text).append(")");
      }
    });
    text =
        ReplaceEach(text, *p.role, [](std::string& out, Groups g) { WriteRole(out, g[1], g[2]); });
    text = ReplaceEach(text, *p.field, [](std::string& out, Groups g) {
      out.append("**").append(g[1]).append(":**");
      if (!g[2].empty()) out.append(" ").append(g[2]);
    });
    text = ReplaceAll(text, *p.comment, "");
    // What no pass made code is text, whatever a Markdown reader would take
    // its lines for.
    text = EscapeFenceOpeners(text);

    if (!literals.empty()) text = RestorePlaceholders(text, kLiteral, literals);
    if (!code.empty())
      text = RestorePlaceholders(PlaceholdersOnOwnLines(text, kRstCode), kRstCode, code);
    text = ReplaceAll(text, *p.blank_lines, "\n\n");
    return std::string(base::TrimSpace(text));
  }
};

}  // namespace

const Reader& RstReader() {
  static const RstDocumentReader reader;
  return reader;
}

}  // namespace docreader
