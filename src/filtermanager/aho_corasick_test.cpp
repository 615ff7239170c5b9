/*
 * Tests the matcher with hand-worked cases and against a brute-force search on random inputs.
 * Matches and Naive both return plain tuples of pattern index, start, end and text, so a
 * comparison covers the order of the hits as well as their content. Naive uses the same decoding
 * and folding functions as the class, so the random test checks the matching and not those
 * functions.
 */
#include "filtermanager/aho_corasick.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "platform/unicode/unicode.h"

namespace filtermanager {
namespace {

using PatternHit = std::tuple<std::size_t, std::size_t, std::size_t, std::string>;

std::vector<PatternHit> Matches(const std::vector<std::string>& patterns, bool case_sensitive,
                                std::string_view text) {
  std::vector<PatternHit> out;
  for (const ACMatch& m : AhoCorasick(patterns, case_sensitive).Search(text))
    out.emplace_back(m.pattern_idx, m.start, m.end, m.text);
  return out;
}

TEST(AhoCorasick, EdgeCases) {
  // "she" and "he" both end at byte 4, so the longer comes first; "he" is reached only through the
  // failure link of "she".
  EXPECT_EQ(Matches({"he", "she", "his", "hers"}, true, "ushers"),
            (std::vector<PatternHit>{{1, 1, 4, "she"}, {0, 2, 4, "he"}, {3, 2, 6, "hers"}}));
  EXPECT_EQ(Matches({"anna"}, false, "Hi ANNA"), (std::vector<PatternHit>{{0, 3, 7, "ANNA"}}));
  EXPECT_EQ(Matches({"anna"}, true, "Hi ANNA"), (std::vector<PatternHit>{}));
  EXPECT_EQ(Matches({"ann"}, false, "planning"), (std::vector<PatternHit>{{0, 2, 5, "ann"}}));
  // After each hit the walk falls back to the node for one "a", so the next "a" completes another
  // match.
  EXPECT_EQ(Matches({"aa"}, true, "aaaa"),
            (std::vector<PatternHit>{{0, 0, 2, "aa"}, {0, 1, 3, "aa"}, {0, 2, 4, "aa"}}));
  // Both patterns fold to the same node, which lists both indices.
  EXPECT_EQ(Matches({"Ann", "ann"}, false, "ANN"),
            (std::vector<PatternHit>{{0, 0, 3, "ANN"}, {1, 0, 3, "ANN"}}));
  // Offsets count bytes: three ASCII letters precede the two-byte "é".
  EXPECT_EQ(Matches({"é"}, true, "café"), (std::vector<PatternHit>{{0, 3, 5, "é"}}));
  EXPECT_EQ(Matches({}, true, "text"), (std::vector<PatternHit>{}));
  EXPECT_EQ(Matches({"a"}, true, ""), (std::vector<PatternHit>{}));
  // The empty pattern yields no hit but keeps its place, so "b" is still index 1.
  EXPECT_EQ(Matches({"", "b"}, true, "ab"), (std::vector<PatternHit>{{1, 1, 2, "b"}}));
  // Folding that changes the byte length: U+212A KELVIN SIGN (3 bytes) folds to "k".
  EXPECT_EQ(Matches({"ok"}, false, "O\u212A!"), (std::vector<PatternHit>{{0, 0, 4, "O\u212A"}}));
  // A bad byte is one character of its own.
  EXPECT_EQ(Matches({"a\xFF"}, true, "xa\xFF"), (std::vector<PatternHit>{{0, 1, 3, "a\xFF"}}));
}

// Every occurrence of every pattern, by brute force: ordered by the end
// character, then longest first, then by pattern index.
std::vector<PatternHit> Naive(const std::vector<std::string>& patterns, bool case_sensitive,
                              std::string_view text) {
  // Keeps the byte offset beside each folded character, so comparison goes by character while
  // results point into the unfolded text.
  const auto chars = [&](std::string_view s) {
    std::vector<std::pair<char32_t, std::size_t>> out;  // folded character, byte offset
    for (std::size_t pos = 0; pos < s.size();) {
      const auto cp = platform::unicode::DecodeFirst(s.substr(pos));
      out.emplace_back(case_sensitive ? cp.value : platform::unicode::ToLower(cp.value), pos);
      pos += cp.size;
    }
    return out;
  };
  const auto t = chars(text);
  std::vector<std::vector<std::pair<char32_t, std::size_t>>> ps;
  for (const auto& p : patterns)
    ps.push_back(chars(p));
  std::vector<PatternHit> out;
  for (std::size_t j = 0; j < t.size(); ++j) {
    std::vector<std::pair<std::size_t, std::size_t>> here;  // (length, index)
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const std::size_t n = ps[i].size();
      // The second test also keeps j + 1 - n from wrapping below zero.
      if (n == 0 || n > j + 1) continue;
      bool equal = true;
      for (std::size_t k = 0; k < n && equal; ++k)
        equal = ps[i][k].first == t[j + 1 - n + k].first;
      if (equal) here.emplace_back(n, i);
    }
    // An index occurs at most once per end position, so no two elements tie and the order is fully
    // determined.
    std::sort(here.begin(), here.end(), [](auto a, auto b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // A match ends where the next character starts, or at the end of the text after the last
    // character.
    const std::size_t end = j + 1 < t.size() ? t[j + 1].second : text.size();
    for (auto [n, i] : here) {
      const std::size_t start = t[j + 1 - n].second;
      out.emplace_back(i, start, end, std::string(text.substr(start, end - start)));
    }
  }
  return out;
}

TEST(AhoCorasick, AgreesWithBruteForceOnRandomInputs) {
  // Small alphabets for many overlaps; case pairs, multi-byte letters, a
  // letter whose lower case is shorter in bytes (KELVIN SIGN) and a bad byte.
  const std::vector<std::string> alphabet = {"a", "b", "A", "B", "é", "É", "\u212A", "k", "\xFF"};
  // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
  std::mt19937 rng(46);
  for (int round = 0; round < 3000; ++round) {
    // Between 2 and 9 letters: a round with 2 uses only "a" and "b", and only one with all 9 can
    // contain the bad byte.
    const std::size_t letters = 2 + rng() % (alphabet.size() - 1);
    const auto piece = [&](std::size_t max) {
      std::string s;
      // The length runs from 0 to max letters, so empty patterns and empty texts occur too.
      for (std::size_t n = rng() % (max + 1); n > 0; --n)
        s += alphabet[rng() % letters];
      return s;
    };
    std::vector<std::string> patterns;
    // Up to six patterns of at most four letters; none at all is also possible.
    for (std::size_t n = rng() % 7; n > 0; --n)
      patterns.push_back(piece(4));
    // In about a third of the rounds that have patterns, one is repeated, so duplicates with
    // different indices are sure to be tried.
    if (!patterns.empty() && rng() % 3 == 0) patterns.push_back(patterns[rng() % patterns.size()]);
    const std::string text = piece(30);
    const bool case_sensitive = rng() % 2 == 0;
    // ASSERT ends the test at the first round that differs, and the message names that round.
    ASSERT_EQ(Matches(patterns, case_sensitive, text), Naive(patterns, case_sensitive, text))
        << "round " << round;
  }
}

}  // namespace
}  // namespace filtermanager
