/*
 * Finds person names, first names and surnames in a text and returns them as spans that may
 * overlap or repeat. A filter gets its type, name sets and patterns when built, is set up through
 * the With... calls and is then shared, since Detect only reads its members. Detect gathers spans
 * either from the entity classifier or from DetectPatterns followed by DetectWords, then fills in
 * the fields that come from the policy and the context. Look-ups in the name sets and ignored sets
 * use lower-case keys, so both must hold lower-case text.
 */
#include "filtermanager/name_filter.h"

#include <algorithm>
#include <thread>

#include "filtermanager/builtin_patterns.h"
#include "filtermanager/name_lists.h"
#include "filtermanager/threads.h"
#include "filtermanager/word_index.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

// With both names listed, "Dr John Smith" gives the whole phrase at 0.9 and "John" and "Smith" at
// 0.7 each. A list-only filter gives its own listed word 0.8.
constexpr double kPatternConfidence = 0.9;
constexpr double kPersonWordConfidence = 0.7;
constexpr double kListWordConfidence = 0.8;
// Fewer spans than this are finished on the detector's own thread.
constexpr std::size_t kSpansPerPart = 256;

// The marks stripped from both ends of a word before its look-up. Each is a single ASCII byte,
// which never occurs inside a multi-byte UTF-8 character, so trimming byte by byte cannot split
// one.
bool IsTrimmed(char c) {
  switch (c) {
    case '.':
    case ',':
    case '!':
    case '?':
    case ';':
    case ':':
    case '\'':
    case '"':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

// One phrase may match several patterns and then gives a span for each. The static local is
// initialised once, even when several threads make the first call together.
const std::vector<PatternPtr>& NamePatterns() {
  static const std::vector<PatternPtr> patterns = [] {
    // Titles and particles of English, Dutch, German, French and Spanish names, then any
    // Latin-letter name with a hyphenated part or a common particle.
    return detail::CompileAll({
        R"(\b(?:Mr|Mrs|Ms|Miss|Dr|Prof)\.?\s+[A-Z][a-zà-ÿ]+(?:\s+[A-Z][a-zà-ÿ]+)+\b)",
        R"(\b(?:dhr|mevr|mw|dr|prof|mr|ir|ing|drs)\.?\s+[A-Z][a-zà-ÿ]+(?:\s+[A-Z][a-zà-ÿ]+)+\b)",
        R"(\b[A-Z][a-zà-ÿ]+\s+(?:van\s+de|van\s+der|van\s+den|van\s+'t|van\s+het|in\s+'t|op\s+de|van|de|den|ter|ten)\s+[A-Z][a-zà-ÿ]+\b)",
        R"(\b[A-Z][a-zà-ÿ]+\s+[A-Z][a-zà-ÿ]+\s+(?:van\s+de|van\s+der|van\s+den|van|de|den|ter|ten)\s+[A-Z][a-zà-ÿ]+\b)",
        R"(\b(?:Herr|Frau)\s+[A-ZÄÖÜ][a-zäöüß]+(?:\s+[A-ZÄÖÜ][a-zäöüß]+)+\b)",
        R"(\b(?:Dr\.|Prof\.|Dipl\.-Ing\.|Mag\.|Dr\.\s*med\.|Dr\.\s*jur\.|Dr\.\s*phil\.|Dr\.\s*rer\.\s*nat\.)\s*[A-ZÄÖÜ][a-zäöüß]+(?:\s+[A-ZÄÖÜ][a-zäöüß]+)*\b)",
        R"(\b[A-ZÄÖÜ][a-zäöüß]+\s+(?:von\s+und\s+zu|von\s+der|von\s+dem|von|zu)\s+[A-ZÄÖÜ][a-zäöüß]+\b)",
        R"(\b(?:M\.|Mme|Mlle|Dr\.|Pr\.|Me|Maître)\.?\s+[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+(?:\s+[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+)+\b)",
        R"(\b[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+\s+(?:de\s+la|de\s+l'|d'|de|du|des|le|la)\s*[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ]?[a-zàâäéèêëïîôùûüÿç]+\b)",
        R"(\b[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+-[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+\s+[A-ZÀÂÄÉÈÊËÏÎÔÙÛÜŸÇ][a-zàâäéèêëïîôùûüÿç]+\b)",
        R"(\b(?:Sr\.|Sra\.|Srta\.|D\.|Dña\.|Da\.|Dr\.|Prof\.)\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+(?:\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+)+\b)",
        R"(\b[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\s+(?:de\s+la|de\s+los|de\s+las|del|de)\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\b)",
        R"(\b[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\b)",
        R"(\b[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\s+y\s+[A-ZÁÉÍÓÚÜÑ][a-záéíóúüñ]+\b)",
        R"(\b[A-ZÀ-ÖØ-Ý][a-zà-öø-ÿ]+\s+[A-ZÀ-ÖØ-Ý][a-zà-öø-ÿ]+-[A-ZÀ-ÖØ-Ý][a-zà-öø-ÿ]+\b)",
        R"(\b[A-ZÀ-ÖØ-Ý][a-zà-öø-ÿ]+\s+(?:van|von|de|du|di|da|dos|das|del|della|delle|af|av|el|al|bin|ibn)\s+[A-ZÀ-ÖØ-Ý][a-zà-öø-ÿ]+\b)",
    });
  }();
  return patterns;
}

NameFilter::NameFilter(FilterType type, NameSet first_names, NameSet surnames,
                       std::vector<PatternPtr> patterns)
    : type_(std::move(type)),
      first_names_(std::move(first_names)),
      surnames_(std::move(surnames)),
      patterns_(std::move(patterns)) {}

NameFilter& NameFilter::WithNER(bool on) {
  use_ner_ = on;
  // A classifier set earlier is kept, and switching off does not drop it, so a later WithNER(true)
  // goes on with the same one.
  if (on && !classifier_) classifier_ = GetEntityClassifier();
  return *this;
}

NameFilter& NameFilter::WithLanguage(Language language) {
  ner_lang_ = std::move(language);
  return *this;
}

// Switches classifier mode on as well. With a null classifier Detect still uses patterns and name
// sets, because it tests the pointer besides the flag.
NameFilter& NameFilter::WithClassifier(EntityClassifierPtr classifier) {
  classifier_ = std::move(classifier);
  use_ner_ = true;
  return *this;
}

// The limit serves twice in Detect: it is handed to the classifier, and it caps the threads that
// complete the spans in either mode.
NameFilter& NameFilter::WithThreads(std::size_t threads) {
  threads_ = threads;
  return *this;
}

// Gives no spans, rather than an error, when the context has no policy or the policy has no
// enabled configuration for this type. The spans are not sorted here: in pattern mode they come
// pattern by pattern, then word by word.
base::Result<std::vector<Span>> NameFilter::Detect(FilterContext& ctx,
                                                   std::string_view text) const {
  std::vector<Span> spans;
  const FilterConfigPtr config = ctx.policy ? ctx.policy->GetFilter(type_) : nullptr;
  if (!config || !config->enabled) return spans;
  const auto ignored = ctx.GetIgnoredSet(type_, config->ignored);

  // The type test keeps first-name and surname filters in list mode even after WithClassifier. The
  // two modes exclude each other: once the classifier runs, patterns and name sets add nothing.
  if (use_ner_ && classifier_ && type_ == kTypePersonName) {
    std::vector<Entity> entities =
        classifier_->ClassifyEntitiesWithLanguage(text, ner_lang_, threads_);
    spans.reserve(entities.size());
    for (Entity& entity : entities) {
      if (entity.type != EntityType::kPerson) continue;
      // Must come before the move of entity.text below, which leaves that string without a
      // dependable value.
      if (!ignored->empty() && ignored->contains(platform::unicode::ToLower(entity.text))) continue;
      Span span;
      span.start = entity.start;
      span.end = entity.end;
      span.text = std::move(entity.text);
      span.confidence = entity.confidence;
      spans.push_back(std::move(span));
    }
  } else {
    DetectPatterns(text, *ignored, spans);
    DetectWords(text, *ignored, spans);
  }

  std::shared_ptr<const WordIndex> words;
  // The word index is fetched only if a window will be read from it, and before the threads start,
  // so that they share one index.
  if (ctx.window_size > 0 && !spans.empty()) words = ctx.WordsOf(text);
  // Windows of a long text's names are split among threads as the
  // classification was: this detector is the last of a run to finish.
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  // One part per 256 spans, at least one and at most the thread limit: 1000 spans give 3 parts if
  // the limit allows. hardware_concurrency may return 0, and the max above then keeps the upper
  // bound of clamp from falling below its lower bound.
  const std::size_t parts = std::clamp<std::size_t>(spans.size() / kSpansPerPart, 1,
                                                    threads_ > 0 ? threads_ : processors);
  ForEachOnThreads(parts, [&](std::size_t part) {
    // Neighbouring parts share their bound, so no span is skipped or done twice: 1000 spans in 3
    // parts split into 0-333, 333-666 and 666-1000, each end excluded. Each thread writes only its
    // own spans, which is why no lock is needed.
    const std::size_t end = spans.size() * (part + 1) / parts;
    for (std::size_t i = spans.size() * part / parts; i < end; ++i) {
      Span& span = spans[i];
      span.filter_type = type_;
      if (words) span.window = words->GetWindow(span.start, ctx.window_size);
      span.priority = config->priority;
      span.classification = config->classification;
    }
  });
  return spans;
}

// Appends a span for each match of each pattern. The ignored set is compared with the whole match,
// so ignoring "john" does not remove "Dr John Smith"; only the full phrase does.
void NameFilter::DetectPatterns(std::string_view text, const IgnoreSet& ignored,
                                std::vector<Span>& spans) const {
  for (const PatternPtr& pattern : patterns_) {
    pattern->FindAll(text, 0, [&](Submatches match) {
      const Range range = *match[0];
      const std::string_view found = text.substr(range.start, range.end - range.start);
      if (!ignored.empty() && ignored.contains(platform::unicode::ToLower(found))) return;
      Span span;
      span.start = range.start;
      span.end = range.end;
      span.text = found;
      span.confidence = kPatternConfidence;
      spans.push_back(std::move(span));
    });
  }
}

// Looks up single words: a "person-name" filter accepts a word from either set, the list-only
// types just from their own. For any other type it adds nothing.
void NameFilter::DetectWords(std::string_view text, const IgnoreSet& ignored,
                             std::vector<Span>& spans) const {
  const bool person = type_ == kTypePersonName;
  const NameSet* only = type_ == kTypeFirstName ? &first_names_
                        : type_ == kTypeSurname ? &surnames_
                                                : nullptr;
  if (!person && only == nullptr) return;
  const double confidence = person ? kPersonWordConfidence : kListWordConfidence;
  // Kept outside the lambda so that its storage can be reused from word to word.
  std::string key;
  // Each word is taken where the split finds it, which is where a search from
  // the end of the word before would find it.
  const auto visit = [&](std::size_t start, std::size_t end) {
    std::string_view word = text.substr(start, end - start);
    // The view shrinks while start and end stay as they are, so trimming affects the look-ups but
    // not the span. A word made up of marks alone ends as an empty view.
    while (!word.empty() && IsTrimmed(word.front()))
      word.remove_prefix(1);
    while (!word.empty() && IsTrimmed(word.back()))
      word.remove_suffix(1);
    LowerInto(word, key);
    if (!ignored.empty() && ignored.contains(key)) return;
    const bool known = person ? first_names_.contains(std::string_view(key)) ||
                                    surnames_.contains(std::string_view(key))
                              : only->contains(std::string_view(key));
    if (!known) return;
    // The span covers the word with its punctuation: in "Hello John, how are you" the key is
    // "john", but the span is "John," from byte 6 to 11.
    Span span;
    span.start = start;
    span.end = end;
    span.text = text.substr(start, end - start);
    span.confidence = confidence;
    spans.push_back(std::move(span));
  };
  ForEachWord(text, visit);
}

std::shared_ptr<NameFilter> NewPersonNameFilter() {
  return std::make_shared<NameFilter>(std::string(kTypePersonName), GetFirstNameSet(),
                                      GetSurnameSet(), NamePatterns());
}

// The name sets and patterns are still loaded, so WithNER(false) on the result gives a working
// pattern and list filter.
std::shared_ptr<NameFilter> NewPersonNameFilterWithNER() {
  auto filter = NewPersonNameFilter();
  filter->WithClassifier(GetEntityClassifier());
  return filter;
}

// The empty pattern list matters: Detect calls DetectPatterns whatever the type, so patterns
// passed here would run. The surname set can stay empty because DetectWords never reads it for
// this type.
std::shared_ptr<NameFilter> NewFirstNameFilter() {
  return std::make_shared<NameFilter>(std::string(kTypeFirstName), GetFirstNameSet(), NameSet{},
                                      std::vector<PatternPtr>{});
}

std::shared_ptr<NameFilter> NewSurnameFilter() {
  return std::make_shared<NameFilter>(std::string(kTypeSurname), NameSet{}, GetSurnameSet(),
                                      std::vector<PatternPtr>{});
}

}  // namespace filtermanager
