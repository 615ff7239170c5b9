// The block palette as the Studio page reads it: one record per block kind, made from the
// engine's palette entries, with the tool manager's current tools in every
// "tool-selection" field.
#pragma once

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

// A kind's palette entry as the page receives it: the engine's entry, with the tool
// manager's tools of the moment offered in each of its "tool-selection" fields.
struct PaletteBlock : flowmanager::StudioBlockDefinition {
  std::vector<PaletteToolInfo> tools;
  base::OrderedJson ToJson() const;
};

// Provider and label of a full tool name, cut at the first "_" and trimmed; without "_" the
// provider is empty.
std::pair<std::string, std::string> SplitToolName(std::string_view name);

// The options of a "tool-selection" field: every tool, the engine's own provider "internal"
// included, by provider, then label.
std::vector<PaletteToolInfo> BuildPaletteToolOptions(const std::vector<schemas::Tool>& tools);

// The palette of the given entries, sorted; `tool_options` is called once for each entry
// with a "tool-selection" field.
std::vector<PaletteBlock> BuildPalette(
    const std::vector<flowmanager::StudioBlockDefinition>& entries,
    const std::function<std::vector<PaletteToolInfo>()>& tool_options);

// The palette entry whose type equals `type` ignoring case, first in palette order.
const PaletteBlock* FindPaletteBlock(const std::vector<PaletteBlock>& palette,
                                     std::string_view type);

}  // namespace serviceStudio
