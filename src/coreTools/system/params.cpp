/*
 * Finds a quoted value by plain text search, trying double-quoted spellings of the key before
 * single-quoted ones; an absent key and an empty value both give an empty string.
 */
#include "coreTools/system/system.h"

namespace systemtool {

std::string ExtractParamValue(std::string_view params, std::string_view key) {
  const std::string k(key);
  const std::pair<std::string, char> patterns[] = {
      {"\"" + k + "\": \"", '"'},
      {"\"" + k + "\":\"", '"'},
      {"'" + k + "': '", '\''},
      {"'" + k + "':'", '\''},
  };
  for (const auto& [pattern, quote] : patterns) {
    const auto at = params.find(pattern);
    if (at == std::string_view::npos) continue;
    const auto start = at + pattern.size();
    const auto end = params.find(quote, start);
    // An unclosed value moves on to the next spelling.
    if (end == std::string_view::npos) continue;
    return std::string(params.substr(start, end - start));
  }
  return {};
}

}  // namespace systemtool
