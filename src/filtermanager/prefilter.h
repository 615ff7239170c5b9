// A cheap pass that narrows where a detector's patterns have to search: the
// patterns of most detectors match only a few kinds of bytes (digits and
// separators, say), and most text holds long stretches without them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "filtermanager/pattern.h"

namespace filtermanager {

class Prefilter {
 public:
  // Matches are made of `alphabet` bytes only and hold a byte of `needed`.
  static Prefilter Of(std::string_view alphabet, std::string_view needed);
  // Matches are made of any bytes but `excluded` and hold a byte of `needed`.
  static Prefilter AllBut(std::string_view excluded, std::string_view needed);
  // Matches made of `alphabet` and `letters` bytes that hold a byte of
  // `needed`, and take in no more than `before` runs of letters before their
  // first needed byte nor more than `after` after it. Needed bytes must not be
  // letters.
  static Prefilter Near(std::string_view alphabet, std::string_view needed,
                        std::string_view letters, std::size_t before, std::size_t after);

  // Stretches of alphabet bytes of `text` around its needed bytes, in text
  // order and apart: every match of the patterns lies within one of them.
  // Without limits on letter runs, these are the maximal runs of alphabet
  // bytes that hold a needed byte.
  std::vector<Range> Runs(std::string_view text) const;

 private:
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

  Prefilter() = default;
  // The first needed byte at or after `pos`, or the end of `text`.
  std::size_t NextNeeded(std::string_view text, std::size_t pos) const;

  std::array<bool, 256> alphabet_{};
  std::array<bool, 256> needed_{};
  std::array<bool, 256> letters_{};
  std::size_t before_ = kNoLimit;
  std::size_t after_ = kNoLimit;
};

// The bytes of "\s" in the patterns: no vertical tab.
inline constexpr std::string_view kSpaceBytes = "\t\n\f\r ";
inline constexpr std::string_view kDigitBytes = "0123456789";

}  // namespace filtermanager
