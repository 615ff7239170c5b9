#include "filtermanager/filter_result.h"

#include <algorithm>
#include <unordered_map>

#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {
constexpr std::string_view kTokenStart = "<<<REDACTED-";
constexpr std::string_view kTokenEnd = ">>>";
}  // namespace

std::string FilterResult::Unredact(std::string_view text) const {
  if (redaction_map.empty()) return std::string(text);
  // One pass over the text instead of one per entry: a run can leave
  // thousands of tokens in a long text.
  std::unordered_map<std::string, const std::string*> values;
  std::size_t longest_id = 0;
  for (const auto& [id, value] : redaction_map) {
    std::string upper = platform::unicode::ToUpper(id);
    longest_id = std::max(longest_id, upper.size());
    values.emplace(std::move(upper), &value);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = text.find(kTokenStart);
  while (at != std::string_view::npos) {
    const std::size_t id_start = at + kTokenStart.size();
    const std::string* value = nullptr;
    std::size_t id_end = text.find(kTokenEnd, id_start);
    // The id ends at some ">>>" after the prefix; an id may itself hold ">".
    while (id_end != std::string_view::npos && id_end - id_start <= longest_id) {
      const auto it = values.find(std::string(text.substr(id_start, id_end - id_start)));
      if (it != values.end()) {
        value = it->second;
        break;
      }
      id_end = text.find(kTokenEnd, id_end + 1);
    }
    if (value == nullptr) {
      at = text.find(kTokenStart, at + 1);
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out.append(*value);
    copied = id_end + kTokenEnd.size();
    at = text.find(kTokenStart, copied);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace filtermanager
