#include "filtermanager/entity_classifier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "filtermanager/threads.h"
#include "filtermanager/word_index.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

constexpr double kTitleScore = 0.85;
constexpr double kCapitalizedFirstScore = 0.5;
constexpr double kCapitalizedLastScore = 0.6;
constexpr double kMaxScore = 0.99;
constexpr int kMaxParticles = 4;
constexpr std::string_view kEntities = "resources/entities/";

int LanguageIndex(std::string_view language) {
  for (std::size_t i = 0; i < std::size(kClassifierLanguages); ++i) {
    if (kClassifierLanguages[i] == language) return static_cast<int>(i);
  }
  return -1;
}

// Whether an ASCII byte ends a token: white space or a punctuation character.
const std::array<bool, 128>& AsciiSeparators() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> t{};
    for (char32_t c = 0; c < 128; ++c)
      t[c] = platform::unicode::IsWhiteSpace(c) || platform::unicode::IsPunctuation(c);
    return t;
  }();
  return table;
}

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  bool capitalized = false;
  const EntityClassifier::WordInfo* info = nullptr;

  bool excluded() const { return info != nullptr && info->excluded; }
  bool title() const { return info != nullptr && info->titles != 0; }
  bool first_name() const { return info != nullptr && info->first_names != 0; }
  bool surname() const { return info != nullptr && info->surname; }
  bool particle() const { return info != nullptr && info->particle != nullptr; }
};

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
  bool capitalized = false;
};

// The token that starts at or after `scan`, which is left on the separator
// that ends it; none when the text has no more.
std::optional<Word> NextWord(std::string_view text, std::size_t& scan) {
  const auto& separators = AsciiSeparators();
  std::optional<Word> open;
  while (scan < text.size()) {
    const auto byte = static_cast<unsigned char>(text[scan]);
    platform::unicode::CodePoint cp{byte, 1};
    bool separator = false;
    if (byte < 0x80) {
      separator = separators[byte];
    } else {
      cp = platform::unicode::DecodeFirst(text.substr(scan));
      separator =
          platform::unicode::IsWhiteSpace(cp.value) || platform::unicode::IsPunctuation(cp.value);
    }
    if (separator && open) {
      open->end = scan;
      return open;
    }
    if (!separator && !open)
      // The upper-case letters of ASCII are A to Z; only others need the tables.
      open = Word{.start = scan,
                  .capitalized = byte < 0x80 ? byte >= 'A' && byte <= 'Z'
                                             : platform::unicode::IsUpper(cp.value)};
    scan += cp.size;
  }
  if (open) open->end = text.size();
  return open;
}

// What the lists said of words met lately, by their bytes as they stand: a
// text repeats its common words over and over, and a look-up lower-cases and
// hashes each of them.
class RecentWords {
 public:
  RecentWords() : entries_(kSlots) {}

  template <typename Lookup>
  const EntityClassifier::WordInfo* Get(std::string_view word, const Lookup& lookup) {
    if (word.size() > kMaxBytes) return lookup(word);
    std::uint32_t hash = 2166136261u;
    for (char c : word)
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Entry& entry = entries_[hash & (kSlots - 1)];
    if (entry.filled && entry.size == word.size() &&
        std::memcmp(entry.bytes.data(), word.data(), word.size()) == 0)
      return entry.info;
    entry.info = lookup(word);
    entry.filled = true;
    entry.size = static_cast<std::uint8_t>(word.size());
    std::memcpy(entry.bytes.data(), word.data(), word.size());
    return entry.info;
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::size_t kMaxBytes = 22;
  struct Entry {
    const EntityClassifier::WordInfo* info = nullptr;
    bool filled = false;
    std::uint8_t size = 0;
    std::array<char, kMaxBytes> bytes{};
  };
  std::vector<Entry> entries_;
};

// Which ASCII pieces of text may lower-case to one of a set of words, by
// length and first and last byte: a test of a few instructions that turns away
// nearly every piece, where lower-casing and hashing each one took most of the
// time of language detection. Lower-casing keeps ASCII as long as it is, so
// the test is exact for the words that are ASCII; pieces that are not ASCII
// always may match.
class AsciiShapes {
 public:
  explicit AsciiShapes(const std::unordered_set<std::string_view>& words)
      : shapes_(kShortest * 128 * 128) {
    for (std::string_view word : words) {
      if (!IsAscii(word)) continue;
      if (word.empty() || word.size() >= kShortest) {
        long_or_empty_ = true;
        continue;
      }
      shapes_[Index(word)] = true;
    }
  }

  bool MayMatch(std::string_view piece) const {
    if (!IsAscii(piece)) return true;
    if (piece.empty() || piece.size() >= kShortest) return long_or_empty_;
    return shapes_[Index(piece)];
  }

 private:
  // Words of this many bytes or more are not told apart by their shape.
  static constexpr std::size_t kShortest = 8;

  static bool IsAscii(std::string_view text) {
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }
  static std::size_t Lower(char c) {
    return static_cast<std::size_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  static std::size_t Index(std::string_view word) {
    return (word.size() * 128 + Lower(word.front())) * 128 + Lower(word.back());
  }

  std::vector<bool> shapes_;
  bool long_or_empty_ = false;
};

// The list language that a word of `bits` is best known in: the request's
// language when it is one of them, else the first.
int BestLanguage(std::uint8_t bits, int request) {
  if (request >= 0 && (bits & (1u << request)) != 0) return request;
  for (int i = 0; i < 8; ++i) {
    if ((bits & (1u << i)) != 0) return i;
  }
  return -1;
}

void DefaultListError(std::string_view path, const base::Error& error) {
  std::cerr << "filtermanager: name list " << path
            << " not loaded, names it holds will pass: " << error.message() << "\n";
}

}  // namespace

std::string_view String(EntityType type) {
  switch (type) {
    case EntityType::kPerson:
      return "PERSON";
    case EntityType::kLocation:
      return "LOCATION";
    case EntityType::kOrganization:
      return "ORGANIZATION";
  }
  return "UNKNOWN";
}

double ParseCueNumber(std::string_view text) {
  std::size_t n = 0;
  if (n < text.size() && text[n] == '-') ++n;
  const auto digits = [&] {
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
      ++n;
  };
  digits();
  if (n + 1 < text.size() && text[n] == '.' && text[n + 1] >= '0' && text[n + 1] <= '9') {
    ++n;
    digits();
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, value);
  return ec == std::errc() && ptr == text.data() + n ? value : 0;
}

EntityClassifier::EntityClassifier(const ListSource& source, const ListErrorSink& on_error) {
  const auto each_line = [&](const std::string& path,
                             const std::function<void(std::string_view)>& line) {
    auto text = source(path);
    if (!text.ok()) {
      (on_error ? on_error : DefaultListError)(path, text.error());
      return;
    }
    ForEachListLine(*text, line);
  };
  std::string lower;

  for (std::size_t i = 0; i < std::size(kClassifierLanguages); ++i) {
    const std::string lang(kClassifierLanguages[i]);
    const auto bit = static_cast<std::uint8_t>(1u << i);
    each_line(std::string(kEntities) + "titles_" + lang + ".txt", [&](std::string_view line) {
      LowerInto(line, lower);
      words_[lower].titles |= bit;
    });
    each_line(std::string(kEntities) + "firstnames_" + lang + ".txt", [&](std::string_view line) {
      LowerInto(line, lower);
      words_[lower].first_names |= bit;
    });
  }
  each_line(std::string(kEntities) + "surnames_common.txt", [&](std::string_view line) {
    LowerInto(line, lower);
    words_[lower].surname = true;
  });
  each_line(std::string(kEntities) + "particles.txt", [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    LowerInto(line.substr(0, colon), lower);
    std::vector<Language> languages;
    if (colon != std::string_view::npos) {
      std::string_view rest = line.substr(colon + 1);
      while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view code = rest.substr(0, comma);
        while (!code.empty() && code.front() == ' ')
          code.remove_prefix(1);
        while (!code.empty() && code.back() == ' ')
          code.remove_suffix(1);
        if (!code.empty()) languages.emplace_back(code);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    particles_[lower] = std::move(languages);
  });
  each_line(std::string(kEntities) + "exclusions.txt", [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    LowerInto(line.substr(0, colon), lower);
    exclusions_[lower] =
        colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
  });
  const auto cues = [&](const char* file, double sign, auto& table) {
    each_line(std::string(kEntities) + file, [&](std::string_view line) {
      std::vector<std::string_view> parts;
      for (std::size_t from = 0;;) {
        const std::size_t colon = line.find(':', from);
        parts.push_back(line.substr(from, colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
      }
      if (parts.size() < 3) return;
      LowerInto(parts[0], lower);
      table[lower] = Cue{std::string(parts[1]), sign * ParseCueNumber(parts[2])};
    });
  };
  cues("context_positive.txt", 1, positive_);
  cues("context_negative.txt", -1, negative_);

  for (const auto& [particle, languages] : particles_)
    words_[particle].particle = &languages;
  for (const auto& entry : exclusions_)
    words_[entry.first].excluded = true;
}

std::vector<Entity> EntityClassifier::ClassifyEntities(std::string_view text) const {
  std::shared_lock lock(mu_);
  return ClassifyInParts(text, default_language_, 0);
}

std::vector<Entity> EntityClassifier::ClassifyEntitiesWithLanguage(std::string_view text,
                                                                   std::string_view language,
                                                                   std::size_t threads) const {
  std::shared_lock lock(mu_);
  if (language == "auto") return ClassifyInParts(text, DetectLocked(text, threads), threads);
  return ClassifyInParts(text, language, threads);
}

void EntityClassifier::SetPartSize(std::size_t bytes) {
  std::unique_lock lock(mu_);
  part_size_ = std::max<std::size_t>(bytes, 1);
}

const EntityClassifier::WordInfo* EntityClassifier::Lookup(std::string_view word,
                                                           std::string& lower) const {
  LowerInto(word, lower);
  const auto it = words_.find(std::string_view(lower));
  return it != words_.end() ? &it->second : nullptr;
}

// The walk never carries anything past a token that no list knows and that is
// not capitalised: no person can start at it, run through it or end with it,
// so the walk always stops on it and goes on from the token after it, which
// sees it only as its cue. Such a token, near each of the equal cuts, ends one
// part and begins the next. Returns the [start, end) of each part.
std::vector<std::pair<std::size_t, std::size_t>> EntityClassifier::Cuts(std::string_view text,
                                                                        std::size_t parts) const {
  const auto& separators = AsciiSeparators();
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::string lower;
  std::size_t begin = 0;  // of the part being cut
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t scan = std::max(begin + 1, text.size() / parts * k);
    // From an ASCII separator on, the tokens are those of the whole text.
    while (scan < text.size() && !(static_cast<unsigned char>(text[scan]) < 0x80 &&
                                   separators[static_cast<unsigned char>(text[scan])]))
      ++scan;
    std::optional<Word> word;
    while ((word = NextWord(text, scan)) &&
           (word->capitalized ||
            Lookup(text.substr(word->start, word->end - word->start), lower) != nullptr)) {
    }
    if (!word) break;
    out.emplace_back(begin, word->end);
    begin = word->start;
  }
  out.emplace_back(begin, text.size());
  return out;
}

std::vector<Entity> EntityClassifier::ClassifyInParts(std::string_view text,
                                                      std::string_view language,
                                                      std::size_t threads) const {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::min(threads, text.size() / part_size_);
  if (parts < 2) return Classify(text, language);
  const auto cuts = Cuts(text, parts);
  std::vector<std::vector<Entity>> found(cuts.size());
  ForEachOnThreads(cuts.size(), [&](std::size_t i) {
    const auto [begin, end] = cuts[i];
    found[i] = Classify(text.substr(begin, end - begin), language);
    for (Entity& entity : found[i]) {
      entity.start += begin;
      entity.end += begin;
    }
  });
  std::size_t total = 0;
  for (const auto& part : found)
    total += part.size();
  std::vector<Entity> entities;
  entities.reserve(total);
  for (auto& part : found)
    entities.insert(entities.end(), std::make_move_iterator(part.begin()),
                    std::make_move_iterator(part.end()));
  return entities;
}

Language EntityClassifier::DetectLanguage(std::string_view text, std::size_t threads) const {
  std::shared_lock lock(mu_);
  return DetectLocked(text, threads);
}

void EntityClassifier::SetThreshold(double threshold) {
  std::unique_lock lock(mu_);
  threshold_ = threshold;
}

void EntityClassifier::SetDefaultLanguage(Language language) {
  std::unique_lock lock(mu_);
  default_language_ = std::move(language);
}

void EntityClassifier::SetAggressive(bool aggressive) {
  std::unique_lock lock(mu_);
  aggressive_ = aggressive;
}

// What language detection reads off one stretch of text.
struct EntityClassifier::LanguageSigns {
  std::unordered_set<std::string_view> particles;  // keys of particles_
  bool de = false, fr = false, es = false, nl = false;

  void Add(const LanguageSigns& other) {
    particles.insert(other.particles.begin(), other.particles.end());
    de = de || other.de;
    fr = fr || other.fr;
    es = es || other.es;
    nl = nl || other.nl;
  }
};

// A particle counts when it stands between two blanks somewhere in the lower-cased text:
// then the blank-separated pieces from one blank to a later one spell it. One pass over
// the pieces, at most max_words of them at a time, instead of a search per particle.
// Reads the pieces that end at blanks from `from` (a blank) up to `to`, and the
// characters from `from` up to `to`.
EntityClassifier::LanguageSigns EntityClassifier::ReadSigns(std::string_view text, std::size_t from,
                                                            std::size_t to) const {
  LanguageSigns signs;
  std::size_t max_words = 1;
  // Nearly no piece ends a particle; only those that do are joined with the pieces before.
  std::unordered_set<std::string_view> last_pieces;
  for (const auto& entry : particles_) {
    const std::string_view particle = entry.first;
    max_words = std::max<std::size_t>(
        max_words, 1 + static_cast<std::size_t>(std::count(particle.begin(), particle.end(), ' ')));
    const std::size_t blank_in = particle.rfind(' ');
    last_pieces.insert(blank_in == std::string_view::npos ? particle
                                                          : particle.substr(blank_in + 1));
  }
  const AsciiShapes shapes(last_pieces);
  // A part after the first starts max_words - 1 pieces early, so that its window
  // is full at its first own piece.
  std::size_t blank = text.find(' ', from);
  if (from > 0) {
    for (std::size_t k = 1; k < max_words && blank > 0; ++k) {
      const std::size_t before = text.rfind(' ', blank - 1);
      if (before == std::string_view::npos) break;
      blank = before;
    }
  }
  // The last pieces as they stand, oldest first; lower-cased only when the
  // newest may end a particle, which nearly no piece of a text does.
  std::vector<std::string_view> window;
  std::string lower;
  std::string joined;
  // Once every particle has been counted, the rest of the text cannot add a score.
  while (blank != std::string_view::npos && signs.particles.size() < particles_.size()) {
    const std::size_t next = text.find(' ', blank + 1);
    if (next == std::string_view::npos || next > to) break;
    if (window.size() == max_words)
      std::rotate(window.begin(), window.begin() + 1, window.end());
    else
      window.emplace_back();
    window.back() = text.substr(blank + 1, next - blank - 1);
    blank = next;
    if (!shapes.MayMatch(window.back())) continue;
    LowerInto(window.back(), lower);
    if (!last_pieces.contains(std::string_view(lower))) continue;
    joined.clear();
    for (std::size_t k = window.size(); k-- > 0;) {
      // window[k..] lower-cased and joined by blanks, newest piece last
      if (k + 1 == window.size()) {
        joined = lower;
      } else {
        LowerInto(window[k], lower);
        joined = lower + " " + joined;
      }
      const auto it = particles_.find(std::string_view(joined));
      if (it != particles_.end()) signs.particles.insert(it->first);
    }
  }

  constexpr std::u32string_view kDe = U"äöüßÄÖÜ";
  constexpr std::u32string_view kFr = U"éèêëàâùûôîïçÉÈÊËÀÂÙÛÔÎÏÇ";
  constexpr std::u32string_view kEs = U"áéíóúüñÁÉÍÓÚÜÑ¿¡";
  bool &de = signs.de, &fr = signs.fr, &es = signs.es, &nl = signs.nl;
  char32_t previous = 0;  // lower case
  for (std::size_t pos = from; pos < to && !(de && fr && es && nl);) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    char32_t lower = 0;
    if (byte < 0x80) {
      lower = byte >= 'A' && byte <= 'Z' ? byte + 32 : byte;
      ++pos;
    } else {
      const auto cp = platform::unicode::DecodeFirst(text.substr(pos));
      de = de || kDe.find(cp.value) != std::u32string_view::npos;
      fr = fr || kFr.find(cp.value) != std::u32string_view::npos;
      es = es || kEs.find(cp.value) != std::u32string_view::npos;
      nl = nl || cp.value == U'ĳ';
      lower = platform::unicode::ToLower(cp.value);
      pos += cp.size;
    }
    nl = nl || (previous == U'i' && lower == U'j');
    previous = lower;
  }
  return signs;
}

Language EntityClassifier::DetectLocked(std::string_view text, std::size_t threads) const {
  LanguageSigns signs;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::min(threads, text.size() / part_size_);
  if (parts < 2) {
    signs = ReadSigns(text, 0, text.size());
  } else {
    // Parts from blank to blank: a piece and the character before a part's
    // first one are then what they are in the whole text.
    std::vector<std::size_t> cuts = {0};
    for (std::size_t k = 1; k < parts; ++k) {
      const std::size_t blank = text.find(' ', std::max(cuts.back() + 1, text.size() / parts * k));
      if (blank == std::string_view::npos) break;
      cuts.push_back(blank);
    }
    cuts.push_back(text.size());
    std::vector<LanguageSigns> found(cuts.size() - 1);
    ForEachOnThreads(found.size(),
                     [&](std::size_t i) { found[i] = ReadSigns(text, cuts[i], cuts[i + 1]); });
    for (const LanguageSigns& part : found)
      signs.Add(part);
  }

  // Sorted, so that a tie always goes to the same language.
  std::map<std::string, int, std::less<>> scores;
  for (std::string_view particle : signs.particles) {
    for (const Language& language : particles_.find(particle)->second)
      scores[language] += 1;
  }
  if (signs.de) scores["de"] += 3;
  if (signs.fr) scores["fr"] += 3;
  if (signs.es) scores["es"] += 3;
  if (signs.nl) scores["nl"] += 2;

  const std::string* best = nullptr;
  int best_score = 0;
  for (const auto& [language, score] : scores) {
    if (score > best_score) {
      best = &language;
      best_score = score;
    }
  }
  return best != nullptr ? *best : default_language_;
}

std::vector<Entity> EntityClassifier::Classify(std::string_view text,
                                               std::string_view language) const {
  std::string lower;
  // Tokens are read as the rules reach them and dropped once the walk has passed them, so
  // a long text never holds all of its tokens at once. Elements of a deque stay where they
  // are when it grows at the back or shrinks at the front.
  std::deque<Token> window;
  std::size_t base = 0;  // the index of window.front()
  std::size_t scan = 0;  // the byte where reading goes on
  RecentWords recent;
  const auto lookup = [&](std::string_view word) { return Lookup(word, lower); };
  const auto read_next = [&] {
    const std::optional<Word> word = NextWord(text, scan);
    if (!word) return false;
    window.push_back(
        Token{.start = word->start,
              .end = word->end,
              .capitalized = word->capitalized,
              .info = recent.Get(text.substr(word->start, word->end - word->start), lookup)});
    return true;
  };
  // Token k, or null past the last token.
  const auto at = [&](std::size_t k) -> const Token* {
    while (k >= base + window.size()) {
      if (!read_next()) return nullptr;
    }
    return &window[k - base];
  };

  const int request = LanguageIndex(language);
  const auto cue = [&](const Token& token, std::string_view position) {
    LowerInto(text.substr(token.start, token.end - token.start), lower);
    double sum = 0;
    if (const auto it = positive_.find(std::string_view(lower));
        it != positive_.end() && it->second.position == position)
      sum += it->second.modifier;
    if (const auto it = negative_.find(std::string_view(lower));
        it != negative_.end() && it->second.position == position)
      sum += it->second.modifier;
    return sum;
  };

  std::vector<Entity> entities;
  std::size_t i = 0;
  while (const Token* start = at(i)) {
    // The token before i is still needed for its cue.
    while (base + 1 < i) {
      window.pop_front();
      ++base;
    }
    // A person starting at token i: title? first-part particle{0,4} last-part?
    std::string_view lang = default_language_;
    double score = 0;
    std::size_t p = i;
    const bool title = start->title();
    if (title) {
      lang = kClassifierLanguages[BestLanguage(start->info->titles, request)];
      score = kTitleScore;
      p = i + 1;
    }
    std::optional<std::size_t> last;
    bool first = false;
    const Token* t = at(p);
    if (t != nullptr) {
      first = t->first_name() && !t->excluded();
      if (first) {
        const int best = BestLanguage(t->info->first_names, request);
        score = std::max(score, best == request ? 0.9 : 0.85);
        lang = kClassifierLanguages[best];
      } else if (t->capitalized && !t->excluded() && aggressive_) {
        score = std::max(score, kCapitalizedFirstScore);
      } else {
        t = nullptr;  // no first part: no person
      }
    }
    if (t != nullptr) {
      std::size_t q = p + 1;
      int particles = 0;
      while (particles < kMaxParticles && at(q) != nullptr && at(q)->particle()) {
        ++q;
        ++particles;
      }
      last = q - 1;
      if (const Token* end = at(q)) {
        if (end->surname() && !end->excluded()) {
          score = std::max(score, 0.8);
          if (title) score += 0.1;
          if (first) score += 0.05;
          if (particles >= 1) score += 0.05;
          last = q;
        } else if (end->capitalized && !end->excluded() && (title || first) && aggressive_) {
          score = std::max(score, kCapitalizedLastScore);
          last = q;
        }
      }
      if (*last == i && !title && !first) last.reset();
    }
    if (!last) {
      ++i;
      continue;
    }
    const std::size_t b = *last;
    if (i > 0) score += cue(*at(i - 1), "before");
    if (const Token* after = at(b + 1)) score += cue(*after, "after");
    score = std::min(score, kMaxScore);
    if (score < threshold_) {
      ++i;
      continue;
    }
    Entity entity;
    entity.start = start->start;
    entity.end = at(b)->end;
    entity.text = text.substr(entity.start, entity.end - entity.start);
    entity.confidence = score;
    entity.language = lang;
    entities.push_back(std::move(entity));
    i = b + 1;
  }
  return entities;
}

EntityClassifierPtr NewEntityClassifier() {
  return std::make_shared<EntityClassifier>();
}

EntityClassifierPtr GetEntityClassifier() {
  static std::once_flag once;
  static EntityClassifierPtr classifier;
  std::call_once(once, [] { classifier = NewEntityClassifier(); });
  return classifier;
}

}  // namespace filtermanager
