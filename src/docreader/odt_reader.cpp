// OpenDocument text as Markdown, from content.xml alone. Bold, italic, code
// and strike-through come from the automatic text styles of content.xml, so
// content.xml is read twice: once for those styles, once to convert.
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
#include "docreader/odf_package.h"
#include "docreader/office_text.h"
#include "docreader/readers.h"
#include "docreader/table.h"
#include "docreader/xml_walk.h"
#include "docreader/zip_archive.h"

namespace docreader {
namespace {

// With all four false, text passes through FormatRun unchanged; a span whose style is not in the
// map gets this.
struct StyleProps {
  bool bold = false, italic = false, code = false, strike = false;
};

using TextStyles = std::unordered_map<std::string, StyleProps>;

// Fills the map that OdtConverter looks spans up in. A span's style is sought when the span
// starts, so its entry has to be there by then.
class StyleCollector final : public XmlHandler {
 public:
  explicit StyleCollector(TextStyles& styles) : styles_(styles) {}

  void Start(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "automatic-styles") {
      // A style counts only while this is above zero, so definitions outside the automatic styles
      // are passed over.
      ++in_automatic_;
    } else if (name == "style" && in_automatic_ > 0) {
      collecting_ = true;
      name_ = AttributeNamed(element, "name");
      family_ = AttributeNamed(element, "family");
      // Each style starts from nothing; otherwise a style without text properties would inherit
      // those of the one before it.
      props_ = {};
    } else if (name == "text-properties" && collecting_) {
      // Part of the name is enough: "Liberation Mono" contains "mono" once lowered and marks the
      // style as code.
      const std::string font = AsciiLower(AttributeNamed(element, "font-name"));
      if (font.find("mono") != std::string::npos || font.find("courier") != std::string::npos ||
          font.find("consolas") != std::string::npos)
        props_.code = true;
      if (AttributeNamed(element, "font-style") == "italic") props_.italic = true;
      // Only the word "bold" counts; a numeric weight such as "700" leaves the style not bold.
      if (AttributeNamed(element, "font-weight") == "bold") props_.bold = true;
      const std::string line = AttributeNamed(element, "text-line-through-style");
      if (!line.empty() && line != "none") props_.strike = true;
    }
  }

  void End(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "automatic-styles") {
      if (in_automatic_ > 0) --in_automatic_;
    } else if (name == "style" && collecting_) {
      // Paragraph styles are dropped here, so their bold never reaches a span that names them. A
      // later style of the same name replaces the earlier one.
      if (!name_.empty() && family_ == "text") styles_[name_] = props_;
      collecting_ = false;
    }
  }

  void Text(std::string_view) override {}

 private:
  TextStyles& styles_;
  int in_automatic_ = 0;
  bool collecting_ = false;
  std::string name_, family_;
  StyleProps props_;
};

// Reads the digits and skips other characters; a result outside 1 to 6 becomes 1, so "2" gives 2
// while "7" and an empty value give 1. The cap at 1000 keeps a long run of digits from overflowing
// the int.
int OutlineLevel(std::string_view value) {
  int level = 0;
  for (char c : value) {
    if (c >= '0' && c <= '9') level = std::min(level * 10 + (c - '0'), 1000);
  }
  return level >= 1 && level <= 6 ? level : 1;
}

// Gathers text in the innermost open paragraph and decides where it goes when that paragraph ends:
// to the table cell, to the waiting notes, or to the output. Links, citations and tables collect
// their own text until their end tag, because their Markdown can only be written once they are
// whole.
class OdtConverter final : public XmlHandler {
 public:
  explicit OdtConverter(const TextStyles& styles) : styles_(styles) {}

  base::Result<std::string> Finish() {
    if (too_large_) return OutputTooLarge();
    return std::string(base::TrimSpace(out_));
  }

  void Start(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "p" || name == "h") {
      // A paragraph inside a paragraph belongs to a note: the holder keeps
      // its text and the note's paragraphs follow it.
      if (paragraph_.in) held_.push_back(std::move(paragraph_));
      paragraph_ = Paragraph{.in = true};
      if (name == "h") paragraph_.level = OutlineLevel(AttributeNamed(element, "outline-level"));
    } else if (name == "s") {
      // Goes straight to the paragraph, so a space within a span ends up between two marked runs:
      // "**bold** **again**".
      if (paragraph_.in) paragraph_.text += ' ';
    } else if (name == "tab") {
      if (paragraph_.in) paragraph_.text += '\t';
    } else if (name == "line-break") {
      if (paragraph_.in) paragraph_.text += '\n';
    } else if (name == "a") {
      link_ = Link{.in = true, .target = AttributeNamed(element, "href")};
    } else if (name == "span") {
      auto style = styles_.find(AttributeNamed(element, "style-name"));
      // Copied, so resetting span_ at the span's end leaves the style map as it was.
      span_ = style == styles_.end() ? StyleProps{} : style->second;
      in_span_ = true;
    } else if (name == "list") {
      ++list_depth_;
    } else if (name == "list-item") {
      in_item_ = true;
    } else if (name == "table") {
      table_ = Table{.in = true};
    } else if (name == "table-row") {
      table_.cells.clear();
    } else if (name == "table-cell") {
      table_.cell.clear();
    } else if (name == "note-citation") {
      citation_ = Citation{.in = true};
    }
  }

  void Text(std::string_view text) override {
    // Text between block elements, such as indentation in the XML, belongs to no paragraph and is
    // dropped.
    if (!paragraph_.in) return;
    // The order matters: a citation's label must not leak into the paragraph, and link text is
    // taken before the span check, so it carries no emphasis marks.
    if (citation_.in) {
      citation_.label += text;
    } else if (link_.in) {
      link_.text += text;
    } else if (in_span_) {
      paragraph_.text +=
          FormatRun(std::string(text), span_.bold, span_.italic, span_.strike, span_.code);
    } else {
      paragraph_.text += text;
    }
  }

  void End(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "a") {
      // A link without text leaves nothing behind, and one without a target leaves its text alone.
      if (link_.in && !link_.text.empty()) {
        paragraph_.text +=
            link_.target.empty() ? link_.text : "[" + link_.text + "](" + link_.target + ")";
      }
      link_ = Link{};
    } else if (name == "p" || name == "h") {
      EndParagraph();
    } else if (name == "list") {
      // Items end in a single newline, so the outermost list adds the blank line that separates it
      // from what follows.
      if (list_depth_ > 0 && --list_depth_ == 0) Write("\n");
    } else if (name == "span") {
      span_ = {};
      in_span_ = false;
    } else if (name == "list-item") {
      in_item_ = false;
    } else if (name == "table-cell") {
      table_.cells.emplace_back(base::TrimSpace(table_.cell));
    } else if (name == "table-row") {
      table_.rows.push_back(std::move(table_.cells));
      table_.cells.clear();
    } else if (name == "table") {
      if (!table_.rows.empty()) {
        auto rendered = RenderTable(std::move(table_.rows), TableColumns::kWidest);
        if (!rendered.ok()) {
          // Finish then returns the output-too-large error, whichever error the table gave.
          too_large_ = stopped = true;
          return;
        }
        // A blank line ends the table: text right under it would be read as a row.
        Write(*rendered + "\n\n");
      }
      // Clears `in` as well, so that later paragraphs go to the output again and not into a cell.
      table_ = Table{};
    } else if (name == "note-citation") {
      // The mark stays where the note was, as a footnote reference; the
      // note's paragraphs become the footnote, after the paragraph.
      if (citation_.in && paragraph_.in) {
        note_label_ = std::string(base::TrimSpace(citation_.label));
        if (!note_label_.empty()) paragraph_.text += "[^" + note_label_ + "]";
        // Only the note's first paragraph with text gets the "[^1]: " prefix; EndParagraph clears
        // this after using it.
        note_first_ = true;
      }
      citation_ = {};
    } else if (name == "note") {
      note_label_.clear();
    }
  }

 private:
  struct Paragraph {
    bool in = false;
    int level = 0;
    std::string text;
  };
  struct Link {
    bool in = false;
    std::string target, text;
  };
  struct Table {
    bool in = false;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> cells;
    std::string cell;
  };
  struct Citation {
    bool in = false;
    std::string label;
  };

  // Closes the innermost paragraph. A held paragraph means this one belongs to a note, and that is
  // tested along with the table so that a note inside a cell does not become cell text.
  void EndParagraph() {
    if (!paragraph_.in) return;
    const std::string text(base::TrimSpace(paragraph_.text));
    const bool nested = !held_.empty();
    std::string line;
    if (table_.in && !nested) {
      // A cell is one line, so its paragraphs are joined by a space: "a" and "b" give "a b".
      if (!table_.cell.empty()) table_.cell += ' ';
      table_.cell += text;
    } else if (nested) {
      if (!text.empty()) {
        line =
            (note_first_ && !note_label_.empty() ? "[^" + note_label_ + "]: " : "") + text + "\n\n";
        note_first_ = false;
      }
    } else if (!text.empty() || paragraph_.level > 0) {
      if (paragraph_.level > 0) {
        line = std::string(paragraph_.level, '#') + " " + text;
      } else if (in_item_ && list_depth_ >= 1) {
        // Two spaces for each level below the first: depth 1 has no indent, depth 2 has two
        // spaces.
        line = std::string(2 * (list_depth_ - 1), ' ') + "- " + EscapeLineStarts(text);
      } else {
        line = EscapeLineStarts(text);
      }
      line += '\n';
      // Headings and ordinary paragraphs need a blank line after them; list lines stay together
      // without one.
      if (paragraph_.level > 0 || (!in_item_ && list_depth_ == 0)) line += '\n';
    }
    if (nested) {
      nested_ += line;
      // The holder comes back with its text intact, so what follows the note continues the same
      // sentence.
      paragraph_ = std::move(held_.back());
      held_.pop_back();
      return;
    }
    paragraph_ = Paragraph{};
    Write(line);
    // While a table is open its rows are not yet in out_, so notes written now would land above
    // it. They wait for a paragraph that ends outside the table.
    if (!nested_.empty() && !table_.in) {
      // Footnotes stand apart from a list or paragraph they follow.
      if (!out_.ends_with("\n\n")) Write("\n");
      Write(nested_);
      nested_.clear();
    }
  }

  void Write(std::string_view text) {
    out_ += text;
    // Notes still waiting count towards the limit, since they will be written too.
    if (out_.size() + nested_.size() > kMaxOutputBytes) too_large_ = stopped = true;
  }

  const TextStyles& styles_;
  std::string out_;
  Paragraph paragraph_;
  // Paragraphs interrupted by a note, innermost last; paragraph_ itself is not among them.
  std::vector<Paragraph> held_;
  // Finished note paragraphs, already formatted, until the paragraph that holds the notes is
  // written.
  std::string nested_;
  Link link_;
  StyleProps span_;
  bool in_span_ = false;
  int list_depth_ = 0;
  bool in_item_ = false;
  Table table_;
  Citation citation_;
  std::string note_label_;
  bool note_first_ = false;
  bool too_large_ = false;
};

class OdtDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".odt"},
            {"application/vnd.oasis.opendocument.text"},
            "ODT",
            "Converts OpenDocument Text (ODT) files to Markdown. Handles paragraphs, headings, "
            "bold/italic, lists, tables, and hyperlinks."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("odt reader: reading input", ReadInput(in));
    auto zip = TRY_WRAP("odt reader: opening zip", ZipArchive::Open(data));
    TRY_WRAP("odt reader", CheckOdfNotEncrypted(*zip));
    const std::string xml = TRY_WRAP("odt reader", zip->ReadFile("content.xml"));
    TextStyles styles;
    StyleCollector collector(styles);
    // Both handlers refer to the same map, which must outlive them; the collector comes first in
    // the walk because the converter depends on what it stores.
    OdtConverter converter(styles);
    WalkXml(xml, {&collector, &converter});
    return base::Wrap("odt reader", converter.Finish());
  }
};

}  // namespace

const Reader& OdtReader() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const OdtDocumentReader reader;
  return reader;
}

}  // namespace docreader
