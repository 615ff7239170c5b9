/*
 * Turns gene settings into JSON and back, and narrows a setting's number to a 64-bit integer.
 * Writing skips members at their zero or empty value, and reading leaves a member alone when its
 * key is missing or null, so a skipped member comes back right when the target starts out as a
 * default setting.
 */
#include "schemas/gene_setting.h"

#include <limits>

#include "schemas/json_fields.h"

namespace schemas {

std::int64_t GeneSetting::IntValue() const {
  // Must come first: comparisons with NaN are false, so it would otherwise reach the cast.
  if (std::isnan(number_value)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // 2^63 is exact as a double but one above the largest result, hence >= here; -2^63 itself fits,
  // hence the plain < below.
  if (number_value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (number_value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number_value);
}

void to_json(base::OrderedJson& j, const GeneSetting& s) {
  j = base::OrderedJson::object();
  j["name"] = s.name;
  j["type"] = s.type;
  if (!s.description.empty()) j["description"] = s.description;
  if (!s.list_options.empty()) j["options"] = s.list_options;
  if (s.range_lower != 0) j["rangeLower"] = json::Number(s.range_lower);
  if (s.range_upper != 0) j["rangeUpper"] = json::Number(s.range_upper);
  if (s.range_step != 0) j["rangeStep"] = json::Number(s.range_step);
  if (!s.default_value.empty()) j["defaultValue"] = s.default_value;
  if (s.number_value != 0) j["numberValue"] = json::Number(s.number_value);
  if (!s.string_value.empty()) j["stringValue"] = s.string_value;
  if (s.boolean_value) j["booleanValue"] = true;
  if (s.set_from_config) j["setFromConfig"] = true;
}

namespace {

template <typename T>
void Read(const base::Json& j, const char* key, T& out) {
  if (const base::Json* v = base::FindKey(j, key); v != nullptr && !v->is_null()) {
    out = v->get<T>();
  }
}

}  // namespace

void from_json(const base::Json& j, GeneSetting& s) {
  Read(j, "name", s.name);
  Read(j, "type", s.type);
  Read(j, "description", s.description);
  Read(j, "options", s.list_options);
  Read(j, "rangeLower", s.range_lower);
  Read(j, "rangeUpper", s.range_upper);
  Read(j, "rangeStep", s.range_step);
  Read(j, "defaultValue", s.default_value);
  Read(j, "numberValue", s.number_value);
  Read(j, "stringValue", s.string_value);
  Read(j, "booleanValue", s.boolean_value);
  Read(j, "setFromConfig", s.set_from_config);
}

}  // namespace schemas
