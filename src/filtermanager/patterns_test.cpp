/*
 * Tests matching from the bottom up: the search of a single pattern, then the built-in detectors
 * on sample texts, then the word windows that spans carry. Find runs one filter under a fresh
 * policy that enables just that filter, and Texts reduces the spans to their strings, so many
 * checks compare plain lists. The last test checks windows on random texts against a plain split
 * of the whole text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filtermanager/pattern.h"
#include "filtermanager/pattern_filters.h"
#include "filtermanager/registry.h"
#include "filtermanager/word_index.h"

namespace filtermanager {
namespace {

// The spans `filter` finds in `text` with `config` as its configuration.
std::vector<Span> Find(const Filter& filter, std::string_view text, FilterConfig config = {},
                       int window = 0) {
  // A new policy for each call keeps one configuration from reaching the next. With the default
  // window of 0 Detect leaves the spans' windows empty.
  auto policy = std::make_shared<Policy>();
  policy->EnableFilter(filter.Type(), std::make_shared<FilterConfig>(std::move(config)));
  FilterContext ctx("c", policy, "", window);
  return filter.Detect(ctx, text).value();
}

// Keeps the order of the spans and any repeats, so comparing whole lists also checks the reporting
// order.
std::vector<std::string> Texts(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans)
    out.push_back(s.text);
  return out;
}

using Strings = std::vector<std::string>;

TEST(PatternTest, FindAllSkipsAnEmptyMatchRightAfterAMatch) {
  // This pattern matches the empty string anywhere. In "baaac" it gives (0,0), then (1,4); the
  // empty match at 4 touches the previous end and is dropped, and the one at 5 is reported.
  const auto pattern = Pattern::Compile("a*").value();
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::size_t, std::size_t>> want;
  };
  // The accented letter is written as a literal of its own because a hex escape would swallow the
  // "a" after it as a further digit. Each bad byte 0xFF counts as one character, so the search
  // stops at 0, 1 and 2.
  const Case cases[] = {
      {"baaac", {{0, 0}, {1, 4}, {5, 5}}},
      {"", {{0, 0}}},
      {"\xC3\xA9"
       "a",
       {{0, 0}, {2, 3}}},  // the search moves a whole character on
      {"\xFF\xFF", {{0, 0}, {1, 1}, {2, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    pattern->FindAll(c.text, 0, [&](Submatches m) { got.emplace_back(m[0]->start, m[0]->end); });
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Groups that take no part are reported as missing.
  const auto groups = Pattern::Compile("(x)|(y)").value();
  std::vector<bool> second;
  groups->FindAll("xy", 2, [&](Submatches m) { second.push_back(m[2].has_value()); });
  EXPECT_EQ(second, (std::vector<bool>{false, true}));
  EXPECT_FALSE(Pattern::Compile("(").ok());
}

// Compares in both directions: each expected text must be found, and nothing else may be. Order
// and repeats do not count. The IPv6 and phone detectors are missing from the table and have
// checks of their own further down.
TEST(PatternFiltersTest, EachDetectorFindsItsKind) {
  struct Case {
    std::string_view type;
    std::string_view text;
    Strings want;
  };
  const Case cases[] = {
      {"age",
       "she is 42 years old, aged 7, 3 yrs, 6 months old",
       {"42 years old", "aged 7", "3 yrs", "6 months old"}},
      {"bank-routing", "routing 021000021 not 1234567890", {"021000021"}},
      {"bitcoin-address",
       "pay 1BoatSLRHtKNngkdXEeobR76b53LETtpyT now",
       {"1BoatSLRHtKNngkdXEeobR76b53LETtpyT"}},
      {"credit-card",
       "card 4111 1111 1111 1111 or 378282246310005",
       {"4111 1111 1111 1111", "378282246310005"}},
      {"date",
       "on 12/31/1999, 2020-02-29 and March 5, 2021 or 5 Sept. 2021",
       {"12/31/1999", "2020-02-29", "March 5, 2021", "5 Sept. 2021"}},
      {"email", "mail John.Doe+x@example.co.uk.", {"John.Doe+x@example.co.uk"}},
      {"iban", "IBAN DE89370400440532013000 ok", {"DE89370400440532013000"}},
      {"ipv4", "host 192.168.0.1 and 999.1.1.1", {"192.168.0.1"}},
      {"mac-address",
       "00:1A:2b:3C:4d:5E 00-1a-2b-3c-4d-5e 001a.2b3c.4d5e",
       {"00:1A:2b:3C:4d:5E", "00-1a-2b-3c-4d-5e", "001a.2b3c.4d5e"}},
      {"url",
       "see https://example.com/a?b=c<d> and www.test.org|x",
       {"https://example.com/a?b=c", "www.test.org"}},
      {"ssn", "ssn 123-45-6789", {"123-45-6789"}},
  };
  FilterRegistry registry;
  // Fills the registry, which the lookups by type name below depend on.
  RegisterBuiltinFilters(registry);
  for (const auto& c : cases) {
    const FilterPtr filter = registry.Get(std::string(c.type));
    ASSERT_NE(filter, nullptr) << c.type;
    // Patterns may report the same text more than once; each expected text must be there.
    const Strings got = Texts(Find(*filter, c.text));
    for (const auto& want : c.want)
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << c.type << ": " << want;
    for (const auto& g : got)
      EXPECT_NE(std::find(c.want.begin(), c.want.end(), g), c.want.end()) << c.type << ": " << g;
  }
}

TEST(PatternFiltersTest, SpansCarryTheirConfigurationAndOffsets) {
  FilterConfig config;
  config.priority = 3;
  config.classification = "secret";
  const auto spans = Find(EmailFilter(), "\u00e9 a@b.co", config);
  ASSERT_EQ(spans.size(), 1u);
  // Offsets count bytes: the accented letter takes two and the space one, so the address starts at
  // 3 and its six bytes end at 9.
  EXPECT_EQ(spans[0].start, 3u);
  EXPECT_EQ(spans[0].end, 9u);
  EXPECT_EQ(spans[0].filter_type, "email");
  EXPECT_EQ(spans[0].confidence, 1.0);
  EXPECT_EQ(spans[0].priority, 3);
  EXPECT_EQ(spans[0].classification, "secret");
  EXPECT_TRUE(spans[0].window.empty());

  // A type the policy does not enable finds nothing.
  auto policy = std::make_shared<Policy>();
  FilterContext ctx("c", policy);
  EXPECT_TRUE(EmailFilter().Detect(ctx, "a@b.co").value().empty());
  auto off = std::make_shared<FilterConfig>();
  policy->EnableFilter("email", off);
  // The flag is changed after the policy received the configuration, so this passes only when the
  // policy refers to the same object and Detect reads it on each run.
  off->enabled = false;
  EXPECT_TRUE(EmailFilter().Detect(ctx, "a@b.co").value().empty());
}

// Each detector runs with and without the option, or on a good and a bad value side by side, so
// that a rejection can be put down to the validator and not to the pattern.
TEST(PatternFiltersTest, ValidValuesOnly) {
  const std::string_view ssns =
      "123-45-6789 000-12-3456 666-12-3456 912-34-5678 123-00-4567 123-45-0000";
  EXPECT_EQ(Texts(Find(SSNFilter(), ssns)), (Strings{"123-45-6789", "000-12-3456", "666-12-3456",
                                                     "912-34-5678", "123-00-4567", "123-45-0000"}));
  // The five dropped numbers have an area of 000, 666 or 912, a group of 00 or a serial of 0000.
  EXPECT_EQ(Texts(Find(SSNFilter(), ssns, {.only_valid_values = true})), (Strings{"123-45-6789"}));

  const std::string_view cards = "1234 5678 9012 3452 and 1234 5678 9012 3453";
  EXPECT_EQ(Texts(Find(CreditCardFilter(), cards)),
            (Strings{"1234 5678 9012 3452", "1234 5678 9012 3453"}));
  // The Luhn sum of the first number is 60, a multiple of ten; the second differs in its last
  // digit and gives 61.
  EXPECT_EQ(Texts(Find(CreditCardFilter(), cards, {.only_valid_values = true})),
            (Strings{"1234 5678 9012 3452"}));

  // With the routing weights 3, 7, 1 repeated, 123456780 sums to 150, which ten divides, and
  // 123456789 to 159, which it does not.
  EXPECT_EQ(Texts(Find(BankRoutingFilter(), "123456789 123456780", {.only_valid_values = true})),
            (Strings{"123456780"}));
  // With the first four characters moved to the end and letters turned into numbers, an IBAN must
  // leave 1 modulo 97. Check digits 87 give 1 here and 00 give 11.
  EXPECT_EQ(Texts(Find(IBANFilter(), "XX87ABCD0123456789 XX00ABCD0123456789",
                       {.only_valid_values = true})),
            (Strings{"XX87ABCD0123456789"}));
  // Detectors without a rule ignore the option.
  EXPECT_EQ(Texts(Find(EmailFilter(), "a@b.co", {.only_valid_values = true})), (Strings{"a@b.co"}));
}

TEST(PatternFiltersTest, IPv6ReportsTheFirstGroupOfEveryPattern) {
  // Overlapping finds of different patterns are all reported, in pattern order.
  EXPECT_EQ(Texts(Find(IPv6Filter(), "fe80::1")), (Strings{"fe80::1", "::1", "fe80::"}));
  // The "d" of "std" is a hex digit, so it can stand before the colons; the "s" of "string" cannot
  // follow them.
  EXPECT_EQ(Texts(Find(IPv6Filter(), "std::string")), (Strings{"::", "d::"}));
  // No word-boundary option for this one.
  EXPECT_EQ(Texts(Find(IPv6Filter(), "xfe80::1", {.only_word_boundaries = true})).size(), 3u);
  const auto full = Find(IPv6Filter(), "at 2001:0db8:85a3:0000:0000:8a2e:0370:7334.");
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full[0].text, "2001:0db8:85a3:0000:0000:8a2e:0370:7334");
  EXPECT_EQ(full[0].start, 3u);
}

TEST(PatternFiltersTest, IgnoredValuesAndWordBoundaries) {
  FilterConfig ignoring;
  // Neither the entry nor the address is in lower case, so they meet only if both sides are folded
  // before the comparison.
  ignoring.ignored = {"TEST@example.COM"};
  EXPECT_TRUE(Find(EmailFilter(), "Test@Example.com", ignoring).empty());
  EXPECT_EQ(Find(EmailFilter(), "Other@Example.com", ignoring).size(), 1u);

  struct Case {
    std::string_view text;
    bool boundaries;
    std::size_t want;
  };
  // The same text runs with the option on and off where a letter touches the number, which shows
  // that the pattern does match and the boundary check removes it. The last case has spaces around
  // the number and must survive the check.
  const Case cases[] = {
      {"call a(555) 123-4567 now", true, 0}, {"call a(555) 123-4567 now", false, 1},
      {"call x+44 20 7946 0958", true, 0},   {"call x+44 20 7946 0958", false, 1},
      {"call (555) 123-4567 now", true, 1},
  };
  for (const auto& c : cases) {
    const auto spans = Find(PhoneNumberFilter(), c.text, {.only_word_boundaries = c.boundaries});
    // Several phone patterns may report one number, so the count is reduced to found or not found.
    EXPECT_EQ(spans.empty() ? 0u : 1u, c.want) << c.text << " " << c.boundaries;
  }
  // The range is a single letter in each call: free on both sides, after an underscore, which
  // counts as a word character, and before another letter.
  EXPECT_TRUE(isWordBoundary("a b", 2, 3));
  EXPECT_FALSE(isWordBoundary("a_b", 2, 3));
  EXPECT_FALSE(isWordBoundary("ab", 0, 1));
  EXPECT_TRUE(isWordBoundary("\u00e9b\u00e9", 2, 3));  // non-ASCII bytes are not word bytes
}

TEST(WordIndexTest, Windows) {
  const std::string text = "one two three four five six seven eight nine ten";
  const auto index = WordIndex::NewWordIndex(text);
  // The position lies inside "three", which makes that word the centre. Five words follow it but
  // just two come before, so the window has eight words instead of eleven.
  EXPECT_EQ(index.GetWindow(text.find("hree"), 5),
            (Strings{"one", "two", "three", "four", "five", "six", "seven", "eight"}));
  EXPECT_EQ(index.GetWindow(text.find("ten"), 1), (Strings{"nine", "ten"}));

  const std::string padded = "  one two three four five six seven";
  // A position before the first word counts as that word, so the window is "one" and the five
  // words after it.
  EXPECT_EQ(WordIndex::NewWordIndex(padded).GetWindow(0, 5),
            (Strings{"one", "two", "three", "four", "five", "six"}));
  EXPECT_TRUE(WordIndex::NewWordIndex(" \t ").GetWindow(0, 5).empty());

  // Any Unicode white space separates; punctuation stays with its word.
  const std::string unicode = "a,\u00A0b\u2003c\u3000d\xFF";
  // The bad byte 0xFF is no white space and stays part of its word.
  EXPECT_EQ(WordIndex::NewWordIndex(unicode).GetWindow(0, 5), (Strings{"a,", "b", "c", "d\xFF"}));

  // Spans get their window when the context asks for one.
  const auto spans = Find(EmailFilter(), "write to a@b.co today please", {}, 1);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].window, (Strings{"to", "a@b.co", "today"}));
}

// Windows are cut from the bytes around their position; they must be the ones
// a split of the whole text gives, also where bad bytes, stray continuation
// bytes and multi-byte spaces sit next to the cut.
TEST(WordIndexTest, WindowsEqualThoseOfAWholeTextSplit) {
  // Some pieces are fragments that can join: 0xC2 followed by 0xA0 becomes a no-break space, and
  // 0xE2 0x80 followed by 0x80 becomes U+2000, also white space. Others stay broken, so a cut can
  // fall beside either kind.
  const std::vector<std::string> pieces = {"a",        "word",   "\xC3\xA9t\xC3\xA9",
                                           " ",        "  ",     "\t",
                                           "\u00A0",   "\u2003", "\u3000",
                                           "\x80",     "\xA0",   "\xC2",
                                           "\xE2\x80", "\xFF",   "\xF0\x9F\x98\x80",
                                           "x,",       "\r\n"};
  // The fixed seed makes each run build the same texts, so a reported round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 400);
    for (int i = 0; i < length; ++i)
      text += pieces[rng() % pieces.size()];
    std::vector<std::string_view> words;
    std::vector<std::size_t> starts;
    // The words are views into text, which therefore must not change for the rest of the round.
    ForEachWord(text, [&](std::size_t start, std::size_t end) {
      words.push_back(std::string_view(text).substr(start, end - start));
      starts.push_back(start);
    });
    const auto index = WordIndex::NewWordIndex(text);
    for (int probe = 0; probe < 20; ++probe) {
      // Positions run up to two bytes past the end of the text, and n goes from 0, the centre word
      // alone, to 6.
      const std::size_t position = rng() % (text.size() + 3);
      const int n = static_cast<int>(rng() % 7);
      Strings want;
      if (!words.empty()) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), position);
        // The centre is the last word starting at or before the position, so white space belongs
        // to the word in front of it. With words at 2 and 6, position 5 gives word 0, and so does
        // position 1, where no word has started yet.
        const std::size_t i = after == starts.begin() ? 0 : (after - starts.begin()) - 1;
        // The comparison comes first because the indexes are unsigned: with i = 2 and n = 5 the
        // subtraction would wrap around to a huge number.
        const std::size_t lo = i >= static_cast<std::size_t>(n) ? i - n : 0;
        const std::size_t hi = std::min(i + n, words.size() - 1);
        for (std::size_t k = lo; k <= hi; ++k)
          want.emplace_back(words[k]);
      }
      ASSERT_EQ(index.GetWindow(position, n), want) << "round " << round << " at " << position;
    }
  }
}

}  // namespace
}  // namespace filtermanager
