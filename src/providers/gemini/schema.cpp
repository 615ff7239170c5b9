/*
 * Cuts a JSON schema down recursively to what the service accepts. SanitizeSchema walks the value,
 * copies known keywords into a new object and hands "enum" and "type" to helpers that reshape
 * them, calling itself for nested schemas. SanitizeEnum calls back into it for entries that are
 * not strings. Required names are pruned last, once the properties of the result are known. The
 * input is never changed.
 */
#include "providers/gemini/schema.h"

#include <array>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace gemini {
namespace {

constexpr std::array<std::string_view, 8> kKeywords = {
    "type", "description", "enum", "items", "properties", "required", "nullable", "format"};

bool IsKeyword(std::string_view key) {
  for (std::string_view k : kKeywords)
    if (k == key) return true;
  return false;
}

bool IsBlankText(const base::Json& v) {
  return v.is_string() && base::TrimSpace(v.get_ref<const std::string&>()).empty();
}

// The enum's non-blank entries; nullopt drops the key.
std::optional<base::Json> SanitizeEnum(const base::Json& value) {
  // An enum that is not a list passes through as it is.
  if (!value.is_array()) return value;
  base::Json kept = base::Json::array();
  for (const auto& entry : value) {
    if (IsBlankText(entry)) continue;
    // Numbers and null come back unchanged from SanitizeSchema; objects and lists are cut down
    // like any other schema.
    kept.push_back(entry.is_string() ? entry : SanitizeSchema(entry));
  }
  // A list such as ["", " "] has nothing left, so the key goes instead of staying as an empty
  // enum.
  if (kept.empty()) return std::nullopt;
  return kept;
}

struct FlatType {
  base::Json type;
  bool nullable = false;
};

// The service takes one type name and a separate nullable flag.
FlatType FlattenType(const base::Json& value) {
  if (!value.is_array()) return {value, false};
  // "string" is the fallback for a list that names no usable type: ["null"] gives a nullable
  // string. ["null", "integer", "string"] gives a nullable integer, because the first real name
  // wins.
  FlatType flat{"string", false};
  bool found = false;
  for (const auto& entry : value) {
    if (!entry.is_string()) continue;
    const auto& name = entry.get_ref<const std::string&>();
    if (base::EqualFoldASCII(name, "null")) {
      flat.nullable = true;
    } else if (!name.empty() && !found) {
      flat.type = name;
      found = true;
    }
  }
  return flat;
}

// A required name without a property would make the service refuse the tool.
void PruneRequired(base::Json& schema) {
  auto it = schema.find("required");
  if (it == schema.end() || !it->is_array()) return;
  const base::Json* props = base::FindKey(schema, "properties");
  base::Json kept = base::Json::array();
  for (const auto& name : *it) {
    if (name.is_string() && props != nullptr && props->is_object() &&
        props->contains(name.get_ref<const std::string&>()))
      kept.push_back(name);
  }
  if (kept.empty())
    schema.erase("required");
  else
    *it = std::move(kept);
}

}  // namespace

base::Json SanitizeSchema(const base::Json& schema) {
  if (schema.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& v : schema)
      out.push_back(SanitizeSchema(v));
    return out;
  }
  // Plain values end the recursion.
  if (!schema.is_object()) return schema;
  base::Json out = base::Json::object();
  for (const auto& [key, value] : schema.items()) {
    if (!IsKeyword(key)) continue;
    if (key == "enum") {
      if (auto e = SanitizeEnum(value)) out[key] = std::move(*e);
    } else if (key == "type") {
      FlatType flat = FlattenType(value);
      out["type"] = std::move(flat.type);
      // The flag is written just when "null" was in the list, so a "nullable" given in the schema
      // is not overwritten with false.
      if (flat.nullable) out["nullable"] = true;
    } else if (key == "items") {
      out[key] = value.is_array() && !value.empty() ? SanitizeSchema(value.front())
                                                    : SanitizeSchema(value);
    } else if (key == "properties") {
      if (!value.is_object()) continue;
      base::Json props = base::Json::object();
      // The names here are the tool's own and are not checked against the keywords, so a property
      // called "title" survives; its schema is filtered.
      for (const auto& [name, prop] : value.items())
        props[name] = SanitizeSchema(prop);
      out[key] = std::move(props);
    } else {
      out[key] = value;
    }
  }
  // This has to follow the loop, since "required" is checked against the finished "properties"
  // whatever order the keys came in.
  PruneRequired(out);
  return out;
}

}  // namespace gemini
