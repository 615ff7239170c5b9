/*
 * Maps each filter type to its detector under a reader-writer lock: look-ups share it,
 * registrations take it alone. The built-in detectors are entered through the same Register call
 * as others.
 */
#include "filtermanager/registry.h"

#include <memory>
#include <mutex>

#include "filtermanager/name_filter.h"
#include "filtermanager/pattern_filters.h"

namespace filtermanager {

FilterPtr FilterRegistry::Get(const FilterType& type) const {
  std::shared_lock lock(mu_);
  const auto it = filters_.find(type);
  // The pointer is copied under the lock, so a caller's detector stays alive if the entry is
  // replaced later.
  return it == filters_.end() ? nullptr : it->second;
}

void FilterRegistry::Register(const FilterType& type, FilterPtr filter) {
  std::unique_lock lock(mu_);
  filters_[type] = std::move(filter);
}

void RegisterBuiltinFilters(FilterRegistry& registry) {
  const FilterPtr filters[] = {
      std::make_shared<AgeFilter>(),
      std::make_shared<BankRoutingFilter>(),
      std::make_shared<BitcoinAddressFilter>(),
      std::make_shared<CreditCardFilter>(),
      std::make_shared<DateFilter>(),
      std::make_shared<EmailFilter>(),
      std::make_shared<IBANFilter>(),
      std::make_shared<IPv4Filter>(),
      std::make_shared<IPv6Filter>(),
      std::make_shared<MACAddressFilter>(),
      std::make_shared<URLFilter>(),
      std::make_shared<SSNFilter>(),
      std::make_shared<PhoneNumberFilter>(),
      NewPersonNameFilter(),
      NewFirstNameFilter(),
      NewSurnameFilter(),
  };
  // Keyed by what each detector reports as its type, so the key cannot drift from it.
  for (const FilterPtr& filter : filters)
    registry.Register(filter->Type(), filter);
}

}  // namespace filtermanager
