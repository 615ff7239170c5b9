// reStructuredText as Markdown: titles, directives and literal blocks by
// line, then inline markup by rewrites. What Markdown writes the same way
// (paragraphs, lists, emphasis) and what no rewrite names (tables, line
// blocks, substitutions) passes unchanged.
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/office_text.h"
#include "docreader/readers.h"
#include "docreader/rst_blocks.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

constexpr std::string_view kCode = "<<<RSTCODE_";

// The patterns, compiled once and shared by every conversion.
struct RstPatterns {
  std::unique_ptr<RE2> target = Pattern(R"((?m)^\.\. _([^:]+):\s+(\S+)\s*$)");
  std::unique_ptr<RE2> footnote = Pattern(R"((?m)^\.\. \[([^\]]+)\]\s+(.+)$)");
  std::unique_ptr<RE2> directive = Pattern(R"((?m)^\.\. ([\w-]+)::\s*(.*)$)");
  std::unique_ptr<RE2> fence = Pattern(R"((?s)```([a-zA-Z]*)\n(.*?)```)");
  std::unique_ptr<RE2> embedded_link = Pattern(R"(`([^<`\n]+)<([^>]+)>`_{1,2})");
  std::unique_ptr<RE2> named_reference = Pattern(R"(`([^`]+)`_)");
  std::unique_ptr<RE2> inline_literal = Pattern(R"(``([^`]+)``)");
  std::unique_ptr<RE2> footnote_reference = Pattern(R"(\[([^\]]+)\]_)");
  std::unique_ptr<RE2> role = Pattern(R"(:(\w+):`([^`]+)`)");
  std::unique_ptr<RE2> field = Pattern(R"((?m)^:([^:]+):\s+(.+)$)");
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

void WriteRole(std::string& out, std::string_view role, std::string_view content) {
  if (role == "emphasis" || role == "em" || role == "title" || role == "t") {
    out.append("*").append(content).append("*");
  } else if (role == "strong") {
    out.append("**").append(content).append("**");
  } else if (role == "code" || role == "command" || role == "file" || role == "samp") {
    out.append("`").append(content).append("`");
  } else if (role == "math") {
    out.append("$").append(content).append("$");
  } else {
    out.append(content);
  }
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
    const RstPatterns& p = patterns_;
    std::string text = UnixLineEnds(source);

    std::unordered_map<std::string, std::string> targets;
    text = ReplaceEach(text, *p.target, [&targets](std::string&, Groups g) {
      targets[AsciiLower(base::TrimSpace(g[1]))] = base::TrimSpace(g[2]);
    });
    std::unordered_map<std::string, std::string> footnotes;
    text = ReplaceEach(text, *p.footnote, [&footnotes](std::string&, Groups g) {
      footnotes[std::string(base::TrimSpace(g[1]))] = base::TrimSpace(g[2]);
    });

    text = RstConvertSections(text);
    text = RstConvertDirectives(text, *p.directive);
    text = RstConvertLiteralBlocks(text);

    // Fences made above stay out of the inline rewrites.
    std::vector<std::string> code;
    text = ReplaceEach(text, *p.fence, [&code](std::string& out, Groups g) {
      out += Placeholder(kCode, code.size());
      code.emplace_back(g[0]);
    });

    text = ReplaceEach(text, *p.embedded_link, [](std::string& out, Groups g) {
      out.append("[").append(base::TrimSpace(g[1])).append("](");
      out.append(base::TrimSpace(g[2])).append(")");
    });
    text = ReplaceEach(text, *p.named_reference, [&targets](std::string& out, Groups g) {
      const auto it = targets.find(AsciiLower(g[1]));
      if (it == targets.end()) {
        out += g[1];
      } else {
        out.append("[").append(g[1]).append("](").append(it->second).append(")");
      }
    });
    text = ReplaceAll(text, *p.inline_literal, "`$1`");
    text = ReplaceEach(text, *p.footnote_reference, [&footnotes](std::string& out, Groups g) {
      const auto it = footnotes.find(std::string(base::TrimSpace(g[1])));
      if (it == footnotes.end()) {
        out += g[0];
      } else {
        out.append(" (").append(it->second).append(")");
      }
    });
    text =
        ReplaceEach(text, *p.role, [](std::string& out, Groups g) { WriteRole(out, g[1], g[2]); });
    text = ReplaceAll(text, *p.field, "**$1:** $2");
    text = ReplaceAll(text, *p.comment, "");

    text = RestorePlaceholders(text, kCode, code);
    text = ReplaceAll(text, *p.blank_lines, "\n\n");
    return std::string(base::TrimSpace(text));
  }

  RstPatterns patterns_;
};

}  // namespace

const Reader& RstReader() {
  static const RstDocumentReader reader;
  return reader;
}

}  // namespace docreader
