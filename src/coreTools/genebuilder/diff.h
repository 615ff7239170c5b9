// Unified diffs of two texts, line by line: the shortest edit script by the greedy
// algorithm of Myers, printed in hunks with context lines.
//
// The script is found with its forward pass replayed from checkpoints, so memory grows with
// the square root of the number of differences times that number, not with the product of
// the differences and the lines. Texts that differ in more lines than the cap are refused
// before the pass when a count of their lines already shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace genebuilder {

inline constexpr std::size_t kMaxDiffInput = 5'000'000;  // bytes per side
inline constexpr std::int64_t kMaxDiffEdits = 20'000;    // deleted plus inserted lines

// A run of the script: '=' lines in both texts, '-' only in the left, '+' only in the right.
struct Edit {
  char op;
  std::int64_t n;
  bool operator==(const Edit&) const = default;
};

// The lines of `text`, each with its line feed (the last may lack one).
std::vector<std::string_view> SplitLines(std::string_view text);

// The shortest edit script from `a` to `b`, deletions before insertions in every block of
// changes; nullopt when it would change more than `max_edits` lines.
std::optional<std::vector<Edit>> MyersDiff(const std::vector<std::string_view>& a,
                                           const std::vector<std::string_view>& b,
                                           std::int64_t max_edits = kMaxDiffEdits);

// "--- left\n+++ right\n" and the hunks; empty when the texts have the same lines, nullopt
// past the edit cap.
std::optional<std::string> UnifiedDiff(std::string_view left, std::string_view right,
                                       const std::string& left_name, const std::string& right_name,
                                       std::int64_t context,
                                       std::int64_t max_edits = kMaxDiffEdits);

}  // namespace genebuilder
