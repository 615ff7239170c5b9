// A compiled regular expression with RE2 syntax and semantics, and the search
// for all its matches that every detector of this package uses.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace re2 {
class RE2;
}

namespace filtermanager {

// A half-open byte range of a text.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Submatches of one match: [0] the whole match, [i] capture group i, or
// nothing for a group that took no part in the match.
using Submatches = std::span<const std::optional<Range>>;

// Any number of threads may search one pattern at once.
class Pattern {
  struct Token {};

 public:
  // The pattern compiled, or the compiler's message as the error.
  static base::Result<std::shared_ptr<const Pattern>> Compile(std::string_view expression);
  ~Pattern();

  int CaptureGroups() const;

  // Calls `visit` for every match from the start of `text` to its end:
  // successive and non-overlapping, each the leftmost-first match from where
  // the last one ended. An empty match right where the previous match ended is
  // left out, and after an empty match the search goes on one character later.
  // `groups` capture groups are reported beside the whole match.
  void FindAll(std::string_view text, int groups,
               const std::function<void(Submatches)>& visit) const;
  // The same over text[from, to) only, with the bytes around it still seen by
  // "\b" and the like: the matches of the whole text that lie in the range,
  // when none of them reaches out of it and none is empty.
  void FindAllIn(std::string_view text, Range range, int groups,
                 const std::function<void(Submatches)>& visit) const;
  // Whether some match lies in text[from, to) (context as for FindAllIn).
  bool MatchesIn(std::string_view text, Range range) const;
  // The expression it was compiled from.
  std::string_view Expression() const;

  Pattern(Token, std::unique_ptr<re2::RE2> re);

 private:
  std::unique_ptr<re2::RE2> re_;
};

using PatternPtr = std::shared_ptr<const Pattern>;

}  // namespace filtermanager
