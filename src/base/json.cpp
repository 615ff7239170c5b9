/*
 * Turns JSON values into text and back without throwing on malformed input. Writing lets the
 * library dump the value, then escapes the finished text in one pass; reading scans the nesting
 * depth first and only then parses. Both value types share the same escaper and the same parse
 * template. The lookup helpers answer with null or an empty string where a value is missing or of
 * the wrong kind.
 */
#include "base/json.h"

#include <algorithm>

#include "base/json_reader.h"

namespace base {
namespace {

// The dumped text is valid JSON, so these bytes can only stand inside strings.
std::string EscapeDumped(std::string text, HtmlEscape html) {
  // Most texts hold none of these bytes: they go out as they are, uncopied.
  std::size_t i = text.find_first_of(html == HtmlEscape::kYes ? "<>&\xE2" : "\xE2");
  if (i == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, i);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (html == HtmlEscape::kYes && (c == '<' || c == '>' || c == '&')) {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 is E2 80 A8 and U+2029 is E2 80 A9. Others that start with E2, such as the euro
      // sign (E2 82 AC), are copied byte by byte below.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The loop's own step passes the third byte.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Whether arrays and objects nest deeper than `limit` outside strings. Brackets of a
// malformed text are counted as they come: the parser refuses such a text anyway.
bool NestedDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and "[[[" is refused at its third bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for zero keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

template <typename J>
Result<J> Parse(std::string_view text) {
  if (NestedDeeperThan(text, kMaxJsonDepth)) {
    return Error("invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error("invalid JSON");
  return value;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string ToJsonText(const Json& value, HtmlEscape html) {
  // The default handler would throw on invalid UTF-8.
  return EscapeDumped(value.dump(-1, ' ', false, Json::error_handler_t::replace), html);
}

std::string ToJsonText(const OrderedJson& value, HtmlEscape html) {
  return EscapeDumped(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), html);
}

std::string ToJsonTextIndented(const OrderedJson& value, HtmlEscape html) {
  return EscapeDumped(value.dump(2, ' ', false, OrderedJson::error_handler_t::replace), html);
}

Result<Json> ParseJson(std::string_view text) {
  return Parse<Json>(text);
}
Result<OrderedJson> ParseOrderedJson(std::string_view text) {
  return Parse<OrderedJson>(text);
}

std::string TextOf(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

const Json* FindKey(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  // Keys are visited in sorted order, capitals first: "name" looked up among "Name" and "NAME"
  // finds "NAME". The pointer returned refers into `object`.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoreCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace base
