/*
 * Drives FilterService from policy to filtered text and checks the text, the spans and the
 * redaction map that come back. FixedFilter stands in for a detector where a test needs exact
 * ranges, a failure or the thread a detector ran on; other tests use the built-in detectors.
 * ExpectSealed is the shared check for runs that redact with the default token. The random and
 * hostile tests feed it generated texts, and compare a sequential service with a parallel one
 * given the same policies, texts and context ids.
 */
#include "filtermanager/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace filtermanager {
namespace {

// The built-in types that the random and hostile tests enable. SequentialAndParallelRunsAgree
// shuffles and shortens a copy, and relies on there being more than three entries.
const std::vector<std::string> kPatternTypes = {
    "age",  "bank-routing", "bitcoin-address", "credit-card", "date", "email",       "iban",
    "ipv4", "ipv6",         "mac-address",     "url",         "ssn",  "phone-number"};

// A detector that reports fixed ranges of whatever text it is given (or fails),
// and remembers the threads it ran on.
class FixedFilter : public Filter {
 public:
  // Without a span type the spans carry the detector's own type. The fallback reads the member
  // type_, not the parameter, which has been moved from by then; this works because type_ is
  // declared before span_type_ and so is initialized first.
  FixedFilter(FilterType type, std::vector<Range> ranges, FilterType span_type = {},
              std::string classification = {})
      : type_(std::move(type)),
        ranges_(std::move(ranges)),
        span_type_(span_type.empty() ? type_ : std::move(span_type)),
        classification_(std::move(classification)) {}

  // When set, Detect fails with this message. It is read without the lock, so set it before the
  // run starts.
  std::optional<std::string> error;

  base::Result<std::vector<Span>> Detect(FilterContext& ctx, std::string_view text) const override {
    {
      // The thread is recorded before the failure check, so a failing detector counts as having
      // run too. The lock is held only for the insertion, so it does not serialize the rest of the
      // detection.
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
    }
    if (error) return base::Error(*error);
    std::vector<Span> spans;
    // Looked up by the type the detector is enabled under, not by the type its spans carry. A
    // probe that hands in custom-dictionary spans thus takes its priority from its own entry in
    // the policy.
    const FilterConfigPtr config = ctx.policy->GetFilter(type_);
    for (const Range& r : ranges_) {
      Span s;
      s.start = r.start;
      s.end = r.end;
      // The start must lie within the text, as substr throws beyond its end; a range that ends too
      // far is cut here, but s.end keeps the given value.
      s.text = text.substr(r.start, r.end - r.start);
      s.filter_type = span_type_;
      s.confidence = 1.0;
      s.priority = config ? config->priority : 0;
      s.classification = classification_;
      spans.push_back(std::move(s));
    }
    return spans;
  }
  FilterType Type() const override { return type_; }

  std::set<std::thread::id> Threads() const {
    // Returns a copy taken under the lock, so the caller can inspect it without holding mu_.
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  FilterType type_;
  std::vector<Range> ranges_;
  FilterType span_type_;
  std::string classification_;
  // Mutable, like the set it guards, because Detect is const and may be called on a worker thread.
  mutable std::mutex mu_;
  mutable std::set<std::thread::id> threads_;
};

// Without strategies the list stays empty, and the service then falls back to DefaultStrategy for
// the spans of this type.
FilterConfigPtr Config(int priority = 0, std::vector<FilterStrategy> strategies = {}) {
  auto config = std::make_shared<FilterConfig>();
  config->priority = priority;
  config->strategies = std::move(strategies);
  return config;
}

// The default strategy with only its format replaced, so everything else about it stays as in a
// run without configured strategies.
FilterStrategy Redact(std::string format) {
  FilterStrategy s = DefaultStrategy();
  s.redaction_format = std::move(format);
  return s;
}

// Checks what every REDACT-only run with the default format must give: the
// tokens undo to the input exactly, and no byte of an applied span stays in
// clear. Clear bytes are found by walking the filtered text against the input.
void ExpectSealed(const FilterResult& result, std::string_view input, const std::string& what) {
  EXPECT_EQ(result.Unredact(result.filtered_text), input) << what;
  // Maps each token, as it appears in the text, to the input it stands for. The ids are lower case
  // in the map and upper case in the token: "email-1" becomes "<<<REDACTED-EMAIL-1>>>".
  std::map<std::string, std::string> values;
  for (const auto& [id, value] : result.redaction_map) {
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    values["<<<REDACTED-" + upper + ">>>"] = value;
  }
  std::vector<Range> clear;
  const std::string_view out = result.filtered_text;
  std::size_t i = 0, pos = 0;
  // The bound includes the end, so an empty output, or one that ends in a token, still gets a
  // last, empty clear range before the break.
  while (i <= out.size()) {
    std::size_t at = out.find("<<<REDACTED-", i);
    std::size_t close = at == std::string_view::npos ? at : out.find(">>>", at);
    // Something that looks like a token but is not in the map ends the walk like a missing one:
    // all that follows counts as clear, and a span in it fails the check.
    const auto token = close == std::string_view::npos
                           ? values.end()
                           : values.find(std::string(out.substr(at, close + 3 - at)));
    const std::size_t clear_end = token == values.end() ? out.size() : at;
    clear.push_back({pos, pos + (clear_end - i)});
    pos += clear_end - i;
    if (token == values.end()) break;
    pos += token->second.size();
    i = close + 3;
  }
  // The clear ranges come in input order, so the first that could meet a span
  // is found by its end.
  for (const Span& s : result.spans) {
    // Only applied spans are replaced, and an empty one has no bytes that could stay in clear.
    if (!s.applied || s.start == s.end) continue;
    // Finds the first clear range that ends after the span's start; the two overlap if that range
    // also begins before the span's end. With clear ranges 0..5 and 21..25, a span 5..21 skips the
    // first, as 5 is not below 5, and meets the second, whose start 21 is not below 21, so it
    // passes.
    const auto c = std::upper_bound(clear.begin(), clear.end(), s.start,
                                    [](std::size_t at, const Range& r) { return at < r.end; });
    EXPECT_FALSE(c != clear.end() && c->start < s.end)
        << what << ": " << s.filter_type << " " << s.start << ".." << s.end << " in clear";
  }
}

// With no detector to run, the text must come back unchanged. A type that the registry does not
// know is skipped rather than reported as an error.
TEST(FilterServiceTest, EmptyPolicyAndUnknownTypes) {
  FilterService service;
  auto policy = std::make_shared<Policy>("empty");
  auto result = service.FilterWithDocument(policy, "c", "", "mail a@b.co").value();
  EXPECT_EQ(result.filtered_text, "mail a@b.co");
  EXPECT_EQ(result.original_text, "mail a@b.co");
  EXPECT_TRUE(result.spans.empty());
  EXPECT_TRUE(result.redaction_map.empty());

  policy->EnableFilter("e-mail", Config());  // nothing detects this one
  result = service.FilterWithDocument(policy, "c", "", "mail a@b.co").value();
  EXPECT_EQ(result.filtered_text, "mail a@b.co");
  ExpectSealed(result, "mail a@b.co", "unknown type");
}

TEST(FilterServiceTest, RedactsWithTheDefaultStrategy) {
  FilterService service;
  auto policy = std::make_shared<Policy>();
  policy->EnableFilter("email", Config()).EnableFilter("phone-number", Config());
  const std::string input = "Mail john@example.com or jane@example.org, call 555-123-4567.";
  const auto result = service.FilterWithDocument(policy, "ctx", "doc", input).value();
  EXPECT_EQ(result.filtered_text,
            "Mail <<<REDACTED-EMAIL-1>>> or <<<REDACTED-EMAIL-2>>>, call "
            "<<<REDACTED-PHONE-NUMBER-1>>>.");
  // The map is keyed by id and holds the replaced text; each type has its own counter, so the
  // phone number gets 1 although two emails come before it.
  EXPECT_EQ(result.redaction_map, (RedactionMap{{"email-1", "john@example.com"},
                                                {"email-2", "jane@example.org"},
                                                {"phone-number-1", "555-123-4567"}}));
  EXPECT_EQ(result.context, "ctx");
  ASSERT_EQ(result.spans.size(), 3u);
  EXPECT_TRUE(result.spans[0].applied);
  EXPECT_EQ(result.spans[0].replacement, "<<<REDACTED-EMAIL-1>>>");
  EXPECT_EQ(result.spans[0].window.front(), "Mail");  // the service asks for windows
  EXPECT_EQ(result.Unredact(result.filtered_text), input);
  // Every handled span counts for the context.
  EXPECT_EQ(*service.disambiguator.Cache().GetVector("ctx"),
            (DisambiguationCache::Vector{{"email", 2}, {"phone-number", 1}}));

  // A new call numbers from 1 again; a shared context keeps counting.
  EXPECT_EQ(service.FilterWithDocument(policy, "ctx", "doc", "x@y.zz").value().filtered_text,
            "<<<REDACTED-EMAIL-1>>>");
  FilterContext ctx("ctx", policy, "doc");
  EXPECT_EQ(service.FilterWithContext(ctx, "x@y.zz").value().filtered_text,
            "<<<REDACTED-EMAIL-1>>>");
  // The address was already redacted as email-1 in this context, yet it gets a new number: ids
  // count occurrences, not distinct values.
  const auto again = service.FilterWithContext(ctx, "x@y.zz and q@r.st").value();
  EXPECT_EQ(again.filtered_text, "<<<REDACTED-EMAIL-2>>> and <<<REDACTED-EMAIL-3>>>");
  // FilterWithContext copies the map out of the context instead of moving it, so the entry of the
  // earlier call is still there beside the two new ones.
  EXPECT_EQ(again.redaction_map.size(), 3u);

  // A context told of earlier ids goes on after them, never back.
  FilterContext after("ctx", policy, "doc");
  // The second call asks for a lower number than the first and must have no effect: the next id is
  // 5, not 3.
  after.ContinueRedactionIDsAfter("email", 4);
  after.ContinueRedactionIDsAfter("email", 2);
  EXPECT_EQ(service.FilterWithContext(after, "x@y.zz").value().filtered_text,
            "<<<REDACTED-EMAIL-5>>>");
}

TEST(FilterServiceTest, RedactionFormats) {
  FilterService service;
  // Takes the place of the detector for "age", so that "abc" is reported as well. The ranges cut
  // "abc 42 years old Bob" into 0..3 "abc" and 4..16 "42 years old"; the other probe adds 17..20
  // "Bob".
  service.registry.Register("age", std::make_shared<FixedFilter>(
                                       "age", std::vector<Range>{{0, 3}, {4, 16}}, "", "medical"));
  service.registry.Register(
      "person-name", std::make_shared<FixedFilter>("person-name", std::vector<Range>{{17, 20}}));
  auto policy = std::make_shared<Policy>();
  // Shows each placeholder in turn: %t gives the type, %n the number within the type, %v the
  // covered text and %l the classification.
  policy->EnableFilter("age", Config(0, {Redact("[%t/%n:%v|%l]")}));
  policy->EnableFilter("person-name", Config(0, {Redact("")}));
  const auto result = service.FilterWithDocument(policy, "c", "", "abc 42 years old Bob").value();
  EXPECT_EQ(result.filtered_text,
            "[age/1:abc|medical] [age/2:42 years old|medical] <<<REDACTED-PERSON-NAME-1>>>");
  // The value is recorded under the usual id even though the custom format does not write the
  // default token into the text.
  EXPECT_EQ(result.redaction_map.at("age-2"), "42 years old");
  EXPECT_EQ(result.redaction_map.at("person-name-1"), "Bob");
}

TEST(FilterServiceTest, StrategyChoiceForDictionaryAndIdentifierSpans) {
  // A detector of some enabled type hands in spans of the user kinds, each
  // with a classification; their strategies come from the policy's lists.
  FilterService service;
  // Its classification equals that of the second dictionary below, which must win over the first
  // one in the list.
  auto dicts =
      std::make_shared<FixedFilter>("dicts", std::vector<Range>{{0, 1}}, "custom-dictionary", "c2");
  // Matches the second dictionary by name, as no classification equals "second".
  auto named = std::make_shared<FixedFilter>("named", std::vector<Range>{{2, 3}},
                                             "custom-dictionary", "second");
  // Matches no dictionary by classification or name, so the strategies of the first in the list
  // apply.
  auto other = std::make_shared<FixedFilter>("other", std::vector<Range>{{4, 5}},
                                             "custom-dictionary", "zzz");
  auto ids =
      std::make_shared<FixedFilter>("ids", std::vector<Range>{{6, 7}}, "custom-identifier", "zzz");
  for (const auto& f : {dicts, named, other, ids})
    service.registry.Register(f->Type(), f);
  auto policy = std::make_shared<Policy>();
  for (const auto& f : {dicts, named, other, ids})
    policy->EnableFilter(f->Type(), Config());
  // Neither dictionary is given any terms, so they serve only as sources of strategies and add no
  // spans of their own.
  auto d1 = std::make_shared<CustomDictionary>();
  d1->name = "first";
  d1->classification = "c1";
  d1->strategies = {Redact("D1")};
  auto d2 = std::make_shared<CustomDictionary>();
  d2->name = "second";
  d2->classification = "c2";
  d2->strategies = {Redact("D2")};
  policy->AddCustomDictionary(d1).AddCustomDictionary(d2);
  // The policy has no identifiers yet, so the identifier span finds no strategies and gets the
  // default token. Once one is added below, the same span takes the strategies of that first
  // entry.
  EXPECT_EQ(service.FilterWithDocument(policy, "c", "", "a b c d e").value().filtered_text,
            "D2 D2 D1 <<<REDACTED-CUSTOM-IDENTIFIER-1>>> e");

  auto i1 = std::make_shared<CustomIdentifier>();
  i1->pattern = "not in the text";  // its own spans would change the text
  i1->strategies = {Redact("I1")};
  policy->AddCustomIdentifier(i1);
  EXPECT_EQ(service.FilterWithDocument(policy, "c", "", "a b c d e").value().filtered_text,
            "D2 D2 D1 I1 e");
}

TEST(FilterServiceTest, FailuresEndTheRun) {
  // Threshold 0 runs the detectors in sequence and 1 on worker threads, so both ways of passing on
  // a detector's error are covered. Only one detector fails, which keeps the message the same
  // whatever order the workers finish in.
  for (int threshold : {0, 1}) {
    FilterService service;
    service.parallel_threshold = threshold;
    auto broken = std::make_shared<FixedFilter>("broken", std::vector<Range>{});
    broken->error = "detector broke";
    service.registry.Register("broken", broken);
    auto policy = std::make_shared<Policy>();
    policy->EnableFilter("broken", Config()).EnableFilter("email", Config());
    const auto failed = service.FilterWithDocument(policy, "c", "", "a@b.co");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "detector broke");
  }
  FilterService service;
  auto policy = std::make_shared<Policy>();
  FilterStrategy unknown;
  unknown.strategy = "SHRED";
  // A strategy is looked at only when a span needs it, so the text below must hold an address for
  // this failure to show.
  policy->EnableFilter("email", Config(0, {unknown}));
  const auto failed = service.FilterWithDocument(policy, "c", "", "a@b.co");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "unknown strategy: SHRED");
}

TEST(FilterServiceTest, DetectorsRunInParallelFromTheThreshold) {
  // One below and one at the default threshold of 4, so a change of that default has to be matched
  // here.
  for (std::size_t count : {3u, 4u}) {
    FilterService service;
    auto policy = std::make_shared<Policy>();
    std::vector<std::shared_ptr<FixedFilter>> filters;
    for (std::size_t i = 0; i < count; ++i) {
      // Each probe reports a character of its own: the ranges do not overlap, so disambiguation
      // has nothing to drop and there are as many spans as detectors.
      filters.push_back(
          std::make_shared<FixedFilter>("t" + std::to_string(i), std::vector<Range>{{i, i + 1}}));
      service.registry.Register(filters.back()->Type(), filters.back());
      policy->EnableFilter(filters.back()->Type(), Config());
    }
    const auto result = service.FilterWithDocument(policy, "c", "", "abcd").value();
    EXPECT_EQ(result.spans.size(), count);
    ExpectSealed(result, "abcd", "probes");
    for (const auto& f : filters) {
      const auto threads = f->Threads();
      ASSERT_EQ(threads.size(), 1u);
      // Below the threshold the detectors run on the calling thread, from it on they run on
      // workers. The single thread id required above also shows that no detector was picked up by
      // two workers.
      EXPECT_EQ(threads.contains(std::this_thread::get_id()), count < 4) << count;
    }
  }
}

TEST(FilterServiceTest, OverlappingReplacementsLeaveNothingInClear) {
  // Three spans where the middle one is strongest; with the disambiguator off
  // all three are applied and overlap.
  const std::string input = "0123456789abcdefghijKLMN";
  for (bool disambiguate : {false, true}) {
    FilterService service;
    service.disambiguator.enabled = disambiguate;
    service.registry.Register("a", std::make_shared<FixedFilter>("a", std::vector<Range>{{0, 10}}));
    service.registry.Register("b", std::make_shared<FixedFilter>("b", std::vector<Range>{{5, 15}}));
    service.registry.Register("c",
                              std::make_shared<FixedFilter>("c", std::vector<Range>{{12, 20}}));
    auto policy = std::make_shared<Policy>();
    // Priority 1 lets b win over both neighbours when disambiguation is on. Its range 5..15 is
    // then the only one replaced, leaving "01234" and "fghijKLMN" in clear.
    policy->EnableFilter("a", Config()).EnableFilter("b", Config(1)).EnableFilter("c", Config());
    const auto result = service.FilterWithDocument(policy, "c", "", input).value();
    ExpectSealed(result, input, disambiguate ? "disambiguated" : "raw");
    if (disambiguate) {
      EXPECT_EQ(result.filtered_text, "01234<<<REDACTED-B-1>>>fghijKLMN");
    } else {
      EXPECT_EQ(result.spans.size(), 3u);
      // Replacement a opens at 0 and ends at 10; b begins inside it at 5 and stretches it to 15,
      // then c begins at 12 and stretches it to 20. The tokens of b and c are not written.
      EXPECT_EQ(result.filtered_text, "<<<REDACTED-A-1>>>KLMN");
      // The entry was first recorded as the ten bytes of a alone and is recorded again with each
      // stretch, otherwise undoing the token would lose "abcdefghij".
      EXPECT_EQ(result.redaction_map.at("a-1"), "0123456789abcdefghij");
    }
  }

  // The same with what the IPv6 detector really finds in "fe80::1".
  FilterService service;
  service.disambiguator.enabled = false;
  auto policy = std::make_shared<Policy>();
  policy->EnableFilter("ipv6", Config());
  const std::string text = "at fe80::1 now";
  const auto result = service.FilterWithDocument(policy, "c", "", text).value();
  // The three spans all lie within "fe80::1" and stay in the result, but the text gets one token
  // for them.
  EXPECT_EQ(result.spans.size(), 3u);
  EXPECT_EQ(result.filtered_text, "at <<<REDACTED-IPV6-1>>> now");
  ExpectSealed(result, text, "ipv6");
}

std::string RandomText(std::mt19937& rng, std::size_t pieces) {
  // Valid and near-valid values beside words and bare digits. The Kelvin sign U+212A and the
  // dotted I U+0130 change their UTF-8 length when lowered, so an offset taken from a lowered copy
  // would no longer fit the input.
  static const std::vector<std::string> fragments = {"john.doe@example.com",
                                                     "(555) 123-4567",
                                                     "+44 20 7946 0958",
                                                     "020 7946 0958",
                                                     "123-45-6789",
                                                     "078-05-1120",
                                                     "021000021",
                                                     "123456789",
                                                     "4111 1111 1111 1111",
                                                     "4111111111111111",
                                                     "DE89370400440532013000",
                                                     "GB82WEST12345698765432",
                                                     "192.168.1.1",
                                                     "fe80::1",
                                                     "2001:db8::ff00:42:8329",
                                                     "::1",
                                                     "00:1A:2B:3C:4D:5E",
                                                     "https://example.com/x?q=1",
                                                     "www.foo.org",
                                                     "12/31/1999",
                                                     "2020-02-29",
                                                     "March 5, 2021",
                                                     "42 years old",
                                                     "aged 7",
                                                     "1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
                                                     "social security",
                                                     "aba routing",
                                                     "call",
                                                     "card",
                                                     "born",
                                                     "the",
                                                     "and",
                                                     "x",
                                                     "0123",
                                                     "07 12 34 56 78",
                                                     "\u212A",
                                                     "\u0130",
                                                     "\U0001F600"};
  // The empty separator joins neighbours into one word, and ":" or "." can run two values
  // together, which gives overlapping finds and missing word boundaries.
  static const std::vector<std::string> separators = {" ", "", ", ", "\n", "\u00A0", "-", ":", "."};
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    text += fragments[rng() % fragments.size()];
    text += separators[rng() % separators.size()];
  }
  return text;
}

// The part of a span that both ways of running must agree on; the filtered text and the map are
// compared separately.
struct Outcome {
  std::size_t start, end;
  std::string type;
  bool operator==(const Outcome&) const = default;
};

// Keeps the order of the result, so a comparison also catches the same spans in another order.
std::vector<Outcome> Outcomes(const FilterResult& result) {
  std::vector<Outcome> out;
  for (const auto& s : result.spans)
    out.push_back({s.start, s.end, s.filter_type});
  return out;
}

// Workers add their lists in the order they finish, so the result must not depend on that order.
// Each round draws a new policy and text, and both services run them.
TEST(FilterServiceTest, SequentialAndParallelRunsAgree) {
  std::mt19937 rng(44);
  FilterService sequential;
  sequential.parallel_threshold = 0;
  FilterService parallel;
  parallel.parallel_threshold = 1;
  for (int round = 0; round < 100; ++round) {
    auto policy = std::make_shared<Policy>();
    std::vector<std::string> types = kPatternTypes;
    std::shuffle(types.begin(), types.end(), rng);
    // With 13 types this keeps 4 + (0 to 9), that is 4 to 13 of them.
    types.resize(4 + rng() % (types.size() - 3));
    for (const auto& type : types) {
      // Only three priorities for up to 13 types, so overlapping spans often tie and the
      // disambiguator has to decide by something else.
      auto config = Config(static_cast<int>(rng() % 3));
      config->only_valid_values = rng() % 2;
      config->only_word_boundaries = rng() % 2;
      if (rng() % 4 == 0) config->ignored = {"JOHN.DOE@EXAMPLE.COM", "123456789"};
      policy->EnableFilter(type, config);
    }
    const std::string text = RandomText(rng, 5 + rng() % 40);
    // One context id per round, so both services carry the same counts.
    const std::string id = "round-" + std::to_string(round);
    const auto a = sequential.FilterWithDocument(policy, id, "", text).value();
    const auto b = parallel.FilterWithDocument(policy, id, "", text).value();
    EXPECT_EQ(Outcomes(a), Outcomes(b)) << text;
    EXPECT_EQ(a.filtered_text, b.filtered_text) << text;
    EXPECT_EQ(a.redaction_map, b.redaction_map) << text;
    // One check serves both runs, as their texts, maps and span ranges have just been compared.
    ExpectSealed(a, text, text);
  }
}

TEST(FilterServiceTest, HostileTextsRunClean) {
  std::string long_line;
  std::mt19937 rng(7);
  // Grows to at least one mebibyte. Each piece ends in the bytes FF C3, which are not valid UTF-8,
  // so broken sequences are spread over the whole text.
  while (long_line.size() < (1u << 20))
    long_line += RandomText(rng, 200) + " \xFF\xC3 ";
  // Leaves the whole text as one line, so a detector cannot rely on line breaks to keep its work
  // short.
  std::erase(long_line, '\n');
  // The first text is split after "\xFF" because a hex escape takes every hex digit that follows
  // and would swallow the "b". It also holds sequences cut short: E2 82 lacks its third byte and
  // F0 9F its last two.
  const std::vector<std::string> texts = {
      std::string("a\xFF") + "b john@example.com \xC3 555-123-4567 \xE2\x82 end\xF0\x9F",
      "\u212Aelvin@example.com, \u212A\u212A 12/31/1999 Augu\u017Ft 5, 2020",
      "\u0130stanbul 192.168.0.1 \u0130\u0130 x\u0130@x.com I\u0307",
      "call\u00A0555\u00A0123\u00A04567 at\u00A0fe80::1\u00A0\u00A0card 4111\u00A01111",
      "\U0001F600 john@example.com \U0001F600 4111 1111 1111 1111 \U0001F44D\U0001F3FD",
      long_line,
  };
  for (int threshold : {0, 1}) {
    FilterService service;
    service.parallel_threshold = threshold;
    auto policy = std::make_shared<Policy>();
    policy->global_ignored = {"\u0130STANBUL", "\u212A"};
    for (const auto& type : kPatternTypes) {
      auto config = Config();
      config->ignored = {"JOHN@EXAMPLE.COM", "\u212Aelvin@example.com"};
      policy->EnableFilter(type, config);
    }
    for (const auto& text : texts) {
      // The long line once, where the detectors share it between threads.
      if (text.size() > 1000 && threshold == 0) continue;
      // Kept as a result instead of calling value() at once, so that a failed run reports its
      // message.
      const auto result = service.FilterWithDocument(policy, "c", "", text);
      ASSERT_TRUE(result.ok()) << result.error().message();
      ExpectSealed(*result, text, text.substr(0, 80));
      if (text.size() > 1000) {
        // ExpectSealed passes trivially when nothing is found, so this makes sure that the
        // detectors really worked on the long line.
        EXPECT_GT(result->spans.size(), 1000u);
      }
    }
  }
}

}  // namespace
}  // namespace filtermanager
