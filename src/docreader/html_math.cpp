/*
 * Flattens a parsed formula into one line of text by a recursive walk that appends to a string.
 * Walk picks a rule by element name; scripts and fractions first render each operand to its own
 * trimmed string through Part, since the need for parentheses shows only once the whole operand is
 * known. MathText then collapses the spaces left around operators and turns to the "alttext"
 * attribute when the walk gave nothing.
 */
#include "docreader/html_math.h"

#include <span>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace docreader {
namespace {

// Formulas nest shallowly; a hostile one stops here with what it has.
constexpr int kMaxMathDepth = 64;

// The node must be an element, since `v` is a union; the span points into the parser's tree and
// lives only as long as it does.
std::span<GumboNode* const> ElementChildren(const GumboNode* node) {
  const GumboVector& v = node->v.element.children;
  return {reinterpret_cast<GumboNode* const*>(v.data), v.length};
}

// The element's name as written: the parser knows only a few MathML tags.
std::string_view ElementName(const GumboNode* el) {
  if (el->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el->v.element.tag);
  GumboStringPiece piece = el->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string_view name(piece.data, piece.length);
  const std::size_t colon = name.find(':');  // "m:msup"
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name.substr(0, name.find_first_of(" \t\n/"));
}

bool IsSpacedOperator(std::string_view op) {
  for (std::string_view o :
       {"=", "+", "-", "\u2212", "\u00D7", "\u00B7", "<", ">", "\u2264", "\u2265", "\u2260",
        "\u2248", "\u2208", "\u2192", "\u21D2", "\u00B1"}) {
    if (op == o) return true;
  }
  return false;
}

void Walk(const GumboNode* node, std::string& out, int depth);

std::string Part(const GumboNode* node, int depth) {
  std::string out;
  Walk(node, out, depth);
  return std::string(base::TrimSpace(out));
}

// A sub-formula longer than one symbol goes in parentheses after "^", "_", "/".
std::string Grouped(const std::string& text) {
  // One symbol means that the first UTF-8 sequence fills the whole text: "2" stays bare, "b + 1"
  // becomes "(b + 1)".
  return base::DecodeUtf8(text).second == text.size() ? text : "(" + text + ")";
}

void Walk(const GumboNode* node, std::string& out, int depth) {
  if (depth > kMaxMathDepth) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
    for (char c : std::string_view(node->v.text.text))
      if (c != '\n' && c != '\t') out += c;
    return;
  }
  // The parser gives whitespace between tags a node type of its own, which ends here, so
  // indentation in the source adds no spaces.
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const std::string_view name = ElementName(node);
  std::vector<const GumboNode*> args;
  // Text nodes are left out, so blanks between a base and its exponent don't upset the operand
  // counts below. An element with another count falls through to the plain loop at the end.
  for (const GumboNode* child : ElementChildren(node))
    if (child->type == GUMBO_NODE_ELEMENT) args.push_back(child);
  // An annotation restates the formula in another notation, so its text would double it.
  if (name == "annotation" || name == "annotation-xml") return;
  if (name == "semantics") {
    if (!args.empty()) Walk(args.front(), out, depth + 1);
    return;
  }
  if (name == "mo") {
    std::string op;
    for (const GumboNode* child : ElementChildren(node))
      Walk(child, op, depth + 1);
    op = std::string(base::TrimSpace(op));
    out += IsSpacedOperator(op) ? " " + op + " " : op;
    return;
  }
  if ((name == "msup" || name == "msub") && args.size() == 2) {
    out +=
        Part(args[0], depth + 1) + (name == "msup" ? "^" : "_") + Grouped(Part(args[1], depth + 1));
    return;
  }
  if (name == "msubsup" && args.size() == 3) {
    out += Part(args[0], depth + 1) + "_" + Grouped(Part(args[1], depth + 1)) + "^" +
           Grouped(Part(args[2], depth + 1));
    return;
  }
  if (name == "mfrac" && args.size() == 2) {
    out += Grouped(Part(args[0], depth + 1)) + "/" + Grouped(Part(args[1], depth + 1));
    return;
  }
  if (name == "msqrt") {
    std::string inner;
    // A root takes its children as one row, however many there are: a, + and 1 give "√(a + 1)".
    for (const GumboNode* child : ElementChildren(node))
      Walk(child, inner, depth + 1);
    out += "\u221A" + Grouped(std::string(base::TrimSpace(inner)));
    return;
  }
  for (const GumboNode* child : ElementChildren(node))
    Walk(child, out, depth + 1);
}

}  // namespace

std::string MathText(const GumboNode* math) {
  std::string out;
  Walk(math, out, 0);
  std::string text;
  bool space = false;
  for (char c : base::TrimSpace(out)) {  // the operators' spaces, collapsed
    if (c == ' ') {
      space = true;
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  if (!text.empty()) return text;
  const GumboAttribute* alt = gumbo_get_attribute(&math->v.element.attributes, "alttext");
  return alt != nullptr ? std::string(base::TrimSpace(alt->value)) : std::string();
}

}  // namespace docreader
