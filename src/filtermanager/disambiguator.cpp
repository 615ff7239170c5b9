#include "filtermanager/disambiguator.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <span>
#include <string_view>
#include <tuple>

#include "filtermanager/large_text.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

struct Keywords {
  std::string_view type;
  std::vector<std::string_view> words;
};

const std::vector<Keywords>& KeywordTable() {
  static const std::vector<Keywords> table = {
      {kTypeSSN, {"social", "security", "ssn", "tin", "tax"}},
      {kTypePhoneNumber,
       {"call", "phone", "tel", "telephone", "mobile", "cell", "contact", "dial", "fax", "number"}},
      {kTypeCreditCard,
       {"card", "credit", "debit", "visa", "mastercard", "amex", "american express", "payment"}},
      {kTypeEmail, {"email", "mail", "contact", "send", "message"}},
      {kTypeDate, {"born", "birth", "date", "day", "year", "month", "birthday"}},
      {kTypeAge, {"age", "years old", "aged", "yrs"}},
      {kTypeIPv4, {"ip", "address", "server", "host", "network"}},
      {kTypeIPv6, {"ip", "ipv6", "address", "server", "host", "network"}},
      {kTypeBankRouting, {"routing", "bank", "aba", "account", "transfer"}},
      {kTypeIBAN, {"iban", "bank", "international", "account"}},
  };
  return table;
}

// 20 for each keyword of the span's type found anywhere in its window, as a
// plain substring.
double analyzeWindowContext(const Span& span) {
  if (span.window.empty()) return 0;
  const auto& table = KeywordTable();
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [&](const Keywords& k) { return k.type == span.filter_type; });
  if (entry == table.end()) return 0;
  std::string joined;
  for (const auto& word : span.window) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  joined = platform::unicode::ToLower(joined);
  double bonus = 0;
  for (std::string_view keyword : entry->words)
    if (joined.find(keyword) != std::string::npos) bonus += 20;
  return bonus;
}

// A total order over spans that only looks at what a detector sets, so that
// the outcome is the same whatever order the spans arrived in.
bool Before(const Span& a, const Span& b) {
  return std::tie(a.start, a.end, a.filter_type, a.priority, a.confidence, a.classification) <
         std::tie(b.start, b.end, b.filter_type, b.priority, b.confidence, b.classification);
}

std::size_t Length(const Span& s) {
  return s.end - s.start;
}

Span* selectBest(const std::optional<DisambiguationCache::Vector>& counts,
                 std::span<Span* const> group) {
  Span* best = group.front();
  double best_score = detail::scoreSpan(*best, counts);
  for (std::size_t i = 1; i < group.size(); ++i) {
    const double score = detail::scoreSpan(*group[i], counts);
    if (score > best_score) best = group[i], best_score = score;
  }
  return best;
}

std::vector<Span*> resolveOverlaps(std::vector<Span*> spans) {
  if (spans.size() < 2) return spans;
  std::stable_sort(spans.begin(), spans.end(), [](const Span* a, const Span* b) {
    if (a->start != b->start) return a->start < b->start;
    return Length(*a) > Length(*b);
  });
  // Walked by start, non-empty kept spans never overlap each other, and only
  // the last one can reach into the next span; with empty spans around, every
  // kept span is looked at.
  std::vector<Span*> out;
  bool any_empty = false;
  for (Span* s : spans) {
    const auto overlaps = [s](const Span* kept) {
      return kept->end > s->start && s->end > kept->start;
    };
    auto k = out.end();
    if (any_empty || s->start == s->end) {
      k = std::find_if(out.begin(), out.end(), overlaps);
    } else if (!out.empty() && overlaps(out.back())) {
      k = std::prev(out.end());
    }
    any_empty = any_empty || s->start == s->end;
    if (k == out.end()) {
      out.push_back(s);
      continue;
    }
    const double a = 10.0 * s->priority + s->confidence;
    const double b = 10.0 * (*k)->priority + (*k)->confidence;
    if (a > b || (a == b && Length(*s) > Length(**k))) *k = s;
  }
  return out;
}

// The lists one after another, each span moved once.
std::vector<Span> Concatenate(std::vector<std::vector<Span>>&& lists) {
  if (lists.size() == 1) return std::move(lists.front());
  std::size_t total = 0;
  for (const auto& list : lists)
    total += list.size();
  std::vector<Span> spans;
  ReserveLarge(spans, total);
  for (auto& list : lists)
    spans.insert(spans.end(), std::make_move_iterator(list.begin()),
                 std::make_move_iterator(list.end()));
  return spans;
}

}  // namespace

void DisambiguationCache::UpdateVector(const std::string& context_id, const FilterType& type) {
  std::unique_lock lock(mu_);
  vectors_[context_id][type] += 1;
}

std::optional<DisambiguationCache::Vector> DisambiguationCache::GetVector(
    const std::string& context_id) const {
  std::shared_lock lock(mu_);
  const auto it = vectors_.find(context_id);
  if (it == vectors_.end()) return std::nullopt;
  return it->second;
}

double detail::scoreSpan(const Span& span,
                         const std::optional<DisambiguationCache::Vector>& counts) {
  double score = 100.0 * span.confidence + 10.0 * span.priority;
  if (counts) {
    const auto it = counts->find(span.filter_type);
    if (it != counts->end()) score += 5.0 * it->second;
  }
  return score + analyzeWindowContext(span);
}

std::vector<Span> SpanDisambiguator::Disambiguate(const FilterContext& ctx,
                                                  std::vector<Span> spans) {
  std::vector<std::vector<Span>> lists;
  lists.push_back(std::move(spans));
  return DisambiguateLists(ctx, std::move(lists));
}

// Spans are handled through pointers into the lists and moved once, into the
// result: a span is a large record, a long text has tens of thousands of them,
// and joining the lists first moved every one of them into megabytes of fresh
// memory only to move the chosen ones again.
std::vector<Span> SpanDisambiguator::DisambiguateLists(const FilterContext& ctx,
                                                       std::vector<std::vector<Span>> lists) {
  std::size_t total = 0;
  for (const auto& list : lists)
    total += list.size();
  if (!enabled || total < 2) return Concatenate(std::move(lists));
  std::vector<Span*> sorted;
  sorted.reserve(total);
  for (auto& list : lists)
    for (Span& s : list)
      sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(),
            [](const Span* a, const Span* b) { return Before(*a, *b); });

  // Groups of one range are runs of the sorted list; they are visited in
  // range order, and a choice counts in the groups after it.
  std::vector<Span*> kept;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j]->IsIdentical(*sorted[i]))
      ++j;
    if (j - i == 1) {
      kept.push_back(sorted[i]);
    } else {
      const std::span<Span* const> group(sorted.data() + i, j - i);
      Span* best = selectBest(cache_.GetVector(ctx.context_id), group);
      cache_.UpdateVector(ctx.context_id, best->filter_type);
      kept.push_back(best);
    }
    i = j;
  }

  std::vector<Span*> chosen = resolveOverlaps(std::move(kept));
  const auto by_start = [](const Span* a, const Span* b) { return a->start < b->start; };
  if (!std::is_sorted(chosen.begin(), chosen.end(), by_start))
    std::stable_sort(chosen.begin(), chosen.end(), by_start);
  std::vector<Span> spans;
  ReserveLarge(spans, chosen.size());
  for (Span* s : chosen)
    spans.push_back(std::move(*s));
  return spans;
}

}  // namespace filtermanager
