#include "serviceStudio/palette.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/unicode/unicode.h"

namespace serviceStudio {
namespace {

// The first non-blank of display name, label and type, trimmed and lower-cased.
std::string PaletteSortKey(const PaletteBlock& block) {
  for (const std::string* text : {&block.display_name, &block.label}) {
    const std::string_view trimmed = base::TrimSpace(*text);
    if (!trimmed.empty()) return platform::unicode::ToLower(trimmed);
  }
  return platform::unicode::ToLower(base::TrimSpace(block.type));
}

std::vector<PaletteConnector> Connectors(
    const std::vector<flowmanager::StudioBlockConnector>& connectors) {
  std::vector<PaletteConnector> out;
  out.reserve(connectors.size());
  for (const auto& c : connectors)
    out.push_back({c.handle_id, c.label, c.type});
  return out;
}

std::optional<PaletteNodeTemplate> ConvertTemplate(
    const std::optional<flowmanager::StudioBlockTemplate>& in,
    const std::function<std::vector<PaletteToolInfo>()>& tool_options) {
  if (!in) return std::nullopt;
  PaletteNodeTemplate out{in->class_name,  in->header,      in->header_class,
                          in->body_class,  in->field_class, in->provider_field,
                          in->model_field, in->icon,        {}};
  for (const auto& f : in->fields) {
    PaletteNodeField field{f.name,    f.label, f.input_type, f.placeholder,
                           f.options, f.rows,  f.editable,   {}};
    if (base::EqualFoldASCII(f.input_type, "tool-selection") && tool_options) {
      field.tools = tool_options();
    }
    out.fields.push_back(std::move(field));
  }
  return out;
}

template <typename T>
void PutUnlessEmpty(base::OrderedJson& json, const char* key, const T& value) {
  if (!value.empty()) json[key] = value;
}

template <typename T>
base::OrderedJson RecordList(const std::vector<T>& records) {
  base::OrderedJson out = base::OrderedJson::array();
  for (const T& record : records)
    out.push_back(record.ToJson());
  return out;
}

}  // namespace

base::OrderedJson PaletteToolInfo::ToJson() const {
  base::OrderedJson out = {{"name", name}, {"label", label}, {"provider", provider}};
  PutUnlessEmpty(out, "description", description);
  return out;
}

base::OrderedJson PaletteNodeField::ToJson() const {
  base::OrderedJson out = {{"name", name}, {"label", label}, {"input_type", input_type}};
  PutUnlessEmpty(out, "placeholder", placeholder);
  PutUnlessEmpty(out, "options", options);
  if (rows != 0) out["rows"] = rows;
  if (editable) out["editable"] = true;
  if (!tools.empty()) out["tools"] = RecordList(tools);
  return out;
}

base::OrderedJson PaletteNodeTemplate::ToJson() const {
  base::OrderedJson out = base::OrderedJson::object();
  PutUnlessEmpty(out, "class_name", class_name);
  out["header"] = header;
  PutUnlessEmpty(out, "header_class", header_class);
  PutUnlessEmpty(out, "body_class", body_class);
  PutUnlessEmpty(out, "field_class", field_class);
  PutUnlessEmpty(out, "provider_field", provider_field);
  PutUnlessEmpty(out, "model_field", model_field);
  PutUnlessEmpty(out, "icon", icon);
  if (!fields.empty()) out["fields"] = RecordList(fields);
  return out;
}

base::OrderedJson PaletteConnector::ToJson() const {
  return {{"handle_id", handle_id},
          {"label", label},
          {"connection_type", flowmanager::Code(connection_type)}};
}

base::OrderedJson PaletteBlock::ToJson() const {
  base::OrderedJson out = {{"type", type}};
  PutUnlessEmpty(out, "label", label);
  out["display_name"] = display_name;
  out["description"] = description;
  PutUnlessEmpty(out, "llm_instructions", llm_instructions);
  PutUnlessEmpty(out, "icon", icon);
  if (node_template) out["node_template"] = node_template->ToJson();
  if (!allowed_inputs.empty()) out["allowed_inputs"] = RecordList(allowed_inputs);
  if (!allowed_outputs.empty()) out["allowed_outputs"] = RecordList(allowed_outputs);
  return out;
}

std::pair<std::string, std::string> SplitToolName(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  const auto cut = trimmed.find('_');
  if (cut == std::string_view::npos) return {"", std::string(trimmed)};
  return {std::string(base::TrimSpace(trimmed.substr(0, cut))),
          std::string(base::TrimSpace(trimmed.substr(cut + 1)))};
}

std::vector<PaletteToolInfo> BuildPaletteToolOptions(const std::vector<schemas::Tool>& tools) {
  std::vector<PaletteToolInfo> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    auto [provider, label] = SplitToolName(tool.function.name);
    out.push_back(
        {tool.function.name, std::move(label), std::move(provider), tool.function.description});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.provider, a.label) < std::tie(b.provider, b.label);
  });
  return out;
}

std::vector<PaletteBlock> BuildPalette(
    const std::vector<flowmanager::StudioBlockDefinition>& entries,
    const std::function<std::vector<PaletteToolInfo>()>& tool_options) {
  std::vector<PaletteBlock> palette;
  palette.reserve(entries.size());
  for (const auto& e : entries) {
    palette.push_back({e.type, e.label, e.display_name, e.description, e.llm_instructions, e.icon,
                       ConvertTemplate(e.node_template, tool_options),
                       Connectors(e.allowed_input_connections),
                       Connectors(e.allowed_output_connections)});
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i)
    keys.emplace_back(PaletteSortKey(palette[i]), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return palette[a.second].type < palette[b.second].type;
  });
  std::vector<PaletteBlock> sorted;
  sorted.reserve(palette.size());
  for (const auto& [key, i] : keys)
    sorted.push_back(std::move(palette[i]));
  return sorted;
}

const PaletteBlock* FindPaletteBlock(const std::vector<PaletteBlock>& palette,
                                     std::string_view type) {
  for (const auto& block : palette)
    if (base::EqualFoldASCII(block.type, type)) return &block;
  return nullptr;
}

}  // namespace serviceStudio
