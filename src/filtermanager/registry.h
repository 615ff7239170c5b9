// The detector of each filter type.
#pragma once

#include <map>
#include <shared_mutex>

#include "filtermanager/filter.h"

namespace filtermanager {

class FilterRegistry {
 public:
  FilterRegistry() = default;
  FilterRegistry(const FilterRegistry&) = delete;
  FilterRegistry& operator=(const FilterRegistry&) = delete;

  // The detector of `type`, or null.
  FilterPtr Get(const FilterType& type) const;
  // Stores `filter` for `type`, replacing an earlier one.
  void Register(const FilterType& type, FilterPtr filter);

 private:
  mutable std::shared_mutex mu_;
  std::map<FilterType, FilterPtr> filters_;
};

// Fills `registry` with the pattern detectors and the three name detectors
// (pattern-and-list mode).
void RegisterBuiltinFilters(FilterRegistry& registry);

}  // namespace filtermanager
