// Finds person names in free text by rules over word lists: no statistical
// model. Tokens are tagged from the lists (title, first name, surname,
// particle, non-name word, or merely capitalised), sequences such as
// title? first-name particle* surname? are built and scored, cue words just
// before or after a sequence move its score, and sequences that reach the
// threshold are reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "filtermanager/embedded_lists.h"

namespace filtermanager {

using Language = std::string;

enum class EntityType : int { kPerson = 1, kLocation = 2, kOrganization = 3 };
// "PERSON", "LOCATION", "ORGANIZATION", or "UNKNOWN".
std::string_view String(EntityType type);

struct Entity {
  EntityType type = EntityType::kPerson;
  std::string text;  // the bytes start..end of the input
  std::size_t start = 0;
  std::size_t end = 0;
  double confidence = 0;  // at most 0.99
  Language language;
};

// The text of the list at a path such as "resources/entities/titles_en.txt".
using ListSource = std::function<base::Result<std::string>(std::string_view path)>;
// Told once about each list that could not be read.
using ListErrorSink = std::function<void(std::string_view path, const base::Error& error)>;

// The languages that have title and first-name lists.
inline constexpr std::string_view kClassifierLanguages[] = {"en", "nl", "de", "fr", "es"};

class EntityClassifier {
 public:
  // The lists of `source` (the embedded lists by default); each list that
  // fails is reported to `on_error` (a line on standard error by default) and
  // left empty, so the classifier still works with what it has.
  explicit EntityClassifier(const ListSource& source = ReadEmbeddedList,
                            const ListErrorSink& on_error = {});
  EntityClassifier(const EntityClassifier&) = delete;
  EntityClassifier& operator=(const EntityClassifier&) = delete;

  // In the default language.
  std::vector<Entity> ClassifyEntities(std::string_view text) const;
  // `language` "auto" detects the language of the text first. A long text is
  // classified on up to `threads` threads (0: one per processor).
  std::vector<Entity> ClassifyEntitiesWithLanguage(std::string_view text, std::string_view language,
                                                   std::size_t threads = 0) const;
  // The language that "auto" picks for `text` (on up to `threads` threads as above).
  Language DetectLanguage(std::string_view text, std::size_t threads = 0) const;

  void SetThreshold(double threshold);
  void SetDefaultLanguage(Language language);
  void SetAggressive(bool aggressive);
  // Texts of at least twice this many bytes are classified in parts on
  // several threads, with the same outcome as in one piece.
  void SetPartSize(std::size_t bytes);

  // What the lists say of one lower-case word.
  struct WordInfo {
    std::uint8_t titles = 0;       // bit i: in the title list of kClassifierLanguages[i]
    std::uint8_t first_names = 0;  // likewise for first names
    bool surname = false;
    bool excluded = false;
    const std::vector<Language>* particle = nullptr;  // its languages when a particle
  };
  struct Cue {
    std::string position;  // "before" or "after" take effect
    double modifier = 0;
  };

 private:
  std::vector<Entity> Classify(std::string_view text, std::string_view language) const;
  // Classify, in parts on several threads when the text is long.
  std::vector<Entity> ClassifyInParts(std::string_view text, std::string_view language,
                                      std::size_t threads) const;
  // Where the walk over `text` may be cut near `parts` equal pieces; see the definition.
  std::vector<std::pair<std::size_t, std::size_t>> Cuts(std::string_view text,
                                                        std::size_t parts) const;
  // What the lists say of `word`, lower-cased into `lower`.
  const WordInfo* Lookup(std::string_view word, std::string& lower) const;
  struct LanguageSigns;
  // The signs of a language in text[from, to), `from` being 0 or a blank.
  LanguageSigns ReadSigns(std::string_view text, std::size_t from, std::size_t to) const;
  // On up to `threads` threads (0: one per processor) for a long text.
  Language DetectLocked(std::string_view text, std::size_t threads) const;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, WordInfo, TextHash, std::equal_to<>> words_;
  std::unordered_map<std::string, std::vector<Language>, TextHash, std::equal_to<>> particles_;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> exclusions_;
  std::unordered_map<std::string, Cue, TextHash, std::equal_to<>> positive_;
  std::unordered_map<std::string, Cue, TextHash, std::equal_to<>> negative_;
  double threshold_ = 0.7;
  Language default_language_ = "en";
  bool aggressive_ = true;
  std::size_t part_size_ = std::size_t{1} << 18;
};

using EntityClassifierPtr = std::shared_ptr<EntityClassifier>;

// A classifier with the embedded lists.
EntityClassifierPtr NewEntityClassifier();
// The process-wide classifier, made on the first call.
EntityClassifierPtr GetEntityClassifier();

// Reads "-12.5" style numbers: an optional "-", digits, optionally "." and
// digits; stops at the first other character; anything else reads as 0.
double ParseCueNumber(std::string_view text);

}  // namespace filtermanager
