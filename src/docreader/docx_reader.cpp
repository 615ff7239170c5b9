// Word-processing documents in the Office Open XML package as Markdown. The
// main document, its relationships and its footnotes and endnotes are read:
// styles, numbering and headers live in parts that are never opened, so
// headings and lists are told from the style ids and numbering ids written in
// each paragraph. Only the text of text elements counts: positions of
// drawings, field codes and deleted text are no part of what a reader sees.
#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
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
  if (level < 0) return EscapeLineStarts(text);
  const char last = num_id.empty() ? ' ' : num_id.back();
  const bool ordered = last == '0' || last == '2' || last == '4' || last == '6' || last == '8';
  return std::string(2 * level, ' ') + (ordered ? "1. " : "- ") + EscapeLineStarts(text);
}

Relationships ParseRels(ZipArchive& zip, const std::string& part) {
  Relationships rels;
  auto xml = zip.ReadFile(part);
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

// The notes a document refers to, numbered in the order of their first
// reference, as Markdown footnotes ("[^1]").
class NoteRefs {
 public:
  enum Kind { kFootnote, kEndnote };
  // The label of the note, numbered at its first reference.
  std::string Label(Kind kind, const std::string& id) {
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (order_[i].first == kind && order_[i].second == id) return std::to_string(i + 1);
    }
    order_.emplace_back(kind, id);
    return std::to_string(order_.size());
  }
  const std::vector<std::pair<Kind, std::string>>& order() const { return order_; }

 private:
  std::vector<std::pair<Kind, std::string>> order_;
};

// A run's look; neighbouring runs that look alike share one pair of marks.
struct RunLook {
  bool bold = false, italic = false, strike = false, code = false;
  bool operator==(const RunLook&) const = default;
};

// An on/off property ("<w:b/>", "<w:b w:val="0"/>"): on unless its value says off.
bool PropertyOn(pugi::xml_node element) {
  const std::string value = AsciiLower(AttributeNamed(element, "val"));
  return value != "0" && value != "false" && value != "off" && value != "none";
}

class DocxConverter final : public XmlHandler {
 public:
  DocxConverter(const Relationships& rels, NoteRefs* notes) : rels_(rels), notes_(notes) {}

  base::Result<std::string> Finish() {
    if (too_large_) return OutputTooLarge();
    return std::string(base::TrimSpace(out_));
  }

  void Start(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    // The fallback of alternate content repeats its choice (a text box in the
    // older drawing format); a move's old place repeats its new one.
    if (skip_ > 0 || name == "Fallback" || name == "moveFrom") {
      ++skip_;
      return;
    }
    Paragraph& p = paragraph_;
    if (name == "p") {
      // A paragraph inside a paragraph (a text box) is written after the one
      // that holds it, which keeps its own text.
      if (open_paragraphs_++ > 0) held_.push_back(std::move(paragraph_));
      paragraph_ = Paragraph{};
    } else if (name == "r") {
      p.run = Run{.in = true};
    } else if (name == "t") {
      in_text_ = p.run.in;
    } else if (name == "b" || name == "bCs") {
      if (p.run.in) p.run.look.bold = PropertyOn(element);
    } else if (name == "i" || name == "iCs") {
      if (p.run.in) p.run.look.italic = PropertyOn(element);
    } else if (name == "strike" || name == "dstrike") {
      if (p.run.in) p.run.look.strike = PropertyOn(element);
    } else if (name == "vanish") {
      if (p.run.in) p.run.hidden = PropertyOn(element);
    } else if (name == "rStyle") {
      const std::string style = AsciiLower(AttributeNamed(element, "val"));
      if (style.find("code") != std::string::npos || style.find("verbatim") != std::string::npos)
        p.run.look.code = true;
    } else if (name == "br" || name == "cr") {
      if (p.run.in) p.run.text += '\n';
    } else if (name == "tab") {
      if (p.run.in) p.run.text += '\t';
    } else if (name == "noBreakHyphen") {
      if (p.run.in) p.run.text += '-';
    } else if ((name == "footnoteReference" || name == "endnoteReference") && notes_ != nullptr) {
      // The mark goes where the reference stands, outside the run's emphasis.
      EndRun();
      FlushRuns();
      const auto kind = name == "footnoteReference" ? NoteRefs::kFootnote : NoteRefs::kEndnote;
      Target() += "[^" + notes_->Label(kind, AttributeNamed(element, "id")) + "]";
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
      FlushRuns();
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
    if (skip_ == 0 && in_text_ && paragraph_.run.in) paragraph_.run.text += text;
  }

  void End(pugi::xml_node element) override {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    const std::string_view name = LocalName(element.name());
    Paragraph& p = paragraph_;
    if (name == "t") {
      in_text_ = false;
    } else if (name == "r") {
      EndRun();
      p.run = Run{};
    } else if (name == "hyperlink") {
      FlushRuns();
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
    bool in = false;
    bool hidden = false;
    RunLook look;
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
    // Text of the runs since the last change of look, not yet marked.
    RunLook pending_look;
    std::string pending;
  };

  std::string& Target() { return paragraph_.link.in ? paragraph_.link.text : paragraph_.text; }

  // The run's text joins the runs before it that look the same.
  void EndRun() {
    Run& run = paragraph_.run;
    if (!run.in || run.text.empty() || run.hidden) {
      run.text.clear();
      return;
    }
    if (run.look != paragraph_.pending_look) FlushRuns();
    paragraph_.pending_look = run.look;
    paragraph_.pending += run.text;
    run.text.clear();
  }

  void FlushRuns() {
    Paragraph& p = paragraph_;
    if (p.pending.empty()) return;
    const RunLook& look = p.pending_look;
    Target() += FormatRun(std::move(p.pending), look.bold, look.italic, look.strike, look.code);
    p.pending.clear();
  }
  struct Table {
    bool in = false;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> cells;
    std::string cell;
  };

  void EndParagraph() {
    FlushRuns();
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
  NoteRefs* notes_;  // null inside a note: notes do not refer on
  int skip_ = 0;     // depth inside an element whose content is skipped
  bool in_text_ = false;
  std::string out_;
  Paragraph paragraph_;
  std::vector<Paragraph> held_;  // paragraphs holding the one being read
  std::string nested_;           // lines of nested paragraphs, written after their holder
  int open_paragraphs_ = 0;
  Table table_;
  std::size_t targets_written_ = 0;
  bool too_large_ = false;
};

// The notes of one kind by id, from their part ("word/footnotes.xml").
struct NotePart {
  pugi::xml_document doc;
  std::unordered_map<std::string, pugi::xml_node> by_id;
  Relationships rels;
};

base::Status ReadNotePart(ZipArchive& zip, const std::string& name, std::string_view element,
                          NotePart& part) {
  auto xml = zip.ReadFile("word/" + name);
  if (!xml.ok()) return xml.error().Is(kZipBoundExceeded) ? base::Status(xml.error()) : base::Ok();
  std::string error;
  if (!ParseXml(*xml, part.doc, error)) return base::Ok();  // the body stands without its notes
  for (pugi::xml_node note : ChildrenNamed(part.doc.document_element(), element))
    part.by_id.emplace(AttributeNamed(note, "id"), note);
  part.rels = ParseRels(zip, "word/_rels/" + name + ".rels");
  return base::Ok();
}

// The referenced notes as Markdown footnote definitions, in reference order;
// the lines after a note's first are indented to stay in it.
base::Result<std::string> NotesText(ZipArchive& zip, const NoteRefs& refs) {
  NotePart footnotes, endnotes;
  TRY(ReadNotePart(zip, "footnotes.xml", "footnote", footnotes));
  TRY(ReadNotePart(zip, "endnotes.xml", "endnote", endnotes));
  std::string out;
  for (std::size_t i = 0; i < refs.order().size(); ++i) {
    const auto& [kind, id] = refs.order()[i];
    const NotePart& part = kind == NoteRefs::kFootnote ? footnotes : endnotes;
    const auto note = part.by_id.find(id);
    std::string text;
    if (note != part.by_id.end()) {
      std::ostringstream xml;
      note->second.print(xml, "", pugi::format_raw);
      DocxConverter converter(part.rels, nullptr);
      WalkXml(xml.str(), {&converter});
      text = TRY(converter.Finish());
    }
    if (!out.empty()) out += "\n\n";
    out += "[^" + std::to_string(i + 1) + "]: ";
    for (std::size_t j = 0; j < text.size(); ++j) {
      out += text[j];
      if (text[j] == '\n' && j + 1 < text.size() && text[j + 1] != '\n') out += "    ";
    }
    if (out.size() > kMaxOutputBytes) return OutputTooLarge();
  }
  return out;
}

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
    const Relationships rels = ParseRels(*zip, "word/_rels/document.xml.rels");
    NoteRefs notes;
    DocxConverter converter(rels, &notes);
    WalkXml(xml, {&converter});
    std::string body = TRY_WRAP("docx reader", converter.Finish());
    if (!notes.order().empty()) {
      const std::string text = TRY_WRAP("docx reader", NotesText(*zip, notes));
      if (!text.empty()) body += "\n\n" + text;
      if (body.size() > kMaxOutputBytes) return base::Error::Wrap("docx reader", OutputTooLarge());
    }
    return body;
  }
};

}  // namespace

const Reader& DocxReader() {
  static const DocxDocumentReader reader;
  return reader;
}

}  // namespace docreader
