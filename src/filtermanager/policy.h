// What a run does: which detectors run with which settings, the user's
// dictionaries and identifiers, values ignored everywhere, key material.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "filtermanager/types.h"

namespace filtermanager {

using FilterConfigPtr = std::shared_ptr<FilterConfig>;

// Shared by reference with every context made for it. The filter table is
// locked; the dictionary and identifier lists are not, so fill them before the
// policy is used.
class Policy {
 public:
  explicit Policy(std::string name = {}) : name(std::move(name)) {}
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  std::string name;
  std::optional<Crypto> crypto;
  std::optional<FPE> fpe;
  std::vector<std::shared_ptr<CustomDictionary>> custom_dictionaries;
  std::vector<std::shared_ptr<CustomIdentifier>> custom_identifiers;
  std::vector<std::string> global_ignored;

  // Stores `config` itself (not a copy) under `type`, enabled, with the default
  // strategy when it has none; replaces an earlier one.
  Policy& EnableFilter(const FilterType& type, FilterConfigPtr config);
  Policy& AddCustomDictionary(std::shared_ptr<CustomDictionary> dictionary);
  Policy& AddCustomIdentifier(std::shared_ptr<CustomIdentifier> identifier);

  // Whether an enabled configuration is stored for `type`.
  bool HasFilter(const FilterType& type) const;
  // The stored configuration, enabled or not; null when there is none.
  FilterConfigPtr GetFilter(const FilterType& type) const;
  // A copy of the table; the configurations are shared.
  std::map<FilterType, FilterConfigPtr> GetFilters() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<FilterType, FilterConfigPtr> filters_;
};

using PolicyPtr = std::shared_ptr<Policy>;

}  // namespace filtermanager
