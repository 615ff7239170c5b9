#include "serviceStudio/save_format.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/loader.h"
#include "providers/registry.h"
#include "serviceStudio/canvas_values.h"
#include "serviceStudio/layout.h"
#include "serviceStudio/tool_selection_record.h"

namespace serviceStudio {
namespace {

using base::Json;
using flowmanager::TypeBlock;
using flowmanager::TypeConnection;

// Palette type keys first, then display names, both without case.
std::map<std::string, TypeBlock> BuildStudioBlockReverseIndex() {
  std::map<std::string, TypeBlock> index;
  for (const auto& [kind, definition] : flowmanager::StudioBlockDefinitions()) {
    if (std::string key = LowerKey(definition.type); !key.empty()) index.emplace(key, kind);
  }
  for (const auto& [name, kind] : flowmanager::BlockTypesByName()) {
    if (std::string key = LowerKey(name); !key.empty()) index.emplace(key, kind);
  }
  return index;
}

// The node's settings as block parameters: alternative name keys folded into one, the
// keys that only the canvas knows removed.
Json SanitizeBlockParams(const Json& data) {
  Json params = data.is_object() ? data : Json::object();
  if (params.empty()) return params;
  const auto fold = [&](const char* key, std::initializer_list<const char*> from) {
    std::vector<std::string> texts;
    for (const char* k : from)
      texts.push_back(ToText(Member(data, k)));
    std::string value;
    for (const std::string& t : texts)
      if (value.empty() && !t.empty()) value = t;
    params[key] = value;
  };
  fold("name", {"name", "Name"});
  fold("label", {"label", "Label"});
  fold("display_name", {"display_name", "displayName", "DisplayName"});
  for (const char* key : {"Name", "Label", "displayName", "DisplayName", "allowedInputs",
                          "allowedOutputs", "blockType", "requestEdit", "requestDelete",
                          "toolsPinned", "toolSelectionPinned", kStoredToolSelection}) {
    params.erase(key);
  }
  return params;
}

struct StudioNodeRecord {
  std::string block_name;
  TypeBlock kind{};
  std::map<std::string, TypeConnection> output_handles;
};

// The tools a node of the LLM or Label kind picks, stored whole: a tool that is not
// offered now (its gene not loaded yet) keeps its place in the file all the same.
void StoreToolSelection(const Json& data, const Json& params,
                        flowmanager::StorageBlockType& stored) {
  if (!ParseBoolFlag(Member(data, "toolsPinned")) || params.contains("tool_selection")) return;
  const Json* listed = Member(data, "tools");
  stored.tools = ParseToolNames(listed);
  if (stored.tools.empty()) return;
  const auto configs = ParseToolConfigs(listed);
  const bool any_permission = std::any_of(configs.begin(), configs.end(), [](const auto& c) {
    return !flowmanager::IsEmpty(c.permission);
  });
  // With configurations the loader reads names from them alone, so each name gets one.
  if (any_permission) stored.tool_configs = configs;
}

// One canvas conversion into the stored form: the nodes met so far by id, their blocks by
// name.
class Conversion {
 public:
  Conversion(flowmanager::FlowStorageFormat& flow, const providers::Registry& registry)
      : flow_(flow), registry_(registry), index_(BuildStudioBlockReverseIndex()) {}

  base::Status AddNode(const Json& node, std::size_t i);
  base::Status AddEdge(const Json& edge);
  const std::map<std::string, StudioNodeRecord>& records() const { return records_; }

 private:
  flowmanager::FlowStorageFormat& flow_;
  const providers::Registry& registry_;
  std::map<std::string, TypeBlock> index_;
  std::map<std::string, StudioNodeRecord> records_;
  std::map<std::string, TypeBlock> blocks_;
};

base::Status Conversion::AddNode(const Json& node, std::size_t i) {
  std::string id = ToText(Member(node, "id"));
  if (id.empty()) id = "node-" + std::to_string(i + 1);
  const Json* given = Member(node, "data");
  const Json data = given != nullptr && given->is_object() ? *given : Json::object();

  const std::string kind_key =
      LowerKey(FirstNonEmpty({ToText(Member(data, "blockType")), ToText(Member(node, "type"))}));
  const auto found = index_.find(kind_key);
  if (found == index_.end()) {
    return base::Error("unknown block type " + base::Quote(kind_key) + " for node " + id);
  }
  const TypeBlock kind = found->second;
  const auto outputs = ParseConnectorList(Member(data, "allowedOutputs"));
  Json params = SanitizeBlockParams(data);

  const std::string block_name = FirstNonEmpty({ToText(Member(data, "name")), id});
  flowmanager::StorageBlockType stored{
      .name = block_name,
      .description = FirstNonEmpty({ToText(Member(data, "description")),
                                    ToText(Member(data, "prompt")), kind_key + " node"}),
      .type = flowmanager::String(kind),
  };
  // The page edits one description, which the file holds twice: as the block's and, for the
  // engine's tables, as a parameter. Both are the same text, so a block that came without
  // one saves alike the first time and every time after.
  params["description"] = stored.description;
  // A selection the person left alone is written back as it was read.
  const Json* kept_selection = Member(data, kStoredToolSelection);
  if (TakesToolSelection(kind) && kept_selection != nullptr) {
    if (auto restored = RestoreToolSelection(*kept_selection, params, stored); !restored.ok()) {
      return base::Error::Wrap("create block for node " + id, restored.error());
    }
  } else if (TakesToolSelection(kind)) {
    params["toolSelectionPinned"] = ParseBoolFlag(Member(data, "toolsPinned"));
    params.erase("tool_configs");
    StoreToolSelection(data, params, stored);
  }
  if (TakesToolSelection(kind)) {
    if (const Json* permission = Member(data, "default_tool_permission");
        permission != nullptr && permission->is_object() && !permission->empty()) {
      stored.default_tool_permission = ParseToolPermission(permission);
    }
  } else {
    if (kind == flowmanager::BlockTypeExpression) {
      params["expression"] = ToText(Member(data, "expression"));
    }
    params.erase("toolSelectionPinned");
  }
  // What the engine gives a block beside its table is never part of it.
  for (const char* key : {"client", "_parent_flow_dir", "default_tool_permission"})
    params.erase(key);
  if (!TakesToolSelection(kind) || kept_selection == nullptr) params.erase("tools");

  auto read = flowmanager::ReadStoredParameters(
      kind, flowmanager::ParametersJson(
                std::make_shared<flowmanager::ValueMap>(flowmanager::ValueMapFromJson(params))));
  if (!read.ok()) return base::Error::Wrap("create block for node " + id, read.error());
  stored.parameters = std::move(*read);

  // A model is named in the file only while its provider is known, as a block built now
  // would find no client for it.
  const std::string provider = ToText(Member(data, "provider"));
  const std::string model = ToText(Member(data, "model"));
  const bool model_kind = kind == flowmanager::BlockTypeLLM ||
                          kind == flowmanager::BlockTypeLLMLabel ||
                          kind == flowmanager::BlockTypeLLMExtract;
  if (model_kind && !provider.empty() && !model.empty() &&
      registry_.GetProviderSnapshot(provider)) {
    stored.client_provider = provider;
    stored.client_model = model;
  }

  if (!blocks_.emplace(block_name, kind).second) {
    return base::Error("add block " + block_name + ": block with name " + block_name +
                       " already exists in flow " + flow_.name);
  }
  if (kind == flowmanager::BlockTypeInput) flow_.inputs.push_back(block_name);
  flow_.blocks.push_back(std::move(stored));
  records_[id] = {block_name, kind, BuildConnectorHandleMap(id, "out", outputs)};
  return base::Ok();
}

base::Status Conversion::AddEdge(const Json& edge) {
  const std::string source = ToText(Member(edge, "source"));
  const std::string target = ToText(Member(edge, "target"));
  if (source.empty() || target.empty()) return base::Ok();
  const auto from = records_.find(source);
  if (from == records_.end()) {
    return base::Error("connection references unknown source node " + source);
  }
  const auto to = records_.find(target);
  if (to == records_.end()) {
    return base::Error("connection references unknown target node " + target);
  }
  TypeConnection kind = flowmanager::ConnectionTypeDefault;
  const auto& handles = from->second.output_handles;
  if (const auto h = handles.find(ToText(Member(edge, "sourceHandle"))); h != handles.end()) {
    kind = h->second;
  }
  std::string filter =
      FirstNonEmpty({ToText(Member(edge, "label")), ToText(Member(edge, "Filter"))});
  if (const Json* data = Member(edge, "data");
      data != nullptr && data->is_object() && !data->empty()) {
    filter = FirstNonEmpty(
        {filter, ToText(Member(*data, "filter")), ToText(Member(*data, "filterExpression"))});
  }
  const std::string& from_name = from->second.block_name;
  const std::string& to_name = to->second.block_name;
  const auto refused = [&](const std::string& why) {
    return base::Error("add connection " + from_name + " -> " + to_name + ": " + why);
  };
  // Both blocks are known by now: their kinds were read when their nodes were added.
  const auto* source_rules = *flowmanager::FindBlockKindRules(from->second.kind);
  const auto* target_rules = *flowmanager::FindBlockKindRules(to->second.kind);
  const std::string kind_name = flowmanager::String(kind);
  if (source_rules->sends_output && !source_rules->sends_output(kind)) {
    return refused("from block '" + from_name + "' does not support output connections of type '" +
                   kind_name + "' in flow '" + flow_.name + "'");
  }
  if (from_name == to_name) {
    return refused("cannot connect block " + from_name + " to itself in flow " + flow_.name);
  }
  if (target_rules->accepts_input && !target_rules->accepts_input(kind)) {
    return refused("to block '" + to_name + "' does not accept input connections of type '" +
                   kind_name + "' in flow '" + flow_.name + "'");
  }
  flow_.connections.push_back({from_name, {to_name}, kind, filter});
  return base::Ok();
}

}  // namespace

std::optional<FlowHeader> HeaderOf(const flowmanager::Flow* flow) {
  if (flow == nullptr) return std::nullopt;
  return FlowHeader{
      .name = std::string(base::TrimSpace(flow->GetName())),
      .description = std::string(base::TrimSpace(flow->GetDescription())),
      .version = std::string(base::TrimSpace(flow->GetVersion())),
      .default_tool_permission = flow->GetDefaultToolPermission(),
  };
}

base::Result<std::string> CanvasToFlowText(std::string_view flow_id, const Json& nodes,
                                           const Json& edges,
                                           const std::optional<FlowHeader>& current,
                                           const providers::Registry& registry) {
  const FlowHeader header = current.value_or(FlowHeader{});
  flowmanager::FlowStorageFormat flow;
  flow.name = FirstNonEmpty({header.name, flow_id});
  if (flow.name.empty()) flow.name = "Studio Flow";
  flow.description = FirstNonEmpty({header.description, flow.name});
  flow.version = FirstNonEmpty({header.version, "draft"});
  flow.default_tool_permission = header.default_tool_permission;

  Conversion conversion(flow, registry);
  if (nodes.is_array()) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      TRY(conversion.AddNode(nodes[i], i));
  }
  if (edges.is_array()) {
    for (const Json& edge : edges)
      TRY(conversion.AddEdge(edge));
  }

  // Keyed by block names: the reopened canvas takes them as node ids, whatever ids the
  // page gave.
  std::map<std::string, std::string> key_of;
  for (const auto& [id, record] : conversion.records())
    key_of[id] = record.block_name;
  if (auto layout = BuildStudioLayoutState(nodes, edges, key_of)) {
    if (auto map = layout->ToMap(); map && !map->empty()) {
      flow.studio = flowmanager::StudioStorageFormat{
          std::make_shared<flowmanager::ValueMap>(flowmanager::ValueMapFromJson(*map))};
    }
  }
  return flowmanager::WriteStoredFlow(flow, registry);
}

}  // namespace serviceStudio
