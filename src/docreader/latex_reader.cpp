// LaTeX source as Markdown, by a fixed pipeline of rewrites rather than by
// running TeX: sections, inline commands, lists, quotations and verbatim blocks
// are recognised; other commands lose their braces and stay; math passes as it is.
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/readers.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

constexpr std::string_view kCodeBlock = "<<<CODEBLOCK_";

struct Rewrite {
  std::unique_ptr<RE2> pattern;
  std::string_view replacement;
};

// The patterns, compiled once and shared by every conversion.
struct LatexPatterns {
  std::unique_ptr<RE2> title = Pattern(R"(\\title\{([^}]*)\})");
  std::unique_ptr<RE2> author = Pattern(R"(\\author\{([^}]*)\})");
  std::unique_ptr<RE2> date = Pattern(R"(\\date\{([^}]*)\})");
  std::unique_ptr<RE2> verbatim =
      Pattern(R"((?s)\\begin\{(?:verbatim|lstlisting)\}(.*?)\\end\{(?:verbatim|lstlisting)\})");
  std::unique_ptr<RE2> quote =
      Pattern(R"((?s)\\begin\{(?:quote|quotation)\}(.*?)\\end\{(?:quote|quotation)\})");
  std::unique_ptr<RE2> item = Pattern(R"(\\item\s*)");
  std::unique_ptr<RE2> blank_lines = Pattern(R"(\n{3,})");
  // Applied in this order after the quotations and before the lists.
  std::vector<Rewrite> commands = Rewrites({
      {R"(\\chapter\*?\{([^}]*)\})", "\n# $1\n"},
      {R"(\\section\*?\{([^}]*)\})", "\n## $1\n"},
      {R"(\\subsection\*?\{([^}]*)\})", "\n### $1\n"},
      {R"(\\subsubsection\*?\{([^}]*)\})", "\n#### $1\n"},
      {R"(\\paragraph\*?\{([^}]*)\})", "\n##### $1\n"},
      {R"(\\href\{([^}]*)\}\{([^}]*)\})", "[$2]($1)"},
      {R"(\\url\{([^}]*)\})", "<$1>"},
      {R"(\\textbf\{([^}]*)\})", "**$1**"},
      {R"(\\textit\{([^}]*)\})", "*$1*"},
      {R"(\\emph\{([^}]*)\})", "*$1*"},
      {R"(\\texttt\{([^}]*)\})", "`$1`"},
      {R"(\\underline\{([^}]*)\})", "*$1*"},
      {R"(\\textsc\{([^}]*)\})", "$1"},
      {R"(\\footnote\{([^}]*)\})", " ($1)"},
  });
  // Applied in this order after the lists.
  std::vector<Rewrite> cleanup = Rewrites({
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

std::string QuoteLines(std::string_view body) {
  std::string out;
  body = base::TrimSpace(body);
  while (true) {
    const std::size_t lf = body.find('\n');
    out += "> ";
    out += base::TrimSpace(body.substr(0, lf));
    out += '\n';
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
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
    const LatexPatterns& p = patterns_;
    const std::string title = FirstGroup(*p.title, source);
    const std::string author = FirstGroup(*p.author, source);
    const std::string date = FirstGroup(*p.date, source);

    std::string_view body = source;
    if (const std::size_t begin = body.find("\\begin{document}"); begin != std::string_view::npos)
      body.remove_prefix(begin + std::string_view("\\begin{document}").size());
    if (const std::size_t end = body.find("\\end{document}"); end != std::string_view::npos)
      body = body.substr(0, end);

    std::string text = StripComments(body);
    std::vector<std::string> code;
    text = ReplaceEach(text, *p.verbatim, [&code](std::string& out, Groups g) {
      out += '\n' + Placeholder(kCodeBlock, code.size()) + '\n';
      code.push_back("```\n" + std::string(base::TrimSpace(g[1])) + "\n```");
    });
    text = ReplaceEach(text, *p.quote, [](std::string& out, Groups g) { out += QuoteLines(g[1]); });
    for (const Rewrite& r : p.commands)
      text = ReplaceAll(text, *r.pattern, r.replacement);
    text = ConvertLists(text, *p.item);
    for (const Rewrite& r : p.cleanup)
      text = ReplaceAll(text, *r.pattern, r.replacement);
    std::erase_if(text, [](char c) { return c == '{' || c == '}'; });
    // Braces inside code survive because the blocks come back only now.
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

  LatexPatterns patterns_;
};

}  // namespace

const Reader& LatexReader() {
  static const LatexDocumentReader reader;
  return reader;
}

}  // namespace docreader
