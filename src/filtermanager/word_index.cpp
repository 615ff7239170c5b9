#include "filtermanager/word_index.h"

#include <algorithm>

#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

namespace detail {
std::pair<std::size_t, bool> ScanSpace(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  // ASCII needs no decoding: its white space is tab to carriage return and the blank.
  if (byte < 0x80) return {1, byte == ' ' || (byte >= '\t' && byte <= '\r')};
  const auto cp = platform::unicode::DecodeFirst(text.substr(pos));
  return {cp.size, platform::unicode::IsWhiteSpace(cp.value)};
}
}  // namespace detail

void LowerInto(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : text[pos]);
      ++pos;
      continue;
    }
    const auto cp = platform::unicode::DecodeFirst(text.substr(pos));
    platform::unicode::AppendUtf8(out, platform::unicode::ToLower(cp.value));
    pos += cp.size;
  }
}

namespace {

struct Word {
  std::size_t start;
  std::size_t end;
};

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The words that begin at or after `from` (a byte that starts a character),
// up to the `after`-th word that begins after `position`. The first of them
// may be the tail of a word that began before `from`.
std::vector<Word> SplitFrom(std::string_view text, std::size_t from, std::size_t position,
                            std::size_t after) {
  std::vector<Word> words;
  std::size_t pos = from;
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t past = 0;  // words begun after `position`
  while (pos < text.size()) {
    const auto [size, space] = detail::ScanSpaceFast(text, pos);
    if (space && in_word) {
      words.push_back({word_start, pos});
      in_word = false;
      if (word_start > position && ++past > after) return words;
    } else if (!space && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += size;
  }
  if (in_word) words.push_back({word_start, text.size()});
  return words;
}

}  // namespace

WordIndex WordIndex::NewWordIndex(std::string_view text) {
  WordIndex index;
  index.text_ = text;
  return index;
}

std::vector<std::string> WordIndex::GetWindow(std::size_t position, int n) const {
  const std::size_t reach = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t anchor_at = std::min(position, text_.size());
  // Split from a little before the position, and from further back until the
  // window's words before the anchor are all whole.
  for (std::size_t back = 8 * (reach + 1);; back *= 2) {
    std::size_t from = anchor_at > back ? anchor_at - back : 0;
    while (from > 0 && IsContinuationByte(text_[from]))
      --from;
    std::vector<Word> words = SplitFrom(text_, from, position, reach);
    // A word split at `from` is only a tail; the words after it are whole.
    std::size_t first = from > 0 ? 1 : 0;
    if (words.size() <= first) {
      if (from == 0) return {};
      continue;
    }
    // The last word that begins at or before the position.
    std::size_t anchor = words.size();
    for (std::size_t i = first; i < words.size() && words[i].start <= position; ++i)
      anchor = i;
    if (anchor == words.size()) {
      if (from > 0) continue;
      anchor = 0;  // the position lies before every word
    }
    if (from > 0 && anchor - first < reach) continue;
    const std::size_t lo = anchor >= reach ? anchor - reach : 0;
    const std::size_t hi = std::min(anchor + reach, words.size() - 1);
    std::vector<std::string> window;
    window.reserve(hi - lo + 1);
    for (std::size_t i = std::max(lo, first); i <= hi; ++i)
      window.emplace_back(text_.substr(words[i].start, words[i].end - words[i].start));
    return window;
  }
}

bool isWordBoundary(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && start <= text.size() && IsWordByte(text[start - 1])) return false;
  if (end < text.size() && IsWordByte(text[end])) return false;
  return true;
}

}  // namespace filtermanager
