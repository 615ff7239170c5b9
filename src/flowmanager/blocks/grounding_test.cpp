#include "flowmanager/blocks/grounding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/unicode/unicode.h"

namespace flowmanager::blocks {
namespace {

namespace uc = platform::unicode;

Extraction Quote(std::string cls, std::string text) {
  Extraction e;
  e.class_name = std::move(cls);
  e.text = std::move(text);
  e.offset = -1;
  e.length = static_cast<std::int64_t>(CountCharacters(e.text));
  return e;
}

// The characters [offset, offset + length) of `source`.
std::string CharSpan(std::string_view source, std::int64_t offset, std::int64_t length) {
  std::size_t pos = 0;
  auto skip = [&](std::int64_t n) {
    for (; n > 0 && pos < source.size(); --n)
      pos += uc::DecodeFirst(source.substr(pos)).size;
  };
  skip(offset);
  std::size_t start = pos;
  skip(length);
  return std::string(source.substr(start, pos - start));
}

struct GroundCase {
  const char* name;
  std::string source;
  std::string quote;
  std::int64_t offset;  // -1: dropped
  std::string text;
};

TEST(Grounding, EachStepFindsTheSpanOfTheSource) {
  const std::vector<GroundCase> cases = {
      {"exact", "say hello there", "hello", 4, "hello"},
      {"case takes the source's form", "we met ACME Corp today", "acme corp", 7, "ACME Corp"},
      {"white space up to a full stop", "In New\nYork.", "New York", 3, "New\nYork"},
      {"white space takes in the following blank", "In New\nYork now", "new york", 3, "New\nYork "},
      {"both spaces kept", "Hello  World", "hello world", 0, "Hello  World"},
      {"approximate, dropped letter", "see the color chart", "colr chart", 8, "color chart"},
      {"approximate window widened", "see the color chart", "calor chart", 7, " color chart"},
      {"nothing close enough", "see the color chart", "purple table", -1, ""},
      {"offsets count characters", "Ü word", "word", 2, "word"},
      {"dotted capital I lowers to one byte less", "xİstanbul city", "istanbul", 1, "İstanbul"},
      {"Kelvin sign lowers to one byte", "at 5\u212A or so", "5k", 3, "5\u212A"},
      {"lower case grows a character", "a \u023Ab c", "\u2C65B", 2, "\u023Ab"},
      {"white space search past length-changing letters", "\u0130\u0130 New\n\nYork!", "new york",
       3, "New\n\nYork"},
      {"approximate past length-changing letters", "\u212A\u212A\u212A the color chart",
       "colr chart", 8, "color chart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = ResolveExtractionOffsets(c.source, {Quote("thing", c.quote)});
    if (c.offset < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].offset, c.offset);
    EXPECT_EQ(out[0].text, c.text);
    EXPECT_EQ(out[0].length, static_cast<std::int64_t>(CountCharacters(c.text)));
    EXPECT_EQ(out[0].class_name, "thing");
  }
}

TEST(Grounding, ClassCursorsLandRepeatedQuotesOnSuccessiveOccurrences) {
  const std::string source = "the delta and then delta again";
  ASSERT_EQ(source.find("delta", 5), 19u);
  auto out = ResolveExtractionOffsets(
      source, {Quote("river", "delta"), Quote("river", "delta"), Quote("greek", "delta"),
               Quote("river", "delta"), Quote("river", "")});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].offset, 4);
  EXPECT_EQ(out[1].offset, 19);
  EXPECT_EQ(out[2].offset, 4);   // a cursor of its own
  EXPECT_EQ(out[3].offset, 4);   // past the last occurrence: found anywhere, cursor stays
  EXPECT_EQ(out[4].offset, 24);  // empty quote at the class cursor
  EXPECT_EQ(out[4].length, 0);
}

TEST(Grounding, KeepsAttributesAndDropsInInputOrder) {
  Extraction a = Quote("c", "alpha");
  a.attributes["k"] = Value(std::string("v"));
  auto out = ResolveExtractionOffsets("alpha beta", {Quote("c", "zzzzzz"), a});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0].attributes.at("k").get_if<std::string>(), "v");
  EXPECT_TRUE(ResolveExtractionOffsets("alpha", {}).empty());
}

TEST(Grounding, NormalizeWhitespace) {
  EXPECT_EQ(NormalizeWhitespace("  a \t\r\n b  "), "a b");
  EXPECT_EQ(NormalizeWhitespace("a\u00A0b"), "a\u00A0b");  // no-break space is a letter here
  EXPECT_EQ(NormalizeWhitespace("\n\n"), "");
}

TEST(Grounding, MappingFromTheNormalizedText) {
  const std::string source = "Go  \u0130X\tend";
  const std::string norm = NormalizeWhitespace(uc::ToLower(source));  // "go ix end"
  ASSERT_EQ(norm, "go ix end");
  // "ix" starts at normalized byte 3: just after the first blank of the run.
  EXPECT_EQ(MapNormIndexToOriginal(source, norm, 3, 2), std::optional<std::size_t>(3));
  // The span ends after X and the tab that follows it.
  EXPECT_EQ(MapNormSpanEnd(source, norm, 3, 2), source.find("end"));
  EXPECT_EQ(MapNormIndexToOriginal(source, norm + "zz", norm.size() + 2, 0), std::nullopt);
}

TEST(Grounding, FuzzySearch) {
  EXPECT_EQ(FuzzySubstringMatch("", "a", 2), std::nullopt);
  EXPECT_EQ(FuzzySubstringMatch("ab", "abc", 2), std::nullopt);
  EXPECT_EQ(FuzzySubstringMatch("xxabcxx", "", 2), std::nullopt);
  // Equal distances: the earliest end wins, here "ab" with "x" left out.
  auto hit = FuzzySubstringMatch("abd abc", "abx", 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, std::make_pair(std::size_t{0}, std::size_t{2}));
  // Positions are bytes of the text, on character boundaries.
  hit = FuzzySubstringMatch("ééé grün", "grun", 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, std::make_pair(std::size_t{6}, std::size_t{12}));
  EXPECT_EQ(FuzzySubstringMatch("abcdef", "uvwxyz", 2), std::nullopt);
}

TEST(Grounding, ApproximateLimitGrowsWithTheQuote) {
  // A quote with `edits` letters replaced is found exactly when the limit
  // for its length allows that many.
  struct Row {
    int length;
    int edits;
    bool found;
  };
  for (Row r : {Row{19, 2, true}, Row{19, 3, false}, Row{40, 6, true}, Row{40, 7, false},
                Row{54, 8, true}, Row{80, 9, false}}) {
    SCOPED_TRACE(r.length);
    std::string quote;
    for (int i = 0; i < r.length; ++i)
      quote.push_back(static_cast<char>('a' + (i * 7) % 26));
    std::string source = "0123 " + quote + " 6789";
    std::string edited = quote;
    for (int i = 0; i < r.edits; ++i)
      edited[static_cast<std::size_t>(i * 5 + 1)] = '#';
    auto out = ResolveExtractionOffsets(source, {Quote("c", edited)});
    EXPECT_EQ(out.size(), r.found ? 1u : 0u);
  }
}

// Random texts in several scripts; quotes cut from them and disturbed the
// way a model disturbs them are found at their own place.
TEST(Grounding, PropertyPerturbedQuotesAreFoundWhereTheyWereCut) {
  const std::vector<std::vector<char32_t>> scripts = {
      {U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'k', U'm', U'é', U'ü', U'ß', U'ø'},
      {U'α', U'β', U'γ', U'δ', U'ε', U'ζ', U'η', U'θ', U'λ', U'μ', U'π'},
      {U'д', U'ж', U'и', U'к', U'л', U'м', U'н', U'п', U'р', U'ф'},
      {U'漢', U'字', U'語', U'日', U'本', U'中', U'文', U'山', U'川'},
  };
  std::mt19937 rng(47);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto& letters = scripts[round % scripts.size()];
    // Words of random letters: long enough that a quote occurs once.
    std::vector<char32_t> chars;
    while (chars.size() < 400) {
      std::size_t len = 3 + pick(6);
      for (std::size_t i = 0; i < len; ++i)
        chars.push_back(letters[pick(letters.size())]);
      chars.push_back(pick(5) == 0 ? U'\n' : U' ');
    }
    std::size_t start = pick(300);
    while (chars[start] == U' ' || chars[start] == U'\n')
      ++start;
    std::size_t end = start + 24 + pick(40);
    while (chars[end - 1] == U' ' || chars[end - 1] == U'\n')
      --end;
    std::string source;
    for (char32_t c : chars)
      uc::AppendUtf8(source, c);

    std::string quote;
    int kind = round % 3;
    int edits = 0;
    for (std::size_t i = start; i < end; ++i) {
      char32_t c = chars[i];
      if (c == U'\n' || c == U' ') {
        // Edited quotes keep the source's blanks: a changed blank is one
        // more edit for the approximate search.
        if (kind == 2)
          uc::AppendUtf8(quote, c);
        else
          quote += kind == 1 ? "  " : " ";
        continue;
      }
      char32_t upper = uc::ToUpper(c);
      if (kind >= 1 && pick(2) == 0 && uc::ToLower(upper) == c) c = upper;
      if (kind == 2 && edits < 1 + static_cast<int>(round % 2) && i > start + 2 && i + 2 < end &&
          pick(8) == 0) {
        c = U'#';
        ++edits;
      }
      uc::AppendUtf8(quote, c);
    }
    auto out = ResolveExtractionOffsets(source, {Quote("c", quote)});
    ASSERT_EQ(out.size(), 1u) << quote;
    auto at = static_cast<std::int64_t>(start);
    auto to = static_cast<std::int64_t>(end);
    if (kind < 2 || edits == 0) {
      EXPECT_EQ(out[0].offset, at);
    } else {
      // The window rule may widen the start by the distance found.
      EXPECT_LE(std::abs(out[0].offset - at), 2 * edits);
      EXPECT_LE(std::abs(out[0].offset + out[0].length - to), edits);
    }
    EXPECT_EQ(out[0].text, CharSpan(source, out[0].offset, out[0].length));
  }
}

// Characters whose lower case changes byte length and invalid bytes never
// push a span off the source or into a character.
TEST(Grounding, PropertyLengthChangingLowerCaseStaysInsideTheSource) {
  const std::vector<std::string> pieces = {"\u0130", "\u212A", "\u023A", "\u2C65", "i", "k",
                                           " ",      "\n",     "\xC3",   "\xA9",   "é", "ǅ"};
  std::mt19937 rng(4747);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string source;
    for (std::size_t n = 1 + pick(30); n > 0; --n)
      source += pieces[pick(pieces.size())];
    std::vector<Extraction> quotes;
    for (int q = 0; q < 4; ++q) {
      std::string quote;
      if (q == 0 && !source.empty()) {
        std::size_t a = pick(source.size());
        quote = source.substr(a, pick(source.size() - a + 1));  // may cut a character
      } else {
        for (std::size_t n = pick(8); n > 0; --n)
          quote += pieces[pick(pieces.size())];
      }
      quotes.push_back(Quote(q % 2 ? "a" : "b", uc::ToUpper(quote)));
      quotes.push_back(Quote("a", quote));
    }
    for (const Extraction& e : ResolveExtractionOffsets(source, quotes)) {
      ASSERT_GE(e.offset, 0);
      ASSERT_LE(e.offset + e.length, static_cast<std::int64_t>(CountCharacters(source)));
      ASSERT_EQ(e.text, CharSpan(source, e.offset, e.length));
    }
  }
}

}  // namespace
}  // namespace flowmanager::blocks
