// Every occurrence of every pattern in one pass over a text: a trie of the
// patterns over code points with failure links, optionally folded to lower
// case. Offsets are bytes of the searched text; overlapping occurrences are
// all reported and word boundaries play no part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace filtermanager {

struct ACMatch {
  std::size_t pattern_idx = 0;  // index in the pattern list given at construction
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;  // the searched text between start and end, in its own case
};

// Built once, then only read: any number of threads may search it at once.
class AhoCorasick {
 public:
  // Empty patterns are never reported; equal patterns (equal once folded, when
  // not case-sensitive) are each reported.
  AhoCorasick(const std::vector<std::string>& patterns, bool case_sensitive);

  // Ordered by end; matches that end at the same character come longest
  // first, and equal patterns in list order.
  std::vector<ACMatch> Search(std::string_view text) const;

  // The same, without copying the matched texts.
  template <typename Visit>
  void ForEachMatch(std::string_view text, Visit&& visit) const;

 private:
  struct Node {
    std::unordered_map<char32_t, std::uint32_t> children;
    std::uint32_t fail = 0;
    std::vector<std::uint32_t> output;  // pattern indices, own ones first
  };

  void insert(std::string_view pattern, std::uint32_t index);
  void buildFailureLinks();
  char32_t Fold(char32_t c) const;
  // The character at `pos` of `text`, folded, and its byte size.
  std::pair<char32_t, std::size_t> Next(std::string_view text, std::size_t pos) const;

  std::vector<Node> nodes_;                 // [0] is the root
  std::vector<std::size_t> pattern_chars_;  // length of each pattern in characters
  bool case_sensitive_;
};

template <typename Visit>
void AhoCorasick::ForEachMatch(std::string_view text, Visit&& visit) const {
  // Start offsets of the characters walked so far; a match of n characters
  // ending at character j starts at character j - n + 1.
  std::vector<std::size_t> starts;
  std::uint32_t node = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, size] = Next(text, pos);
    starts.push_back(pos);
    pos += size;
    for (;;) {
      const auto& children = nodes_[node].children;
      if (auto it = children.find(c); it != children.end()) {
        node = it->second;
        break;
      }
      if (node == 0) break;
      node = nodes_[node].fail;
    }
    const std::size_t j = starts.size() - 1;
    for (std::uint32_t idx : nodes_[node].output) {
      const std::size_t n = pattern_chars_[idx];
      if (n > j + 1) continue;
      visit(static_cast<std::size_t>(idx), starts[j + 1 - n], pos);
    }
  }
}

}  // namespace filtermanager
