// LaTeX source as Markdown, by a fixed pipeline of rewrites rather than by
// running TeX: sections, inline commands, lists, quotations, tables and
// verbatim blocks are recognised; other commands give way to the text of their
// arguments; code and math pass as they are.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
#include "docreader/readers.h"
#include "docreader/table.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

constexpr std::string_view kCodeBlock = "<<<CODEBLOCK_";
constexpr std::string_view kInlineCode = "<<<INLINECODE_";
constexpr std::string_view kMath = "<<<MATH_";
constexpr std::string_view kTable = "<<<TABLE_";
// Escaped braces while the others are dropped; control characters no text holds.
constexpr char kOpenBrace = '\x01';
constexpr char kCloseBrace = '\x02';

// Written for a rewrite that makes its first group inline code.
constexpr std::string_view kCodeSpan = "`$1`";

struct Rewrite {
  std::unique_ptr<RE2> pattern;
  std::string_view replacement;
};

// The characters that `\texttt{...}` sets, as converters write them: escaped specials
// ("\_", "\$", "\{"), characters named by commands ("\textless{}", "\^{}"), a group that
// only ends a command's name ("{}"). Markdown escapes mean nothing in a code span, so none is
// left; a command not known here stays as it was written.
std::string CodeText(std::string_view tex) {
  static const std::unordered_map<std::string_view, std::string_view> kNamed = {
      {"textless", "<"},        {"textgreater", ">"},
      {"textbackslash", "\\"},  {"textasciitilde", "~"},
      {"textasciicircum", "^"}, {"textquotesingle", "'"},
      {"textasciigrave", "`"},  {"textbar", "|"},
      {"textunderscore", "_"},  {"textquotedbl", "\""},
      {"textbraceleft", "{"},   {"textbraceright", "}"},
      {"textdollar", "$"},      {"textperiodcentered", "\u00B7"}};
  std::string out;
  out.reserve(tex.size());
  for (std::size_t i = 0; i < tex.size(); ++i) {
    const char c = tex[i];
    if (c == '{' || c == '}') continue;
    if (c == '~') {
      out += ' ';
      continue;
    }
    if (c != '\\' || i + 1 == tex.size()) {
      out += c;
      continue;
    }
    const char next = tex[i + 1];
    if (std::string_view("&%$#_{} ").find(next) != std::string_view::npos) {
      out += next;
      ++i;
      continue;
    }
    if (next == '^' || next == '~') {  // the accent commands, given an empty group
      out += next;
      i += 1 + (tex.substr(i + 2).starts_with("{}") ? 2 : 0);
      continue;
    }
    std::size_t j = i + 1;
    while (j < tex.size() && std::isalpha(static_cast<unsigned char>(tex[j])))
      ++j;
    const auto named = kNamed.find(tex.substr(i + 1, j - i - 1));
    if (named == kNamed.end()) {
      out += tex.substr(i, j - i == 1 ? 2 : j - i);
      i = (j - i == 1 ? i + 2 : j) - 1;
      continue;
    }
    out += named->second;
    if (tex.substr(j).starts_with("{}")) j += 2;
    i = j - 1;
  }
  return out;
}

// Makes inline code of a command's argument and returns what stands for it in the text.
using CodeSpans = std::function<std::string(std::string_view tex)>;

// `text` with every match of `r` replaced, inline code by `code_spans`.
std::string Apply(const Rewrite& r, std::string_view text, const CodeSpans& code_spans) {
  if (r.replacement != kCodeSpan) return ReplaceAll(text, *r.pattern, r.replacement);
  return ReplaceEach(text, *r.pattern,
                     [&](std::string& out, Groups g) { out += code_spans(g[1]); });
}

// The patterns, compiled by the first conversion and shared by every one after.
struct LatexPatterns {
  std::unique_ptr<RE2> title = Pattern(R"(\\title\{([^}]*)\})");
  std::unique_ptr<RE2> author = Pattern(R"(\\author\{([^}]*)\})");
  std::unique_ptr<RE2> date = Pattern(R"(\\date\{([^}]*)\})");
  std::unique_ptr<RE2> verbatim =
      Pattern(R"((?s)\\begin\{(?:verbatim|lstlisting)\}(.*?)\\end\{(?:verbatim|lstlisting)\})");
  // An escaped dollar first, so that it opens no formula.
  std::unique_ptr<RE2> math =
      Pattern(R"((?s)(\\\$)|\$\$(.+?)\$\$|\$((?:[^$\\]|\\.)+?)\$|\\\[(.*?)\\\]|\\\((.*?)\\\)|)"
              R"(\\begin\{(?:equation|align|gather|multline|eqnarray|displaymath)\*?\}(.*?))"
              R"(\\end\{(?:equation|align|gather|multline|eqnarray|displaymath)\*?\})");
  std::unique_ptr<RE2> tabular =
      Pattern(R"(\\begin\{(tabularx|tabular\*|tabular|longtable\*|longtable)\})");
  std::unique_ptr<RE2> quote =
      Pattern(R"((?s)\\begin\{(?:quote|quotation)\}(.*?)\\end\{(?:quote|quotation)\})");
  std::unique_ptr<RE2> item = Pattern(R"(\\item\s*)");
  std::unique_ptr<RE2> blank_lines = Pattern(R"(\n{3,})");
  // Applied in this order after the quotations and before the lists. An
  // argument may hold one level of braced groups (\textbf{a \emph{b} c});
  // emphasis leaves the blanks at its ends out, for Markdown's marks to hold.
  std::vector<Rewrite> commands = Rewrites({
      {R"(\\chapter\*?\{((?:[^{}]|\{[^{}]*\})*)\})", "\n# $1\n"},
      {R"(\\section\*?\{((?:[^{}]|\{[^{}]*\})*)\})", "\n## $1\n"},
      {R"(\\subsection\*?\{((?:[^{}]|\{[^{}]*\})*)\})", "\n### $1\n"},
      {R"(\\subsubsection\*?\{((?:[^{}]|\{[^{}]*\})*)\})", "\n#### $1\n"},
      {R"(\\paragraph\*?\{((?:[^{}]|\{[^{}]*\})*)\})", "\n##### $1\n"},
      {R"(\\href\{((?:[^{}]|\{[^{}]*\})*)\}\{((?:[^{}]|\{[^{}]*\})*)\})", "[$2]($1)"},
      {R"(\\url\{((?:[^{}]|\{[^{}]*\})*)\})", "<$1>"},
      {R"(\\textbf\{\s*((?:[^{}]|\{[^{}]*\})*?)\s*\})", "**$1**"},
      {R"(\\textit\{\s*((?:[^{}]|\{[^{}]*\})*?)\s*\})", "*$1*"},
      {R"(\\emph\{\s*((?:[^{}]|\{[^{}]*\})*?)\s*\})", "*$1*"},
      {R"(\\texttt\{((?:[^{}]|\{[^{}]*\})*)\})", kCodeSpan},
      {R"(\\underline\{\s*((?:[^{}]|\{[^{}]*\})*?)\s*\})", "*$1*"},
      {R"(\\textsc\{((?:[^{}]|\{[^{}]*\})*)\})", "$1"},
      {R"(\\footnote\{((?:[^{}]|\{[^{}]*\})*)\})", " ($1)"},
  });
  // Applied in this order after the lists.
  std::vector<Rewrite> cleanup = Rewrites({
      // A minipage's width is no text ("{0.45\textwidth}").
      {R"(\\begin\{minipage\}(?:\[[^\]]*\])*\{(?:[^{}]|\{[^{}]*\})*\})", ""},
      {R"(\\begin\{[^}]*\}(?:\[[^\]]*\])?)", ""},
      {R"(\\end\{[^}]*\})", ""},
      {R"(\\maketitle)", ""},
      {R"(\\tableofcontents)", ""},
      {R"(\\(?:newpage|clearpage|cleardoublepage))", ""},
      {R"(\\label\{[^}]*\})", ""},
      {R"(\\(?:ref|cite|eqref|pageref)\{[^}]*\})", ""},
      {R"(\\(?:input|include)\{[^}]*\})", ""},
      {R"(\\usepackage(?:\[[^\]]*\])?\{[^}]*\})", ""},
      {R"(\\(?:centering|noindent|small|large|Large|LARGE|huge|Huge|normalsize|raggedright|raggedleft|footnotesize|scriptsize|tiny)\b)",
       ""},
      {R"(\\LaTeX\b)", "LaTeX"},
      {R"(\\TeX\b)", "TeX"},
      {R"(\\\\(?:\[[^\]]*\])?)", "\n"},
      {R"(\\newline\b)", "\n"},
  });

  static std::vector<Rewrite> Rewrites(
      std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
    std::vector<Rewrite> out;
    for (const auto& [pattern, replacement] : list)
      out.push_back({Pattern(pattern), replacement});
    return out;
  }
};

// Drops every comment: from the first "%" of a line not written "\%" to the
// end of that line.
std::string StripComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      in_comment = false;
    } else if (in_comment) {
      continue;
    } else if (c == '%' && (i == 0 || text[i - 1] != '\\')) {
      in_comment = true;
      continue;
    }
    out += c;
  }
  return out;
}

// Blank lines in a row are one paragraph break, as TeX reads them.
std::string QuoteLines(std::string_view body) {
  std::string out;
  body = base::TrimSpace(body);
  bool blank_before = false;
  while (true) {
    const std::size_t lf = body.find('\n');
    const std::string_view line = base::TrimSpace(body.substr(0, lf));
    if (!line.empty() || !blank_before) {
      out += "> ";
      out += line;
      out += '\n';
    }
    blank_before = line.empty();
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  return out;
}

// A code block or table inside a quotation: the placeholder's line gets the quote's
// mark, the block's other lines get it when the block comes back.
void QuoteBlocks(std::string_view quoted, std::string_view prefix,
                 std::vector<std::string>& blocks) {
  for (std::size_t at = quoted.find(prefix); at != std::string_view::npos;
       at = quoted.find(prefix, at + 1)) {
    std::size_t n = 0;
    std::size_t i = at + prefix.size();
    while (i < quoted.size() && quoted[i] >= '0' && quoted[i] <= '9')
      n = n * 10 + static_cast<std::size_t>(quoted[i++] - '0');
    if (n >= blocks.size()) continue;
    std::string marked;
    for (char c : blocks[n]) {
      marked += c;
      if (c == '\n') marked += "> ";
    }
    blocks[n] = std::move(marked);
  }
}

// Each \verb|...| (any delimiter but a letter, ending on its line) as a
// placeholder of its inline code.
std::string ProtectVerb(std::string_view text, std::vector<std::string>& inline_code) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find("\\verb"); at != std::string_view::npos;
       at = text.find("\\verb", at + 1)) {
    std::size_t open = at + 5;
    if (open < text.size() && text[open] == '*') ++open;
    if (at < from || open >= text.size() || std::isalpha(static_cast<unsigned char>(text[open])) ||
        std::isspace(static_cast<unsigned char>(text[open])))
      continue;
    const std::size_t close = text.find_first_of(std::string{text[open], '\n'}, open + 1);
    if (close == std::string_view::npos || text[close] == '\n') continue;
    const std::string_view code = text.substr(open + 1, close - open - 1);
    out.append(text.substr(from, at - from));
    out += Placeholder(kInlineCode, inline_code.size());
    inline_code.push_back(InlineCode(code));
    from = close + 1;
  }
  out.append(text.substr(from));
  return out;
}

// The length of the braced group that starts at `at`, or 0 when none does.
std::size_t GroupLength(std::string_view text, std::size_t at, char open, char close) {
  if (at >= text.size() || text[at] != open) return 0;
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == open) {
      ++depth;
    } else if (text[i] == close && --depth == 0) {
      return i + 1 - at;
    }
  }
  return 0;
}

// Runs of white space as one space, as TeX sets them.
std::string CollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string RestoreBraces(std::string text) {
  std::replace(text.begin(), text.end(), kOpenBrace, '{');
  std::replace(text.begin(), text.end(), kCloseBrace, '}');
  return text;
}

// A tabular's body as a table: rows end at "\\" or "\tabularnewline", cells
// at "&"; rules drop out and a cell across columns is followed by empty ones.
// A "\\" inside a group or an environment of a cell (a minipage holding lines)
// breaks a line of that cell, not the row. A longtable's caption goes above
// the table; its header and foot repeated on every further page are left out,
// and its last foot goes under the body. `cell_text` makes a cell's source
// its text.
struct Tabular {
  std::vector<std::vector<std::string>> rows;
  std::string caption;
};

using CellRewrite = std::function<std::string(std::string)>;

// Where the environment `env`, opened before `from`, ends: past every one of the same name
// nested in it. npos when it never ends.
std::size_t MatchingEnd(std::string_view text, std::string_view env, std::size_t from) {
  const std::string begin = "\\begin{" + std::string(env) + "}";
  const std::string end = "\\end{" + std::string(env) + "}";
  int depth = 1;
  std::size_t next_begin = text.find(begin, from);
  for (std::size_t at = from;;) {
    const std::size_t next_end = text.find(end, at);
    if (next_end == std::string_view::npos) return next_end;
    if (next_begin < next_end) {
      ++depth;
      at = next_begin + begin.size();
      next_begin = text.find(begin, at);
    } else if (--depth == 0) {
      return next_end;
    } else {
      at = next_end + end.size();
    }
  }
}

bool IsTabularName(std::string_view env) {
  return env == "tabular" || env == "tabular*" || env == "tabularx" || env == "longtable" ||
         env == "longtable*";
}

Tabular ParseTabular(std::string_view body, const CellRewrite& cell_text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  std::string caption;
  std::size_t part_start = 0;  // the first row after the last \endhead and the like
  bool first_head = false;
  std::vector<std::vector<std::string>> last_foot;
  int depth = 0;  // of braces and environments inside the cells
  const auto end_cell = [&] {
    row.push_back(CollapseBlanks(cell_text(std::string(base::TrimSpace(cell)))));
    cell.clear();
  };
  const auto end_row = [&] {
    end_cell();
    const bool blank = std::all_of(row.begin(), row.end(), [](const auto& c) { return c.empty(); });
    if (!blank) rows.push_back(std::move(row));
    row.clear();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '&') {
      end_cell();
      depth = 0;  // no group outlives its cell
    } else if (c == '\\' && i + 1 < body.size() && body[i + 1] == '\\') {
      ++i;
      i += GroupLength(body, i + 1, '[', ']');
      if (depth > 0) {
        cell += ' ';
      } else {
        end_row();
      }
    } else if (c == '{' || c == '}') {
      depth = c == '{' ? depth + 1 : std::max(depth - 1, 0);
      cell += c;
    } else if (c == '\\' && i + 1 < body.size() &&
               std::isalpha(static_cast<unsigned char>(body[i + 1]))) {
      std::size_t j = i + 1;
      while (j < body.size() && std::isalpha(static_cast<unsigned char>(body[j])))
        ++j;
      const std::string_view name = body.substr(i + 1, j - i - 1);
      if (name == "tabularnewline") {
        end_row();
        i = j - 1;
      } else if (name == "caption") {
        j += GroupLength(body, j, '[', ']');
        const std::size_t text_len = GroupLength(body, j, '{', '}');
        if (text_len >= 2) caption = cell_text(std::string(body.substr(j + 1, text_len - 2)));
        j += text_len;
        // The caption takes a row of its own; the cells around it stay.
        std::size_t k = j;
        while (k < body.size() && (body[k] == ' ' || body[k] == '\t' || body[k] == '\n'))
          ++k;
        if (body.substr(k).starts_with("\\tabularnewline")) {
          j = k + std::string_view("\\tabularnewline").size();
        } else if (body.substr(k).starts_with("\\\\")) {
          j = k + 2;
        }
        i = j - 1;
      } else if (name == "endfirsthead" || name == "endhead" || name == "endfoot" ||
                 name == "endlastfoot") {
        end_row();
        const auto part = rows.begin() + static_cast<std::ptrdiff_t>(part_start);
        if (name == "endfirsthead") {
          first_head = true;
        } else if (name == "endlastfoot") {
          last_foot.assign(std::make_move_iterator(part), std::make_move_iterator(rows.end()));
          rows.erase(part, rows.end());
        } else if (name == "endfoot" || first_head) {
          rows.erase(part, rows.end());
        }
        part_start = rows.size();
        i = j - 1;
      } else if (name == "begin" || name == "end") {
        // A table inside a cell (a header cell of two lines) is that cell's, "&" and all.
        const std::size_t env_len = GroupLength(body, j, '{', '}');
        const std::string_view env = env_len >= 2 ? body.substr(j + 1, env_len - 2) : "";
        const std::size_t close = name == "begin" && IsTabularName(env)
                                      ? MatchingEnd(body, env, j + env_len)
                                      : std::string_view::npos;
        if (close != std::string_view::npos) {
          j = close + std::string_view("\\end{}").size() + env.size();
        } else {
          depth = name == "begin" ? depth + 1 : std::max(depth - 1, 0);
        }
        cell += body.substr(i, j - i);
        i = j - 1;
      } else if (name == "hline" || name == "toprule" || name == "midrule" ||
                 name == "bottomrule" || name == "cline" || name == "cmidrule") {
        j += GroupLength(body, j, '(', ')');
        j += GroupLength(body, j, '{', '}');
        i = j - 1;
      } else if (name == "multicolumn") {
        const std::size_t n_len = GroupLength(body, j, '{', '}');
        const int span =
            n_len > 2 ? std::atoi(std::string(body.substr(j + 1, n_len - 2)).c_str()) : 1;
        j += n_len;
        j += GroupLength(body, j, '{', '}');
        const std::size_t text_len = GroupLength(body, j, '{', '}');
        cell += body.substr(j, text_len);
        end_cell();
        for (int k = 2; k < std::clamp(span, 1, 64); ++k)
          row.emplace_back();
        // The next "&" ends the last column of the span.
        i = j + text_len - 1;
      } else {
        cell += body.substr(i, j - i);
        i = j - 1;
      }
    } else if (c == '\\' && i + 1 < body.size()) {
      cell += body.substr(i, 2);  // "\&" and the like stay escaped
      ++i;
    } else {
      cell += c == '\n' ? ' ' : c;
    }
  }
  end_row();
  rows.insert(rows.end(), std::make_move_iterator(last_foot.begin()),
              std::make_move_iterator(last_foot.end()));
  return {std::move(rows), std::move(caption)};
}

std::string TabularTable(std::string_view body, const CellRewrite& cell_text) {
  Tabular t = ParseTabular(body, cell_text);
  auto table = RenderTable(std::move(t.rows), TableColumns::kWidest);
  if (!table.ok()) throw RewriteTooLarge{};
  return t.caption.empty() ? *table : t.caption + "\n\n" + *table;
}

// A table inside a cell as the text of its cells, one after the other.
std::string TabularInline(std::string_view body, const CellRewrite& cell_text) {
  std::string out;
  for (const auto& row : ParseTabular(body, cell_text).rows) {
    for (const std::string& cell : row) {
      if (cell.empty()) continue;
      if (!out.empty()) out += ' ';
      out += cell;
    }
  }
  return out;
}

// `text` with each tabular environment replaced by `replace(body)`. The
// column spec may nest braces to any depth (">{\raggedright}p{\real{0.5}}").
std::string ReplaceTabulars(std::string_view text, const RE2& begin,
                            const std::function<void(std::string&, std::string_view)>& replace) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found[2];
  while (pos < text.size() && begin.Match(input, pos, text.size(), RE2::UNANCHORED, found, 2)) {
    const auto start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::string_view env(found[1].data(), found[1].size());
    std::size_t at = start + found[0].size();
    if (env == "tabularx" || env == "tabular*") at += GroupLength(text, at, '{', '}');
    at += GroupLength(text, at, '[', ']');
    const std::size_t spec = GroupLength(text, at, '{', '}');
    const std::string end = "\\end{" + std::string(env) + "}";
    const std::size_t close =
        spec == 0 ? std::string_view::npos : MatchingEnd(text, env, at + spec);
    if (close == std::string_view::npos) {
      pos = start + 1;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    replace(out, text.substr(at + spec, close - at - spec));
    CheckRewriteSize(out.size());
    copied = pos = close + end.size();
  }
  out.append(text.substr(copied));
  return out;
}

// Commands that no rewrite knew: those that only set things up go with their
// arguments, a colour or an anchor keeps the text it holds, characters written as
// commands become themselves, and any other gives way to its arguments' text.
std::string StripUnknownCommands(std::string_view text) {
  static const std::unordered_set<std::string_view> kSetup = {"vspace",
                                                              "hspace",
                                                              "setlength",
                                                              "addtolength",
                                                              "setcounter",
                                                              "addtocounter",
                                                              "includegraphics",
                                                              "bibliographystyle",
                                                              "bibliography",
                                                              "pagestyle",
                                                              "thispagestyle",
                                                              "addcontentsline",
                                                              "hypersetup",
                                                              "definecolor",
                                                              "color",
                                                              "newcommand",
                                                              "renewcommand",
                                                              "providecommand",
                                                              "DeclareMathOperator",
                                                              "graphicspath",
                                                              "captionsetup",
                                                              "documentclass",
                                                              "newenvironment",
                                                              "renewenvironment",
                                                              "linespread",
                                                              "geometry",
                                                              "setmainfont",
                                                              "vskip",
                                                              "hskip",
                                                              "newtheorem",
                                                              "fontsize",
                                                              "selectfont",
                                                              "phantomsection",
                                                              "bibitem",
                                                              "rule"};
  static const std::unordered_map<std::string_view, std::string_view> kCharacters = {
      {"ldots", "\u2026"},
      {"dots", "\u2026"},
      {"textbackslash", "\\\\"},
      {"S", "\u00A7"},
      {"copyright", "\u00A9"},
      {"textendash", "\u2013"},
      {"textemdash", "\u2014"},
      {"textquoteleft", "\u2018"},
      {"textquoteright", "\u2019"},
      {"textdegree", "\u00B0"},
      {"euro", "\u20AC"},
      {"pounds", "\u00A3"},
      {"quad", " "},
      {"qquad", " "},
      {"par", "\n\n"}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '~') {
      out += ' ';
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (std::string_view("&%#_{}").find(next) != std::string_view::npos) {
      if (next == '{' || next == '}') {
        out += next == '{' ? kOpenBrace : kCloseBrace;  // apart from the braces dropped later
      } else {
        out += next == '_' || next == '#' ? std::string("\\") + next : std::string(1, next);
      }
      ++i;
      continue;
    }
    if (next == ' ' || next == '\n') {  // a space that ends no sentence
      out += ' ';
      ++i;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(next))) {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
      ++j;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    if (j < text.size() && text[j] == '*') ++j;
    if (const auto ch = kCharacters.find(name); ch != kCharacters.end()) {
      out += ch->second;
      i = j - 1;
      continue;
    }
    if (name == "def") {
      // \def\name#1{body}: the name, its parameters and its body.
      if (j < text.size() && text[j] == '\\') {
        ++j;
        while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
          ++j;
      }
      while (j < text.size() && text[j] != '{' && text[j] != '\n')
        ++j;
      j += GroupLength(text, j, '{', '}');
    } else if (kSetup.contains(name)) {
      while (std::size_t n = GroupLength(text, j, '[', ']') + GroupLength(text, j, '{', '}'))
        j += n;
    } else if (name == "parbox") {
      // \parbox[position][height][inner position]{width}{text}
      while (const std::size_t n = GroupLength(text, j, '[', ']'))
        j += n;
      j += GroupLength(text, j, '{', '}');
    } else if (name == "textcolor" || name == "colorbox" || name == "hypertarget") {
      j += GroupLength(text, j, '[', ']');
      j += GroupLength(text, j, '{', '}');
    } else if (name == "multirow") {
      // \multirow[position]{rows}[struts]{width}[move]{text}, the width "*",
      // "=" or a group: the text alone stays.
      j += GroupLength(text, j, '[', ']');
      j += GroupLength(text, j, '{', '}');
      j += GroupLength(text, j, '[', ']');
      if (j < text.size() && (text[j] == '*' || text[j] == '=')) {
        ++j;
      } else {
        j += GroupLength(text, j, '{', '}');
      }
      j += GroupLength(text, j, '[', ']');
    } else {
      j += GroupLength(text, j, '[', ']');
    }
    i = j - 1;
  }
  return out;
}

// itemize and enumerate environments, line by line. Nested lists are not
// indented, and one counter serves every level.
std::string ConvertLists(std::string_view text, const RE2& item) {
  enum class List { kBullet, kNumbered };
  std::vector<List> open;
  int counter = 0;
  std::string out;
  bool first = true;
  while (true) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    const std::string_view t = base::TrimSpace(line);
    std::string kept;
    bool keep = true;
    if (t.find("\\begin{itemize}") != std::string_view::npos) {
      open.push_back(List::kBullet);
      counter = 0;
      keep = false;
    } else if (t.find("\\begin{enumerate}") != std::string_view::npos) {
      open.push_back(List::kNumbered);
      counter = 0;
      keep = false;
    } else if (t.find("\\end{itemize}") != std::string_view::npos ||
               t.find("\\end{enumerate}") != std::string_view::npos) {
      if (!open.empty()) open.pop_back();
      counter = 0;
      keep = false;
    } else if (RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), item)) {
      const std::string stripped = ReplaceAll(t, item, "");
      const std::string_view entry = base::TrimSpace(stripped);
      if (!open.empty() && open.back() == List::kNumbered) {
        kept = std::to_string(++counter) + ". " + std::string(entry);
      } else {
        kept = "- " + std::string(entry);
      }
    } else {
      kept = line;
    }
    if (keep) {
      if (!first) out += '\n';
      out += kept;
      first = false;
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

class LatexDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".tex", ".latex"},
            {"application/x-latex", "text/x-latex"},
            "LaTeX",
            "Converts LaTeX documents to Markdown. Handles sectioning, inline formatting, lists, "
            "code blocks, blockquotes, and links. Math mode is passed through as-is."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string source = TRY_WRAP("latex reader", ReadInput(in, kMaxOutputBytes));
    try {
      return Convert(source);
    } catch (const RewriteTooLarge&) {
      return base::Error::Wrap("latex reader", OutputTooLarge());
    }
  }

 private:
  std::string Convert(std::string_view source) const {
    const LatexPatterns& p = CompiledOnFirstUse<LatexPatterns>();
    const std::string title = FirstGroup(*p.title, source);
    const std::string author = FirstGroup(*p.author, source);
    const std::string date = FirstGroup(*p.date, source);

    std::string cleaned(source);
    std::erase_if(cleaned, [](char c) { return c == kOpenBrace || c == kCloseBrace; });
    std::string_view body = cleaned;
    if (const std::size_t begin = body.find("\\begin{document}"); begin != std::string_view::npos)
      body.remove_prefix(begin + std::string_view("\\begin{document}").size());

    // Code first: an \end{document} or a "%" inside code is code.
    std::vector<std::string> code;
    std::string text = ReplaceEach(body, *p.verbatim, [&code](std::string& out, Groups g) {
      out += '\n' + Placeholder(kCodeBlock, code.size()) + '\n';
      code.push_back(FencedCode(base::TrimSpace(g[1])));
    });
    std::vector<std::string> inline_code;
    text = ProtectVerb(text, inline_code);
    if (const std::size_t end = text.find("\\end{document}"); end != std::string::npos)
      text.resize(end);
    text = StripComments(text);
    std::vector<std::string> math;
    text = ReplaceEach(text, *p.math, [&math](std::string& out, Groups g) {
      if (!g[1].empty()) {
        out += g[1];
        return;
      }
      out += Placeholder(kMath, math.size());
      if (!g[3].empty()) {
        math.push_back("$" + std::string(g[3]) + "$");
      } else {
        const std::string_view display = !g[2].empty()   ? g[2]
                                         : !g[4].empty() ? g[4]
                                         : !g[5].empty() ? g[5]
                                                         : g[6];
        math.push_back("$$" + std::string(base::TrimSpace(display)) + "$$");
      }
    });
    // Inline code is held apart until the end, so that no later rewrite reads its text
    // as commands or drops its braces; it goes between backtick runs longer than any it
    // holds, so that none ends it early or opens a fence.
    const CodeSpans code_spans = [&](std::string_view tex) {
      std::string placeholder = Placeholder(kInlineCode, inline_code.size());
      inline_code.push_back(InlineCode(CodeText(RestorePlaceholders(tex, kMath, math))));
      return placeholder;
    };
    // A table's cells are rewritten on their own, so that the columns are filled to the
    // width of what they finally show (inline code included, its bars escaped with the
    // rest). A table inside a cell becomes the text of its cells; deeper than this, it is
    // left to the rewrites of plain text.
    constexpr int kTablesInCells = 4;
    int table_depth = 0;
    CellRewrite cell_text;
    cell_text = [&](std::string cell) {
      // Every rewrite starts at a command; most cells hold none.
      if (table_depth < kTablesInCells && cell.find("\\begin{") != std::string::npos) {
        ++table_depth;
        cell = ReplaceTabulars(cell, *p.tabular, [&](std::string& out, std::string_view body) {
          out += TabularInline(body, cell_text);
        });
        --table_depth;
      }
      if (cell.find('\\') != std::string::npos) {
        for (const Rewrite& r : p.commands)
          cell = Apply(r, cell, code_spans);
        for (const Rewrite& r : p.cleanup)
          cell = Apply(r, cell, code_spans);
      }
      cell = StripUnknownCommands(cell);
      std::erase_if(cell, [](char c) { return c == '{' || c == '}'; });
      cell = RestoreBraces(std::move(cell));
      // A table in a cell is rewritten again as part of that cell: its code comes back then.
      return table_depth == 0 ? RestorePlaceholders(cell, kInlineCode, inline_code) : cell;
    };
    std::vector<std::string> tables;
    text = ReplaceTabulars(text, *p.tabular, [&](std::string& out, std::string_view body) {
      out += "\n" + Placeholder(kTable, tables.size()) + "\n\n";
      tables.push_back(TabularTable(body, cell_text));
    });
    // After the tables, so that a quotation's marks stay out of its tables' cells.
    text = ReplaceEach(text, *p.quote, [&](std::string& out, Groups g) {
      QuoteBlocks(g[1], kCodeBlock, code);
      QuoteBlocks(g[1], kTable, tables);
      out += QuoteLines(g[1]);
    });
    for (const Rewrite& r : p.commands)
      text = Apply(r, text, code_spans);
    text = ConvertLists(text, *p.item);
    for (const Rewrite& r : p.cleanup)
      text = Apply(r, text, code_spans);
    text = StripUnknownCommands(text);
    std::erase_if(text, [](char c) { return c == '{' || c == '}'; });
    // Text that begins with three backticks (a quote within a quote, "```Hi,'
    // she said''") is no code block running to the end.
    text = EscapeFenceOpeners(RestoreBraces(std::move(text)));
    // Braces inside code and math survive because they come back only now.
    text = RestorePlaceholders(text, kTable, tables);
    text = RestorePlaceholders(text, kMath, math);
    text = RestorePlaceholders(text, kInlineCode, inline_code);
    text = RestorePlaceholders(text, kCodeBlock, code);
    text = ReplaceAll(text, *p.blank_lines, "\n\n");

    std::string out;
    if (!title.empty()) out += "# " + title + "\n\n";
    if (!author.empty()) out += "*" + author + "*\n\n";
    if (!date.empty()) out += date + "\n\n";
    out += text;
    CheckRewriteSize(out.size());
    return std::string(base::TrimSpace(out));
  }
};

}  // namespace

const Reader& LatexReader() {
  static const LatexDocumentReader reader;
  return reader;
}

}  // namespace docreader
