// The Studio layout record: where the canvas placed each node and how it drew each edge,
// kept in the flow file's "studio" record beside the flow the engine runs. The engine
// stores the map without looking inside; only the Studio reads and writes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "flowmanager/flow.h"
#include "flowmanager/value.h"

namespace serviceStudio {

struct StudioNodePosition {
  double x = 0;
  double y = 0;
  bool operator==(const StudioNodePosition&) const = default;
};

// "source->target": two edges between the same nodes share one key.
std::string EdgeKey(std::string_view source, std::string_view target);

struct StudioLayoutState {
  // As the map gives it; else 2 with positions, 1 with only legacy lists, 0 otherwise.
  std::int64_t version = 0;
  std::map<std::string, StudioNodePosition> node_positions;
  std::map<std::string, std::string> edge_types;  // the page's "edgeType"
  std::map<std::string, bool> edge_animated;
  std::map<std::string, std::string> edge_colors;
  // Whole canvas records of the older list form: read, never written.
  std::vector<base::Json> legacy_nodes;
  std::vector<base::Json> legacy_connections;

  bool HasData() const;
  bool HasLegacySnapshot() const;
  // (0, 0) when the node has no stored position.
  StudioNodePosition PositionFor(const std::string& node_id) const;
  // The layout map, version 2, legacy lists dropped; none when HasData is false.
  std::optional<base::Json> ToMap() const;
};

// The record of a canvas: node positions and edge styles. `key_of` maps a node id to the
// key the record uses for it (the block name, which the reopened canvas takes as its id);
// ids without an entry stay as they are. None when nothing is worth keeping.
std::optional<StudioLayoutState> BuildStudioLayoutState(
    const base::Json& nodes, const base::Json& edges,
    const std::map<std::string, std::string>& key_of = {});

// The record of a stored layout map, the older list form included; none when it holds
// neither data nor a legacy snapshot.
std::optional<StudioLayoutState> LayoutStateFromMap(const base::Json* map);
// The same for a flow's stored layout.
std::optional<StudioLayoutState> LayoutStateOf(const flowmanager::Flow& flow);
std::optional<StudioLayoutState> LayoutStateOf(const flowmanager::FlowStorageFormat& stored);

// Makes `map` the flow's stored layout (none removes it).
void SetFlowLayout(flowmanager::Flow& flow, const std::optional<base::Json>& map);

// Node positions of `incoming` over the flow's own; edge styles are not carried over.
// Without any position left, the flow's layout is removed.
void MergeStudioLayout(flowmanager::Flow& flow, const StudioLayoutState& incoming);

// Readers of positions: a node record's "position", "Position" or top-level x and y; a
// position object with at least one numeric coordinate (the other 0).
std::optional<StudioNodePosition> NodePositionFromNodeMap(const base::Json& node);
std::optional<StudioNodePosition> ParseStudioNodePosition(const base::Json* value);
// Numbers, and texts that read as decimal numbers; nothing else.
std::optional<double> ToFloat64Value(const base::Json* value);

}  // namespace serviceStudio
