/*
 * Finds the terms of a policy's dictionaries and the matches of its identifiers' patterns in a
 * text and reports them as spans with byte offsets. A dictionary either runs an automaton over the
 * raw text or, when a fuzzy level is set, cuts the text into words and compares runs of them with
 * the lower-cased terms. Hits pass the ignore list, and for dictionaries the capital rule, before
 * they become spans. Both filters end in the same step, which attaches the surrounding words. The
 * filters change none of their own state while filtering; what is kept between calls is in the
 * context.
 */
#include "filtermanager/custom_filters.h"

#include <algorithm>

#include "filtermanager/word_index.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace unicode = platform::unicode;

namespace {

// A word as a view into the split text, so it must not outlive that text. Offsets are in bytes,
// with `end` one past the last.
struct wordPosition {
  std::string_view text;
  std::size_t start;
  std::size_t end;
};

// Runs of characters that are neither white space nor punctuation.
std::vector<wordPosition> splitWithPositions(std::string_view text) {
  std::vector<wordPosition> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = unicode::DecodeFirst(text.substr(pos));
    const bool separator = unicode::IsWhiteSpace(cp.value) || unicode::IsPunctuation(cp.value);
    if (separator && in_word) {
      words.push_back({text.substr(word_start, pos - word_start), word_start, pos});
      in_word = false;
    } else if (!separator && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += cp.size;
  }
  // A word that runs to the end of the text meets no separator to close it, so it is added here.
  if (in_word) words.push_back({text.substr(word_start), word_start, text.size()});
  return words;
}

std::size_t CountWords(std::string_view text) {
  std::size_t n = 0;
  ForEachWord(text, [&](std::size_t, std::size_t) { ++n; });
  return n;
}

std::unordered_set<std::string> LowerSet(const std::vector<std::string>& values) {
  std::unordered_set<std::string> set;
  for (const auto& v : values)
    set.insert(unicode::ToLower(v));
  return set;
}

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = unicode::DecodeFirst(text.substr(pos));
    out.push_back(cp.value);
    pos += cp.size;
  }
  return out;
}

// The first byte a capital of ASCII or of the Latin-1 range; only that one
// byte is looked at, as the dictionaries were written for it.
bool FirstByteIsCapital(std::string_view text) {
  if (text.empty()) return false;
  const auto b = static_cast<unsigned char>(text[0]);
  // In UTF-8 the byte tested is the lead byte of a longer character, so É and é, both starting
  // with 0xC3, pass alike. 0xD7 is left out because it is the multiplication sign in Latin-1.
  return (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
}

struct FuzzyLevel {
  std::size_t max_distance;
  double confidence;
};

// An unknown level gives distance 0, which filterFuzzy takes as whole words, exact only.
FuzzyLevel LevelOf(std::string_view sensitivity) {
  if (sensitivity == "high") return {1, 0.9};
  if (sensitivity == "medium") return {2, 0.7};
  if (sensitivity == "low") return {3, 0.5};
  return {0, 0};
}

// The word index is asked for only when there are spans and the window size is positive; otherwise
// the spans go back unchanged.
std::vector<Span> WithWindows(FilterContext& ctx, std::string_view text, std::vector<Span> spans) {
  if (ctx.window_size <= 0 || spans.empty()) return spans;
  const auto index = ctx.WordsOf(text);
  for (Span& s : spans)
    s.window = index->GetWindow(s.start, ctx.window_size);
  return spans;
}

}  // namespace

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  const auto x = CodePoints(a), y = CodePoints(b);
  // Two rows of the distance table are enough, since a cell needs only the row above and the cell
  // to its left. For "smith" and "smyth" the one differing letter adds 1 on the diagonal and the
  // result is 1.
  std::vector<std::size_t> previous(y.size() + 1), current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j)
    previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    std::swap(previous, current);
  }
  return previous[y.size()];
}

// `dict_` is declared before `automaton_`, so it already holds the dictionary when the automaton
// reads the terms. Reordering those members would break this.
DictionaryFilter::DictionaryFilter(std::shared_ptr<const CustomDictionary> dict)
    : dict_(std::move(dict)), automaton_(dict_->terms, dict_->case_sensitive) {
  for (const auto& term : dict_->terms) {
    lowered_terms_.push_back(unicode::ToLower(term));
    terms_.insert(lowered_terms_.back());
    // The longest term sets how many words filterFuzzy joins: "New York" makes it try single words
    // and pairs.
    max_ngram_length_ = std::max(max_ngram_length_, CountWords(term));
  }
  ignored_ = LowerSet(dict_->ignored);
}

bool DictionaryFilter::Keep(std::string_view candidate) const {
  if (!ignored_.empty() && ignored_.contains(unicode::ToLower(candidate))) return false;
  return !dict_->capitalized || FirstByteIsCapital(candidate);
}

Span DictionaryFilter::MakeSpan(std::size_t start, std::size_t end, std::string text,
                                double confidence) const {
  Span s;
  s.start = start;
  s.end = end;
  s.text = std::move(text);
  s.filter_type = kTypeCustomDictionary;
  s.confidence = confidence;
  s.priority = dict_->priority;
  s.classification = dict_->classification;
  return s;
}

base::Result<std::vector<Span>> DictionaryFilter::Filter(FilterContext& ctx,
                                                         std::string_view text) const {
  const std::string_view level = dict_->fuzzy_sensitivity;
  // Only an empty level or "off" selects the automaton; a misspelt level still goes to word mode.
  auto spans = level.empty() || level == "off" ? filterExactAC(text) : filterFuzzy(text);
  return WithWindows(ctx, text, std::move(spans));
}

std::vector<Span> DictionaryFilter::filterExactAC(std::string_view text) const {
  std::vector<Span> spans;
  automaton_.ForEachMatch(text, [&](std::size_t, std::size_t start, std::size_t end) {
    const std::string_view found = text.substr(start, end - start);
    if (Keep(found)) spans.push_back(MakeSpan(start, end, std::string(found), 1.0));
  });
  return spans;
}

std::vector<Span> DictionaryFilter::filterFuzzy(std::string_view text) const {
  const FuzzyLevel fuzzy = LevelOf(dict_->fuzzy_sensitivity);
  const auto words = splitWithPositions(text);
  std::vector<Span> spans;
  for (std::size_t n = 1; n <= max_ngram_length_; ++n) {
    for (std::size_t first = 0; first + n <= words.size(); ++first) {
      // Words are joined by one space whatever stood between them, while the span keeps the
      // original range. "New   York" at 3 to 13 thus gets the text "New York", shorter than its
      // range.
      std::string gram(words[first].text);
      for (std::size_t k = first + 1; k < first + n; ++k) {
        gram += ' ';
        gram += words[k].text;
      }
      if (!Keep(gram)) continue;
      const std::size_t start = words[first].start, end = words[first + n - 1].end;
      const std::string lower = unicode::ToLower(gram);
      if (terms_.contains(lower)) {
        spans.push_back(MakeSpan(start, end, std::move(gram), 1.0));
        continue;
      }
      // Grams under three bytes count only as exact hits, since a tolerance of one to three edits
      // would let them match almost anything.
      if (gram.size() < 3 || fuzzy.max_distance == 0) continue;
      for (const auto& term : lowered_terms_) {
        // A length gap above the tolerance rules a term out before the costly distance is
        // computed: "smithers" against "smith" has a gap of 3, so only "low" goes on.
        const std::size_t gap =
            term.size() > lower.size() ? term.size() - lower.size() : lower.size() - term.size();
        if (gap > fuzzy.max_distance) continue;
        const std::size_t distance = levenshteinDistance(lower, term);
        // The first term in list order within the tolerance decides, not the nearest one. The loop
        // must stop here because `gram` has been moved into the span.
        if (distance > 0 && distance <= fuzzy.max_distance) {
          spans.push_back(MakeSpan(start, end, std::move(gram), fuzzy.confidence));
          break;
        }
      }
    }
  }
  return spans;
}

IdentifierFilter::IdentifierFilter(std::shared_ptr<const CustomIdentifier> id, PatternPtr pattern)
    : id_(std::move(id)), pattern_(std::move(pattern)), ignored_(LowerSet(id_->ignored)) {}

base::Result<IdentifierFilter> IdentifierFilter::New(std::shared_ptr<const CustomIdentifier> id) {
  // The pattern is compiled before `id` is moved from on the next line; a compile error returns
  // from here.
  PatternPtr pattern = TRY(id->Compile());
  return IdentifierFilter(std::move(id), std::move(pattern));
}

base::Result<std::vector<Span>> IdentifierFilter::Filter(FilterContext& ctx,
                                                         std::string_view text) const {
  std::vector<Span> spans;
  pattern_->FindAll(text, 0, [&](Submatches m) {
    // Group 0 is the whole match and takes part in every match, so it can be read without a check.
    const Range r = *m[0];
    const std::string_view found = text.substr(r.start, r.end - r.start);
    if (!ignored_.empty() && ignored_.contains(unicode::ToLower(found))) return;
    Span s;
    s.start = r.start;
    s.end = r.end;
    s.text = found;
    s.filter_type = kTypeCustomIdentifier;
    s.confidence = 1.0;
    s.priority = id_->priority;
    s.classification = id_->classification;
    spans.push_back(std::move(s));
  });
  return WithWindows(ctx, text, std::move(spans));
}

}  // namespace filtermanager
