/*
 * Turns the engine's block definitions into the sorted palette the page shows, and the tool
 * manager's tools into the options offered there. BuildPalette copies each definition, fetches
 * tools only for those with a tool-selection field, and orders the copies; ToJson later writes the
 * fetched tools into the matching fields. Both steps use the same case-blind test of the field's
 * input type, so they agree on which fields count. Tool options get provider and label from
 * SplitToolName before they are sorted.
 */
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

bool IsToolSelection(const flowmanager::StudioBlockTemplateField& field) {
  return base::EqualFoldASCII(field.input_type, "tool-selection");
}

bool HasToolSelection(const flowmanager::StudioBlockDefinition& entry) {
  if (!entry.node_template) return false;
  const auto& fields = entry.node_template->fields;
  return std::any_of(fields.begin(), fields.end(), IsToolSelection);
}

// Leaves the key out altogether when the value is empty, so the page sees a missing member, not an
// empty one.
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

base::OrderedJson PaletteBlock::ToJson() const {
  // The engine writes the common shape, and these options adapt it to the page's key names. A
  // tool-selection field gets no "tools" key at all while no tool is on offer.
  return flowmanager::ToJson(*this,
                             {.inputs_key = "allowed_inputs",
                              .outputs_key = "allowed_outputs",
                              .connector_kind_key = "connection_type",
                              .editable_always = false,
                              .extend_field = [this](const auto& field, base::OrderedJson& out) {
                                if (!tools.empty() && IsToolSelection(field))
                                  out["tools"] = RecordList(tools);
                              }});
}

std::pair<std::string, std::string> SplitToolName(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  // Only the first "_" cuts, so a tool's own name may contain more: "Orlune_weather_now" gives
  // "Orlune" and "weather_now".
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
  // Plain byte order, so capitals come before small letters: "B", then "Orlune", then "internal".
  // Tools with the same provider and label keep the order they came in.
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
    PaletteBlock block{e, {}};
    // An empty function is allowed and means that no entry gets tools.
    if (tool_options && HasToolSelection(e)) block.tools = tool_options();
    palette.push_back(std::move(block));
  }
  // Keys are computed once per block and sorted with the block's index. The comparison still reads
  // the types out of palette, so blocks may be moved into their new order only after the sort.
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
  // The result points into the caller's vector and is valid only while that vector is neither
  // changed nor destroyed; null means no such type.
  for (const auto& block : palette)
    if (base::EqualFoldASCII(block.type, type)) return &block;
  return nullptr;
}

}  // namespace serviceStudio
