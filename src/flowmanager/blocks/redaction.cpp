/*
 * Replaces sensitive parts of a text with numbered tokens and records the hidden originals by id.
 * Redact runs the built-in filters first and then the word lists over their output, where
 * ApplyCustomSpansToText turns the list hits into tokens. Numbering continues from the ids in the
 * known map, so tokens from several calls over one message stay distinct. That map is only read;
 * new ids are returned in the result's added map, which the two stages share.
 */
#include "flowmanager/blocks/redaction.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "filtermanager/custom_list.h"
#include "filtermanager/name_filter.h"
#include "filtermanager/service.h"
#include "platform/unicode/unicode.h"

namespace flowmanager::blocks {
namespace expr = platform::expr;
namespace fm = filtermanager;

namespace {

constexpr std::string_view kContextID = "expression-ctx";
constexpr std::string_view kTokenStart = "<<<REDACTED-";
constexpr std::string_view kTokenEnd = ">>>";

fm::FilterConfigPtr RedactConfig() {
  auto config = std::make_shared<fm::FilterConfig>();
  config->enabled = true;
  fm::FilterStrategy strategy;
  strategy.strategy = std::string(fm::kStrategyRedact);
  strategy.redaction_format = std::string(fm::kDefaultRedactionFormat);
  config->strategies.push_back(std::move(strategy));
  return config;
}

// The highest number of each type among the ids of a map, by the type in
// capitals: ids that differ only in letter case share one token.
using Counters = std::map<std::string, int>;

// The type is what stands before the last dash, so "credit-card-3" counts as CREDIT-CARD with 3.
// Ids such as "email-", "-3" or "email-x" are skipped. Calls with several maps add up in the same
// counters, each keeping the highest number.
void CountIDs(const fm::RedactionMap& map, Counters& counters) {
  for (const auto& [id, text] : map) {
    const std::size_t dash = id.rfind('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == id.size()) continue;
    int n = 0;
    const char* first = id.data() + dash + 1;
    const char* last = id.data() + id.size();
    auto [end, ec] = std::from_chars(first, last, n);
    // Only the decimal forms this side writes can collide with a new id.
    if (ec != std::errc() || end != last || n <= 0) continue;
    int& counter = counters[platform::unicode::ToUpper(id.substr(0, dash))];
    counter = std::max(counter, n);
  }
}

// The byte ranges of the tokens in `text`.
std::vector<std::pair<std::size_t, std::size_t>> TokenRanges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t at = text.find(kTokenStart); at != std::string_view::npos;) {
    const std::size_t end = text.find(kTokenEnd, at + kTokenStart.size());
    // A start without an end closes the search: no later token could be complete either.
    if (end == std::string_view::npos) break;
    ranges.emplace_back(at, end + kTokenEnd.size());
    at = text.find(kTokenStart, end + kTokenEnd.size());
  }
  return ranges;
}

struct ListChoice {
  std::string label;
  std::string path;
};

}  // namespace

const std::vector<std::string>& DefaultRedactionTypes() {
  static const std::vector<std::string> types = {
      "email", "age", "ssn", "credit-card", "phone-number", "ipv4", "date", "url", "person-name"};
  return types;
}

// Offsets in spans refer to the text as passed in. Empty spans, spans past its end and spans that
// touch the inside of an existing token are dropped, so a list word such as "EMAIL" cannot break
// up a token.
std::string ApplyCustomSpansToText(std::string text, std::vector<fm::Span> spans,
                                   fm::RedactionMap& map, const fm::RedactionMap& known) {
  const auto tokens = TokenRanges(text);
  std::erase_if(spans, [&](const fm::Span& s) {
    if (s.start >= s.end || s.end > text.size()) return true;
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const auto& t) { return s.start < t.second && t.first < s.end; });
  });
  // Longest first, so an overlap keeps the longer span; equal lengths keep
  // the earlier one.
  std::stable_sort(spans.begin(), spans.end(), [](const fm::Span& a, const fm::Span& b) {
    // Of spans 0-5 and 3-10, the second is kept, being 7 bytes long against 5.
    const std::size_t la = a.end - a.start, lb = b.end - b.start;
    return la != lb ? la > lb : a.start < b.start;
  });
  std::vector<fm::Span> kept;
  for (fm::Span& s : spans) {
    if (std::none_of(kept.begin(), kept.end(), [&](const fm::Span& k) { return k.Overlaps(s); }))
      kept.push_back(std::move(s));
  }
  if (kept.empty()) return text;
  // From the end backwards: the offsets of earlier spans stay valid.
  std::sort(kept.begin(), kept.end(),
            [](const fm::Span& a, const fm::Span& b) { return a.start > b.start; });
  // Both maps count: known holds the ids of earlier calls, map those already added in this one.
  // Leaving one out could give a new value a token that is already taken.
  Counters counters;
  CountIDs(known, counters);
  CountIDs(map, counters);
  for (const fm::Span& s : kept) {
    // Numbers are given from the end of the text: in "Orion and Vega", with both words on a new
    // project list, Vega gets 1 and Orion 2.
    const std::string upper = platform::unicode::ToUpper(s.filter_type);
    const int n = ++counters[upper];
    // The original must be copied out before the replacement below overwrites it. The id keeps the
    // type's own letter case while the token uses capitals.
    map[s.filter_type + "-" + std::to_string(n)] = text.substr(s.start, s.end - s.start);
    text.replace(
        s.start, s.end - s.start,
        std::string(kTokenStart) + upper + "-" + std::to_string(n) + std::string(kTokenEnd));
  }
  return text;
}

base::Result<Redaction> Redact(std::string_view text, std::span<const expr::Value> choices,
                               const fm::RedactionMap& known,
                               const std::filesystem::path& reference_folder,
                               const std::function<void(fm::FilterRegistry&)>& adjust) {
  auto policy = std::make_shared<fm::Policy>("expression-redact");
  fm::FilterService service;
  auto person = fm::NewPersonNameFilterWithNER();
  person->WithLanguage("auto");
  service.registry.Register(std::string(fm::kTypePersonName), person);
  // The hook runs after the name filter is registered, so it can replace it, and before the
  // choices are read, because enable looks types up in this registry.
  if (adjust) adjust(service.registry);

  bool builtin = false;
  std::vector<fm::CustomListFilter> lists;
  const auto enable = [&](const std::string& type) {
    // A type without a registered filter is passed over without an error and does not count as a
    // choice.
    if (service.registry.Get(type) == nullptr) return;
    policy->EnableFilter(type, RedactConfig());
    builtin = true;
  };
  for (const expr::Value& choice : choices) {
    if (choice.kind() == expr::Kind::kString) {
      enable(choice.as_string());
    } else if (choice.kind() == expr::Kind::kMap) {
      for (const auto& [label, path] : choice.as_map()) {
        if (path.kind() != expr::Kind::kString) continue;
        // A list that fails to load ends the call with its error, before any text has been
        // filtered.
        lists.push_back(TRY(fm::CustomListFilter::Load(reference_folder, path.as_string(), label)));
      }
    }
  }
  // The defaults also apply when choices were given but none was usable, for example a single
  // unknown type name. A word list alone keeps them off.
  if (!builtin && lists.empty()) {
    for (const std::string& type : DefaultRedactionTypes())
      enable(type);
  }

  Redaction out;
  if (builtin) {
    fm::FilterContext ctx(std::string(kContextID), policy, "", fm::kServiceWindowSize);
    Counters counters;
    CountIDs(known, counters);
    for (const auto& [type, config] : policy->GetFilters()) {
      // With "email-2" in known, the email filter is told to continue after 2; types without a
      // known id are left at their own start.
      const auto it = counters.find(platform::unicode::ToUpper(type));
      if (it != counters.end()) ctx.ContinueRedactionIDsAfter(type, it->second);
    }
    fm::FilterResult result = TRY(service.FilterWithContext(ctx, text));
    out.text = std::move(result.filtered_text);
    out.added = std::move(result.redaction_map);
  } else {
    out.text = std::string(text);
  }

  if (!lists.empty()) {
    fm::FilterContext ctx(std::string(kContextID), policy, "", fm::kServiceWindowSize);
    std::vector<fm::Span> spans;
    for (const fm::CustomListFilter& list : lists) {
      // Each list searches the same unchanged text, so the collected offsets agree; replacing
      // between lists would shift them. Words already hidden by the built-in filters are no longer
      // there to find.
      std::vector<fm::Span> found = TRY(list.Filter(ctx, out.text));
      spans.insert(spans.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    out.text = ApplyCustomSpansToText(std::move(out.text), std::move(spans), out.added, known);
  }
  return out;
}

}  // namespace flowmanager::blocks
