// Turns a span into its replacement text by one of the eleven strategies,
// when the strategy's condition holds.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "filtermanager/context.h"
#include "filtermanager/filter.h"
#include "filtermanager/types.h"

namespace filtermanager {

class NameLists;

struct StrategyOutcome {
  std::string replacement;
  std::string salt;  // empty unless the strategy salted
};

class StrategyApplier {
 public:
  // The fake-value generators of the sixteen built-in types; the name
  // generators draw from `names` (the process-wide lists when null).
  explicit StrategyApplier(NameLists* names = nullptr);

  // Sets `span.applied` to whether the strategy's condition held; when it did
  // not, the outcome is the span's text. Fails with "unknown strategy: <name>"
  // for a name outside the eleven, and on missing or malformed key material
  // (whose value never appears in the error).
  base::Result<StrategyOutcome> ApplyStrategy(FilterContext& ctx, Span& span,
                                              const FilterStrategy& strategy) const;

 private:
  std::string RandomReplace(FilterContext& ctx, const Span& span,
                            const FilterStrategy& strategy) const;

  mutable std::shared_mutex mu_;
  std::map<FilterType, std::shared_ptr<const Anonymizer>, std::less<>> anonymizers_;
};

}  // namespace filtermanager
