/*
 * Renders palette definitions as ordered JSON and builds the connectors they carry. ToJson on a
 * definition descends into the optional node template, its fields and the connector lists, handing
 * the same PaletteJsonForm down so that one reader's key names and options hold throughout.
 * Connectors are built separately, a kind's display name and code yielding its handle. No state is
 * kept between calls.
 */
#include "flowmanager/palette.h"

#include "base/utf8.h"
#include "schemas/json_fields.h"

namespace flowmanager {
namespace {

using schemas::json::PutOmitEmpty;

base::OrderedJson ToJson(const StudioBlockTemplateField& f, const PaletteJsonForm& form) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = f.name;
  out["label"] = f.label;
  out["input_type"] = f.input_type;
  PutOmitEmpty(out, "placeholder", f.placeholder);
  PutOmitEmpty(out, "options", f.options);
  PutOmitEmpty(out, "rows", f.rows);
  // The form decides only whether the key appears; the value is the field's own. An uneditable
  // field gives "editable":false in the default form and no key when editable_always is false.
  if (f.editable || form.editable_always) out["editable"] = f.editable;
  // Running last lets the hook see or replace the members above. An empty std::function tests
  // false here; calling it would throw.
  if (form.extend_field) form.extend_field(f, out);
  return out;
}

base::OrderedJson ToJson(const StudioBlockTemplate& t, const PaletteJsonForm& form) {
  base::OrderedJson out = base::OrderedJson::object();
  PutOmitEmpty(out, "class_name", t.class_name);
  out["header"] = t.header;
  PutOmitEmpty(out, "header_class", t.header_class);
  PutOmitEmpty(out, "body_class", t.body_class);
  PutOmitEmpty(out, "field_class", t.field_class);
  PutOmitEmpty(out, "provider_field", t.provider_field);
  PutOmitEmpty(out, "model_field", t.model_field);
  PutOmitEmpty(out, "icon", t.icon);
  if (!t.fields.empty()) {
    // The reference points into out, so nothing may be added to out while the loop fills the
    // array.
    auto& fields = out["fields"] = base::OrderedJson::array();
    for (const auto& f : t.fields)
      fields.push_back(ToJson(f, form));
  }
  return out;
}

base::OrderedJson ConnectorsToJson(const std::vector<StudioBlockConnector>& connectors,
                                   const PaletteJsonForm& form) {
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& c : connectors) {
    out.push_back(
        {{"handle_id", c.handle_id}, {"label", c.label}, {form.connector_kind_key, Code(c.type)}});
  }
  return out;
}

}  // namespace

base::OrderedJson ToJson(const StudioBlockDefinition& d, const PaletteJsonForm& form) {
  base::OrderedJson out = base::OrderedJson::object();
  out["type"] = d.type;
  PutOmitEmpty(out, "label", d.label);
  out["display_name"] = d.display_name;
  out["description"] = d.description;
  PutOmitEmpty(out, "llm_instructions", d.llm_instructions);
  PutOmitEmpty(out, "icon", d.icon);
  if (d.node_template) out["node_template"] = ToJson(*d.node_template, form);
  // An empty list leaves its key out, so readers must take a missing member as no connectors.
  if (!d.allowed_input_connections.empty()) {
    out[form.inputs_key] = ConnectorsToJson(d.allowed_input_connections, form);
  }
  if (!d.allowed_output_connections.empty()) {
    out[form.outputs_key] = ConnectorsToJson(d.allowed_output_connections, form);
  }
  return out;
}

std::vector<TypeConnection> OrderedConnectionsFromMap(const std::set<TypeConnection>& kinds) {
  return {kinds.begin(), kinds.end()};
}

std::vector<StudioBlockConnector> NewStudioBlockConnectorsFromSlice(
    const std::vector<TypeConnection>& kinds) {
  std::vector<StudioBlockConnector> out;
  out.reserve(kinds.size());
  for (auto kind : kinds)
    out.push_back(NewStudioBlockConnector(kind));
  return out;
}

StudioBlockConnector NewStudioBlockConnector(TypeConnection kind) {
  std::string label = String(kind);
  // The code keeps handles apart when two names reduce to the same slug.
  std::string handle = SlugifyConnectorLabel(label) + "-" + std::to_string(Code(kind));
  return {std::move(handle), std::move(label), kind};
}

std::string SlugifyConnectorLabel(std::string_view text) {
  std::string slug;
  while (!text.empty()) {
    auto [cp, len] = base::DecodeUtf8(text);
    text.remove_prefix(len);
    // Separators are not merged here: "a__b" gives "a--b".
    if (base::IsSpace(cp) || cp == '-' || cp == '_') {
      slug += '-';
    } else if (cp >= 'A' && cp <= 'Z') {
      slug += static_cast<char>(cp - 'A' + 'a');
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug += static_cast<char>(cp);
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "connector";
  // "  --a__b  " has become "----a--b--": first is 4 and the last other character is at 7, so 4
  // characters remain, "a--b".
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

}  // namespace flowmanager
