// Runs a policy over one text: the detectors (one after another, or on worker
// threads from four of them on), the disambiguation, the strategies, and the
// filtered text with its redaction map.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "filtermanager/context.h"
#include "filtermanager/disambiguator.h"
#include "filtermanager/filter_result.h"
#include "filtermanager/policy.h"
#include "filtermanager/registry.h"
#include "filtermanager/strategy.h"

namespace filtermanager {

inline constexpr int kDefaultParallelThreshold = 4;
// Words on each side of a span that runs made by FilterWithDocument record.
inline constexpr int kServiceWindowSize = 5;

// One service may serve several calls at once; the disambiguation counts it
// keeps per context id grow with every call.
class FilterService {
 public:
  // The built-in detectors, an enabled disambiguator and the default threshold.
  FilterService();
  FilterService(const FilterService&) = delete;
  FilterService& operator=(const FilterService&) = delete;

  FilterRegistry registry;
  StrategyApplier strategy_applier;
  SpanDisambiguator disambiguator;
  // From this many detectors on they run in parallel; 0 or less: never.
  int parallel_threshold = kDefaultParallelThreshold;

  // A run in a fresh context: redaction ids count from 1 per type again.
  base::Result<FilterResult> FilterWithDocument(PolicyPtr policy, std::string context_id,
                                                std::string document_id, std::string_view text);
  // A run that uses and extends `ctx` (numbering, ignore sets, fake values).
  base::Result<FilterResult> FilterWithContext(FilterContext& ctx, std::string_view text);

 private:
  // `take_map`: the context's redaction map is moved into the result.
  base::Result<FilterResult> Run(FilterContext& ctx, std::string_view text, bool take_map);
};

}  // namespace filtermanager
