// The HTML-to-Markdown walk over the parser's tree.
//
// Block elements become blocks separated by one blank line; the inline content
// between them becomes paragraphs with white space collapsed as a browser
// collapses it. Text is escaped only where Markdown would otherwise read it as
// markup, so ordinary prose stays readable.
#include "docreader/html_markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "docreader/ascii.h"
#include "docreader/html_math.h"
#include "docreader/markdown_syntax.h"

namespace docreader {
namespace {

// The parser's memory, from one arena released as a whole: it makes parsing
// faster, and a budget the parser cannot exceed. The parser has no way to
// report a failed allocation, so running out of budget unwinds through it
// with an exception; nothing it holds needs freeing except the arena.
struct ArenaExhausted {};
// The rendering walk reached an element deeper than the bound.
struct TooDeep {};

// Hands out pieces of the current block by moving a pointer forward. When a request does not fit,
// the rest of the block is abandoned and a new one is taken. Every pointer lives as long as the
// arena, so the arena must outlive the parse tree and all views into it.
class Arena {
 public:
  explicit Arena(std::size_t budget) : budget_(budget) {}

  void* Allocate(std::size_t size) {
    // Rounds up to a multiple of 16 so that the next piece starts aligned as well: 1 becomes 16,
    // 16 stays, 17 becomes 32.
    size = (size + 15) & ~std::size_t{15};
    if (size > left_) {
      // Blocks double from 64 KiB to 1 MiB: small documents stay cheap.
      next_block_ = std::min<std::size_t>(next_block_ * 2, 1u << 20);
      // A request above the doubled size gets a block of exactly its own size, for instance 3 MiB
      // when the doubling has stopped at 1 MiB.
      const std::size_t block = std::max(size, next_block_);
      // The budget counts whole blocks, not the bytes handed out, and is checked before the memory
      // is taken, so the blocks together never exceed it.
      if (used_ + block > budget_) throw ArenaExhausted{};
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
      used_ += block;
      next_ = blocks_.back().get();
      left_ = block;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

  // The parser passes its userdata pointer back as `self`, which is how a plain function pointer
  // reaches this arena.
  static void* AllocateFn(void* self, std::size_t size) {
    return static_cast<Arena*>(self)->Allocate(size);
  }
  // Freeing does nothing, so buffers the parser outgrows and gives back still count against the
  // budget.
  static void FreeFn(void*, void*) {}

 private:
  std::size_t budget_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  // Doubled before it is first used, hence half the size of the first block.
  std::size_t next_block_ = 32u << 10;
};

// Elements one level deeper than the estimate of the nesting check may still
// appear (the parser adds html, body, tbody and re-opened formatting).
constexpr int kMaxRenderDepth = kMaxHtmlDepth + 64;

// A no-break space is not in this set, so it is kept as content and never collapsed.
bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word bytes, so the
// underscore in "é_x" is inside a word.
bool IsWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}

// The view points into the tree and is valid while the arena lives. A missing and an empty
// attribute both give an empty view; `present` tells them apart, which matters for href="", still
// a link.
std::string_view Attribute(const GumboNode* node, const char* name, bool* present = nullptr) {
  const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
  if (present != nullptr) *present = attr != nullptr;
  return attr == nullptr ? std::string_view() : std::string_view(attr->value);
}

// "&name;", "&#12;" or "&#x1f;" starting at `i`: text a reader would take for a character
// reference.
bool LooksLikeEntity(std::string_view s, std::size_t i) {
  // For "&#x1f;" at 0, j passes "#" and "x", digits is 3, and the scan stops at the ";" at 5, so
  // the answer is yes. "&#x;" has no digits and "AT&T" has no semicolon, so both stay unescaped.
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    while (j < s.size() &&
           (IsAsciiDigit(s[j]) || (hex && std::isxdigit(static_cast<unsigned char>(s[j])))))
      ++j;
    return j > digits && j < s.size() && s[j] == ';';
  }
  const std::size_t letters = j;
  while (j < s.size() && (IsAsciiAlpha(s[j]) || IsAsciiDigit(s[j])))
    ++j;
  return j > letters && IsAsciiAlpha(s[letters]) && j < s.size() && s[j] == ';';
}

// Text that came from the document, with the characters escaped that would
// start inline markup here.
void AppendEscaped(std::string& out, std::string_view s, bool strikethrough) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    bool escape = false;
    switch (c) {
      case '\\':
      case '*':
      case '`':
      case '[':
      case ']':
        escape = true;
        break;
      // The neighbours are looked up within `s` alone, so an underscore at either end of it is
      // escaped: "snake_case" stays as it is, "_x" becomes "\_x".
      case '_':  // inside a word it cannot open or close emphasis
        escape = !(i > 0 && IsWordByte(s[i - 1]) && i + 1 < s.size() && IsWordByte(s[i + 1]));
        break;
      // Only a "<" that could open a tag, comment or declaration is escaped; "a < b" and "<3" stay
      // readable.
      case '<':
        escape = i + 1 < s.size() &&
                 (IsAsciiAlpha(s[i + 1]) || s[i + 1] == '/' || s[i + 1] == '!' || s[i + 1] == '?');
        break;
      case '&':
        escape = LooksLikeEntity(s, i);
        break;
      case '~':
        escape = strikethrough;
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
  }
}

// Inline content under construction: collapsed white space is held back and
// written only between two pieces of content, never at either end.
struct Inline {
  std::string out;
  bool pending_space = false;
  bool leading_space = false;  // white space came before any content

  // Any number of calls in a row amounts to one space. White space before the first content is
  // only recorded, so that Wrapped can put it outside the marks.
  void Space() {
    if (out.empty()) {
      leading_space = true;
    } else {
      pending_space = true;
    }
  }
  // Must run before anything is appended to `out`, or the held space is lost or lands too late.
  // After a hard break the space is dropped, since the new line needs none.
  void BeforeContent() {
    if (pending_space && !out.empty() && out.back() != '\n') out += ' ';
    pending_space = false;
  }
  // Takes finished Markdown and does not escape it. Empty text returns first, so a pending space
  // keeps waiting for real content.
  void Raw(std::string_view text) {
    if (text.empty()) return;
    BeforeContent();
    out += text;
  }
  // Two spaces before a newline are Markdown's hard break. A break before any content is ignored,
  // and one left at the end is removed by TrimInline.
  void HardBreak() {
    pending_space = false;
    if (!out.empty()) out += "  \n";
  }
};

// A destination as Markdown accepts it inside "(...)".
std::string Destination(std::string_view url) {
  std::string out;
  for (char c : url) {
    // A bare space would end the destination and an unescaped parenthesis could close it early, so
    // "a b(1)" becomes "a%20b\(1\)". Line breaks and tabs are dropped, as browsers drop them from
    // URLs.
    if (c == ' ') {
      out += "%20";
    } else if (c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '<') {
      out += "%3C";
    } else if (c == '>') {
      out += "%3E";
    } else {
      out += c;
    }
  }
  return out;
}

// The result starts with its own space, so callers append it directly to the destination; without
// a title nothing is added. Line breaks become spaces because a blank line would end the paragraph
// inside the title.
std::string TitlePart(std::string_view title) {
  if (title.empty()) return "";
  std::string out = " \"";
  for (char c : title) {
    if (c == '"' || c == '\\') out += '\\';
    out += IsHtmlSpace(c) ? ' ' : c;
  }
  return out + "\"";
}

// Removes the spaces and hard breaks that end a piece of inline content.
std::string_view TrimInline(std::string_view s) {
  while (true) {
    if (s.ends_with("  \n")) {
      s.remove_suffix(3);
    } else if (!s.empty() && (s.back() == ' ' || s.back() == '\n')) {
      s.remove_suffix(1);
    } else {
      break;
    }
  }
  // The front is trimmed too, so callers can test the result for emptiness to find blank content.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes and counts
// as one. Wide and combining characters also count as one each, so padding made from this is
// approximate for them.
std::size_t DisplayWidth(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// How the walk treats an element. Blocks and AddBlock act on the block kinds; InlineNode flattens
// the same kinds to text when they turn up inside inline content.
enum class Kind {
  kInline,
  kRemoved,
  kContainer,
  kParagraph,
  kHeading,
  kQuote,
  kList,
  kItem,
  kPre,
  kRule,
  kTable
};

// Tags not named here are inline, so an unknown element loses its marks but keeps its text, while
// a removed one loses everything below it.
Kind KindOf(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_MAP:
      return Kind::kRemoved;
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_NOSCRIPT:  // shown where scripts do not run, as here
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_CAPTION:
      return Kind::kContainer;
    case GUMBO_TAG_P:
      return Kind::kParagraph;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return Kind::kHeading;
    case GUMBO_TAG_BLOCKQUOTE:
      return Kind::kQuote;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR:
      return Kind::kList;
    case GUMBO_TAG_LI:
      return Kind::kItem;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
      return Kind::kPre;
    case GUMBO_TAG_HR:
      return Kind::kRule;
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
      return Kind::kTable;
    default:
      return Kind::kInline;
  }
}

struct Block {
  std::string text;
  // Lets Join put a nested list directly under the text of its item.
  bool list = false;
};

// Documents and elements keep their children in different union members. Text and comment nodes
// have neither, so callers must check the node type first.
std::span<GumboNode* const> Children(const GumboNode* node) {
  const GumboVector& v =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  return {reinterpret_cast<GumboNode* const*>(v.data), v.length};
}

// Block structure is built by Blocks and AddBlock, which call each other; inline content goes
// through InlineNode, which never returns to block handling. The fields hold the context of the
// element being read and are reset on the way out. TooDeep skips those resets, so a converter must
// not be used again after it.
class Converter {
 public:
  explicit Converter(const HtmlOptions& options) : options_(options) {}

  std::string Document(const GumboNode* root) { return Join(Blocks(root, 0), false); }

 private:
  // Bounds the recursion before the stack runs out. The functions that call it pass a depth that
  // grows as they go down the tree; a new recursive path has to do the same.
  static void Enter(int depth) {
    if (depth > kMaxRenderDepth) throw TooDeep{};
  }

  // The children of a block element as blocks: runs of inline content
  // become paragraphs between the block children.
  std::vector<Block> Blocks(const GumboNode* parent, int depth) {
    Enter(depth);
    std::vector<Block> blocks;
    Inline run;
    // Ends the current paragraph. White space between two blocks trims to nothing and gives no
    // block.
    const auto flush = [&] {
      std::string_view text = TrimInline(run.out);
      if (!text.empty()) blocks.push_back({Linked(EscapeLineStarts(text))});
      run = Inline();
    };
    for (const GumboNode* child : Children(parent)) {
      // Comments and template nodes have node types of their own and go on to InlineNode, which
      // ignores them.
      if (child->type == GUMBO_NODE_ELEMENT) {
        const Kind kind = KindOf(child->v.element.tag);
        // A removed element does not end the paragraph, so the text on both sides of a script
        // stays together.
        if (kind == Kind::kRemoved) continue;
        if (kind != Kind::kInline) {
          // The text collected so far comes first in the document, so it must be stored before the
          // block: "a<p>b</p>c" gives the blocks "a", "b" and "c" in that order.
          flush();
          AddBlock(child, kind, depth + 1, blocks);
          continue;
        }
        // An inline wrapper around blocks (<font> or <span> around paragraphs)
        // gives way to them; a link around a heading or paragraphs (a card
        // of a page) links the text of each.
        if (HasBlockChild(child)) {
          flush();
          LinkedBlocks(child, depth + 1, blocks);
          continue;
        }
      }
      InlineNode(child, run, depth + 1);
    }
    flush();
    return blocks;
  }

  void LinkedBlocks(const GumboNode* el, int depth, std::vector<Block>& blocks) {
    bool has_href = false;
    const std::string_view href = Attribute(el, "href", &has_href);
    // Any other wrapper, an anchor without href, or a link inside a link that is already open adds
    // its blocks without a link of its own; the outer link wins.
    if (el->v.element.tag != GUMBO_TAG_A || !has_href || link_ != nullptr) {
      for (Block& b : Blocks(el, depth))
        blocks.push_back(std::move(b));
      return;
    }
    const std::string target = Destination(href) + TitlePart(Attribute(el, "title"));
    // Points at a local string, so it has to be cleared before this function returns. If Blocks
    // throws, the conversion ends and the pointer is not read again.
    link_ = &target;
    for (Block& b : Blocks(el, depth))
      blocks.push_back(std::move(b));
    link_ = nullptr;
  }

  // `text` as the text of the link around its block, when there is one.
  std::string Linked(std::string_view text) const {
    if (link_ == nullptr || text.empty()) return std::string(text);
    return "[" + std::string(text) + "](" + *link_ + ")";
  }

  // Looks at direct children only. In <a><span><div>, the span is inline, so the anchor does not
  // count as a wrapper of blocks and InlineNode flattens the div into the link's text.
  static bool HasBlockChild(const GumboNode* el) {
    for (const GumboNode* child : Children(el)) {
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const Kind kind = KindOf(child->v.element.tag);
      if (kind != Kind::kInline && kind != Kind::kRemoved) return true;
    }
    return false;
  }

  static std::string Join(const std::vector<Block>& blocks, bool tight_lists) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // In a tight join only a list moves up to a single newline: "a" and the list "- b" give
      // "a\n- b", while two paragraphs keep the blank line that separates them.
      if (i > 0) out += tight_lists && blocks[i].list ? "\n" : "\n\n";
      out += blocks[i].text;
    }
    return out;
  }

  void AddBlock(const GumboNode* el, Kind kind, int depth, std::vector<Block>& blocks) {
    std::string text;
    bool list = false;
    switch (kind) {
      case Kind::kContainer:
      case Kind::kItem:
        // The children's blocks go straight into the caller's vector instead of being joined here,
        // so their `list` flags survive and the caller's Join decides the spacing.
        for (Block& b : Blocks(el, depth))
          blocks.push_back(std::move(b));
        return;
      case Kind::kParagraph:
        text = Join(Blocks(el, depth), false);
        break;
      case Kind::kHeading:
        text = Heading(el, depth);
        break;
      case Kind::kQuote:
        // Blank lines get a bare ">", without which the quote would fall into two: "a\n\nb"
        // becomes "> a\n>\n> b".
        text = Prefix(Join(Blocks(el, depth), false), "> ", ">");
        break;
      case Kind::kList:
        text = List(el, depth);
        list = true;
        break;
      case Kind::kPre:
        text = Pre(el, depth);
        break;
      case Kind::kRule:
        text = "* * *";
        break;
      case Kind::kTable:
        // Besides tables with the option off, the other branch takes rows, cells and sections met
        // without going through their table.
        if (options_.tables && el->v.element.tag == GUMBO_TAG_TABLE) {
          text = Table(el, depth);
        } else {
          TableAsText(el, depth, blocks);
          return;
        }
        break;
      default:
        break;
    }
    // An empty block would make Join write surplus blank lines.
    if (!text.empty()) blocks.push_back({std::move(text), list});
  }

  // Works line by line and runs at least once, so empty text gives `blank_prefix` alone. A
  // separate prefix for blank lines keeps indentation from leaving trailing spaces on them.
  static std::string Prefix(std::string_view text, std::string_view prefix,
                            std::string_view blank_prefix) {
    std::string out;
    std::size_t start = 0;
    while (true) {
      std::size_t end = text.find('\n', start);
      const std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      out += line.empty() ? blank_prefix : prefix;
      out += line;
      if (end == std::string_view::npos) break;
      out += '\n';
      start = end + 1;
    }
    return out;
  }

  std::string Heading(const GumboNode* el, int depth) {
    Inline run;
    // While set, a line break becomes a space, since the heading must fit on one line, and bold
    // marks are left out. Nothing below InlineChildren calls Heading again, so the flag cannot be
    // cleared early.
    heading_ = true;
    InlineChildren(el, run, depth);
    heading_ = false;
    std::string text(TrimInline(run.out));
    if (text.empty()) return "";
    // A closing run of "#" after a space would be read as the heading's end.
    const std::size_t hashes = text.size() - text.find_last_not_of('#') - 1;
    if (hashes > 0 && hashes < text.size() && text[text.size() - hashes - 1] == ' ') {
      text.insert(text.size() - hashes, "\\");
    } else if (hashes == text.size()) {
      text.insert(0, "\\");
    }
    // Relies on the parser's tags H1 to H6 being consecutive: H3 gives 2 + 1 = 3.
    const int level = el->v.element.tag - GUMBO_TAG_H1 + 1;
    return std::string(static_cast<std::size_t>(level), '#') + " " + Linked(text);
  }

  std::string List(const GumboNode* el, int depth) {
    const bool ordered = el->v.element.tag == GUMBO_TAG_OL;
    long number = 1;
    if (ordered) {
      const std::string start(Attribute(el, "start"));
      char* end = nullptr;
      const long n = std::strtol(start.c_str(), &end, 10);
      // The whole attribute must be a number of at most nine digits, the longest that CommonMark
      // accepts in a list marker. Values such as "5a" or "-2" leave the numbering at 1.
      if (!start.empty() && *end == '\0' && n >= 0 && n < 1000000000) number = n;
    }
    std::string out;
    for (const GumboNode* child : Children(el)) {
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const Kind kind = KindOf(child->v.element.tag);
      if (kind == Kind::kList) {
        // A list placed directly in a list belongs to the item before it.
        const std::string nested = List(child, depth + 1);
        if (nested.empty()) continue;
        if (!out.empty()) out += '\n';
        out += Prefix(nested, "  ", "");
        continue;
      }
      if (kind != Kind::kItem) continue;
      // The number advances for empty items as well, so later items keep the numbers a browser
      // would show.
      const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      std::string body = Join(Blocks(child, depth + 1), true);
      if (!out.empty()) out += '\n';
      if (body.empty()) {
        // An empty item keeps its marker without the trailing space.
        out += marker.substr(0, marker.size() - 1);
        continue;
      }
      // Further lines must be indented by the marker's width to stay in the item: two spaces for
      // "- ", four for "10. ". Prefix indents the first line too, and substr cuts that off because
      // the marker stands there: "a\n\nb" becomes "- a\n\n  b".
      const std::string indent(marker.size(), ' ');
      out += marker;
      out += Prefix(body, indent, "").substr(indent.size());
    }
    return out;
  }

  static std::string CodeLanguage(const GumboNode* el) {
    // The classes of the element itself are tried before those of the code element in it; the
    // second entry is null when there is none.
    for (const GumboNode* node : {el, FirstCodeChild(el)}) {
      if (node == nullptr) continue;
      const std::string_view classes = Attribute(node, "class");
      std::size_t pos = 0;
      bool source_code = false;
      std::string other;
      while (pos < classes.size()) {
        const std::size_t end = std::min(classes.find(' ', pos), classes.size());
        const std::string_view c = classes.substr(pos, end - pos);
        // An explicit prefix wins wherever it stands in the attribute, because the other classes
        // are judged only after the loop. "sourceCode python" gives "python", while "python" alone
        // gives no language.
        if (c.starts_with("language-")) return std::string(c.substr(9));
        if (c.starts_with("lang-")) return std::string(c.substr(5));
        if (c == "sourceCode") {
          source_code = true;
        } else if (!c.empty() && other.empty()) {
          other = c;
        }
        pos = end + 1;
      }
      if (source_code && !other.empty()) return other;
    }
    return "";
  }

  static const GumboNode* FirstCodeChild(const GumboNode* el) {
    for (const GumboNode* child : Children(el)) {
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) return child;
    }
    return nullptr;
  }

  // Collects text without collapsing or escaping it, for Pre, which keeps the layout, and for
  // Code, which collapses it afterwards. A <br> counts as a newline, and removed elements add
  // nothing here either.
  static void RawText(const GumboNode* node, std::string& out, int depth) {
    Enter(depth);
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;
    if (node->v.element.tag == GUMBO_TAG_BR) {
      out += '\n';
      return;
    }
    if (KindOf(node->v.element.tag) == Kind::kRemoved) return;
    for (const GumboNode* child : Children(node))
      RawText(child, out, depth + 1);
  }

  std::string Pre(const GumboNode* el, int depth) {
    std::string code;
    for (const GumboNode* child : Children(el))
      RawText(child, code, depth + 1);
    // Only line ends at the very end go; leading blank lines and indentation are part of the code.
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
      code.pop_back();
    return FencedCode(code, CodeLanguage(el));
  }

  // Cells of a row as inline text, "|" escaped for a table, a cell spanning n columns followed by
  // n-1 empty ones.
  std::vector<std::string> Cells(const GumboNode* row, int depth, std::vector<int>* aligns,
                                 bool escape_pipes, std::vector<int>* row_spans = nullptr) {
    std::vector<std::string> cells;
    for (const GumboNode* cell : Children(row)) {
      if (cell->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = cell->v.element.tag;
      if (tag != GUMBO_TAG_TD && tag != GUMBO_TAG_TH) continue;
      Inline run;
      // Turns line breaks into spaces, since a table row must stay on one line. A table nested in
      // the cell is flattened by InlineNode and does not come back here, so the flag holds for the
      // whole cell.
      cell_ = true;
      InlineChildren(cell, run, depth + 1);
      cell_ = false;
      std::string text;
      for (char c : TrimInline(run.out)) {
        // An unescaped "|" would start a new cell.
        if (c == '|' && escape_pipes) text += '\\';
        text += c == '\n' ? ' ' : c;
      }
      cells.push_back(std::move(text));
      if (aligns != nullptr) {
        std::string align(Attribute(cell, "align"));
        const std::string_view style = Attribute(cell, "style");
        for (const char* a : {"left", "center", "right"}) {
          // A text-align in the style overrides the align attribute. It is found with no space or
          // one space after the colon.
          if (style.find(std::string("text-align: ") + a) != std::string_view::npos ||
              style.find(std::string("text-align:") + a) != std::string_view::npos) {
            align = a;
          }
        }
        // The codes are 0 for none, 1 left, 2 center and 3 right; Table turns them into colons in
        // the rule.
        aligns->push_back(align == "left" ? 1 : align == "center" ? 2 : align == "right" ? 3 : 0);
      }
      const std::string span(Attribute(cell, "colspan"));
      const int n = std::atoi(span.c_str());
      // A missing or unreadable rowspan reads as 0 and is raised to 1, the cell's own row.
      const int down =
          std::clamp(std::atoi(std::string(Attribute(cell, "rowspan")).c_str()), 1, 1000);
      if (row_spans != nullptr) row_spans->push_back(down);
      // colspan="3" adds two empty cells, and a missing one adds none. `aligns` and `row_spans`
      // grow with `cells`, because they are indexed by the same column; the added cells repeat the
      // rowspan since the cell covers all its columns further down. The limit keeps a huge colspan
      // from filling memory.
      for (int i = 1; i < n && i < 1000; ++i) {
        cells.emplace_back();
        if (aligns != nullptr) aligns->push_back(0);
        if (row_spans != nullptr) row_spans->push_back(down);
      }
    }
    return cells;
  }

  // Gathers rows and captions in document order. It descends only into row groups, so rows of a
  // table nested in a cell are not mixed in.
  void Rows(const GumboNode* el, int depth, std::vector<const GumboNode*>& rows,
            std::vector<const GumboNode*>& captions) {
    Enter(depth);
    for (const GumboNode* child : Children(el)) {
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      switch (child->v.element.tag) {
        case GUMBO_TAG_TR:
          rows.push_back(child);
          break;
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
          Rows(child, depth + 1, rows, captions);
          break;
        case GUMBO_TAG_CAPTION:
          captions.push_back(child);
          break;
        default:
          break;
      }
    }
  }

  std::string Table(const GumboNode* el, int depth) {
    std::vector<const GumboNode*> rows;
    std::vector<const GumboNode*> captions;
    Rows(el, depth, rows, captions);
    std::vector<std::vector<std::string>> cells;
    std::vector<int> aligns;
    std::vector<int> covered;  // per column: rows still taken by a cell from above
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> spans;
      // Rows must be handled from top to bottom, because `covered` carries the spans of one row
      // into the next. Alignment comes from the first row, which has nothing above it, so its
      // cells already stand in their final columns.
      cells.push_back(SpreadRow(Cells(rows[i], depth, i == 0 ? &aligns : nullptr, true, &spans),
                                spans, covered));
    }
    std::size_t columns = 0;
    for (const auto& row : cells)
      columns = std::max(columns, row.size());
    std::string out;
    for (const GumboNode* caption : captions) {
      const std::string text = Join(Blocks(caption, depth + 1), false);
      if (!text.empty()) out += text + "\n\n";
    }
    // Without cells only the captions remain, less their trailing blank lines. Past this point
    // there is at least one row, which the use of cells[0] below depends on.
    if (columns == 0) return std::string(TrimInline(out));
    // Three characters is the least that can show a centered column, ":-:".
    std::vector<std::size_t> widths(columns, 3);
    for (const auto& row : cells) {
      for (std::size_t j = 0; j < row.size(); ++j)
        widths[j] = std::max(widths[j], DisplayWidth(row[j]));
    }
    // Later rows may be wider than the first; their extra columns get no alignment.
    aligns.resize(columns, 0);
    const auto write_row = [&](const std::vector<std::string>& row) {
      out += '|';
      for (std::size_t j = 0; j < columns; ++j) {
        const std::string_view cell = j < row.size() ? std::string_view(row[j]) : "";
        out += ' ';
        out += cell;
        // The width is the maximum over the column, so this unsigned subtraction cannot wrap. Rows
        // that are too short are filled with empty cells.
        out.append(widths[j] - DisplayWidth(cell), ' ');
        out += " |";
      }
      out += '\n';
    };
    // A Markdown table has to start with a header row, so the first row becomes it whether its
    // cells are <th> or <td>.
    write_row(cells[0]);
    out += '|';
    for (std::size_t j = 0; j < columns; ++j) {
      std::string rule(widths[j], '-');
      // At width 5 the rules are ":----" for left, ":---:" for center and "----:" for right.
      if (aligns[j] == 1 || aligns[j] == 2) rule.front() = ':';
      if (aligns[j] == 2 || aligns[j] == 3) rule.back() = ':';
      out += ' ' + rule + " |";
    }
    out += '\n';
    for (std::size_t i = 1; i < cells.size(); ++i)
      write_row(cells[i]);
    // Join supplies the separators between blocks, so the last newline goes.
    out.pop_back();
    return out;
  }

  // A row's own cells placed around the columns that cells of rows above
  // still cover, so each value stays under its heading.
  static std::vector<std::string> SpreadRow(std::vector<std::string> own,
                                            const std::vector<int>& spans,
                                            std::vector<int>& covered) {
    std::vector<std::string> row;
    std::size_t k = 0;
    for (std::size_t col = 0; k < own.size() || col < covered.size(); ++col) {
      // If the row above was A with rowspan 2, then B, `covered` is {1}. A row holding only C gets
      // an empty cell in column 0, the counter drops to 0, and C lands in column 1 under B.
      if (col < covered.size() && covered[col] > 0) {
        --covered[col];
        row.emplace_back();
        continue;
      }
      if (k >= own.size()) break;
      if (spans[k] > 1) {
        if (covered.size() <= col) covered.resize(col + 1, 0);
        // The cell's own row is already written, so one less than the span remains.
        covered[col] = spans[k] - 1;
      }
      row.push_back(std::move(own[k++]));
    }
    return row;
  }

  // Without the table conversion a row is a line of its cells' text.
  void TableAsText(const GumboNode* el, int depth, std::vector<Block>& blocks) {
    std::vector<const GumboNode*> rows;
    std::vector<const GumboNode*> captions;
    const GumboTag tag = el->v.element.tag;
    if (tag == GUMBO_TAG_TR) {
      rows.push_back(el);
    } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
      for (Block& b : Blocks(el, depth))
        blocks.push_back(std::move(b));
      return;
    } else {
      Rows(el, depth, rows, captions);
    }
    for (const GumboNode* caption : captions) {
      for (Block& b : Blocks(caption, depth + 1))
        blocks.push_back(std::move(b));
    }
    for (const GumboNode* row : rows) {
      std::string line;
      for (const std::string& cell : Cells(row, depth + 1, nullptr, false)) {
        // Skips the fillers of spanning cells too, which would otherwise leave double spaces.
        if (cell.empty()) continue;
        if (!line.empty()) line += ' ';
        line += cell;
      }
      // Each row is a block of its own, so a blank line separates the rows.
      if (!line.empty()) blocks.push_back({EscapeLineStarts(line)});
    }
  }

  void InlineChildren(const GumboNode* el, Inline& run, int depth) {
    for (const GumboNode* child : Children(el))
      InlineNode(child, run, depth + 1);
  }

  void Text(std::string_view text, Inline& run) {
    // First pass: every run of white space becomes one space, so " a \n b" turns into " a b". The
    // second pass reports spaces to `run` instead of writing them, which lets them merge with
    // white space from neighbouring nodes: "a <b> b</b>" has one space, not two.
    std::string collapsed;
    collapsed.reserve(text.size());
    bool space = false;
    for (char c : text) {
      if (IsHtmlSpace(c)) {
        space = true;
        continue;
      }
      if (space) {
        collapsed += ' ';
        space = false;
      }
      collapsed += c;
    }
    if (space) collapsed += ' ';
    std::size_t i = 0;
    while (i < collapsed.size()) {
      if (collapsed[i] == ' ') {
        run.Space();
        ++i;
        continue;
      }
      std::size_t end = collapsed.find(' ', i);
      if (end == std::string::npos) end = collapsed.size();
      // AppendEscaped writes to run.out directly, so the held space has to be written first.
      run.BeforeContent();
      AppendEscaped(run.out, std::string_view(collapsed).substr(i, end - i),
                    options_.strikethrough);
      i = end;
    }
  }

  // Content between two marks ("**", "[...]"): spaces at its edges move
  // outside the marks, and blank content gives no marks at all.
  template <typename Wrap>
  void Wrapped(const GumboNode* el, Inline& run, int depth, Wrap wrap) {
    // The content is built apart so its edges can be seen: "a<b> x </b>c" gives "a **x** c". Marks
    // with spaces just inside them would not be read as emphasis.
    Inline inner;
    InlineChildren(el, inner, depth);
    if (inner.leading_space) run.Space();
    const std::string_view content = TrimInline(inner.out);
    // `wrap` is called for empty content as well and decides what it means: the emphasis marks
    // return nothing, a link keeps its destination behind empty brackets.
    const std::string text = wrap(content);
    if (!text.empty()) run.Raw(text);
    if (inner.pending_space || inner.out.ends_with(' ')) run.Space();
  }

  void Code(const GumboNode* el, Inline& run, int depth) {
    std::string raw;
    for (const GumboNode* child : Children(el))
      RawText(child, raw, depth + 1);
    std::string code;
    bool space = false;
    for (char c : raw) {
      if (IsHtmlSpace(c)) {
        space = true;
        continue;
      }
      if (space && !code.empty()) code += ' ';
      space = false;
      code += c;
    }
    if (space && !raw.empty() && code.empty()) return;
    // White space at the edges moves outside the code marks: "x<code> a  b </code>y" has a space
    // on either side of `a b`. The text is not escaped, since Markdown reads no markup inside
    // code.
    if (!raw.empty() && IsHtmlSpace(raw.front())) run.Space();
    if (code.empty()) return;
    run.Raw(InlineCode(code));
    if (space) run.Space();
  }

  void InlineNode(const GumboNode* node, Inline& run, int depth) {
    Enter(depth);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        Text(node->v.text.text, run);
        return;
      case GUMBO_NODE_ELEMENT:
      // Template nodes carry their tag like elements, so KindOf reports them as removed below.
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        return;
    }
    const GumboTag tag = node->v.element.tag;
    const Kind kind = KindOf(tag);
    if (kind == Kind::kRemoved) return;
    if (kind != Kind::kInline) {
      // A block inside inline content (a heading in a link, a table in a
      // cell) keeps its text, set off by spaces.
      run.Space();
      if (kind == Kind::kRule) return;
      // Only text and inline marks survive here; heading signs, list markers and quote prefixes
      // belong to AddBlock and are not written.
      InlineChildren(node, run, depth);
      run.Space();
      return;
    }
    switch (tag) {
      case GUMBO_TAG_BR:
        // A hard break would end the heading or cut the table row in two.
        if (heading_ || cell_) {
          run.Space();
        } else {
          run.HardBreak();
        }
        return;
      case GUMBO_TAG_WBR:
        // Only a place where a line may break, so the word stays whole without a space.
        return;
      case GUMBO_TAG_OPTION:
        // The choices of a list, each a word group of its own.
        run.Space();
        InlineChildren(node, run, depth);
        run.Space();
        return;
      case GUMBO_TAG_MATH: {
        std::string text;
        // The formula goes in as plain text, so characters such as "*" and "_" need escaping.
        AppendEscaped(text, MathText(node), options_.strikethrough);
        run.Raw(text);
        return;
      }
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        // Marks within the same marks would pair up wrongly: <em>a<i>b</i></em> would give
        // "*a*b**". Breaking out of the switch keeps the text and drops the inner marks; bold and
        // strikethrough do the same.
        if (emphasis_ > 0) break;
        ++emphasis_;
        Wrapped(node, run, depth, [](std::string_view s) {
          return s.empty() ? std::string() : "*" + std::string(s) + "*";
        });
        --emphasis_;
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        if (strong_ > 0 || heading_) break;
        ++strong_;
        Wrapped(node, run, depth, [](std::string_view s) {
          return s.empty() ? std::string() : "**" + std::string(s) + "**";
        });
        --strong_;
        return;
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_DEL:
        if (!options_.strikethrough || strike_ > 0) break;
        ++strike_;
        Wrapped(node, run, depth, [](std::string_view s) {
          return s.empty() ? std::string() : "~~" + std::string(s) + "~~";
        });
        --strike_;
        return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT:
        Code(node, run, depth);
        return;
      case GUMBO_TAG_A: {
        bool has_href = false;
        const std::string_view href = Attribute(node, "href", &has_href);
        // An anchor without href is only a target in the page, so its content passes through as
        // ordinary text.
        if (!has_href) break;
        const std::string title = TitlePart(Attribute(node, "title"));
        Wrapped(node, run, depth, [&](std::string_view s) {
          return "[" + std::string(s) + "](" + Destination(href) + title + ")";
        });
        return;
      }
      case GUMBO_TAG_IMG: {
        bool has_src = false;
        const std::string_view src = Attribute(node, "src", &has_src);
        if (!has_src) return;
        std::string alt;
        // Line breaks in the alternative text become spaces, so the image stays on one line.
        for (char c : Attribute(node, "alt"))
          alt += IsHtmlSpace(c) ? ' ' : c;
        std::string escaped;
        AppendEscaped(escaped, alt, options_.strikethrough);
        run.Raw("![" + escaped + "](" + Destination(src) + TitlePart(Attribute(node, "title")) +
                ")");
        return;
      }
      default:
        break;
    }
    // Reached by elements without a Markdown form and by those whose marks were left out above;
    // their content is still read.
    InlineChildren(node, run, depth);
  }

  HtmlOptions options_;
  const std::string* link_ = nullptr;  // destination of a link around the blocks being read
  // These three are raised only from 0, so each is 0 or 1: whether such marks are already open
  // around the current node.
  int emphasis_ = 0;
  int strong_ = 0;
  int strike_ = 0;
  bool heading_ = false;
  bool cell_ = false;
};

}  // namespace

base::Result<std::string> HtmlToMarkdown(std::string_view html, const HtmlOptions& options) {
  if (html.size() > kMaxHtmlBytes) {
    return base::Error("document larger than " + std::to_string(kMaxHtmlBytes >> 20) + " MiB");
  }
  // Runs on the raw text before the parser sees it. It only estimates the nesting, so the walk
  // still checks the depth of the real tree.
  TRY(CheckHtmlNesting(html));
  // Generous for any real page, small enough that a hostile one cannot take the machine.
  Arena arena(std::size_t{32} * html.size() + (std::size_t{64} << 20));
  // The arena's budget is 32 times the input plus 64 MiB, so 96 MiB for a page of 1 MiB.
  GumboOptions parse = kGumboDefaultOptions;
  parse.allocator = &Arena::AllocateFn;
  parse.deallocator = &Arena::FreeFn;
  parse.userdata = &arena;
  // Nothing here reads parse errors, so none are recorded at the arena's expense.
  parse.max_errors = 0;
  try {
    GumboOutput* output = gumbo_parse_with_options(&parse, html.data(), html.size());
    // The Markdown is a string of its own and does not point into the arena, so it can be returned
    // after the arena is gone.
    std::string markdown = Converter(options).Document(output->document);
    // The arena owns every node; there is nothing to destroy one by one.
    return std::string(base::TrimSpace(markdown));
  } catch (const ArenaExhausted&) {
    return base::Error("document needs more memory than allowed to parse");
  } catch (const TooDeep&) {
    return base::Error("elements nested deeper than " + std::to_string(kMaxRenderDepth));
  } catch (const std::bad_alloc&) {
    // Covers memory outside the budget as well, such as the strings built during rendering.
    return base::Error("out of memory");
  }
}

}  // namespace docreader
