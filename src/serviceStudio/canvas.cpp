/*
 * Turns a stored flow into the node and edge records of the canvas, with helpers that parse flow
 * text, build a flow from it and write the payload for the page. BuildCanvasPayloadFromStorage
 * leads the conversion. It first walks the blocks, resolving each type, building the node data and
 * remembering the node's connectors by id; then it walks the connections and uses those connectors
 * to pick the handles of each edge. The layout supplies positions and edge looks, and a legacy
 * snapshot in it replaces the whole conversion. The order of connectors matters throughout,
 * because it decides which handle an edge gets.
 */
#include "serviceStudio/canvas.h"

#include "base/utf8.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/kinds.h"
#include "flowmanager/stored_block.h"
#include "serviceStudio/tool_selection_record.h"

namespace serviceStudio {
namespace {

using base::Json;
using flowmanager::StorageBlockType;

// The look of an edge for which the layout has no entry, or an empty one.
constexpr std::string_view kDefaultEdgeType = "bezier";
constexpr std::string_view kDefaultStroke = "#b1b1b7";

// The canvas form of a permission that is set; null when only constraints are set.
Json PermissionRecord(const flowmanager::PermissionPtr& permission) {
  return ToolPermissionToMap(permission).value_or(Json());
}

// The tools the block picks, by the loader's own reading and with their names as written,
// so that a name the loader matches to no tool shows as missing.
Json ToolRecords(const flowmanager::ToolSelection& picked) {
  // Starts as an array because a default Json is null, and a block that picks no tools should give
  // an empty list.
  Json records = Json::array();
  for (const auto& config : picked.configs) {
    Json record = {{"name", config.name}};
    // The key is left out for an empty permission, so a missing key means that none is set, while
    // null means that only constraints are.
    if (!flowmanager::IsEmpty(config.permission)) {
      record["permission"] = PermissionRecord(config.permission);
    }
    if (!config.settings_variant.empty()) record["settings_variant"] = config.settings_variant;
    if (!config.secrets_variant.empty()) record["secrets_variant"] = config.secrets_variant;
    records.push_back(std::move(record));
  }
  return records;
}

// Any pin flag the parameters state as true.
bool StatedPinFlag(const Json& data) {
  // The flag can sit in four places and one true is enough: with toolsPinned false and
  // tool_selection.pinned true the answer is true.
  const Json* selection = Member(data, "tool_selection");
  return ParseBoolFlag(Member(data, "toolSelectionPinned")) ||
         ParseBoolFlag(Member(data, "toolsPinned")) || ParseBoolFlag(Member(selection, "pinned")) ||
         ParseBoolFlag(Member(selection, "Pinned"));
}

// What Edge needs to know of a node. Both lists stay empty for a type without a palette entry, and
// its handles then come out as "".
struct NodeDescriptor {
  std::vector<StudioConnector> outputs;
  std::vector<StudioConnector> inputs;
};

// Keeps the order of the definition, since ResolveConnectorHandle takes the first match and puts
// its index into the handle.
std::vector<StudioConnector> Connectors(const std::vector<flowmanager::StudioBlockConnector>& in) {
  std::vector<StudioConnector> out;
  for (const auto& c : in)
    out.push_back({c.handle_id, c.label, c.type});
  return out;
}

// Starts from the block's own parameters, so that those not named here reach the page too. The
// assignments that follow win over parameters with the same key.
Json NodeData(const StorageBlockType& block, const std::string& node_type) {
  // Parameters that are not an object are replaced by an empty one, because the keyed writes below
  // need an object.
  Json data = block.parameters.is_object() ? Json(block.parameters) : Json::object();
  data["blockType"] = node_type;
  // The block's name fills only the spellings that are absent or empty. With a label parameter of
  // "Fetch", label stays "Fetch" and the other five become the block's name.
  for (const char* key : {"name", "label", "display_name", "Name", "Label", "DisplayName"}) {
    if (ToText(Member(data, key)).empty()) data[key] = block.name;
  }
  // A blank description is not written, so one given in the parameters stays in place.
  if (!base::TrimSpace(block.description).empty()) data["description"] = block.description;
  if (!block.client_provider.empty()) data["provider"] = block.client_provider;
  if (!block.client_model.empty()) data["model"] = block.client_model;
  // For the kinds that take a selection, the page's pin flag says what the loader makes of
  // the block: every tool, or exactly the tools listed (none for a block that names none and
  // carries no flag). Other kinds hand no tool on; their flags are only shown back.
  const flowmanager::ToolChoice choice = flowmanager::StoredToolChoice(block);
  const Json tools = ToolRecords(choice.picked);
  const auto kind = flowmanager::BlockTypesByName().find(block.type);
  // A type name that is not registered counts as taking no selection, so its pin comes from the
  // stated flags.
  const bool takes_selection =
      kind != flowmanager::BlockTypesByName().end() && TakesToolSelection(kind->second);
  // Has to be worked out before the pin keys and tool_selection are written below; StatedPinFlag
  // reads those same keys and would otherwise see this function's answer instead of the block's.
  const bool pinned = takes_selection ? !choice.every_tool : StatedPinFlag(data);
  if (takes_selection) data[kStoredToolSelection] = StoredToolSelectionRecord(block);
  data["tools"] = tools;
  data["toolsPinned"] = pinned;
  data["toolSelectionPinned"] = pinned;
  // An unpinned selection carries an empty list even when tools were picked. A kind that takes no
  // selection, with two tools and no flag, gets both under "tools" and none here.
  data["tool_selection"] = {{"pinned", pinned}, {"tools", pinned ? tools : Json::array()}};
  if (!flowmanager::IsEmpty(block.default_tool_permission)) {
    data["default_tool_permission"] = PermissionRecord(block.default_tool_permission);
  }
  return data;
}

// The source must already be in the descriptors, since at() throws for an unknown key; the target
// may be missing.
Json Edge(std::size_t counter, const std::string& source, const std::string& target,
          const flowmanager::StorageConnectionType& group, const StudioLayoutState* layout,
          const std::map<std::string, NodeDescriptor>& descriptors) {
  // One key serves all three layout maps, so two connections between the same source and target
  // share their look although their ids differ.
  const std::string key = EdgeKey(source, target);
  const std::string filter(base::TrimSpace(group.filter_expression));
  std::string edge_type(kDefaultEdgeType);
  std::string stroke(kDefaultStroke);
  bool animated = false;
  if (layout != nullptr) {
    if (auto it = layout->edge_types.find(key);
        it != layout->edge_types.end() && !it->second.empty()) {
      edge_type = it->second;
    }
    if (auto it = layout->edge_colors.find(key);
        it != layout->edge_colors.end() && !it->second.empty()) {
      stroke = it->second;
    }
    // A bool has no empty value, so here an entry counts as soon as it exists.
    if (auto it = layout->edge_animated.find(key); it != layout->edge_animated.end()) {
      animated = it->second;
    }
  }
  Json data = Json::object();
  // The filter was trimmed above, so one made of spaces counts as none and leaves out both keys
  // here and the label below.
  if (!filter.empty()) {
    data["filter"] = filter;
    data["filterExpression"] = filter;
  }
  data["edgeType"] = edge_type;
  Json edge = {{"id", "conn-" + std::to_string(counter)},
               {"source", source},
               {"target", target},
               {"type", "studio-edge"},
               {"data", std::move(data)},
               {"animated", animated},
               {"style", {{"stroke", stroke}}},
               {"sourceHandle",
                ResolveConnectorHandle(source, "out", descriptors.at(source).outputs, group.type)}};
  // A target that matches no node still gets its edge, only without a targetHandle.
  if (const auto to = descriptors.find(target); to != descriptors.end()) {
    edge["targetHandle"] = ResolveConnectorHandle(target, "in", to->second.inputs, group.type);
  }
  if (!filter.empty()) edge["label"] = filter;
  return edge;
}

}  // namespace

base::OrderedJson FlowCanvasPayload::ToJson() const {
  base::OrderedJson out = {{"name", name},
                           {"description", description},
                           {"version", version},
                           {"nodes", nodes},
                           {"connections", connections}};
  // The key is left out when no default is set, instead of being written as null.
  if (default_tool_permission != nullptr) {
    out["default_tool_permission"] = flowmanager::ToJson(*default_tool_permission);
  }
  return out;
}

base::Result<flowmanager::FlowStorageFormat> ParseFlowStorage(std::string_view data) {
  return flowmanager::ParseFlowDocument(data);
}

base::Result<flowmanager::FlowStorageFormat> ReadFlowStorage(std::string_view data,
                                                             std::string_view source) {
  // Tested apart from parsing, so that empty input gets its own message.
  if (data.empty()) return base::Error("flow data is empty");
  auto storage = ParseFlowStorage(data);
  if (!storage.ok()) {
    return base::Error::Wrap("failed to parse " + std::string(source), storage.error());
  }
  return storage;
}

base::Result<std::shared_ptr<flowmanager::Flow>> BuildFlow(
    std::string_view data, const flowmanager::LoadServices& services) {
  auto flow = flowmanager::LoadFlowFromStringWithDir(data, "", services);
  if (!flow.ok()) return base::Error::Wrap("failed to load flow from storage", flow.error());
  // A load can succeed and still hold a null pointer. Turning that into an error lets callers use
  // the flow of a successful result without testing it again.
  if (*flow == nullptr) return base::Error("loaded flow is nil");
  return flow;
}

// Tries the registered block names first, then the palette types by their lowered key. If neither
// matches, the key itself becomes the type, with no definition.
ResolvedNodeType ResolveStudioNodeType(std::string_view block_type) {
  const auto& definitions = flowmanager::StudioBlockDefinitions();
  // Returns a pointer into the definitions table, not to a copy. Entries whose type is blank are
  // passed over.
  const auto by_key = [&](const std::string& key) -> const flowmanager::StudioBlockDefinition* {
    for (const auto& [kind, definition] : definitions) {
      const std::string own = LowerKey(base::TrimSpace(definition.type));
      if (!own.empty() && own == key) return &definition;
    }
    return nullptr;
  };
  const std::string trimmed(base::TrimSpace(block_type));
  if (!trimmed.empty()) {
    const auto& by_name = flowmanager::BlockTypesByName();
    // A registered name whose kind has no palette entry does not end the search; it goes on to the
    // lookup by key.
    if (const auto kind = by_name.find(trimmed); kind != by_name.end()) {
      if (const auto d = definitions.find(kind->second); d != definitions.end()) {
        return {d->second.type, &d->second};
      }
    }
    if (const auto* d = by_key(LowerKey(trimmed))) return {d->type, d};
  }
  // A blank type is looked up as "default", and keeps that name when the palette has no such
  // entry.
  const std::string key = trimmed.empty() ? "default" : LowerKey(trimmed);
  if (const auto* d = by_key(key)) return {d->type, d};
  return {key, nullptr};
}

std::string ResolveConnectorHandle(std::string_view node_id, std::string_view direction,
                                   const std::vector<StudioConnector>& connectors,
                                   flowmanager::TypeConnection kind) {
  if (connectors.empty()) return "";
  const auto wanted = Code(kind) == 0 ? flowmanager::ConnectionTypeDefault : kind;
  for (std::size_t i = 0; i < connectors.size(); ++i) {
    const StudioConnector& c = connectors[i];
    if (c.connection_type == wanted) {
      // The index is part of what the handle is computed from: a match in second place passes 1,
      // so reordering a type's connectors can change its handles.
      return ComputeConnectorHandleID(node_id, direction, c.handle_id, c.label, c.connection_type,
                                      i);
    }
  }
  // The fallback passes the first connector's own type, not the wanted one, so that the handle
  // describes a connector the node really has.
  const StudioConnector& first = connectors.front();
  return ComputeConnectorHandleID(node_id, direction, first.handle_id, first.label,
                                  first.connection_type, 0);
}

CanvasRecords BuildCanvasPayloadFromStorage(const flowmanager::FlowStorageFormat& stored,
                                            const StudioLayoutState* layout) {
  CanvasRecords out;
  // With a snapshot the stored blocks and connections are not looked at.
  if (layout != nullptr && layout->HasLegacySnapshot()) {
    for (const Json& node : layout->legacy_nodes)
      out.nodes.push_back(node);
    for (const Json& edge : layout->legacy_connections)
      out.connections.push_back(edge);
    return out;
  }

  // Filled completely before the connections are walked, so that an edge can lead to a block
  // stored after its source.
  std::map<std::string, NodeDescriptor> descriptors;
  for (std::size_t n = 0; n < stored.blocks.size(); ++n) {
    const StorageBlockType& block = stored.blocks[n];
    std::string id(base::TrimSpace(block.name));
    // Numbered by place in the file, from 1: a third block with a blank name becomes block-3.
    if (id.empty()) id = "block-" + std::to_string(n + 1);
    const ResolvedNodeType type = ResolveStudioNodeType(block.type);
    const StudioNodePosition position =
        layout != nullptr ? layout->PositionFor(id) : StudioNodePosition{};
    out.nodes.push_back({{"id", id},
                         {"type", type.type},
                         {"position", {{"x", position.x}, {"y", position.y}}},
                         {"data", NodeData(block, type.type)}});
    NodeDescriptor descriptor;
    if (type.definition != nullptr) {
      descriptor.outputs = Connectors(type.definition->allowed_output_connections);
      descriptor.inputs = Connectors(type.definition->allowed_input_connections);
    }
    descriptors[id] = std::move(descriptor);
  }

  // Counts drawn edges only. A group from a to "b", a blank and "c" gives conn-1 for b and conn-2
  // for c, so ids follow the stored order and can shift when it changes.
  std::size_t counter = 1;
  for (const auto& group : stored.connections) {
    const std::string source(base::TrimSpace(group.from_block));
    // Keeps the condition Edge relies on: it looks the source up without testing whether it is
    // there.
    if (source.empty() || !descriptors.contains(source)) continue;
    for (const std::string& to : group.to_blocks) {
      const std::string target(base::TrimSpace(to));
      if (target.empty()) continue;
      out.connections.push_back(Edge(counter++, source, target, group, layout, descriptors));
    }
  }
  return out;
}

}  // namespace serviceStudio
