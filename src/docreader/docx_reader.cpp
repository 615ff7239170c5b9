// Word-processing documents in the Office Open XML package as Markdown. Only
// the main document and its relationships are read: styles, numbering,
// footnotes and headers live in parts that are never opened, so headings and
// lists are told from the style ids and numbering ids written in each paragraph.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/office_text.h"
#include "docreader/readers.h"
#include "docreader/table.h"
#include "docreader/xml_walk.h"
#include "docreader/zip_archive.h"

namespace docreader {
namespace {

// Documents use list levels 0 to 8; a crafted level is held to that depth.
constexpr int kMaxListLevel = 8;

using Relationships = std::unordered_map<std::string, std::string>;

bool IsHeadingStyle(std::string_view style) {
  const std::string id = AsciiLower(style);
  return id.starts_with("heading") || id.starts_with("title") || id.starts_with("subtitle");
}

int HeadingLevel(std::string_view style) {
  const std::string id = AsciiLower(style);
  if (id.starts_with("title")) return 1;
  if (id.starts_with("subtitle")) return 2;
  int level = 1;
  for (char c : id) {
    if (c >= '0' && c <= '9') level = std::clamp(c - '0', 1, 6);
  }
  return level;
}

std::string FormatParagraph(std::string_view text, std::string_view style, int level,
                            std::string_view num_id) {
  if (IsHeadingStyle(style)) return std::string(HeadingLevel(style), '#') + " " + std::string(text);
  if (level < 0) return std::string(text);
  const char last = num_id.empty() ? ' ' : num_id.back();
  const bool ordered = last == '0' || last == '2' || last == '4' || last == '6' || last == '8';
  return std::string(2 * level, ' ') + (ordered ? "1. " : "- ") + std::string(text);
}

Relationships ParseRels(ZipArchive& zip) {
  Relationships rels;
  auto xml = zip.ReadFile("word/_rels/document.xml.rels");
  if (!xml.ok()) return rels;
  pugi::xml_document doc;
  std::string error;
  if (!ParseXml(*xml, doc, error)) return rels;
  for (pugi::xml_node rel : doc.document_element().children()) {
    if (rel.type() == pugi::node_element && LocalName(rel.name()) == "Relationship") {
      rels[AttributeNamed(rel, "Id")] = AttributeNamed(rel, "Target");
    }
  }
  return rels;
}

class DocxConverter final : public XmlHandler {
 public:
  explicit DocxConverter(const Relationships& rels) : rels_(rels) {}

  base::Result<std::string> Finish() {
    if (too_large_) return OutputTooLarge();
    return std::string(base::TrimSpace(out_));
  }

  void Start(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    Paragraph& p = paragraph_;
    if (name == "p") {
      // A paragraph inside a paragraph (a text box) is written after the one
      // that holds it, which keeps its own text.
      if (open_paragraphs_++ > 0) held_.push_back(std::move(paragraph_));
      paragraph_ = Paragraph{};
    } else if (name == "r") {
      p.run = Run{.in = true};
    } else if (name == "b" || name == "bCs") {
      if (p.run.in) p.run.bold = true;
    } else if (name == "i" || name == "iCs") {
      if (p.run.in) p.run.italic = true;
    } else if (name == "strike" || name == "dstrike") {
      if (p.run.in) p.run.strike = true;
    } else if (name == "rStyle") {
      const std::string style = AsciiLower(AttributeNamed(element, "val"));
      if (style.find("code") != std::string::npos || style.find("verbatim") != std::string::npos)
        p.run.code = true;
    } else if (name == "br") {
      if (p.run.in) p.run.text += '\n';
    } else if (name == "tab") {
      if (p.run.in) p.run.text += '\t';
    } else if (name == "pStyle") {
      p.style = AttributeNamed(element, "val");
    } else if (name == "ilvl") {
      int level = 0;
      for (char c : AttributeNamed(element, "val")) {
        if (c >= '0' && c <= '9') level = std::min(level * 10 + (c - '0'), kMaxListLevel);
      }
      p.level = level;
    } else if (name == "numId") {
      p.num_id = AttributeNamed(element, "val");
    } else if (name == "hyperlink") {
      p.link = Link{.in = true, .id = AttributeNamed(element, "id")};
    } else if (name == "tbl") {
      table_ = Table{.in = true};
    } else if (name == "tr") {
      table_.cells.clear();
    } else if (name == "tc") {
      table_.cell.clear();
    }
  }

  void Text(std::string_view text) override {
    if (paragraph_.run.in) paragraph_.run.text += text;
  }

  void End(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    Paragraph& p = paragraph_;
    if (name == "r") {
      if (p.run.in && !p.run.text.empty()) {
        const std::string text =
            FormatRun(std::move(p.run.text), p.run.bold, p.run.italic, p.run.strike, p.run.code);
        (p.link.in ? p.link.text : p.text) += text;
      }
      p.run = Run{};
    } else if (name == "hyperlink") {
      if (p.link.in && !p.link.text.empty()) {
        auto target = rels_.find(p.link.id);
        if (target != rels_.end() && !target->second.empty()) {
          // A relationship's target is written at every link that names it:
          // the one place where a small document can make a large output.
          targets_written_ += target->second.size();
          if (targets_written_ > kMaxOutputBytes) {
            too_large_ = stopped = true;
            return;
          }
          p.text += "[" + p.link.text + "](" + target->second + ")";
        } else {
          p.text += p.link.text;
        }
      }
      p.link = Link{};
    } else if (name == "p") {
      EndParagraph();
    } else if (name == "tc") {
      table_.cells.emplace_back(base::TrimSpace(table_.cell));
    } else if (name == "tr") {
      table_.rows.push_back(std::move(table_.cells));
      table_.cells.clear();
    } else if (name == "tbl") {
      if (!table_.rows.empty()) {
        auto rendered = RenderTable(std::move(table_.rows), TableColumns::kWidest);
        if (!rendered.ok()) {
          too_large_ = true;
          stopped = true;
          return;
        }
        // A blank line ends the table: text right under it would be read as a row.
        Write(*rendered + "\n\n");
      }
      table_ = Table{};
    }
  }

 private:
  struct Run {
    bool in = false, bold = false, italic = false, strike = false, code = false;
    std::string text;
  };
  struct Link {
    bool in = false;
    std::string id, text;
  };
  struct Paragraph {
    std::string text, style, num_id;
    int level = -1;
    Run run;
    Link link;
  };
  struct Table {
    bool in = false;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> cells;
    std::string cell;
  };

  void EndParagraph() {
    const std::string text(base::TrimSpace(paragraph_.text));
    std::string line;
    if (table_.in) {
      if (!table_.cell.empty()) table_.cell += ' ';
      table_.cell += text;
    } else if (!text.empty() || !paragraph_.style.empty()) {
      line = FormatParagraph(text, paragraph_.style, paragraph_.level, paragraph_.num_id) + "\n";
      if (IsHeadingStyle(paragraph_.style) || paragraph_.level == -1) line += '\n';
    }
    if (open_paragraphs_ > 0) --open_paragraphs_;
    if (!held_.empty()) {
      nested_ += line;
      paragraph_ = std::move(held_.back());
      held_.pop_back();
      return;
    }
    Write(line);
    Write(nested_);
    nested_.clear();
    paragraph_ = Paragraph{};
  }

  void Write(std::string_view text) {
    out_ += text;
    if (out_.size() + nested_.size() > kMaxOutputBytes) {
      too_large_ = true;
      stopped = true;
    }
  }

  const Relationships& rels_;
  std::string out_;
  Paragraph paragraph_;
  std::vector<Paragraph> held_;  // paragraphs holding the one being read
  std::string nested_;           // lines of nested paragraphs, written after their holder
  int open_paragraphs_ = 0;
  Table table_;
  std::size_t targets_written_ = 0;
  bool too_large_ = false;
};

class DocxDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".docx"},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            "DOCX",
            "Converts Microsoft Word DOCX documents to Markdown. Handles paragraphs, headings, "
            "bold/italic, lists, tables, and hyperlinks."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("docx reader: reading input", ReadInput(in));
    auto zip = TRY_WRAP("docx reader: opening zip", ZipArchive::Open(data));
    const std::string xml = TRY_WRAP("docx reader", zip->ReadFile("word/document.xml"));
    const Relationships rels = ParseRels(*zip);
    DocxConverter converter(rels);
    WalkXml(xml, {&converter});
    return base::Wrap("docx reader", converter.Finish());
  }
};

}  // namespace

const Reader& DocxReader() {
  static const DocxDocumentReader reader;
  return reader;
}

}  // namespace docreader
