// FictionBook 2 e-books as Markdown: a header from the title information,
// then every body with its sections as headings by depth. Paragraphs keep
// emphasis, strong, strike-through, code and links; epigraphs and citations
// become block quotes, poems keep their verses, section images become image
// references by identifier. Binary data, document and publishing information,
// tables and sequences are not read.
//
// Sections nest to any depth and paragraphs hold inline elements to any depth,
// so both are walked with a stack of their own rather than by recursion.
#include <pugixml.hpp>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "docreader/charset.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
#include "docreader/readers.h"
#include "docreader/text_rewrite.h"
#include "docreader/xml_walk.h"

namespace docreader {
namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

std::string TrimmedText(pugi::xml_node node) {
  return std::string(base::TrimSpace(OwnText(node)));
}

bool AsciiStartsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiStartsWithFold(a, b);
}

// Whether a declared encoding needs decoding before the XML parser reads the
// bytes. A declaration read as ASCII cannot be in UTF-16 or UTF-32 (the parser
// finds those by their first bytes), so naming them there is taken for UTF-8.
bool NeedsDecoding(std::string_view encoding) {
  if (encoding.empty() || AsciiEqualFold(encoding, "utf-8") || AsciiEqualFold(encoding, "utf8"))
    return false;
  for (std::string_view wide : {"utf-16", "utf16", "utf-32", "utf32", "ucs-", "ucs2", "ucs4"}) {
    if (AsciiStartsWithFold(encoding, wide)) return false;
  }
  return true;
}

// The encoding that the XML declaration names, or "" without one.
std::string DeclaredEncoding(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!data.starts_with("<?xml")) return "";
  const std::string_view decl = data.substr(0, data.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  at += 8;
  auto skip_blanks = [&] {
    while (at < decl.size() &&
           (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n'))
      ++at;
  };
  skip_blanks();
  if (at >= decl.size() || decl[at] != '=') return "";
  ++at;
  skip_blanks();
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return "";
  const std::size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return "";
  return std::string(decl.substr(at + 1, close - at - 1));
}

// `text` without its leading and trailing white space, where a trimmed copy of
// a book's Markdown would cost one more allocation of its whole size.
void TrimInPlace(std::string& text) {
  const std::string_view kept = base::TrimSpace(text);
  const auto start = static_cast<std::size_t>(kept.data() - text.data());
  text.resize(start + kept.size());
  text.erase(0, start);
}

// Parses in place: `data` must outlive `doc`, which points into it. A copy of a
// small book would cost more than its parse. A UTF-8 buffer handed over ends with
// the string's own terminating 0, the one the parser would append to a copy: without
// it an error at the end is reported one offset before it (the parser writes only that
// same 0 there). UTF-16 and UTF-32 are converted into a buffer of the parser's own, and
// a 0 byte more would turn an odd last byte, which the conversion drops, into a character.
base::Result<pugi::xml_node> ParseBook(std::string& data, pugi::xml_document& doc) {
  // Books in the wild often come in a legacy code page (windows-1251 most of
  // all); the XML parser reads UTF-8 and UTF-16 only, so the rest is decoded first.
  const std::string encoding = DeclaredEncoding(data);
  pugi::xml_encoding as = pugi::encoding_auto;
  if (NeedsDecoding(encoding)) {
    auto decoder = Utf8Decoder::Open(encoding);
    if (!decoder) {
      return base::Error("encoding " + base::Quote(encoding) + " declared but not supported");
    }
    std::string decoded;
    decoder->Append(data, decoded);
    data = std::move(decoded);
    as = pugi::encoding_utf8;
  }
  // Wide text has a byte-order mark or a 0 byte in its first four ("<" or "<?").
  const bool wide = as == pugi::encoding_auto &&
                    (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE") ||
                     std::string_view(data).substr(0, 4).find('\0') != std::string_view::npos);
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(data.data(), data.size() + (wide ? 0 : 1), kParseOptions, as);
  if (!parsed) {
    return base::Error(std::string(parsed.description()) + " at offset " +
                       std::to_string(parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (LocalName(root.name()) != "FictionBook") {
    return base::Error("expected element \"FictionBook\" but have " +
                       base::Quote(LocalName(root.name())));
  }
  return root;
}

// A picture: its alternative text, else its title, else the name it links to;
// empty when it links to nothing.
std::string ImageMarkdown(pugi::xml_node image) {
  std::string href = AttributeNamed(image, "href");
  if (href.starts_with('#')) href.erase(0, 1);
  if (href.empty()) return "";
  std::string alt = std::string(base::TrimSpace(AttributeNamed(image, "alt")));
  if (alt.empty()) alt = base::TrimSpace(AttributeNamed(image, "title"));
  if (alt.empty()) alt = href;
  return "![" + alt + "](" + href + ")";
}

void WriteImage(pugi::xml_node image, std::string& out) {
  if (const std::string md = ImageMarkdown(image); !md.empty()) out += md + "\n\n";
}

std::string_view InlineMark(std::string_view name) {
  if (name == "code") return "`";
  if (name == "strong") return "**";
  if (name == "emphasis") return "*";
  if (name == "strikethrough") return "~~";
  return "";
}

// The Markdown of a paragraph-like element's content, trimmed.
std::string InlineToMarkdown(pugi::xml_node paragraph) {
  std::string out;
  struct Open {
    std::string link;         // "a:" and the target for a link
    std::size_t mark_at = 0;  // where the element's opening mark was written
  };
  std::vector<Open> open;
  auto start = [&](pugi::xml_node element) {
    const std::string_view name = LocalName(element.name());
    if (name == "a") {
      std::string href;
      for (pugi::xml_attribute attr : element.attributes()) {
        if (LocalName(attr.name()) == "href") href = attr.value();
      }
      open.push_back({"a:" + href, out.size()});
      out += '[';
      return;
    }
    if (name == "image") {
      open.push_back({"", out.size()});
      out += ImageMarkdown(element);
      return;
    }
    open.push_back({"", out.size()});
    out += InlineMark(name);
  };
  auto end = [&](pugi::xml_node element) {
    const std::string_view name = LocalName(element.name());
    if (name == "a") {
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (!it->link.starts_with("a:")) continue;
        const std::string_view target = std::string_view(it->link).substr(2);
        out += target.empty() ? "]" : "](" + std::string(target) + ")";
        break;
      }
    } else if (const std::string_view mark = InlineMark(name); !mark.empty() && !open.empty()) {
      // Marks around nothing but white space would read as text (or as a
      // list item) in Markdown; such an element keeps only its blanks.
      const std::size_t from = open.back().mark_at;
      if (base::TrimSpace(std::string_view(out).substr(from + mark.size())).empty()) {
        out.erase(from, mark.size());
      } else {
        out += mark;
      }
    }
    if (!open.empty()) open.pop_back();
  };

  pugi::xml_node node = paragraph.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      start(node);
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      end(node);
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      out += node.value();
    }
    while (node && node != paragraph && !node.next_sibling()) {
      node = node.parent();
      if (node != paragraph) end(node);
    }
    if (node == paragraph) break;
    node = node.next_sibling();
  }
  return std::string(base::TrimSpace(out));
}

// All character data of an element, that of its inline elements included.
std::string AllText(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node node = element.first_child(); node;) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling())
      node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  return out;
}

std::string TitleToText(pugi::xml_node title) {
  std::string out;
  if (!title) return out;
  for (pugi::xml_node p : ChildrenNamed(title, "p")) {
    const std::string text = InlineToMarkdown(p);
    if (text.empty()) continue;
    if (!out.empty()) out += " — ";
    out += text;
  }
  return out;
}

std::string AuthorName(pugi::xml_node author) {
  std::string name;
  for (std::string_view part : {"first-name", "middle-name", "last-name"}) {
    const std::string text = TrimmedText(ChildNamed(author, part));
    if (text.empty()) continue;
    if (!name.empty()) name += ' ';
    name += text;
  }
  if (name.empty()) name = TrimmedText(ChildNamed(author, "nickname"));
  return name;
}

void WriteParagraph(pugi::xml_node p, std::string& out) {
  const std::string text = InlineToMarkdown(p);
  if (!text.empty()) out += EscapeLineStarts(text) + "\n\n";
}

void WriteParagraphs(pugi::xml_node parent, std::string& out) {
  for (pugi::xml_node p : ChildrenNamed(parent, "p"))
    WriteParagraph(p, out);
}

void WritePoem(pugi::xml_node poem, std::string& out);

// Each line of `text` behind "> ".
std::string Quoted(std::string_view text) {
  std::string out;
  for (std::string_view line : SplitLines(base::TrimSpace(text))) {
    out += "> ";
    out += line;
    out += '\n';
  }
  return out;
}

// An epigraph or a citation as a block quote: its paragraphs, subtitles,
// poems and citations in their order, then its authors.
void WriteQuote(pugi::xml_node quote, std::string& out) {
  std::string inner;
  for (pugi::xml_node child : quote.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(child.name());
    if (name == "p") {
      if (const std::string text = InlineToMarkdown(child); !text.empty())
        inner += EscapeLineStarts(text) + "\n";
    } else if (name == "subtitle") {
      if (const std::string text = InlineToMarkdown(child); !text.empty())
        inner += "**" + text + "**\n";
    } else if (name == "empty-line") {
      inner += "\n";
    } else if (name == "poem") {
      inner += "\n";
      WritePoem(child, inner);
    } else if (name == "cite") {
      inner += "\n";
      WriteQuote(child, inner);
    }
  }
  for (pugi::xml_node author : ChildrenNamed(quote, "text-author")) {
    const std::string text = TrimmedText(author);
    if (text.empty()) continue;
    while (inner.ends_with("\n\n"))
      inner.pop_back();
    inner += "\n— *" + text + "*\n";
  }
  if (base::TrimSpace(inner).empty()) return;
  out += Quoted(inner) + "\n";
}

// A poem: title, epigraphs, stanzas (each with its own title and subtitle),
// authors and date.
void WritePoem(pugi::xml_node poem, std::string& out) {
  if (const std::string title = TitleToText(ChildNamed(poem, "title")); !title.empty()) {
    out += "*" + title + "*\n\n";
  }
  for (pugi::xml_node epigraph : ChildrenNamed(poem, "epigraph"))
    WriteQuote(epigraph, out);
  for (pugi::xml_node stanza : ChildrenNamed(poem, "stanza")) {
    if (const std::string title = TitleToText(ChildNamed(stanza, "title")); !title.empty())
      out += "*" + title + "*\n\n";
    if (const std::string sub = InlineToMarkdown(ChildNamed(stanza, "subtitle")); !sub.empty())
      out += "**" + sub + "**\n\n";
    for (pugi::xml_node verse : ChildrenNamed(stanza, "v"))
      out += EscapeLineStarts(InlineToMarkdown(verse)) + "\n";
    out += "\n";
  }
  for (pugi::xml_node author : ChildrenNamed(poem, "text-author")) {
    const std::string text = TrimmedText(author);
    if (!text.empty()) out += "— *" + text + "*\n\n";
  }
  if (const std::string date = TrimmedText(ChildNamed(poem, "date")); !date.empty())
    out += "*" + date + "*\n\n";
}

// A section's title and epigraphs head it; its text, pictures, poems and
// citations follow in the order the book tells them; nested sections are
// written after it, one level deeper.
void WriteSection(pugi::xml_node section, int depth, std::string& out) {
  if (const std::string title = TitleToText(ChildNamed(section, "title")); !title.empty()) {
    out.append(static_cast<std::size_t>(std::min(depth, 6)), '#');
    out += " " + title + "\n\n";
  }
  for (pugi::xml_node epigraph : ChildrenNamed(section, "epigraph"))
    WriteQuote(epigraph, out);
  for (pugi::xml_node part : section.children()) {
    if (part.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(part.name());
    if (name == "p") {
      WriteParagraph(part, out);
    } else if (name == "image") {
      WriteImage(part, out);
    } else if (name == "subtitle") {
      const std::string all = AllText(part);
      const std::string_view text = base::TrimSpace(all);
      if (!text.empty()) out.append("**").append(text).append("**\n\n");
    } else if (name == "poem") {
      WritePoem(part, out);
    } else if (name == "cite") {
      WriteQuote(part, out);
    }
  }
}

class Fb2BookReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".fb2"},
            {"application/x-fictionbook+xml", "application/x-fb2"},
            "FB2",
            "Converts FictionBook 2 e-book files to Markdown. Handles metadata, sections, "
            "paragraphs, emphasis, links, poems, and epigraphs."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    std::string data = TRY_WRAP("fb2 reader: reading input", ReadInput(in));
    if (base::TrimSpace(data).empty()) return std::string();
    return base::Wrap("fb2 reader", Convert(data));
  }

 private:
  static base::Result<std::string> Convert(std::string& data) {
    pugi::xml_document doc;
    const pugi::xml_node book = TRY(ParseBook(data, doc));
    std::string out;
    WriteHeader(ChildNamed(ChildNamed(book, "description"), "title-info"), out);
    for (pugi::xml_node body : ChildrenNamed(book, "body")) {
      int depth = 1;
      for (pugi::xml_node image : ChildrenNamed(body, "image"))
        WriteImage(image, out);
      if (const std::string title = TitleToText(ChildNamed(body, "title")); !title.empty()) {
        out += "# " + title + "\n\n";
        depth = 2;
      }
      for (pugi::xml_node epigraph : ChildrenNamed(body, "epigraph"))
        WriteQuote(epigraph, out);
      // Sections depth first, each before the sections it holds.
      std::vector<std::pair<pugi::xml_node, int>> pending;
      auto push_children = [&](pugi::xml_node parent, int level) {
        const std::vector<pugi::xml_node> sections = ChildrenNamed(parent, "section");
        for (auto it = sections.rbegin(); it != sections.rend(); ++it)
          pending.emplace_back(*it, level);
      };
      push_children(body, depth);
      while (!pending.empty()) {
        const auto [section, level] = pending.back();
        pending.pop_back();
        WriteSection(section, level, out);
        if (out.size() > kMaxOutputBytes) return OutputTooLarge();
        push_children(section, level + 1);
      }
      WriteParagraphs(body, out);
      if (out.size() > kMaxOutputBytes) return OutputTooLarge();
    }
    TrimInPlace(out);
    return out;
  }

  static void WriteHeader(pugi::xml_node info, std::string& out) {
    if (!info) return;
    if (const std::string title = TrimmedText(ChildNamed(info, "book-title")); !title.empty()) {
      out += "# " + title + "\n\n";
    }
    for (pugi::xml_node author : ChildrenNamed(info, "author")) {
      if (const std::string name = AuthorName(author); !name.empty()) out += "*" + name + "*\n\n";
    }
    if (const std::string date = TrimmedText(ChildNamed(info, "date")); !date.empty()) {
      out += date + "\n\n";
    }
    std::string genres;
    for (pugi::xml_node genre : ChildrenNamed(info, "genre")) {
      const std::string text = TrimmedText(genre);
      if (text.empty()) continue;
      if (!genres.empty()) genres += ", ";
      genres += text;
    }
    if (!genres.empty()) out += "**Genre:** " + genres + "\n\n";
    const pugi::xml_node annotation = ChildNamed(info, "annotation");
    if (!ChildNamed(annotation, "p")) return;
    out += "---\n\n";
    WriteParagraphs(annotation, out);
    out += "---\n\n";
  }
};

}  // namespace

const Reader& Fb2Reader() {
  static const Fb2BookReader reader;
  return reader;
}

}  // namespace docreader
