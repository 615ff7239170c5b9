#include "filtermanager/prefilter.h"

#include <algorithm>

namespace filtermanager {

namespace {

std::size_t Byte(char c) {
  return static_cast<unsigned char>(c);
}

}  // namespace

Prefilter Prefilter::Of(std::string_view alphabet, std::string_view needed) {
  Prefilter p;
  for (char c : alphabet)
    p.alphabet_[Byte(c)] = true;
  for (char c : needed)
    p.alphabet_[Byte(c)] = p.needed_[Byte(c)] = true;
  return p;
}

Prefilter Prefilter::AllBut(std::string_view excluded, std::string_view needed) {
  Prefilter p;
  p.alphabet_.fill(true);
  for (char c : excluded)
    p.alphabet_[Byte(c)] = false;
  for (char c : needed)
    p.alphabet_[Byte(c)] = p.needed_[Byte(c)] = true;
  return p;
}

Prefilter Prefilter::Near(std::string_view alphabet, std::string_view needed,
                          std::string_view letters, std::size_t before, std::size_t after) {
  Prefilter p = Of(alphabet, needed);
  for (char c : letters)
    p.alphabet_[Byte(c)] = p.letters_[Byte(c)] = true;
  p.before_ = before;
  p.after_ = after;
  return p;
}

std::size_t Prefilter::NextNeeded(std::string_view text, std::size_t pos) const {
  // Eight bytes a look-up each and one test: most of a text has no needed byte.
  const std::size_t size = text.size();
  for (; pos + 8 <= size; pos += 8) {
    const char* at = text.data() + pos;
    if (needed_[Byte(at[0])] | needed_[Byte(at[1])] | needed_[Byte(at[2])] | needed_[Byte(at[3])] |
        needed_[Byte(at[4])] | needed_[Byte(at[5])] | needed_[Byte(at[6])] | needed_[Byte(at[7])])
      break;
  }
  while (pos < size && !needed_[Byte(text[pos])])
    ++pos;
  return pos;
}

std::vector<Range> Prefilter::Runs(std::string_view text) const {
  std::vector<Range> runs;
  const std::size_t size = text.size();
  const auto in = [&](std::size_t at, const std::array<bool, 256>& set) {
    return set[Byte(text[at])];
  };
  std::size_t pos = 0;
  // Whether a letter or a byte outside the alphabet came since the last
  // needed run: if not, the next one ends where the last one's stretch ends.
  bool moved = true;
  while (pos < size) {
    // Needed bytes are rare: look for one, then widen the stretch around it.
    const std::size_t skipped = pos;
    pos = NextNeeded(text, pos);
    for (std::size_t at = skipped; !moved && at < pos; ++at)
      moved = in(at, letters_) || !in(at, alphabet_);
    if (pos == size) break;
    const std::size_t floor = runs.empty() ? 0 : runs.back().end;
    std::size_t start = pos;
    for (std::size_t words = 0; start > floor && in(start - 1, alphabet_); --start) {
      if (in(start - 1, letters_) && !in(start, letters_) && ++words > before_) break;
    }
    std::size_t end = pos + 1;
    while (end < size && in(end, needed_))
      ++end;
    const std::size_t needed_end = end;
    if (moved || runs.empty() || runs.back().end < end) {
      for (std::size_t words = 0; end < size && in(end, alphabet_); ++end) {
        if (in(end, letters_) && !in(end - 1, letters_) && ++words > after_) break;
      }
    } else {
      end = runs.back().end;
    }
    if (!runs.empty() && start <= runs.back().end) {
      runs.back().end = std::max(runs.back().end, end);
    } else {
      runs.push_back(Range{start, end});
    }
    // Without a limit, the stretch reaches the end of the alphabet run.
    pos = after_ == kNoLimit ? end : needed_end;
    moved = false;
  }
  return runs;
}

}  // namespace filtermanager
