/*
 * Tests the prefilter from two sides. The first test generates random texts and runs each detector
 * next to a plain RegexFilter for the same type, expecting equal spans. The second calls Runs
 * directly on short texts whose stretches were worked out by hand. A mismatch in the first shows
 * that a detector's results differ, and the second helps tell whether the stretches themselves are
 * at fault.
 */
#include "filtermanager/prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "filtermanager/builtin_patterns.h"
#include "filtermanager/pattern_filters.h"
#include "filtermanager/validators.h"

namespace filtermanager {
namespace {

using Found = std::vector<std::tuple<std::size_t, std::size_t, std::string>>;

// Runs `filter` under a policy that enables just its own type and reduces the spans to start, end
// and text, in the order Detect returned them, so that two results compare with ==. Policy and
// context are new on each call, so nothing kept in a context carries over from one text or filter
// to the next.
Found Find(const Filter& filter, std::string_view text, bool checks) {
  auto policy = std::make_shared<Policy>();
  auto config = std::make_shared<FilterConfig>();
  // Both options are set outright, so the comparison does not depend on the defaults of
  // FilterConfig.
  config->only_valid_values = checks;
  config->only_word_boundaries = checks;
  // The configuration has no strategies of its own here; EnableFilter adds the default one.
  policy->EnableFilter(filter.Type(), config);
  FilterContext ctx("c", policy);
  Found out;
  // Held in a local because a range-for straight over value() of a temporary result could iterate
  // over spans that are already destroyed.
  const std::vector<Span> spans = filter.Detect(ctx, text).value();
  for (const Span& s : spans)
    out.emplace_back(s.start, s.end, s.text);
  return out;
}

// Texts made of pieces of the values these detectors look for, glued to
// letters, separators and stray bytes in every order, so that matches start
// and end right at the edges of the runs the prefilter cuts out.
std::string RandomText(std::mt19937& rng) {
  // Beside whole values there are fragments that only form one when joined, such as "192." and
  // "168.0.1". The vertical tab is here because kSpaceBytes leaves it out. "\xC3\xA9" is a valid
  // two-byte character, "\xFF" and "\x80" are invalid UTF-8 on their own, and "\xC5\xBF" is the
  // long s, which Unicode case folding equates with s.
  static const std::vector<std::string> pieces = {"0",
                                                  "1",
                                                  "42",
                                                  "555",
                                                  "2024",
                                                  "123456789",
                                                  "00",
                                                  "+",
                                                  "+31",
                                                  "-",
                                                  ".",
                                                  "/",
                                                  "(",
                                                  ")",
                                                  " ",
                                                  "  ",
                                                  "\t",
                                                  "\n",
                                                  "\v",
                                                  "\f",
                                                  "x",
                                                  "ab",
                                                  "_",
                                                  "Z",
                                                  "@",
                                                  ":",
                                                  "//",
                                                  "http",
                                                  "https://",
                                                  "ftp://",
                                                  "www.",
                                                  "example",
                                                  ".com",
                                                  "a.b@",
                                                  "%",
                                                  "<",
                                                  "\"",
                                                  "\xC3\xA9",
                                                  "\xFF",
                                                  "\x80",
                                                  "4111",
                                                  "1111 ",
                                                  "192.",
                                                  "168.0.1",
                                                  "123-45-6789",
                                                  "(555) ",
                                                  "020 7946 0958",
                                                  "+44 20 7946 0958",
                                                  "May",
                                                  "jan.",
                                                  "SEPT",
                                                  "Augu\xC5\xBFt",
                                                  "December",
                                                  "12/31/1999",
                                                  "2024-01-05",
                                                  ",",
                                                  "years",
                                                  "year-old",
                                                  "old",
                                                  "of age",
                                                  "aged",
                                                  "yrs",
                                                  "months",
                                                  "1.5",
                                                  "day",
                                                  "5 weeks old",
                                                  "15 March, 2021",
                                                  "March 15, 2021",
                                                  "word"};
  std::string text;
  // Between 0 and 59 pieces; 0 gives the empty text, so that is compared too. Plain remainders of
  // mt19937 output are the same on every standard library, which the standard distributions do not
  // promise.
  const int length = static_cast<int>(rng() % 60);
  for (int i = 0; i < length; ++i)
    text += pieces[rng() % pieces.size()];
  return text;
}

// The prefilter only narrows where the patterns search: every detector that
// has one finds exactly what its patterns find searching the whole text.
TEST(PrefilterTest, DetectorsFindWhatTheirPatternsFindInTheWholeText) {
  const auto& p = detail::Patterns();
  // A detector and the plain filter it has to agree with; both are built once and reused for every
  // text.
  struct Case {
    std::shared_ptr<Filter> fast;
    RegexFilter plain;
  };
  // Filled by a lambda called on the spot, so the list itself can be const. Where a plain filter
  // is given a validator, it has to accept the same values as the detector's own, or the pass with
  // checks on would differ for a reason that has nothing to do with the prefilter.
  const std::vector<Case> cases = [&] {
    std::vector<Case> out;
    out.push_back(
        {std::make_shared<PhoneNumberFilter>(), RegexFilter(kTypePhoneNumber, p.phone_number)});
    out.push_back({std::make_shared<CreditCardFilter>(),
                   RegexFilter(kTypeCreditCard, p.credit_card, {.validator = isValidCreditCard})});
    out.push_back(
        {std::make_shared<SSNFilter>(), RegexFilter(kTypeSSN, p.ssn, {.validator = isValidSSN})});
    out.push_back(
        {std::make_shared<BankRoutingFilter>(),
         RegexFilter(kTypeBankRouting, p.bank_routing, {.validator = isValidRoutingNumber})});
    out.push_back({std::make_shared<IPv4Filter>(), RegexFilter(kTypeIPv4, p.ipv4)});
    out.push_back({std::make_shared<EmailFilter>(), RegexFilter(kTypeEmail, p.email)});
    out.push_back({std::make_shared<URLFilter>(), RegexFilter(kTypeURL, p.url)});
    out.push_back({std::make_shared<DateFilter>(), RegexFilter(kTypeDate, p.date)});
    out.push_back({std::make_shared<AgeFilter>(), RegexFilter(kTypeAge, p.age)});
    return out;
  }();
  // The fixed seed makes every run produce the same texts, so the round number in a failure
  // message is enough to find the text again.
  std::mt19937 rng(11);
  std::size_t found = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(rng);
    for (const auto& c : cases) {
      // With checks off, matches that validation or word boundaries would drop stay in the
      // comparison. Nine cases, two settings and 3000 rounds make 54,000 comparisons.
      for (bool checks : {false, true}) {
        const Found want = Find(c.plain, text, checks);
        // Ends the test at the first difference, since later rounds would mostly repeat the same
        // fault.
        ASSERT_EQ(Find(*c.fast, text, checks), want)
            << c.plain.Type() << " round " << round << " in \"" << text << "\"";
        found += want.size();
      }
    }
  }
  // The texts do reach the patterns, or the comparison would prove nothing.
  EXPECT_GT(found, 10000u);
}

TEST(PrefilterTest, RunsAreTheStretchesOfAlphabetBytesAroundNeededBytes) {
  const Prefilter digits = Prefilter::Of(" -", kDigitBytes);
  // Up to one word of letters before a digit and two after it.
  const Prefilter near = Prefilter::Near(" ,", kDigitBytes, "abcdefghijklmnopqrstuvwxyz", 1, 2);
  const Prefilter url = Prefilter::AllBut(" <", ":");
  // Refers to the prefilters above instead of copying them; they are locals of the test and
  // outlive the table.
  struct Case {
    const Prefilter& prefilter;
    std::string_view text;
    std::vector<std::pair<std::size_t, std::size_t>> want;
  };
  // Ends are exclusive. In "one two 3 four five six" the digit is at 8: going back, "two" is the
  // one word allowed and "one" stops the stretch at 3; going forward, "six" would be the third
  // word and stops it at 20. In "a 1 b c d e 2 f" the stretches are 0 to 8 and 9 to 15, and the
  // "d" at 8 belongs to neither. In "x 1 y 2 z" they overlap and become one. In the last text ">"
  // is not excluded, so it stays in.
  const Case cases[] = {
      {digits, "", {}},
      {digits, "no digits - here", {}},
      {digits, "call 555-1234 now", {{4, 14}}},
      {digits, "1 2x3", {{0, 3}, {4, 5}}},
      {digits, "- -7", {{0, 4}}},
      {digits, "9", {{0, 1}}},
      {near, "one two 3 four five six", {{3, 20}}},
      {near, "a 1 b c d e 2 f", {{0, 8}, {9, 15}}},
      {near, "x 1 y 2 z", {{0, 9}}},
      {near, "1 2 3 4 5", {{0, 9}}},
      {near, "ab;1,cd", {{3, 7}}},
      {url, "see <http://a.b> ok", {{5, 16}}},
  };
  for (const auto& c : cases) {
    // Pairs are compared and printed by gtest itself, which makes a failure readable.
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const Range& r : c.prefilter.Runs(c.text))
      got.emplace_back(r.start, r.end);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

}  // namespace
}  // namespace filtermanager
