// Reading capability records in tests: their features and metadata texts.
#pragma once

#include <string>
#include <vector>

#include "schemas/model_capabilities.h"

namespace providers::testing {

// The features a record has, in byte order.
inline std::vector<std::string> FeaturesOf(const schemas::ModelCapabilities& m) {
  std::vector<std::string> out;
  for (const auto& [name, on] : m.features) {
    if (on) out.push_back(name);
  }
  return out;
}

// A metadata text, or "(none)" where the key is missing.
inline std::string MetaText(const schemas::ModelCapabilities& m, const std::string& key) {
  const auto it = m.metadata.find(key);
  if (it == m.metadata.end()) return "(none)";
  const std::string value = it->second;
  return value;
}

}  // namespace providers::testing
