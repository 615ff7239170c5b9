/*
 * Writes and reads page cursors, and turns URI templates into regular expressions that Match runs
 * against whole URIs. Parse adds one capture group for each expression and records its variable in
 * the same order, with literal text escaped so that it adds no groups. Match depends on that
 * pairing: group k + 1 belongs to variable k.
 */
#include "platform/mcp/catalog.h"

#include <charconv>

#include "platform/http/server.h"

namespace platform::mcp {
namespace {

std::string RegexEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string EncodeCursor(std::uint64_t position) {
  return "p" + std::to_string(position);
}

// The rest after "p" must be all digits and fit 64 bits: "p12" gives 12, while "p", "p-1", "p1x"
// and an overflowing number give none.
std::optional<std::uint64_t> DecodeCursor(std::string_view cursor) {
  if (cursor.size() < 2 || cursor.front() != 'p') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(cursor.data() + 1, cursor.data() + cursor.size(), value);
  if (ec != std::errc() || end != cursor.data() + cursor.size()) return std::nullopt;
  return value;
}

base::Result<UriTemplate> UriTemplate::Parse(const std::string& text) {
  UriTemplate t;
  std::string pattern;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string::npos) {
      pattern += RegexEscape(std::string_view(text).substr(i));
      break;
    }
    pattern += RegexEscape(std::string_view(text).substr(i, open - i));
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) return base::Error("unclosed expression in URI template");
    std::string expr = text.substr(open + 1, close - open - 1);
    char op = expr.empty() ? '\0' : expr.front();
    if (op == '+' || op == '#' || op == '/') expr.erase(0, 1);
    // An operator not stripped above stays in the text and is refused here: "{?a,b}" fails on its
    // "?", "{+}" because nothing is left.
    if (expr.empty() || expr.find_first_of(",?&;.*:") != std::string::npos) {
      return base::Error("unsupported expression {" + text.substr(open + 1, close - open - 1) +
                         "} in URI template");
    }
    switch (op) {
      case '+':
        pattern += "(.*)";
        break;
      case '#':
        pattern += "#(.*)";
        break;
      case '/':
        // The slash stands outside the group: "items{/id}" on "items/42" gives "42". The star also
        // accepts an empty segment.
        pattern += "/([^/?#]*)";
        break;
      default:
        pattern += "([^/?#]*)";
        break;
    }
    // The flag makes Match percent-decode segments; text taken by "+" or "#" stays as it came.
    t.variables_.emplace_back(expr, op != '+' && op != '#');
    i = close + 1;
  }
  try {
    t.pattern_ = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return base::Error("invalid URI template");
  }
  return t;
}

std::optional<base::Json> UriTemplate::Match(const std::string& uri) const {
  std::smatch m;
  if (!std::regex_match(uri, m, pattern_)) return std::nullopt;
  base::Json vars = base::Json::object();
  for (std::size_t k = 0; k < variables_.size(); ++k) {
    const std::string value = m[k + 1].str();
    vars[variables_[k].first] = variables_[k].second ? http::PercentDecode(value) : value;
  }
  return vars;
}

}  // namespace platform::mcp
