/*
 * Fills and reads a policy's settings. The filter table goes through mu_, exclusive for writes and
 * shared for reads, while the two custom lists are appended to without it. Adders supply a default
 * strategy where none is given and return the policy, so calls chain.
 */
#include "filtermanager/policy.h"

#include <mutex>

namespace filtermanager {

Policy& Policy::EnableFilter(const FilterType& type, FilterConfigPtr config) {
  if (config->strategies.empty()) config->strategies.push_back(DefaultStrategy());
  config->enabled = true;
  // Taken only after the record is complete: one new to the table already has a strategy once
  // readers can find it.
  std::unique_lock lock(mu_);
  filters_[type] = std::move(config);
  return *this;
}

Policy& Policy::AddCustomDictionary(std::shared_ptr<CustomDictionary> dictionary) {
  if (dictionary->strategies.empty()) dictionary->strategies.push_back(DefaultStrategy());
  custom_dictionaries.push_back(std::move(dictionary));
  return *this;
}

Policy& Policy::AddCustomIdentifier(std::shared_ptr<CustomIdentifier> identifier) {
  if (identifier->strategies.empty()) identifier->strategies.push_back(DefaultStrategy());
  custom_identifiers.push_back(std::move(identifier));
  return *this;
}

bool Policy::HasFilter(const FilterType& type) const {
  const FilterConfigPtr config = GetFilter(type);
  // The lock is released by now; the shared pointer keeps the record alive even if it is replaced
  // meanwhile.
  return config && config->enabled;
}

FilterConfigPtr Policy::GetFilter(const FilterType& type) const {
  std::shared_lock lock(mu_);
  const auto it = filters_.find(type);
  return it == filters_.end() ? nullptr : it->second;
}

std::map<FilterType, FilterConfigPtr> Policy::GetFilters() const {
  std::shared_lock lock(mu_);
  return filters_;
}

}  // namespace filtermanager
