/*
 * Compiles an RE2 expression and reports its successive matches as byte ranges of the searched
 * text. FindAll hands the whole text to FindAllIn, which holds the loop and calls the visitor. The
 * search state lives in local variables, so a search leaves the pattern unchanged.
 */
#include "filtermanager/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "platform/unicode/unicode.h"

namespace filtermanager {

base::Result<std::shared_ptr<const Pattern>> Pattern::Compile(std::string_view expression) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()), options);
  if (!re->ok()) return base::Error(re->error());
  // make_shared cannot call a private constructor, hence a public one that takes the private
  // Token.
  return std::make_shared<const Pattern>(Token{}, std::move(re));
}

Pattern::Pattern(Token, std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}

// Defined here because unique_ptr needs the complete RE2 type, which the header merely declares.
Pattern::~Pattern() = default;

int Pattern::CaptureGroups() const {
  return re_->NumberOfCapturingGroups();
}

void Pattern::FindAll(std::string_view text, int groups,
                      const std::function<void(Submatches)>& visit) const {
  FindAllIn(text, Range{0, text.size()}, groups, visit);
}

bool Pattern::MatchesIn(std::string_view text, Range range) const {
  return re_->Match(re2::StringPiece(text.data(), text.size()), range.start, range.end,
                    RE2::UNANCHORED, nullptr, 0);
}

std::string_view Pattern::Expression() const {
  return re_->pattern();
}

void Pattern::FindAllIn(std::string_view text, Range range, int groups,
                        const std::function<void(Submatches)>& visit) const {
  const int n = 1 + std::clamp(groups, 0, CaptureGroups());
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(n));
  std::vector<std::optional<Range>> ranges(static_cast<std::size_t>(n));
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = range.start;
  std::optional<std::size_t> previous_end;
  // A search at range.end itself can still find an empty match there.
  while (pos <= range.end) {
    if (!re_->Match(whole, pos, range.end, RE2::UNANCHORED, pieces.data(), n)) break;
    for (int i = 0; i < n; ++i) {
      const auto& piece = pieces[static_cast<std::size_t>(i)];
      // The entry must be cleared, as the buffer still holds the previous match.
      if (piece.data() == nullptr) {
        ranges[static_cast<std::size_t>(i)].reset();
      } else {
        const auto start = static_cast<std::size_t>(piece.data() - text.data());
        ranges[static_cast<std::size_t>(i)] = Range{start, start + piece.size()};
      }
    }
    const Range match = *ranges[0];
    bool accept = true;
    if (match.end == pos) {
      // An empty match: never one right behind the previous match, and the
      // next search starts a whole character further on.
      if (previous_end && match.start == *previous_end) accept = false;
      const std::size_t width = platform::unicode::DecodeFirst(text.substr(pos)).size;
      pos += width > 0 ? width : 1;
    } else {
      // An empty match beyond pos also lands here; the next round finds it again at pos and drops
      // it.
      pos = match.end;
    }
    previous_end = match.end;
    // The span shows a buffer that the next match overwrites, so visitors must copy what they
    // keep.
    if (accept) visit(Submatches(ranges));
  }
}

}  // namespace filtermanager
