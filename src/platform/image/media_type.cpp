#include "platform/image/media_type.h"

#include <cctype>

#include "base/utf8.h"

namespace platform::image {
namespace {

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void SkipSpace(std::string_view& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
}

// The leading token of `text`, taken off it; empty when `text` starts with
// anything else.
std::string_view ConsumeToken(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && IsTokenChar(text[n]))
    ++n;
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// A token or a quoted string, taken off `text`; false when neither starts it
// or the quoted string is cut or holds a line break.
bool ConsumeValue(std::string_view& text, std::string& value) {
  if (text.empty()) return false;
  if (text.front() != '"') {
    const std::string_view token = ConsumeToken(text);
    value.assign(token);
    return !token.empty();
  }
  value.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == '\r' || c == '\n') return false;
    // A backslash escapes only the characters that would otherwise end or
    // split the value; elsewhere it is itself.
    if (c == '\\' && i + 1 < text.size() && IsTSpecial(text[i + 1])) {
      value.push_back(text[++i]);
      continue;
    }
    value.push_back(c);
  }
  return false;
}

base::Result<std::string> ParseType(std::string_view text) {
  std::string_view rest = base::TrimSpace(text);
  const std::string_view major = ConsumeToken(rest);
  if (major.empty()) return base::Error("no media type");
  if (rest.empty()) return Lower(major);
  if (rest.front() != '/') return base::Error("expected slash after first token");
  rest.remove_prefix(1);
  const std::string_view minor = ConsumeToken(rest);
  if (minor.empty()) return base::Error("expected token after slash");
  if (!rest.empty()) return base::Error("unexpected content after media subtype");
  return Lower(std::string(major) + "/" + std::string(minor));
}

}  // namespace

base::Result<MediaType> ParseMediaType(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  MediaType out;
  out.type = TRY(ParseType(text.substr(0, semicolon)));
  if (semicolon == std::string_view::npos) return out;
  std::string_view rest = text.substr(semicolon);
  for (;;) {
    SkipSpace(rest);
    if (rest.empty()) break;
    // Every parameter starts with ";"; one ";" with nothing after it ends
    // the list, as many writers leave one there.
    std::string_view at = rest;
    rest.remove_prefix(1);
    SkipSpace(rest);
    if (rest.empty() && at.front() == ';') break;
    const std::string name = Lower(ConsumeToken(rest));
    SkipSpace(rest);
    std::string value;
    if (at.front() != ';' || name.empty() || rest.empty() || rest.front() != '=') {
      return base::Error("invalid media parameter");
    }
    rest.remove_prefix(1);
    SkipSpace(rest);
    if (!ConsumeValue(rest, value)) return base::Error("invalid media parameter");
    if (!out.parameters.emplace(name, std::move(value)).second) {
      return base::Error("duplicate parameter name");
    }
  }
  return out;
}

}  // namespace platform::image
