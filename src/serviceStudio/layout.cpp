/*
 * Turns a canvas or a stored layout map into a StudioLayoutState, and that state back into a map
 * kept with the flow. BuildStudioLayoutState and LayoutStateFromMap are the ways in; both read
 * loosely typed JSON and skip entries they cannot use instead of failing. ToMap and SetFlowLayout
 * are the way out, where nullopt means that there is nothing to store. MergeStudioLayout goes the
 * whole round: it reads the flow's layout, lays new positions over it and stores the result.
 */
#include "serviceStudio/layout.h"

#include <charconv>
#include <memory>

#include "base/utf8.h"
#include "serviceStudio/canvas_values.h"

namespace serviceStudio {
namespace {

using base::Json;

std::string KeyOf(const std::map<std::string, std::string>& key_of, const std::string& id) {
  const auto it = key_of.find(id);
  return it == key_of.end() ? id : it->second;
}

// Copies of the object elements of a list; anything else gives none.
std::vector<Json> CoerceLayoutList(const Json* value) {
  std::vector<Json> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& item : *value)
    if (item.is_object()) out.push_back(item);
  return out;
}

// Values pass through ToText, so a number becomes text, and members whose text comes out empty are
// dropped: {"A->B": 3, "B->C": " "} gives only "A->B" with "3".
std::map<std::string, std::string> TextMembers(const Json* value) {
  std::map<std::string, std::string> out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, member] : value->items()) {
    std::string text = ToText(member);
    if (!text.empty()) out[key] = std::move(text);
  }
  return out;
}

// Ids are used as they stand, without a key map. When an id occurs twice, the later readable
// position wins.
void PutPositions(StudioLayoutState& state, const std::vector<Json>& nodes) {
  for (const Json& node : nodes) {
    const std::string id = ToText(Member(node, "id"));
    if (id.empty()) continue;
    if (auto position = NodePositionFromNodeMap(node)) state.node_positions[id] = *position;
  }
}

}  // namespace

std::string EdgeKey(std::string_view source, std::string_view target) {
  std::string key(source);
  key += "->";
  key += target;
  return key;
}

// Neither the version nor the older lists count, so a state read from {"nodes": [{"id": "A"}]} has
// no data although it is a valid record.
bool StudioLayoutState::HasData() const {
  return !node_positions.empty() || !edge_types.empty() || !edge_animated.empty() ||
         !edge_colors.empty();
}

bool StudioLayoutState::HasLegacySnapshot() const {
  return !legacy_nodes.empty() || !legacy_connections.empty();
}

StudioNodePosition StudioLayoutState::PositionFor(const std::string& node_id) const {
  const auto it = node_positions.find(node_id);
  return it == node_positions.end() ? StudioNodePosition{} : it->second;
}

std::optional<Json> StudioLayoutState::ToMap() const {
  if (!HasData()) return std::nullopt;
  Json out = Json::object();
  // Written as 2 whatever `version` holds, because the members below are in that form even when
  // the state was read from older lists.
  out["version"] = 2;
  if (!node_positions.empty()) {
    Json positions = Json::object();
    for (const auto& [id, p] : node_positions)
      positions[id] = {{"x", p.x}, {"y", p.y}};
    out["nodePositions"] = std::move(positions);
  }
  if (!edge_types.empty()) out["edgeTypes"] = edge_types;
  if (!edge_animated.empty()) out["edgeAnimated"] = edge_animated;
  if (!edge_colors.empty()) out["edgeColors"] = edge_colors;
  return out;
}

std::optional<double> ToFloat64Value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  std::string_view text = base::TrimSpace(value->get_ref<const std::string&>());
  // std::from_chars does not accept a leading plus, so one is removed: "+5" reads as 5.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number has to fill the whole text, so "12px" gives none. A value too large for a double,
  // such as "1e999", fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<StudioNodePosition> ParseStudioNodePosition(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const auto x = ToFloat64Value(Member(*value, "x"));
  const auto y = ToFloat64Value(Member(*value, "y"));
  // One readable coordinate is enough: {"x": 10} gives (10, 0), and so does {"x": 10, "y": "a"}.
  if (!x && !y) return std::nullopt;
  return StudioNodePosition{x.value_or(0), y.value_or(0)};
}

// The first form that can be read wins. A "position" without a usable coordinate does not end the
// search; "Position" and then the top level are still tried.
std::optional<StudioNodePosition> NodePositionFromNodeMap(const Json& node) {
  if (auto p = ParseStudioNodePosition(Member(node, "position"))) return p;
  if (auto p = ParseStudioNodePosition(Member(node, "Position"))) return p;
  const Json* x = Member(node, "x");
  const Json* y = Member(node, "y");
  // Stricter than the position object: both members must be present and be JSON numbers, so {"x":
  // 5} and {"x": "5", "y": "6"} give no position.
  if (x != nullptr && y != nullptr && x->is_number() && y->is_number()) {
    return StudioNodePosition{x->get<double>(), y->get<double>()};
  }
  return std::nullopt;
}

std::optional<StudioLayoutState> BuildStudioLayoutState(
    const Json& nodes, const Json& edges, const std::map<std::string, std::string>& key_of) {
  StudioLayoutState state;
  if (nodes.is_array()) {
    for (const Json& node : nodes) {
      const std::string id = ToText(Member(node, "id"));
      if (id.empty()) continue;
      if (auto position = NodePositionFromNodeMap(node)) {
        // Nodes whose ids map to the same key share one entry, and the last one read stays.
        state.node_positions[KeyOf(key_of, id)] = *position;
      }
    }
  }
  if (edges.is_array()) {
    for (const Json& edge : edges) {
      const std::string source = ToText(Member(edge, "source"));
      const std::string target = ToText(Member(edge, "target"));
      if (source.empty() || target.empty()) continue;
      // Edges with the same ends meet in this key, and each style below is overwritten on its own.
      // If the first has type "step" and stroke "#f00" and a later one only stroke "#0f0", the key
      // ends with "step" and "#0f0".
      const std::string key = EdgeKey(KeyOf(key_of, source), KeyOf(key_of, target));
      if (std::string type = ToText(Member(Member(edge, "data"), "edgeType")); !type.empty()) {
        state.edge_types[key] = std::move(type);
      }
      // Only true is recorded. A later edge with false does not clear the true of an earlier edge
      // under the same key.
      if (const Json* animated = Member(edge, "animated");
          animated != nullptr && animated->is_boolean() && animated->get<bool>()) {
        state.edge_animated[key] = true;
      }
      if (std::string stroke = ToText(Member(Member(edge, "style"), "stroke")); !stroke.empty()) {
        state.edge_colors[key] = std::move(stroke);
      }
    }
  }
  if (!state.HasData()) return std::nullopt;
  state.version = 2;
  return state;
}

std::optional<StudioLayoutState> LayoutStateFromMap(const Json* map) {
  if (map == nullptr || !map->is_object()) return std::nullopt;
  StudioLayoutState state;
  // Converting a double beyond the range of int64 directly is undefined, so fractions and huge
  // values go through Truncate: 1.9 becomes 1, and 1e300 becomes the largest int64.
  if (const Json* version = Member(*map, "version"); version && version->is_number()) {
    state.version = version->is_number_float() ? Truncate(version->get<double>())
                                               : version->get<std::int64_t>();
  }
  if (const Json* positions = Member(*map, "nodePositions"); positions && positions->is_object()) {
    for (const auto& [id, value] : positions->items())
      if (auto p = ParseStudioNodePosition(&value)) state.node_positions[id] = *p;
  }
  state.edge_types = TextMembers(Member(*map, "edgeTypes"));
  state.edge_colors = TextMembers(Member(*map, "edgeColors"));
  if (const Json* animated = Member(*map, "edgeAnimated"); animated && animated->is_object()) {
    for (const auto& [key, value] : animated->items())
      if (value.is_boolean()) state.edge_animated[key] = value.get<bool>();
  }
  state.legacy_nodes = CoerceLayoutList(Member(*map, "nodes"));
  state.legacy_connections = CoerceLayoutList(Member(*map, "connections"));
  // The older node list supplies positions only when "nodePositions" gave none, so the two sources
  // are not mixed. This has to come before the version is worked out, which looks at the
  // positions.
  if (state.node_positions.empty()) PutPositions(state, state.legacy_nodes);
  // Zero means that the map named no usable version. A map with edge styles alone keeps 0.
  if (state.version == 0) {
    if (!state.node_positions.empty()) {
      state.version = 2;
    } else if (state.HasLegacySnapshot()) {
      state.version = 1;
    }
  }
  if (!state.HasData() && !state.HasLegacySnapshot()) return std::nullopt;
  return state;
}

std::optional<StudioLayoutState> LayoutStateOf(const flowmanager::FlowStorageFormat& stored) {
  if (!stored.studio || stored.studio->layout == nullptr) return std::nullopt;
  // A local copy is enough, because the state takes its own copies of what it keeps.
  const Json map = flowmanager::ValueMapToJson(*stored.studio->layout);
  return LayoutStateFromMap(&map);
}

std::optional<StudioLayoutState> LayoutStateOf(const flowmanager::Flow& flow) {
  const flowmanager::ParamsPtr layout = flow.GetStudioLayout();
  if (layout == nullptr) return std::nullopt;
  const Json map = flowmanager::ValueMapToJson(*layout);
  return LayoutStateFromMap(&map);
}

// Replaces the stored layout as a whole: members absent from `map` are gone afterwards, not kept
// from before.
void SetFlowLayout(flowmanager::Flow& flow, const std::optional<Json>& map) {
  if (!map) {
    flow.SetStudioLayout(nullptr);
    return;
  }
  flow.SetStudioLayout(
      std::make_shared<flowmanager::ValueMap>(flowmanager::ValueMapFromJson(*map)));
}

void MergeStudioLayout(flowmanager::Flow& flow, const StudioLayoutState& incoming) {
  StudioLayoutState merged;
  merged.version = 2;
  // Positions found only in an older node list are carried over too, since LayoutStateFromMap has
  // already moved them into node_positions. The merge therefore rewrites such a layout in the
  // version 2 form.
  if (auto current = LayoutStateOf(flow))
    merged.node_positions = std::move(current->node_positions);
  for (const auto& [id, position] : incoming.node_positions)
    merged.node_positions[id] = position;
  SetFlowLayout(flow, merged.ToMap());
}

}  // namespace serviceStudio
