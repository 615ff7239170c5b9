// A quick pass over the tags of a document that estimates how deep the HTML
// parser will nest its elements. The parser checks scopes by walking its stack
// of open elements, and re-opens every formatting element still listed as
// active inside each new block, so a document of a few megabytes of unclosed
// tags could keep it busy for hours; this pass refuses such a document in time
// linear in its size.
//
// The estimate follows the rules that make elements close without an end tag
// (a new <p> or <li> closes the open one, an end tag closes what it encloses)
// and keeps the list of active formatting elements with at most three equal
// entries, as the parser does.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "docreader/ascii.h"
#include "docreader/html_markdown.h"

namespace docreader {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 16> kVoid = {
    "area", "base", "br",    "col",    "embed", "hr",  "img",    "input",
    "link", "meta", "param", "source", "track", "wbr", "keygen", "frame"};
constexpr std::array<std::string_view, 9> kRawText = {
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};
constexpr std::array<std::string_view, 14> kFormatting = {
    "a",    "b", "big",   "code",   "em",     "font", "i",
    "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// Elements that a start tag of the same group closes when one is open.
std::string_view Group(std::string_view name) {
  if (name == "td" || name == "th") return "cell";
  if (name == "dt" || name == "dd") return "dd";
  if (name == "thead" || name == "tbody" || name == "tfoot") return "section";
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return "h";
  if (name == "p" || name == "li" || name == "tr" || name == "option" || name == "optgroup" ||
      name == "rt" || name == "rp" || name == "colgroup" || name == "caption") {
    return name;
  }
  return {};
}

class NestingScan {
 public:
  explicit NestingScan(std::string_view html) : html_(html) {}

  base::Status Run() {
    while (pos_ < html_.size()) {
      const std::size_t lt = html_.find('<', pos_);
      if (lt == std::string_view::npos || lt + 1 >= html_.size()) break;
      pos_ = lt + 1;
      const char c = html_[pos_];
      if (html_.substr(pos_, 3) == "!--") {
        Skip("-->", pos_ + 3);
      } else if (c == '!' || c == '?') {
        Skip(">", pos_);
      } else if (c == '/' && pos_ + 1 < html_.size() && IsAsciiAlpha(html_[pos_ + 1])) {
        ++pos_;
        EndTag(Name());
        SkipTag();
      } else if (IsAsciiAlpha(c)) {
        const std::string name = Name();
        const std::size_t attrs = pos_;
        const bool self_closing = SkipTag();
        StartTag(name, html_.substr(attrs, pos_ - attrs), self_closing);
        if (open_.size() + active_.size() > static_cast<std::size_t>(kMaxHtmlDepth)) {
          return base::Error("elements nested deeper than " + std::to_string(kMaxHtmlDepth));
        }
      }
    }
    return base::Ok();
  }

 private:
  void Skip(std::string_view until, std::size_t from) {
    const std::size_t end = html_.find(until, from);
    pos_ = end == std::string_view::npos ? html_.size() : end + until.size();
  }

  std::string Name() {
    std::string name;
    while (pos_ < html_.size()) {
      const char c = html_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>') {
        break;
      }
      name += Lower(c);
      ++pos_;
    }
    return name;
  }

  // Moves past the tag's ">", honouring quoted attribute values; tells
  // whether the tag ended in "/>".
  bool SkipTag() {
    char quote = 0;
    for (; pos_ < html_.size(); ++pos_) {
      const char c = html_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++pos_;
        return html_[pos_ - 2] == '/';
      }
    }
    return false;
  }

  void StartTag(const std::string& name, std::string_view attrs, bool self_closing) {
    if (OneOf(name, kVoid)) return;
    if (OneOf(name, kRawText) || name == "plaintext") {
      SkipRawText(name);
      return;
    }
    // Self-closing syntax closes only foreign elements (SVG, MathML); counting
    // it as open everywhere keeps the estimate on the safe side except there.
    if (self_closing && in_foreign_ > 0) return;
    if (name == "svg" || name == "math") ++in_foreign_;
    const std::string_view group = Group(name);
    if (!group.empty()) {
      for (std::size_t i = open_.size(); i-- > 0;) {
        if (Group(open_[i]) == group) {
          open_.resize(i);
          break;
        }
      }
    }
    open_.push_back(name);
    if (OneOf(name, kFormatting)) Activate(name + std::string(attrs));
  }

  void EndTag(const std::string& name) {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == name) {
        for (std::size_t j = i; j < open_.size(); ++j) {
          if (open_[j] == "svg" || open_[j] == "math") --in_foreign_;
        }
        open_.resize(i);
        break;
      }
    }
    if (OneOf(name, kFormatting)) {
      for (std::size_t i = active_.size(); i-- > 0;) {
        if (active_[i].compare(0, name.size(), name) == 0 &&
            (active_[i].size() == name.size() || !IsAsciiAlpha(active_[i][name.size()]))) {
          active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
  }

  // The parser keeps at most three equal entries (same tag, same attributes).
  void Activate(std::string entry) {
    int equal = 0;
    std::size_t first = 0;
    for (std::size_t i = active_.size(); i-- > 0;) {
      if (active_[i] == entry) {
        ++equal;
        first = i;
      }
    }
    if (equal >= 3) active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(first));
    active_.push_back(std::move(entry));
  }

  void SkipRawText(const std::string& name) {
    if (name == "plaintext") {
      pos_ = html_.size();
      return;
    }
    while (pos_ < html_.size()) {
      const std::size_t lt = html_.find("</", pos_);
      if (lt == std::string_view::npos) {
        pos_ = html_.size();
        return;
      }
      pos_ = lt + 2;
      std::size_t i = 0;
      while (i < name.size() && pos_ + i < html_.size() && Lower(html_[pos_ + i]) == name[i])
        ++i;
      if (i == name.size()) {
        pos_ += i;
        SkipTag();
        return;
      }
    }
  }

  std::string_view html_;
  std::size_t pos_ = 0;
  std::vector<std::string> open_;
  std::vector<std::string> active_;
  int in_foreign_ = 0;
};

}  // namespace

base::Status CheckHtmlNesting(std::string_view html) {
  return NestingScan(html).Run();
}

}  // namespace docreader
