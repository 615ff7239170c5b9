// A setting that a gene declares and the person gives a value, per variant.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace schemas {

// "string", "text", "number", "boolean", "range" or "list".
using GeneSettingType = std::string;

struct GeneSetting {
  std::string name;
  GeneSettingType type;
  std::string description;
  std::vector<std::string> list_options;
  double range_lower = 0;
  double range_upper = 0;
  double range_step = 0;
  std::string default_value;
  double number_value = 0;
  std::string string_value;
  bool boolean_value = false;
  // Set by the person or loaded from the store, as opposed to only declared by
  // the gene; only such settings are stored.
  bool set_from_config = false;

  // Truncated toward zero; NaN gives 0 and values beyond the 64-bit range its
  // nearest end (a plain cast is undefined there).
  std::int64_t IntValue() const;
  bool InRange(double x) const { return !std::isnan(x) && range_lower <= x && x <= range_upper; }

  bool operator==(const GeneSetting&) const = default;
};

// Setting name to setting.
using GeneSettingsOfGene = std::map<std::string, GeneSetting>;
// Gene key ("gene" or "gene::variant") to the gene's settings.
using GeneSettingsMap = std::map<std::string, GeneSettingsOfGene>;

// JSON form: camelCase keys, empty fields left out except name and type.
void to_json(base::OrderedJson& j, const GeneSetting& s);
void from_json(const base::Json& j, GeneSetting& s);

}  // namespace schemas
