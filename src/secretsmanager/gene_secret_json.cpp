// The stored text of a gene secret. Error texts here name what is wrong, never
// the content: the content is the secret.
#include "base/json.h"
#include "secretsmanager/gene_vault.h"

namespace secretsmanager {

std::string EncodeGeneSecret(const GeneSecretVariants& variants) {
  base::Json names = base::Json::object();
  for (const auto& [name, variant] : variants) {
    base::Json entry = base::Json::object();
    // A variant without keys still gets its entry, so its name survives storing: "b" with no keys
    // becomes "b":{}.
    if (!variant.data.empty()) entry["secrets"] = variant.data;
    names[name] = std::move(entry);
  }
  return base::ToJsonText(base::Json{{"Variants", std::move(names)}});
}

// Absent or null levels read as empty, but a wrong type at any level fails the whole decode.
// SetSecret relies on that error: it refuses to write over an item it couldn't read, which would
// lose the other variants.
base::Result<GeneSecretVariants> DecodeGeneSecret(std::string_view text) {
  const base::Json root = TRY(base::ParseJson(text));
  GeneSecretVariants out;
  if (root.is_null()) return out;
  if (!root.is_object()) return base::Error("gene secret is not a JSON object");
  const base::Json* names = base::FindKey(root, "Variants");
  if (names == nullptr || names->is_null()) return out;
  if (!names->is_object()) return base::Error("\"Variants\" is not an object");
  for (const auto& [name, entry] : names->items()) {
    // Indexing creates the variant before its entry is looked at, so {"Variants":{"a":null}} still
    // yields "a", with no keys.
    GeneSecretVariant& variant = out[name];
    if (entry.is_null()) continue;
    if (!entry.is_object()) return base::Error("a variant is not an object");
    const base::Json* data = base::FindKey(entry, "secrets");
    if (data == nullptr || data->is_null()) continue;
    if (!data->is_object()) return base::Error("\"secrets\" of a variant is not an object");
    for (const auto& [key, value] : data->items()) {
      if (value.is_null()) {
        // Keeps the key with an empty text, so a lookup finds a value instead of reporting none.
        variant.data[key] = "";
      } else if (value.is_string()) {
        variant.data[key] = value.get<std::string>();
      } else {
        return base::Error("a secret value is not a text");
      }
    }
  }
  return out;
}

}  // namespace secretsmanager
