#include "flowmanager/blocks/grounding.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "platform/unicode/unicode.h"

namespace flowmanager::blocks {
namespace {

namespace uc = platform::unicode;

bool IsBlank(std::string_view ch) {
  return ch.size() == 1 && (ch[0] == '\t' || ch[0] == '\n' || ch[0] == '\r' || ch[0] == ' ');
}

// A text with the byte start of each character and its size at the end, so a
// character index converts to a byte position and back.
struct Indexed {
  std::string text;
  std::vector<std::size_t> starts;

  std::size_t Chars() const { return starts.size() - 1; }
  std::string_view Char(std::size_t k) const {
    return std::string_view(text).substr(starts[k], starts[k + 1] - starts[k]);
  }
  // The character index at byte position `b`, or nothing when `b` is inside
  // a character.
  std::optional<std::size_t> IndexAt(std::size_t b) const {
    auto it = std::lower_bound(starts.begin(), starts.end(), b);
    if (it == starts.end() || *it != b) return std::nullopt;
    return static_cast<std::size_t>(it - starts.begin());
  }
};

std::vector<std::size_t> CharStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    pos += uc::DecodeFirst(text.substr(pos)).size;
  }
  starts.push_back(text.size());
  return starts;
}

Indexed Index(std::string_view text) {
  return {std::string(text), CharStarts(text)};
}

// Simple lower case character by character; a character whose lower case is
// itself (an invalid byte included) keeps its bytes, so the copy has exactly
// as many characters as the text.
Indexed Lower(std::string_view text) {
  Indexed out;
  out.text.reserve(text.size());
  out.starts.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    out.starts.push_back(out.text.size());
    uc::CodePoint cp = uc::DecodeFirst(text.substr(pos));
    char32_t lower = uc::ToLower(cp.value);
    if (lower == cp.value) {
      out.text.append(text.substr(pos, cp.size));
    } else {
      uc::AppendUtf8(out.text, lower);
    }
    pos += cp.size;
  }
  out.starts.push_back(out.text.size());
  return out;
}

// Leftmost occurrence of `needle` at or after byte `from` whose both ends are
// character boundaries of `hay`, as a pair of character indexes.
std::optional<std::pair<std::size_t, std::size_t>> Find(const Indexed& hay, std::string_view needle,
                                                        std::size_t from) {
  std::string_view text = hay.text;
  for (std::size_t p = text.find(needle, from); p != std::string_view::npos;
       p = text.find(needle, p + 1)) {
    auto start = hay.IndexAt(p);
    auto end = hay.IndexAt(p + needle.size());
    if (start && end) return std::make_pair(*start, *end);
    if (needle.empty()) break;
  }
  return std::nullopt;
}

// The walk shared by the two mapping functions: advances over the lower-cased
// source (character index i) and the normalized text (byte position j) until
// j reaches `target` or the source ends.
struct NormWalk {
  const Indexed& lower;
  std::string_view norm;
  std::size_t i = 0;
  std::size_t j = 0;

  void To(std::size_t target) {
    while (j < target && i < lower.Chars()) {
      std::string_view a = lower.Char(i);
      if (j < norm.size()) {
        std::string_view b = norm.substr(j, uc::DecodeFirst(norm.substr(j)).size);
        if (a == b || (IsBlank(a) && b == " ")) j += b.size();
      }
      ++i;
    }
  }
};

// The character of the source (by index) where byte m of the normalized
// text starts, or nothing when the walk runs out of source first.
std::optional<std::size_t> NormStart(const Indexed& lower, std::string_view norm, std::size_t m) {
  NormWalk walk{lower, norm};
  walk.To(m);
  if (walk.j != m) return std::nullopt;
  return walk.i;
}

// The character index just past the normalized span [m, m + n) and the white
// space that follows it in the source.
std::size_t NormEnd(const Indexed& lower, std::string_view norm, std::size_t m, std::size_t n) {
  NormWalk walk{lower, norm};
  walk.To(m);
  walk.To(m + n);
  while (walk.i < lower.Chars() && IsBlank(lower.Char(walk.i)))
    ++walk.i;
  return walk.i;
}

int FuzzyLimit(std::size_t pattern_chars) {
  return std::clamp(static_cast<int>(pattern_chars * 15 / 100), 2, 8);
}

std::optional<std::pair<std::size_t, std::size_t>> FuzzyChars(const Indexed& text,
                                                              const Indexed& pattern, int limit) {
  const std::size_t n = text.Chars();
  const std::size_t m = pattern.Chars();
  if (m == 0 || n == 0 || n < m) return std::nullopt;
  std::vector<std::size_t> prev(m + 1);
  std::vector<std::size_t> cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j)
    prev[j] = j;
  std::size_t best = m + 1;
  std::size_t best_end = 0;
  bool found = false;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = 0;
    std::string_view t = text.Char(i - 1);
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t subst = prev[j - 1] + (t == pattern.Char(j - 1) ? 0 : 1);
      cur[j] = std::min({subst, cur[j - 1] + 1, prev[j] + 1});
    }
    if (cur[m] < best) {
      best = cur[m];
      best_end = i;
      found = true;
    }
    std::swap(prev, cur);
  }
  if (!found || best > static_cast<std::size_t>(limit)) return std::nullopt;
  std::size_t start = best_end >= m + best ? best_end - m - best : 0;
  return std::make_pair(start, best_end);
}

// A span of the source given by character indexes.
Extraction Span(const Extraction& in, const Indexed& source, std::size_t first, std::size_t last) {
  Extraction out = in;
  out.text = source.text.substr(source.starts[first], source.starts[last] - source.starts[first]);
  out.offset = static_cast<std::int64_t>(first);
  out.length = static_cast<std::int64_t>(last - first);
  return out;
}

}  // namespace

std::size_t CountCharacters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += uc::DecodeFirst(text.substr(pos)).size) {
    ++count;
  }
  return count;
}

std::string NormalizeWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool prev_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::string_view ch = text.substr(pos, uc::DecodeFirst(text.substr(pos)).size);
    pos += ch.size();
    bool blank = IsBlank(ch);
    if (!blank) {
      out.append(ch);
    } else if (!out.empty() && !prev_blank) {
      out.push_back(' ');
    }
    prev_blank = blank;
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::optional<std::size_t> MapNormIndexToOriginal(std::string_view source,
                                                  std::string_view normalized, std::size_t m,
                                                  std::size_t /*n*/) {
  auto first = NormStart(Lower(source), normalized, m);
  if (!first) return std::nullopt;
  return CharStarts(source)[*first];
}

std::size_t MapNormSpanEnd(std::string_view source, std::string_view normalized, std::size_t m,
                           std::size_t n) {
  return CharStarts(source)[NormEnd(Lower(source), normalized, m, n)];
}

std::optional<std::pair<std::size_t, std::size_t>> FuzzySubstringMatch(std::string_view text,
                                                                       std::string_view pattern,
                                                                       int limit) {
  Indexed t = Index(text);
  auto span = FuzzyChars(t, Index(pattern), limit);
  if (!span) return std::nullopt;
  return std::make_pair(t.starts[span->first], t.starts[span->second]);
}

std::vector<Extraction> ResolveExtractionOffsets(std::string_view source,
                                                 const std::vector<Extraction>& extractions) {
  if (extractions.empty()) return extractions;
  const Indexed src = Index(source);
  const Indexed lower = Lower(source);
  const std::string norm = NormalizeWhitespace(lower.text);
  const Indexed norm_index = Index(norm);
  std::map<std::string, std::size_t> cursor;  // byte position in the source per class

  std::vector<Extraction> out;
  out.reserve(extractions.size());
  for (const Extraction& e : extractions) {
    const std::string& q = e.text;
    std::size_t& from = cursor[e.class_name];
    if (auto hit = Find(src, q, from)) {
      from = src.starts[hit->second];
      out.push_back(Span(e, src, hit->first, hit->second));
      out.back().text = q;
      continue;
    }
    if (auto hit = Find(src, q, 0)) {
      out.push_back(Span(e, src, hit->first, hit->second));
      out.back().text = q;
      continue;
    }
    // Lower case keeps the number of characters, so character indexes found
    // in the lower-cased copy stand for the same characters of the source.
    const Indexed g = Lower(q);
    if (auto hit = Find(lower, g.text, 0)) {
      out.push_back(Span(e, src, hit->first, hit->second));
      continue;
    }
    const std::string w = NormalizeWhitespace(g.text);
    if (auto hit = Find(norm_index, w, 0)) {
      std::size_t m = norm_index.starts[hit->first];
      if (auto first = NormStart(lower, norm, m)) {
        out.push_back(Span(e, src, *first, NormEnd(lower, norm, m, w.size())));
        continue;
      }
    }
    if (auto span = FuzzyChars(lower, g, FuzzyLimit(g.Chars()))) {
      out.push_back(Span(e, src, span->first, span->second));
    }
  }
  return out;
}

}  // namespace flowmanager::blocks
