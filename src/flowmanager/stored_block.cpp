#include "flowmanager/stored_block.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/json_lists.h"

namespace flowmanager {
namespace {

// Keys older files keep in a table that belong to a block's services: its
// client, its folder and its default permission come beside the table.
constexpr std::string_view kServiceKeys[] = {"client", "_parent_flow_dir",
                                             "default_tool_permission"};

// The plain text form of a selection entry that is neither object nor text.
std::string SelectionText(const Value& value) {
  if (value.is_null()) return "";
  return FormatValue(value);
}

ToolConfigList NameOnlyConfigs(const TextList& names) {
  ToolConfigList configs;
  for (const std::string& name : names)
    configs.push_back(StorageToolConfig{.name = name});
  return configs;
}

StorageToolConfig SelectionEntry(const Value& item) {
  StorageToolConfig config;
  const auto* entry = item.get_if<ValueMap>();
  if (entry == nullptr) {
    const auto* text = item.get_if<std::string>();
    config.name = std::string(base::TrimSpace(text != nullptr ? *text : SelectionText(item)));
    return config;
  }
  const Value* name = Find(*entry, "name");
  const auto* text = name != nullptr ? name->get_if<std::string>() : nullptr;
  config.name = std::string(
      base::TrimSpace(text != nullptr ? *text : (name != nullptr ? SelectionText(*name) : "")));
  if (const Value* permission = Find(*entry, "permission")) {
    config.permission = ParseToolPermissionMap(permission->get_if<ValueMap>());
  }
  if (const Value* v = Find(*entry, "settings_variant")) {
    if (const auto* s = v->get_if<std::string>()) config.settings_variant = *s;
  }
  if (const Value* v = Find(*entry, "secrets_variant")) {
    if (const auto* s = v->get_if<std::string>()) config.secrets_variant = *s;
  }
  return config;
}

// The picked tools leave the parameters: the kinds that make their own keep the
// configurations there, any other kind keeps a tool list in the record.
void KeepSelection(bool own_tools, const ToolSelection& picked, const ValueMap& loose,
                   base::OrderedJson& parameters, StorageBlockType& kept) {
  if (own_tools) {
    parameters["tool_configs"] = ListToJson(picked.configs);
  } else {
    if (kept.tool_configs.empty() && kept.tools.empty()) {
      kept.tools = LooseTexts(Find(loose, "tools"));
    }
    parameters.erase("tool_configs");
  }
  parameters.erase("tools");
}

bool IsRecordList(const base::OrderedJson& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const auto& item) { return item.is_object(); });
}

// The block's own table. The record lists of the kinds that make their own
// tools (labels, classes, tool configurations) are what those kinds read and
// save, and stay in that form.
ParamsPtr BlockTable(bool own_tools, const base::OrderedJson& parameters) {
  auto table = std::make_shared<ValueMap>();
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    const bool records = own_tools && IsRecordList(*it);
    (*table)[it.key()] = records ? Value(*it) : ValueFromJson(base::Json(*it));
  }
  return table;
}

}  // namespace

bool MakesOwnTools(TypeBlock kind) {
  return kind == BlockTypeLLMLabel || kind == BlockTypeLLMExtract;
}

std::optional<ToolSelection> ParseToolSelectionFromParameters(const ValueMap* parameters) {
  const Value* selection = Find(parameters, "tool_selection");
  const auto* object = selection != nullptr ? selection->get_if<ValueMap>() : nullptr;
  if (object == nullptr) return std::nullopt;
  ToolSelection out;
  const Value* tools = Find(*object, "tools");
  const auto* list = tools != nullptr ? tools->get_if<ValueList>() : nullptr;
  if (list == nullptr) return out;
  std::set<std::string> taken;
  for (const Value& item : *list) {
    StorageToolConfig config = SelectionEntry(item);
    if (config.name.empty() || !taken.insert(config.name).second) continue;
    out.names.push_back(config.name);
    out.configs.push_back(std::move(config));
  }
  return out;
}

ToolSelection StoredToolSelection(const StorageBlockType& stored) {
  const ParamsPtr loose = LooseParameters(stored.parameters);
  const ValueMap* read = loose.get();
  ToolSelection out;
  if (!stored.tool_configs.empty()) {
    for (const auto& config : stored.tool_configs)
      out.names.push_back(config.name);
    out.configs = stored.tool_configs;
  } else if (!stored.tools.empty()) {
    out.names = stored.tools;
    out.configs = NameOnlyConfigs(out.names);
  } else if (out.names = LooseTexts(Find(read, "tools")); !out.names.empty()) {
    out.configs = NameOnlyConfigs(out.names);
  } else if (auto selection = ParseToolSelectionFromParameters(read)) {
    out = std::move(*selection);
  }
  return out;
}

ToolChoice StoredToolChoice(const StorageBlockType& stored) {
  ToolChoice out{.picked = StoredToolSelection(stored)};
  // A picked list, even one whose names match no tool, wins over the flag.
  out.every_tool = out.picked.names.empty() &&
                   IsExplicitlyUnpinnedToolSelection(LooseParameters(stored.parameters).get());
  return out;
}

base::Result<StoredBlockReading> ReadStoredBlock(TypeBlock kind, const StorageBlockType& stored) {
  const bool own_tools = MakesOwnTools(kind);
  ToolChoice choice = StoredToolChoice(stored);
  StoredBlockReading out{
      .kept = stored, .tools = std::move(choice.picked), .every_tool = choice.every_tool};
  const ParamsPtr loose = LooseParameters(stored.parameters);
  base::OrderedJson parameters =
      stored.parameters.is_object() ? stored.parameters : base::OrderedJson::object();
  if (!out.tools.names.empty()) {
    KeepSelection(own_tools, out.tools, loose != nullptr ? *loose : ValueMap{}, parameters,
                  out.kept);
  } else if (out.every_tool) {
    parameters.erase("tools");
    if (!own_tools) parameters.erase("tool_configs");
  }
  // The format only ever writes text there; anything else is dropped.
  if (const auto icon = parameters.find("icon"); icon != parameters.end()) {
    if (icon->is_string()) out.icon = icon->get<std::string>();
    parameters.erase(icon);
  }

  // The lists the Label and Extract kinds read are kept as the records read; every
  // other kind's parameters stay as the document has them.
  if (own_tools) parameters = TRY(ReadStoredParameters(kind, parameters));
  for (std::string_view key : kServiceKeys)
    parameters.erase(std::string(key));
  if (own_tools) parameters.erase("tools");

  const bool stays_null = stored.parameters.is_null() && parameters.empty();
  out.parameters = BlockTable(own_tools, parameters);
  out.kept.parameters = stays_null ? base::OrderedJson() : std::move(parameters);
  return out;
}

}  // namespace flowmanager
