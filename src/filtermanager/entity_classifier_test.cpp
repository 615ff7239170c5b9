/*
 * Tests of the person classifier against tiny in-memory lists, whose known words let exact
 * confidences be written down, and against the embedded lists. In the list-driven cases the
 * results are flattened to text, confidence and language, with the offsets checked on the way, and
 * then compared with a table. Two further tests compare implementations: language detection
 * against a deliberately simple search, and classification in parts on several threads against a
 * single walk over the same random text. Scores in the tables depend on the default threshold of
 * 0.7 and on aggressive mode unless a test sets them otherwise.
 */
#include "filtermanager/entity_classifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/unicode/unicode.h"

namespace filtermanager {
namespace {

// Small lists, so that each case says exactly which words are known.
const std::map<std::string, std::string, std::less<>> kMiniLists = {
    {"resources/entities/titles_en.txt", "# titles\nDr\nMr\n"},
    {"resources/entities/titles_de.txt", "Herr\nDr\n"},
    {"resources/entities/firstnames_en.txt", "John\nMary\nAnna\nMorgan\n"},
    {"resources/entities/firstnames_de.txt", "Klaus\nAnna\n"},
    {"resources/entities/titles_nl.txt", ""},
    {"resources/entities/titles_fr.txt", ""},
    {"resources/entities/titles_es.txt", ""},
    {"resources/entities/firstnames_nl.txt", ""},
    {"resources/entities/firstnames_fr.txt", ""},
    {"resources/entities/firstnames_es.txt", ""},
    {"resources/entities/surnames_common.txt", "smith\nJansen\nMorgan\nBrown\n"},
    {"resources/entities/particles.txt", "van:it\nvan:nl\nde:nl, es ,fr\nde la:fr,es\nvon:de\n"},
    {"resources/entities/exclusions.txt", "will:verb\nparis:city\nbrown\n"},
    {"resources/entities/context_positive.txt", "dear:before:0.20\nsaid:after:0.15\nbad:line\n"},
    {"resources/entities/context_negative.txt", "street:after:0.25\nthe:before:0.25\n"},
};

// A path without an entry fails, so a language with no words still needs an empty entry above. The
// failed-list test expects exactly one error and would break if the constructor asked for a path
// missing from the map.
base::Result<std::string> MiniSource(std::string_view path) {
  const auto it = kMiniLists.find(path);
  if (it == kMiniLists.end()) return base::Error("no such list");
  return it->second;
}

// Offsets are left out because Classify has checked them by the time a Found exists. In an
// expected value, an empty language means that the language is not compared.
struct Found {
  std::string text;
  double confidence;
  std::string language;
};

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value and does not
// compile in a function that returns a vector.
std::vector<Found> Classify(const EntityClassifier& c, std::string_view text,
                            std::string_view language = "en") {
  std::vector<Found> out;
  for (const Entity& e : c.ClassifyEntitiesWithLanguage(text, language)) {
    EXPECT_EQ(e.type, EntityType::kPerson);
    // Ties the offsets to the caller's text: start and end count bytes, and the reported text must
    // be exactly that slice, inner separators included.
    EXPECT_EQ(text.substr(e.start, e.end - e.start), e.text);
    out.push_back({e.text, e.confidence, e.language});
  }
  return out;
}

void ExpectFound(const std::vector<Found>& got, const std::vector<Found>& want,
                 std::string_view text) {
  // A differing count must end the comparison here, as the loop indexes both vectors by the same
  // i. It leaves this helper, not the calling test, so later cases still run.
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << text;
    // Confidences are sums of decimal fractions that binary doubles cannot hold exactly, hence the
    // tolerance.
    EXPECT_NEAR(got[i].confidence, want[i].confidence, 1e-9) << text;
    if (!want[i].language.empty()) {
      EXPECT_EQ(got[i].language, want[i].language) << text;
    }
  }
}

// The scores can be checked by hand. "John Smith street" is 0.95 - 0.25 = 0.7, which just reaches
// the threshold, while "Xavier Smith street" is 0.8 - 0.25 = 0.55 and is dropped. "John Smith
// said" is 0.95 + 0.15 = 1.10, cut to 0.99.
TEST(EntityClassifierTest, RulesAndScores) {
  EntityClassifier c(MiniSource);
  const struct {
    std::string text;
    std::vector<Found> want;
  } cases[] = {
      {"John Smith", {{"John Smith", 0.95, "en"}}},
      {"Dr John Smith", {{"Dr John Smith", 0.99, "en"}}},  // 0.9 + 0.1 + 0.05, capped
      {"John", {{"John", 0.9, "en"}}},
      {"Klaus", {{"Klaus", 0.85, "de"}}},  // known only in another language's list
      {"Xavier Smith", {{"Xavier Smith", 0.8, "en"}}},
      {"Xavier van Jansen", {{"Xavier van Jansen", 0.85, "en"}}},
      {"Xavier Quix", {}},
      {"Dr Xavier Quix", {{"Dr Xavier Quix", 0.85, "en"}}},
      // Excluded words neither open a first part nor close a last part.
      {"Will Smith", {}},
      {"John Paris", {{"John", 0.9, "en"}}},
      {"John Brown", {{"John", 0.9, "en"}}},
      {"dear Xavier van", {{"Xavier van", 0.7, "en"}}},
      {"Xavier Smith street", {}},
      {"John Smith street", {{"John Smith", 0.7, "en"}}},
      {"John Smith said", {{"John Smith", 0.99, "en"}}},
      // List membership needs no capital; aggressive guesses do.
      {"john smith", {{"john smith", 0.95, "en"}}},
      {"xavier smith", {}},
      // "Xavier Morgan" falls below the threshold after "the"; "Morgan Smith" inside it stands.
      {"the Xavier Morgan Smith", {{"Morgan Smith", 0.95, "en"}}},
      {"John Smith and Mary Jansen", {{"John Smith", 0.95, ""}, {"Mary Jansen", 0.95, ""}}},
      // Separators inside an entity are part of its text.
      {"Dr. Smith-Jansen", {{"Dr. Smith-Jansen", 0.95, "en"}}},
      {"Herr Klaus", {{"Herr Klaus", 0.85, "de"}}},
      {"Dr", {}},
      {"", {}},
  };
  for (const auto& tc : cases)
    ExpectFound(Classify(c, tc.text), tc.want, tc.text);
}

// Xavier and Quix are in no list, so both are accepted elsewhere merely for their capital. With
// guessing off, "Xavier Smith" loses the 0.8 it gets in the table above, and a title does not
// rescue "Dr Xavier Quix".
TEST(EntityClassifierTest, WithoutAggressiveModeOnlyFirstNamesOpenAPerson) {
  EntityClassifier c(MiniSource);
  c.SetAggressive(false);
  ExpectFound(Classify(c, "Xavier Smith"), {}, "Xavier Smith");
  ExpectFound(Classify(c, "Dr Xavier Quix"), {}, "Dr Xavier Quix");
  ExpectFound(Classify(c, "John Smith"), {{"John Smith", 0.95, "en"}}, "John Smith");
  // The person now ends before the unlisted Quix, and "Dr John" scores the same 0.9 as "John"
  // alone.
  ExpectFound(Classify(c, "Dr John Quix"), {{"Dr John", 0.9, "en"}}, "Dr John Quix");
}

TEST(EntityClassifierTest, SettersChangeThresholdAndDefaultLanguage) {
  EntityClassifier c(MiniSource);
  // Just above the 0.95 of "John Smith", so the same text that passes by default is now dropped.
  c.SetThreshold(0.96);
  ExpectFound(Classify(c, "John Smith"), {}, "John Smith");
  c.SetThreshold(0.7);
  c.SetDefaultLanguage("de");
  const auto entities = c.ClassifyEntities("Klaus Smith");
  ASSERT_EQ(entities.size(), 1u);
  // Klaus is in the German list, so with "de" as the default he scores like John does in English.
  // Requested in English, the same words give 0.9.
  EXPECT_NEAR(entities[0].confidence, 0.95, 1e-9);
  EXPECT_EQ(entities[0].language, "de");
  // A text with no sign of any language falls back to the default language, here the one set above
  // and not "en".
  EXPECT_EQ(c.DetectLanguage("nothing to see"), "de");
}

TEST(EntityClassifierTest, LanguageDetection) {
  EntityClassifier c(MiniSource);
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Die Straße ist lang", "de"},
      {"a plain english text", "en"},
      {"Piet van Dam en de rest", "nl"},  // van: nl; de: nl, es, fr
      {"Le château de la reine", "fr"},   // é/â count for fr, é for es; de la: fr, es; de: both
      {"El niño", "es"},
      {"Hij zij wij", "nl"},
      {"Ludwig von Beethoven", "de"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(c.DetectLanguage(tc.text), tc.want) << tc.text;
  // "auto" classifies in the detected language: Klaus is then known in the request's language.
  ExpectFound(Classify(c, "Klaus Smith, Straße", "auto"), {{"Klaus Smith", 0.95, "de"}}, "auto");
  // Without the "ß" nothing points to German, so the request runs in "en". Klaus is then known
  // only from another language's list: 0.85, plus 0.05 for the surname, gives 0.9. The entity
  // still carries "de", the language of the list that knows him.
  ExpectFound(Classify(c, "Klaus Smith, Strasse", "auto"), {{"Klaus Smith", 0.9, "de"}}, "auto");
}

TEST(EntityClassifierTest, AFailedListIsReportedOnceAndTheRestStillWorks) {
  std::vector<std::string> failed;
  // The return type is spelled out because the two returns have different types, an Error and a
  // Result, and a lambda could not deduce one from them.
  const ListSource source = [](std::string_view path) -> base::Result<std::string> {
    if (path == "resources/entities/surnames_common.txt") return base::Error("corrupt archive");
    return MiniSource(path);
  };
  EntityClassifier c(source, [&](std::string_view path, const base::Error& error) {
    failed.push_back(std::string(path) + ": " + error.message());
  });
  // Comparing the whole vector checks two things at once: the broken list is reported a single
  // time, and no other list fails.
  EXPECT_EQ(failed,
            std::vector<std::string>{"resources/entities/surnames_common.txt: corrupt archive"});
  // Smith is no longer a known surname but still joins the person as a capitalised word. It adds
  // nothing to the score, so 0.9 remains instead of 0.95.
  ExpectFound(Classify(c, "John Smith"), {{"John Smith", 0.9, "en"}}, "no surnames");
}

TEST(EntityClassifierTest, CueNumbers) {
  const struct {
    std::string text;
    double want;
  } cases[] = {{"0.20", 0.2}, {"-1.5x", -1.5}, {"12", 12}, {"5.", 5}, {"1e5", 1},
               {"", 0},       {"abc", 0},      {"-", 0},   {" 1", 0}, {"0.25:extra", 0.25}};
  // Compared exactly, so parsing "0.20" must give the very double that the literal 0.2 has. A
  // leading blank is not skipped, and "1e5" stops at the "e" and reads as 1.
  for (const auto& tc : cases)
    EXPECT_EQ(ParseCueNumber(tc.text), tc.want) << tc.text;
}

TEST(EntityClassifierTest, EmbeddedListsAndTheSharedInstance) {
  std::vector<std::thread> threads;
  std::vector<EntityClassifierPtr> seen(4);
  // The threads race for the first call. Each writes its own element of a vector sized beforehand,
  // so no lock is needed, and i is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = GetEntityClassifier(); });
  for (auto& t : threads)
    t.join();
  for (const auto& c : seen)
    EXPECT_EQ(c, seen[0]);
  const auto found = Classify(*seen[0], "Yesterday Dr. John Smith wrote to us.");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "Dr. John Smith");
  EXPECT_EQ(String(EntityType::kLocation), "LOCATION");
  // The enum has int as its fixed underlying type, so 9 is a valid value without a name and must
  // reach the fallback.
  EXPECT_EQ(String(static_cast<EntityType>(9)), "UNKNOWN");
}

}  // namespace
}  // namespace filtermanager

namespace filtermanager {
namespace {

// Language detection done the plain way: lower-case the text and search each particle
// between blanks. The classifier's one-pass detection must agree with it everywhere.
Language PlainDetection(std::string_view text) {
  std::map<std::string, std::vector<std::string>> particles;
  // The views handed to the callback point into the list's text, a temporary that lives until this
  // call ends, so whatever is kept is copied into strings.
  ForEachListLine(*ReadEmbeddedList("resources/entities/particles.txt"), [&](std::string_view l) {
    const std::size_t colon = l.find(':');
    std::vector<std::string> languages;
    std::string_view rest = l.substr(colon + 1);
    // Splits at commas: "nl,fr" yields "nl" here, and the remaining "fr" is added after the loop.
    // Blanks are not trimmed, so the languages must be written without any around the commas.
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;
         rest.remove_prefix(comma + 1))
      languages.emplace_back(rest.substr(0, comma));
    languages.emplace_back(rest);
    particles[std::string(l.substr(0, colon))] = languages;
  });
  const std::string lower = platform::unicode::ToLower(text);
  std::map<std::string, int> scores;
  for (const auto& [particle, languages] : particles) {
    // The particle needs a space on both sides, so "de la" as a whole text counts for nothing
    // while " de la " does. A particle counts once however often it occurs.
    if (lower.find(" " + particle + " ") == std::string::npos) continue;
    for (const auto& language : languages)
      scores[language] += 1;
  }
  // Looks for whole characters, not bytes: "ä" and "é" share their first UTF-8 byte, so a bytewise
  // search would take one for the other. It reads the original text, which is why the sets below
  // list both cases.
  const auto any = [&](std::string_view chars) {
    for (std::size_t pos = 0; pos < chars.size();) {
      const auto cp = platform::unicode::DecodeFirst(chars.substr(pos));
      std::string one;
      platform::unicode::AppendUtf8(one, cp.value);
      if (text.find(one) != std::string_view::npos) return true;
      pos += cp.size;
    }
    return false;
  };
  // The sets overlap, so one character can serve two languages: "ü" gives 3 to both de and es, and
  // "é" gives 3 to both fr and es.
  if (any("äöüßÄÖÜ")) scores["de"] += 3;
  if (any("éèêëàâùûôîïçÉÈÊËÀÂÙÛÔÎÏÇ")) scores["fr"] += 3;
  if (any("áéíóúüñÁÉÍÓÚÜÑ¿¡")) scores["es"] += 3;
  if (any("ĳ") || lower.find("ij") != std::string::npos) scores["nl"] += 2;
  // Equals the classifier's initial default language. The shared instance is compared with this,
  // so a test that changed its default would break the agreement on texts without signs.
  std::string best = "en";
  int top = 0;
  for (const auto& [language, score] : scores) {
    // The map is walked in alphabetical order and a tie does not replace the leader, so the first
    // name wins: a lone "é" scores es 3 and fr 3 and yields es. The classifier has to break ties
    // the same way.
    if (score > top) {
      best = language;
      top = score;
    }
  }
  return best;
}

TEST(EntityClassifierTest, OnePassDetectionAgreesWithThePlainSearch) {
  const auto classifier = GetEntityClassifier();
  std::vector<std::string> texts = {
      "Piet van der Berg en de la Cruz",
      "Jean de la Fontaine",
      " de la ",
      "de la",
      "Luis  de  la  Vega",
      "Anna dos Santos e Silva",
      "IJssel",
      "Herr von und zu Guttenberg",
      "x della y di z",
      "",
      "Ludwig van Beethoven y Compañía",
      "DE LA PAZ Y DEL VALLE",
      "ĳs",
      "Ana DEL Río Van Den Bosch",
      "Émile DU Pont ÉS LA VÉRITÉ",
      "  van  ",
      "Der  Über  von  zur Mühle",
  };
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream corpus(std::string(source != nullptr ? source : ".") +
                       "/src/filtermanager/testdata/corpus.jsonl");
  for (std::string line; std::getline(corpus, line);)
    texts.push_back(line);
  // A corpus that cannot be opened just yields no lines. This keeps the test from passing on the
  // 17 texts above alone; at least 884 lines must come from the file.
  ASSERT_GT(texts.size(), 900u);
  for (const std::string& text : texts)
    EXPECT_EQ(classifier->DetectLanguage(text), PlainDetection(text)) << text;
}

// A long text is classified in parts on several threads, cut at words the
// lists do not know; the entities must be those of one walk over the whole.
TEST(EntityClassifierTest, ClassifyingInPartsFindsWhatOneWalkFinds) {
  // Mixes listed words, unlisted words where a cut may fall, separators and a byte that valid
  // UTF-8 does not contain. "i" and "j" can land side by side and form the Dutch sign "ij".
  const std::vector<std::string> pieces = {"Dr",
                                           "Mr",
                                           "Herr",
                                           "John",
                                           "Mary",
                                           "Anna",
                                           "Morgan",
                                           "Klaus",
                                           "smith",
                                           "Smith",
                                           "Jansen",
                                           "Brown",
                                           "brown",
                                           "van",
                                           "de",
                                           "de la",
                                           "von",
                                           "will",
                                           "Paris",
                                           "dear",
                                           "said",
                                           "street",
                                           "the",
                                           "Berlin",
                                           "table",
                                           "a",
                                           "\xC3\x89mile",
                                           "\xC3\xA9t\xC3\xA9",
                                           " ",
                                           "  ",
                                           ", ",
                                           ". ",
                                           "\n",
                                           "-",
                                           "'",
                                           "\xE2\x80\x83",
                                           "\xFF",
                                           "Dijk",
                                           "i",
                                           "j",
                                           "\xC4\xB3s",
                                           "\xC3\xBC",
                                           "\xC3\xB1"};
  // Keeps the default part size of 262144 bytes, so texts are split from 524288 bytes on. The
  // texts here stay below 5000 bytes, which makes this the single-walk reference.
  EntityClassifier whole(MiniSource);
  EntityClassifier parted(MiniSource);
  // The fixed seed and plain remainders give the same texts on every platform; the standard
  // distributions would not promise that.
  std::mt19937 rng(5);
  std::size_t found = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 600);
    for (int i = 0; i < length; ++i) {
      text += pieces[rng() % pieces.size()];
      // About one piece in three is glued to the next, which makes words that no list has and
      // moves the word borders.
      if (rng() % 3 != 0) text += ' ';
    }
    // Ranges from 1 to 200 bytes, so cuts fall in many places. A text shorter than twice the size
    // still goes through in one piece.
    parted.SetPartSize(1 + rng() % 200);
    const std::size_t threads = 2 + rng() % 3;
    for (std::string_view language : {"en", "auto"}) {
      const auto want = whole.ClassifyEntitiesWithLanguage(text, language);
      const auto got = parted.ClassifyEntitiesWithLanguage(text, language, threads);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << ": " << text;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << text;
        EXPECT_EQ(got[i].end, want[i].end) << text;
        EXPECT_EQ(got[i].text, want[i].text) << text;
        // No tolerance here: a part must apply the same arithmetic as the whole walk, down to the
        // last bit.
        EXPECT_EQ(got[i].confidence, want[i].confidence) << text;
        EXPECT_EQ(got[i].language, want[i].language) << text;
      }
      found += want.size();
    }
  }
  // Guards against a test that agrees only because both sides found nothing.
  EXPECT_GT(found, 1000u);

  // Two parts cut at the blank after the middle, which a growing lead moves
  // over every blank: a particle of two words across the cut still counts.
  parted.SetPartSize(1);
  for (std::string text : {"de la y van z von w", "de la yy van z von w"}) {
    // Each "q " adds two bytes and so moves the middle one byte to the left within the original
    // words: at length 19 it is byte 9, at length 21 byte 10, which is byte 8 of the original.
    // Once a lead is there, es, fr and nl have 2 points each, and losing "de la" at the cut would
    // leave nl alone in front.
    for (; text.size() < 80; text = "q " + text)
      EXPECT_EQ(parted.DetectLanguage(text, 2), whole.DetectLanguage(text)) << text;
  }
}

}  // namespace
}  // namespace filtermanager
