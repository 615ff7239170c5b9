/*
 * Builds the automaton behind the search: the constructor first inserts all patterns into a trie,
 * then links each node to its longest proper suffix in that trie, which needs the trie complete.
 * Nodes refer to each other by index in nodes_, so they stay valid if the vector moves. Patterns
 * and text both pass through Next, so they are decoded and folded alike.
 */
#include "filtermanager/aho_corasick.h"

#include <deque>

#include "platform/unicode/unicode.h"

namespace filtermanager {

AhoCorasick::AhoCorasick(const std::vector<std::string>& patterns, bool case_sensitive)
    : case_sensitive_(case_sensitive) {
  // One node per character at most: growing the table moves every node's
  // children table, which costs more than the walk itself on long lists.
  std::size_t bytes = 1;
  for (const auto& p : patterns)
    bytes += p.size();
  // For "he" and "she" this is 1 + 2 + 3 = 6 nodes, the root included.
  nodes_.reserve(bytes);
  nodes_.emplace_back();
  pattern_chars_.reserve(patterns.size());
  // Inserting in list order lines pattern_chars_ up with the pattern indices.
  for (std::size_t i = 0; i < patterns.size(); ++i)
    insert(patterns[i], static_cast<std::uint32_t>(i));
  buildFailureLinks();
}

char32_t AhoCorasick::Fold(char32_t c) const {
  return case_sensitive_ ? c : platform::unicode::ToLower(c);
}

std::pair<char32_t, std::size_t> AhoCorasick::Next(std::string_view text, std::size_t pos) const {
  const auto cp = platform::unicode::DecodeFirst(text.substr(pos));
  return {Fold(cp.value), cp.size};
}

void AhoCorasick::insert(std::string_view pattern, std::uint32_t index) {
  std::uint32_t node = 0;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < pattern.size(); ++chars) {
    const auto [c, size] = Next(pattern, pos);
    pos += size;
    auto it = nodes_[node].children.find(c);
    if (it == nodes_[node].children.end()) {
      // The size before emplace_back is the index the new node will get.
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      nodes_[node].children.emplace(c, child);
      nodes_.emplace_back();
      node = child;
    } else {
      node = it->second;
    }
  }
  // Done for the empty pattern too, or later indices would shift.
  pattern_chars_.push_back(chars);
  // The empty pattern ends at the root, whose output is never read.
  if (node != 0) nodes_[node].output.push_back(index);
}

void AhoCorasick::buildFailureLinks() {
  std::deque<std::uint32_t> queue;
  for (const auto& [c, child] : nodes_[0].children) {
    nodes_[child].fail = 0;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [c, child] : nodes_[node].children) {
      queue.push_back(child);
      // Follows the parent's failure links until a node has a child for c. For "she", the parent
      // "sh" fails to "h", whose child "e" makes "he" the target.
      std::uint32_t fail = nodes_[node].fail;
      std::uint32_t target = 0;
      for (;;) {
        const auto& children = nodes_[fail].children;
        if (auto it = children.find(c); it != children.end()) {
          target = it->second;
          break;
        }
        if (fail == 0) break;
        fail = nodes_[fail].fail;
      }
      nodes_[child].fail = target;
      // The failure link is shallower and, breadth first, already complete.
      const auto inherited = nodes_[target].output;
      auto& output = nodes_[child].output;
      // Copying the whole inherited list lets a search read one node's output without following
      // links; "she" then lists itself and "he".
      output.insert(output.end(), inherited.begin(), inherited.end());
    }
  }
}

std::vector<ACMatch> AhoCorasick::Search(std::string_view text) const {
  std::vector<ACMatch> matches;
  ForEachMatch(text, [&](std::size_t idx, std::size_t start, std::size_t end) {
    matches.push_back({idx, start, end, std::string(text.substr(start, end - start))});
  });
  return matches;
}

}  // namespace filtermanager
