// The words of a text and where they start, for the window of words that each
// span carries; and the word-boundary test of the pattern detectors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace filtermanager {

// The words of a text split at runs of Unicode white space. Holds a view of the
// text it was built from; the text must outlive it.
//
// Nothing is indexed up front: a window is found by splitting only the bytes
// around its position. That gives the same words as splitting the whole text,
// because a character that decodes to white space starts at a byte that is not
// a continuation byte, and every such byte starts a character however the text
// before it decodes. Runs find a handful of spans in megabytes of text, so this
// saves splitting (and holding) millions of words per run.
class WordIndex {
 public:
  static WordIndex NewWordIndex(std::string_view text);

  // The word at or last before `position` (the first word when `position` lies
  // before every word), with up to `n` words on each side, as they stand in
  // the text.
  std::vector<std::string> GetWindow(std::size_t position, int n) const;

 private:
  std::string_view text_;
};

// Calls `visit` with the start and end of each run of non-white-space
// characters (Unicode white space), in text order.
template <typename Visit>
void ForEachWord(std::string_view text, Visit&& visit);

// The simple lower case of `text` into `out`, reusing its storage.
void LowerInto(std::string_view text, std::string& out);

// Whether start..end of `text` is not glued to an ASCII letter, digit or "_" on
// either side. Bytes of non-ASCII characters count as non-word bytes.
bool isWordBoundary(std::string_view text, std::size_t start, std::size_t end);

namespace detail {
// The size of the code point at `pos` and whether it is white space.
std::pair<std::size_t, bool> ScanSpace(std::string_view text, std::size_t pos);

// ScanSpace with ASCII, nearly every byte of most texts, decided in line.
inline std::pair<std::size_t, bool> ScanSpaceFast(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {1, byte == ' ' || (byte >= '\t' && byte <= '\r')};
  return ScanSpace(text, pos);
}
}  // namespace detail

template <typename Visit>
void ForEachWord(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const auto [size, space] = detail::ScanSpaceFast(text, pos);
    if (space && in_word) {
      visit(word_start, pos);
      in_word = false;
    } else if (!space && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += size;
  }
  if (in_word) visit(word_start, text.size());
}

}  // namespace filtermanager
