/*
 * Keeps header fields as an ordered list of pairs and reads single parameters out of a query
 * string. Header names match regardless of case, while query names are percent-decoded and must
 * match exactly. Malformed escapes pass through as plain text.
 */
#include <algorithm>
#include <cctype>

#include "platform/http/server.h"

namespace platform::http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Without the cast, a byte above 127 could reach tolower as a negative value, which is
    // undefined.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_as_space && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // For %2F this gives 2 * 16 + 15 = 47, a slash; a cut-off %2 at the end is copied unchanged.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Runs before the move below, while name still holds its text.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (SameName(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Decoding comes after the split, so an escaped %26 or %3D stays inside its name or value.
    const std::string key = PercentDecode(pair.substr(0, eq), true);
    if (key != name) continue;
    // The first match wins: a=1&a=2 gives 1 for a. A bare name gives an empty string, not nullopt.
    return eq == std::string_view::npos ? std::string{} : PercentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

}  // namespace platform::http
