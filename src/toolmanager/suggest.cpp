/*
 * Finds the known tool names closest to a given one in three passes: keys whose part after the
 * provider prefix is the name, keys that differ from it only in letter case, then keys that
 * resemble it as a whole. The passes feed one Collector in that order, so a key found early keeps
 * its first reason, and a full Collector ends the search.
 */
#include "toolmanager/suggest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/utf8.h"
#include "toolmanager/similarity.h"

namespace toolmanager {

void to_json(base::Json& j, const ToolSuggestion& s) {
  j = base::Json{{"name", s.Name}, {"reason", s.Reason}, {"score", s.Score}};
}

bool splitPrefixedToolName(std::string_view name, std::string& provider, std::string& rest) {
  const auto at = name.find('_');
  // The first "_" decides, so "my_tools_find" gives "my" and "tools_find". On false both outputs
  // keep their old values.
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return false;
  provider = std::string(name.substr(0, at));
  rest = std::string(name.substr(at + 1));
  return true;
}

namespace {

// Collects suggestions up to a limit, each name once.
class Collector {
 public:
  explicit Collector(int limit) : limit_(static_cast<std::size_t>(limit <= 0 ? 3 : limit)) {}
  // False once the limit is reached.
  bool Add(std::string_view name, std::string reason, double score) {
    if (full()) return false;
    // A repeated name takes no slot; true tells the caller to go on.
    if (!seen_.emplace(name).second) return true;
    out_.push_back({std::string(name), std::move(reason), score});
    return !full();
  }
  bool full() const { return out_.size() >= limit_; }
  std::vector<ToolSuggestion> Take() { return std::move(out_); }

 private:
  std::size_t limit_;
  std::set<std::string, std::less<>> seen_;
  std::vector<ToolSuggestion> out_;
};

std::string SimilarityReason(double score) {
  char text[64];
  std::snprintf(text, sizeof text, "closest match by similarity (score %.2f)", score);
  return text;
}

}  // namespace

std::vector<ToolSuggestion> SuggestFrom(const std::vector<std::string_view>& keys,
                                        std::string_view name, int limit) {
  const std::string_view wanted = base::TrimSpace(name);
  if (wanted.empty() || keys.empty()) return {};
  Collector result(limit);

  std::string provider;
  std::string rest;
  for (std::string_view key : keys) {
    if (!splitPrefixedToolName(key, provider, rest) || !EqualFold(rest, wanted)) continue;
    if (!result.Add(key, "missing provider prefix '" + provider + "_'", 1)) return result.Take();
  }

  for (std::string_view key : keys) {
    // The exact key is no case mismatch, yet the similarity pass can still return it with score 1.
    if (key == wanted || !EqualFold(key, wanted)) continue;
    if (!result.Add(key, "case mismatch: tool names are case-sensitive", 1)) return result.Take();
  }

  const std::string lowered = LowerText(wanted);
  std::vector<ToolSuggestion> similar;
  for (std::string_view key : keys) {
    const double score = JaroWinkler(lowered, LowerText(key));
    // Both sides are lowered, so letter case costs nothing here. "search" against
    // "Orlune_search_web" reaches only about 0.73 and is dropped.
    if (score >= 0.82) similar.push_back({std::string(key), SimilarityReason(score), score});
  }
  std::sort(similar.begin(), similar.end(), [](const ToolSuggestion& a, const ToolSuggestion& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Name < b.Name;
  });
  for (auto& s : similar) {
    if (!result.Add(s.Name, std::move(s.Reason), s.Score)) break;
  }
  return result.Take();
}

}  // namespace toolmanager
