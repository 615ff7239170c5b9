// providers/catalogue — the model capability catalogue as data: the two TSV
// tables (providers.tsv, models.tsv) checked and turned into the C++ source
// that registers them, run by the build.
//
// providers.tsv, one provider a line: remote id, display name, base origin
// (a constant of providers/hosts.h), base path, models origin, models path.
// models.tsv, one record a line: remote id, model id, context, output, feature
// set letter, provider_model_id, updated_at, last_verified_at, family, display
// name (empty: by the display-name rule). Lines starting with "#" are comments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace providers::catalogue {

struct ProviderRow {
  std::string remote_id;
  std::string display_name;
  std::string base_origin;  // name of a hosts:: constant
  std::string base_path;
  std::string models_origin;
  std::string models_path;
};

struct ModelRow {
  std::string remote_id;
  std::string model_id;
  std::int64_t context = 0;
  std::int64_t output = 0;
  char set = 0;  // 'A'..'Y'
  std::string provider_model_id;
  std::string updated_at;
  std::string last_verified_at;
  std::string family;
  std::string name;  // empty: DisplayName(model_id)
};

// The features of each set letter, 'A' first.
inline constexpr int kSetCount = 25;
const std::array<std::vector<std::string_view>, kSetCount>& FeatureSets();

// Failures read "<file>:<line>: <what>". Providers must stand in strictly
// rising byte order of the remote id; models in byte order of (remote id,
// model id), so a repeated pair can only stand next to its twin.
base::Result<std::vector<ProviderRow>> ParseProviders(std::string_view file, std::string_view text);
base::Result<std::vector<ModelRow>> ParseModels(std::string_view file, std::string_view text);

// The figures the catalogue states about itself (providers, records, remote
// ids, records per set and per feature, unstated limits, largest limits,
// distinct last_verified_at, records with a family); every difference is named.
base::Status CheckTotals(const std::vector<ProviderRow>& providers,
                         const std::vector<ModelRow>& models);

// Split at "-" and "_"; listed words in upper case, any other piece with its
// first letter raised; joined by single spaces.
std::string DisplayName(std::string_view model_id);

// The source of AugmentGeneratedCapabilities.
std::string EmitCapabilitiesSource(const std::vector<ProviderRow>& providers,
                                   const std::vector<ModelRow>& models);

}  // namespace providers::catalogue
