// The Studio palette entry of each block kind, and the connector handles
// derived from connection kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "flowmanager/kinds.h"

namespace flowmanager {

struct StudioBlockTemplateField {
  std::string name;  // the parameter key
  std::string label;
  std::string input_type;  // "input", "textarea", ...
  std::string placeholder;
  std::vector<std::string> options;
  std::int64_t rows = 0;
  bool editable = false;
};

struct StudioBlockTemplate {
  std::string class_name;
  std::string header;
  std::string header_class;
  std::string body_class;
  std::string field_class;
  std::string provider_field;
  std::string model_field;
  std::string icon;
  std::vector<StudioBlockTemplateField> fields;
};

struct StudioBlockConnector {
  std::string handle_id;
  std::string label;  // the connection kind's display name
  TypeConnection type{};
};

struct StudioBlockDefinition {
  std::string type;  // the Studio node type, such as "inputBlock"
  std::string label;
  std::string display_name;
  std::string description;
  std::string llm_instructions;
  std::string icon;
  std::optional<StudioBlockTemplate> node_template;
  std::vector<StudioBlockConnector> allowed_input_connections;
  std::vector<StudioBlockConnector> allowed_output_connections;
};

// The entry's JSON has two readers that name a few members their own way: the engine's
// form (the defaults) and the Studio page's, which also offers tools in some fields.
struct PaletteJsonForm {
  const char* inputs_key = "allowed_input_connections";
  const char* outputs_key = "allowed_output_connections";
  const char* connector_kind_key = "type";
  // false: "editable" is left out unless it is set.
  bool editable_always = true;
  // Called last for each template field, to add members of the reader's own.
  std::function<void(const StudioBlockTemplateField&, base::OrderedJson&)> extend_field;
};
base::OrderedJson ToJson(const StudioBlockDefinition& definition, const PaletteJsonForm& form = {});

// The set's kinds by ascending code.
std::vector<TypeConnection> OrderedConnectionsFromMap(const std::set<TypeConnection>& kinds);
// One connector per kind, in order.
std::vector<StudioBlockConnector> NewStudioBlockConnectorsFromSlice(
    const std::vector<TypeConnection>& kinds);
// {slug of the display name, "-", code; display name; code}.
StudioBlockConnector NewStudioBlockConnector(TypeConnection kind);
// Lower case; blanks, "-" and "_" become "-", ASCII letters and digits stay,
// everything else goes; leading and trailing "-" trimmed; "connector" when empty.
std::string SlugifyConnectorLabel(std::string_view text);

}  // namespace flowmanager
