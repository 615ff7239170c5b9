#include "serviceStudio/save_format.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "providers/registry.h"
#include "serviceStudio/canvas_values.h"
#include "serviceStudio/layout.h"
#include "toolmanager/toolmanager.h"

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
  for (const char* key :
       {"Name", "Label", "displayName", "DisplayName", "allowedInputs", "allowedOutputs",
        "blockType", "requestEdit", "requestDelete", "toolsPinned", "toolSelectionPinned"}) {
    params.erase(key);
  }
  return params;
}

// A pinned selection: the tools the manager offers of the listed names, and the
// configurations with a permission of those it offers. `names` keeps every listed name.
struct NodeToolset {
  bool pinned = false;
  flowmanager::TextList names;
  flowmanager::ToolList tools;
  flowmanager::ToolConfigList configs;
};

NodeToolset ResolveNodeToolsetWithConfigs(const Json& data, const toolmanager::ToolManager& tm) {
  NodeToolset out;
  if (!ParseBoolFlag(Member(data, "toolsPinned"))) return out;
  out.pinned = true;
  const Json* listed = Member(data, "tools");
  out.names = ParseToolNames(listed);
  if (out.names.empty()) return out;
  flowmanager::ToolConfigList configs;
  for (auto& config : ParseToolConfigs(listed))
    if (!flowmanager::IsEmpty(config.permission)) configs.push_back(std::move(config));
  std::map<std::string, schemas::Tool> offered;
  for (schemas::Tool& tool : tm.GetTools()) {
    std::string name(base::TrimSpace(tool.function.name));
    if (!name.empty()) offered[name] = std::move(tool);
  }
  for (const std::string& name : out.names) {
    const auto it = offered.find(name);
    if (it == offered.end()) continue;
    out.tools.push_back(it->second);
    for (const auto& config : configs)
      if (config.name == name) out.configs.push_back(config);
  }
  return out;
}

struct StudioNodeRecord {
  std::string block_name;
  std::map<std::string, TypeConnection> output_handles;
};

// One canvas conversion: the new flow, the nodes met so far and the clients asked for.
class Conversion {
 public:
  Conversion(std::shared_ptr<flowmanager::Flow> flow, const flowmanager::LoadServices& services)
      : flow_(std::move(flow)), services_(services), index_(BuildStudioBlockReverseIndex()) {}

  base::Status AddNode(const Json& node, std::size_t i);
  base::Status AddEdge(const Json& edge);
  const std::map<std::string, StudioNodeRecord>& records() const { return records_; }

 private:
  flowmanager::ClientPtr ClientFor(const std::string& provider, const std::string& model);

  std::shared_ptr<flowmanager::Flow> flow_;
  const flowmanager::LoadServices& services_;
  std::map<std::string, TypeBlock> index_;
  std::map<std::string, StudioNodeRecord> records_;
  std::map<std::pair<std::string, std::string>, flowmanager::ClientPtr> clients_;
};

flowmanager::ClientPtr Conversion::ClientFor(const std::string& provider,
                                             const std::string& model) {
  const auto key = std::make_pair(provider, model);
  if (const auto it = clients_.find(key); it != clients_.end()) return it->second;
  auto made = services_.clients->NewClient(*services_.registry, provider, model);
  if (!made.ok() || *made == nullptr) return nullptr;
  clients_[key] = *made;
  return *made;
}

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

  // Tools, their configurations, the permission and the client reach the block beside
  // its table; the flow stores them in the block's own members.
  flowmanager::BlockServices services{.tool_manager = services_.tools};
  NodeToolset toolset;
  if (kind == flowmanager::BlockTypeLLM || kind == flowmanager::BlockTypeLLMLabel) {
    toolset = ResolveNodeToolsetWithConfigs(data, *services_.tools);
    params["toolSelectionPinned"] = toolset.pinned;
    services.tools = toolset.tools;
    services.tool_configs = toolset.configs;
    params.erase("tool_configs");
    if (const Json* permission = Member(data, "default_tool_permission");
        permission != nullptr && permission->is_object() && !permission->empty()) {
      services.default_tool_permission = ParseToolPermission(permission);
    }
  } else {
    if (kind == flowmanager::BlockTypeExpression) {
      params["expression"] = ToText(Member(data, "expression"));
    }
    params.erase("toolSelectionPinned");
  }
  params.erase("tools");

  const std::string block_name = FirstNonEmpty({ToText(Member(data, "name")), id});
  const std::string description = FirstNonEmpty(
      {ToText(Member(data, "description")), ToText(Member(data, "prompt")), kind_key + " node"});
  const std::string provider = ToText(Member(data, "provider"));
  const std::string model = ToText(Member(data, "model"));
  if (!provider.empty() && !model.empty()) services.client = ClientFor(provider, model);

  auto table = std::make_shared<flowmanager::ValueMap>(flowmanager::ValueMapFromJson(params));
  auto block = flowmanager::NewBlock(block_name, description, kind, table, services);
  if (!block.ok()) return base::Error::Wrap("create block for node " + id, block.error());
  if (auto added = flow_->AddBlock(*block); !added.ok()) {
    return base::Error::Wrap("add block " + block_name, added.error());
  }
  flowmanager::StorageBlockType& stored = flow_->StoredForm().blocks.back();
  // Kinds that offer only their own tools keep no permission of their own; the file
  // keeps what the person set all the same.
  if (stored.default_tool_permission == nullptr) {
    stored.default_tool_permission = services.default_tool_permission;
  }
  // A pinned list is kept whole, tools that are not offered now included: a gene that is
  // not loaded yet must not cost the block its selection when the flow is saved.
  if (toolset.pinned && !toolset.names.empty() && !table->contains("tool_selection")) {
    stored.tools = toolset.names;
    stored.tool_configs.clear();
    const auto configs = ParseToolConfigs(Member(data, "tools"));
    const bool any_permission = std::any_of(configs.begin(), configs.end(), [](const auto& c) {
      return !flowmanager::IsEmpty(c.permission);
    });
    // With configurations the loader reads names from them alone, so each name gets one.
    if (any_permission) stored.tool_configs = configs;
  }
  records_[id] = {block_name, BuildConnectorHandleMap(id, "out", outputs)};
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
  if (auto added = flow_->AddConnection(from_name, {to_name}, filter, kind); !added.ok()) {
    return base::Error::Wrap("add connection " + from_name + " -> " + to_name, added.error());
  }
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
                                           const flowmanager::LoadServices& services) {
  const FlowHeader header = current.value_or(FlowHeader{});
  std::string name = FirstNonEmpty({header.name, flow_id});
  if (name.empty()) name = "Studio Flow";
  const std::string description = FirstNonEmpty({header.description, name});
  const std::string version = FirstNonEmpty({header.version, "draft"});
  auto flow = flowmanager::NewFlow(name, description, version);
  flow->SetDefaultToolPermission(header.default_tool_permission);

  Conversion conversion(flow, services);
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
  if (auto layout = BuildStudioLayoutState(nodes, edges, key_of))
    SetFlowLayout(*flow, layout->ToMap());

  auto text = flowmanager::SaveToString(*flow, *services.registry);
  if (!text.ok()) {
    return base::Error::Wrap("failed to serialize flow " + std::string(flow_id), text.error());
  }
  return text;
}

}  // namespace serviceStudio
