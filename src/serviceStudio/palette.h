// The block palette as the Studio page reads it: one record per block kind, made from the
// engine's palette entries, with the tool manager's current tools in every
// "tool-selection" field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "flowmanager/palette.h"
#include "schemas/chat.h"

namespace serviceStudio {

struct PaletteToolInfo {
  std::string name;  // full tool name: provider, "_", tool
  std::string label;
  std::string provider;
  std::string description;
  base::OrderedJson ToJson() const;
};

struct PaletteNodeField {
  std::string name;
  std::string label;
  std::string input_type;
  std::string placeholder;
  std::vector<std::string> options;
  std::int64_t rows = 0;
  bool editable = false;
  std::vector<PaletteToolInfo> tools;
  base::OrderedJson ToJson() const;
};

struct PaletteNodeTemplate {
  std::string class_name;
  std::string header;
  std::string header_class;
  std::string body_class;
  std::string field_class;
  std::string provider_field;
  std::string model_field;
  std::string icon;
  std::vector<PaletteNodeField> fields;
  base::OrderedJson ToJson() const;
};

struct PaletteConnector {
  std::string handle_id;
  std::string label;
  flowmanager::TypeConnection connection_type{};
  base::OrderedJson ToJson() const;
};

struct PaletteBlock {
  std::string type;  // the Studio node type, the key canvas records name the kind by
  std::string label;
  std::string display_name;
  std::string description;
  std::string llm_instructions;
  std::string icon;  // SVG markup
  std::optional<PaletteNodeTemplate> node_template;
  std::vector<PaletteConnector> allowed_inputs;
  std::vector<PaletteConnector> allowed_outputs;
  base::OrderedJson ToJson() const;
};

// Provider and label of a full tool name, cut at the first "_" and trimmed; without "_" the
// provider is empty.
std::pair<std::string, std::string> SplitToolName(std::string_view name);

// The options of a "tool-selection" field: every tool, the engine's own provider "internal"
// included, by provider, then label.
std::vector<PaletteToolInfo> BuildPaletteToolOptions(const std::vector<schemas::Tool>& tools);

// The palette of the given entries, sorted; `tool_options` fills each "tool-selection"
// field (called once per such field, so each gets a list of its own).
std::vector<PaletteBlock> BuildPalette(
    const std::vector<flowmanager::StudioBlockDefinition>& entries,
    const std::function<std::vector<PaletteToolInfo>()>& tool_options);

// The palette entry whose type equals `type` ignoring case, first in palette order.
const PaletteBlock* FindPaletteBlock(const std::vector<PaletteBlock>& palette,
                                     std::string_view type);

}  // namespace serviceStudio
