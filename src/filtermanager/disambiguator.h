// Reduces the spans of a run to one span per range and drops spans that
// overlap a stronger one.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "filtermanager/context.h"
#include "filtermanager/types.h"

namespace filtermanager {

// How often each filter type was chosen, per context id, for the life of the
// service that owns it.
class DisambiguationCache {
 public:
  using Vector = std::map<FilterType, double>;

  void UpdateVector(const std::string& context_id, const FilterType& type);
  // A copy of the context's counts, or nothing before the first count.
  std::optional<Vector> GetVector(const std::string& context_id) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Vector> vectors_;
};

class SpanDisambiguator {
 public:
  bool enabled = true;  // when false, spans pass through unchanged

  DisambiguationCache& Cache() { return cache_; }

  // One span per range, chosen by score, then no span that overlaps a
  // stronger one; ordered by start. The outcome depends on the spans only, not
  // on the order they come in, so detectors may deliver them in any order.
  std::vector<Span> Disambiguate(const FilterContext& ctx, std::vector<Span> spans);
  // The same over the spans of several lists (the detectors' lists of a run),
  // as if they were joined one after another; each chosen span is moved once.
  std::vector<Span> DisambiguateLists(const FilterContext& ctx,
                                      std::vector<std::vector<Span>> lists);

 private:
  DisambiguationCache cache_;
};

namespace detail {
// The score of a candidate within a group of spans of one range.
double scoreSpan(const Span& span, const std::optional<DisambiguationCache::Vector>& counts);
}  // namespace detail

}  // namespace filtermanager
