#include "filtermanager/pattern_filters.h"

#include "filtermanager/builtin_patterns.h"
#include "filtermanager/validators.h"
#include "filtermanager/word_index.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

RegexFilter::RegexFilter(std::string_view type, const std::vector<PatternPtr>& patterns,
                         MatchRule rule)
    : type_(type), patterns_(patterns), rule_(rule) {
  if (rule_.prefilter == nullptr) return;
  std::vector<std::string> parts;
  for (const PatternPtr& pattern : patterns_)
    parts.push_back("(?:" + std::string(pattern->Expression()) + ")");
  std::string joined;
  for (const std::string& part : parts)
    joined += (joined.empty() ? "" : "|") + part;
  any_ = detail::CompileAll({joined}).front();
}

void RegexFilter::Search(const Pattern& pattern, std::string_view text,
                         const std::vector<Range>& runs, int group,
                         const std::function<void(Submatches)>& visit) const {
  if (rule_.prefilter == nullptr) {
    pattern.FindAll(text, group, visit);
    return;
  }
  for (const Range& run : runs)
    pattern.FindAllIn(text, run, group, visit);
}

base::Result<std::vector<Span>> RegexFilter::Detect(FilterContext& ctx,
                                                    std::string_view text) const {
  std::vector<Span> spans;
  const FilterConfigPtr config = ctx.policy ? ctx.policy->GetFilter(type_) : nullptr;
  if (!config || !config->enabled) return spans;
  const auto ignored = ctx.GetIgnoredSet(type_, config->ignored);
  const bool check_boundaries = config->only_word_boundaries && !rule_.first_group;
  // The index costs a pass over the text; most texts have no match at all.
  std::shared_ptr<const WordIndex> words;
  const int group = rule_.first_group ? 1 : 0;

  // The runs the prefilter leaves that hold a match of some pattern.
  std::vector<Range> runs;
  if (rule_.prefilter != nullptr) {
    runs = rule_.prefilter->Runs(text);
    std::erase_if(runs, [&](const Range& run) { return !any_->MatchesIn(text, run); });
  }

  // The ranges first and then the spans, in one allocation: a span is a large
  // record, and growing a list of thousands of them moved each one several
  // times into fresh memory.
  std::vector<Range> matches;
  for (const PatternPtr& pattern : patterns_) {
    Search(*pattern, text, runs, group, [&](Submatches match) {
      if (!match[static_cast<std::size_t>(group)]) return;
      const Range range = *match[static_cast<std::size_t>(group)];
      const std::string_view found = text.substr(range.start, range.end - range.start);
      if (!ignored->empty() && ignored->contains(platform::unicode::ToLower(found))) return;
      if (check_boundaries && !isWordBoundary(text, range.start, range.end)) return;
      matches.push_back(range);
    });
  }
  spans.reserve(matches.size());
  for (const Range& range : matches) {
    Span& span = spans.emplace_back();
    span.start = range.start;
    span.end = range.end;
    span.text = text.substr(range.start, range.end - range.start);
    span.filter_type = type_;
    span.confidence = 1.0;
    if (ctx.window_size > 0) {
      if (!words) words = ctx.WordsOf(text);
      span.window = words->GetWindow(range.start, ctx.window_size);
    }
    span.priority = config->priority;
    span.classification = config->classification;
  }

  if (rule_.validator != nullptr) {
    // Looked up again: the configuration may have been replaced meanwhile.
    const FilterConfigPtr now = ctx.policy->GetFilter(type_);
    if (now && now->only_valid_values)
      std::erase_if(spans, [this](const Span& s) { return !rule_.validator(s.text); });
  }
  return spans;
}

using detail::Patterns;

namespace {

// The bytes each detector's matches are made of, read off its patterns.
// Functions, not globals: a filter may be built while statics are set up.
const Prefilter* DigitRuns() {
  static const Prefilter p = Prefilter::Of("", kDigitBytes);
  return &p;
}
const Prefilter* CardRuns() {
  static const Prefilter p = Prefilter::Of(std::string(kSpaceBytes) + "-", kDigitBytes);
  return &p;
}
const Prefilter* PhoneRuns() {
  static const Prefilter p = Prefilter::Of(std::string(kSpaceBytes) + "-.()+/", kDigitBytes);
  return &p;
}
const Prefilter* IPv4Runs() {
  static const Prefilter p = Prefilter::Of(".", kDigitBytes);
  return &p;
}
const Prefilter* EmailRuns() {
  static const Prefilter p =
      Prefilter::Of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._%+-", "@");
  return &p;
}
// Dates and ages hold digits and at most a month name or a few words of
// letters on either side ("aged 5", "5 years of age", "May 5, 2024"), without
// other punctuation. Non-ASCII bytes count as letters: a case-blind month name
// also matches letters such as the long s.
std::string DateLetters() {
  std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int byte = 0x80; byte < 0x100; ++byte)
    letters += static_cast<char>(byte);
  return letters;
}
const Prefilter* DateRuns() {
  static const Prefilter p =
      Prefilter::Near(std::string(kSpaceBytes) + ",./-", kDigitBytes, DateLetters(), 2, 2);
  return &p;
}
const Prefilter* AgeRuns() {
  static const Prefilter p =
      Prefilter::Near(std::string(kSpaceBytes) + ".-", kDigitBytes, DateLetters(), 2, 4);
  return &p;
}
// A URL begins with a scheme ("://") or "www.".
const Prefilter* URLRuns() {
  static const Prefilter p = Prefilter::AllBut(std::string(kSpaceBytes) + "<>\"{}|\\^[]`", ":.");
  return &p;
}

}  // namespace

AgeFilter::AgeFilter() : RegexFilter(kTypeAge, Patterns().age, {.prefilter = AgeRuns()}) {}
BankRoutingFilter::BankRoutingFilter()
    : RegexFilter(kTypeBankRouting, Patterns().bank_routing,
                  {.validator = isValidRoutingNumber, .prefilter = DigitRuns()}) {}
BitcoinAddressFilter::BitcoinAddressFilter()
    : RegexFilter(kTypeBitcoinAddress, Patterns().bitcoin_address) {}
CreditCardFilter::CreditCardFilter()
    : RegexFilter(kTypeCreditCard, Patterns().credit_card,
                  {.validator = isValidCreditCard, .prefilter = CardRuns()}) {}
DateFilter::DateFilter() : RegexFilter(kTypeDate, Patterns().date, {.prefilter = DateRuns()}) {}
EmailFilter::EmailFilter()
    : RegexFilter(kTypeEmail, Patterns().email, {.prefilter = EmailRuns()}) {}
IBANFilter::IBANFilter() : RegexFilter(kTypeIBAN, Patterns().iban, {.validator = isValidIBAN}) {}
IPv4Filter::IPv4Filter() : RegexFilter(kTypeIPv4, Patterns().ipv4, {.prefilter = IPv4Runs()}) {}
IPv6Filter::IPv6Filter() : RegexFilter(kTypeIPv6, Patterns().ipv6, {.first_group = true}) {}
MACAddressFilter::MACAddressFilter() : RegexFilter(kTypeMACAddress, Patterns().mac_address) {}
URLFilter::URLFilter() : RegexFilter(kTypeURL, Patterns().url, {.prefilter = URLRuns()}) {}
SSNFilter::SSNFilter()
    : RegexFilter(kTypeSSN, Patterns().ssn, {.validator = isValidSSN, .prefilter = CardRuns()}) {}
PhoneNumberFilter::PhoneNumberFilter()
    : RegexFilter(kTypePhoneNumber, Patterns().phone_number, {.prefilter = PhoneRuns()}) {}

void CompileBuiltinPatterns() {
  (void)Patterns();
}

}  // namespace filtermanager
