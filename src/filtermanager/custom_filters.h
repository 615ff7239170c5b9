// The detectors of a policy's own dictionaries (terms, matched exactly or
// with a tolerance for misspellings) and identifiers (regular expressions).
// The service makes them afresh for every run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "filtermanager/aho_corasick.h"
#include "filtermanager/context.h"
#include "filtermanager/types.h"

namespace filtermanager {

// Spans of type "custom-dictionary". With no or "off" sensitivity every
// occurrence of a term anywhere in the text (inside words too); otherwise
// whole words and runs of words, near misses by edit distance included.
class DictionaryFilter {
 public:
  explicit DictionaryFilter(std::shared_ptr<const CustomDictionary> dict);
  base::Result<std::vector<Span>> Filter(FilterContext& ctx, std::string_view text) const;

 private:
  std::vector<Span> filterExactAC(std::string_view text) const;
  std::vector<Span> filterFuzzy(std::string_view text) const;
  // False for a candidate the ignore list or the capital rule drops.
  bool Keep(std::string_view candidate) const;
  Span MakeSpan(std::size_t start, std::size_t end, std::string text, double confidence) const;

  std::shared_ptr<const CustomDictionary> dict_;
  std::unordered_set<std::string> terms_;   // lower-cased
  std::vector<std::string> lowered_terms_;  // in list order
  std::unordered_set<std::string> ignored_;
  std::size_t max_ngram_length_ = 1;
  AhoCorasick automaton_;
};

// Spans of type "custom-identifier": every match of the identifier's pattern,
// left to right, empty matches included.
class IdentifierFilter {
 public:
  // Fails with the pattern's compile error.
  static base::Result<IdentifierFilter> New(std::shared_ptr<const CustomIdentifier> id);
  base::Result<std::vector<Span>> Filter(FilterContext& ctx, std::string_view text) const;

 private:
  IdentifierFilter(std::shared_ptr<const CustomIdentifier> id, PatternPtr pattern);

  std::shared_ptr<const CustomIdentifier> id_;
  PatternPtr pattern_;
  std::unordered_set<std::string> ignored_;
};

// Levenshtein distance over code points; the byte length of the other text
// when one is empty.
std::size_t levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace filtermanager
