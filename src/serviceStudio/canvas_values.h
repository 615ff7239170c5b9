// Readers of the canvas records the Studio page sends (decoded JSON), shared by the
// conversions between canvas and flow: text forms, flags, connector handles, tool
// selections and the canvas form of a tool permission.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"
#include "flowmanager/tool_permission.h"

namespace serviceStudio {

// The member `key` of an object, matched exactly; null when absent or not an object.
const base::Json* Member(const base::Json& object, std::string_view key);
const base::Json* Member(const base::Json* object, std::string_view key);

// The shortest plain decimal that reads back to `d` (no exponent: 1e21 is a 1 and 21 zeros).
std::string PlainDecimal(double d);

// The trimmed text form of a canvas value: null gives "", numbers their plain decimal,
// booleans "true"/"false", lists and objects their JSON text.
std::string ToText(const base::Json* value);
std::string ToText(const base::Json& value);

// Trimmed, ASCII letters in lower case: the key kinds and names are compared by.
std::string LowerKey(std::string_view text);

// The first text that is not blank, trimmed; "" when there is none.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts);

// true, a non-zero number, or "1", "on", "yes", "true" in any case; false otherwise.
bool ParseBoolFlag(const base::Json* value);

// Toward zero, clamped to the 64-bit range (a plain cast of a larger value is undefined);
// NaN gives 0.
std::int64_t Truncate(double d);

// A kind code from a number (truncated) or a decimal text; 0 when unreadable.
flowmanager::TypeConnection ToConnectionType(const base::Json* value);

// One connector handle of a node.
struct StudioConnector {
  std::string handle_id;
  std::string label;
  flowmanager::TypeConnection connection_type{};
};

// The connector entries of "allowedOutputs" / "allowedInputs", in order; entries without
// a handle id are skipped; the kind defaults to Default (20007).
std::vector<StudioConnector> ParseConnectorList(const base::Json* value);

// "<node>-<out|in>-<key>": the node id ("node" when blank), the direction and the
// handle's key (its handle id, else label, else non-zero kind, else its index). The page
// names its handles by the same rule.
std::string ComputeConnectorHandleID(std::string_view node_id, std::string_view direction,
                                     std::string_view handle_id, std::string_view label,
                                     flowmanager::TypeConnection kind, std::size_t index);

// Handle id to kind for a node's connectors; a later connector wins a shared id.
std::map<std::string, flowmanager::TypeConnection> BuildConnectorHandleMap(
    std::string_view node_id, std::string_view direction,
    const std::vector<StudioConnector>& connectors);

// Tool names from a list of texts or entries ({"name"}), or one text "a, b"; trimmed,
// blanks and repeats dropped, order kept.
flowmanager::TextList ParseToolNames(const base::Json* value);
flowmanager::TextList NormalizeToolNameList(const flowmanager::TextList& names);

// One configuration per distinct named entry; the first entry of a name wins whole.
flowmanager::ToolConfigList ParseToolConfigs(const base::Json* value);

// The canvas permission object ("path_readonly" for the read-only paths); none when no
// field is set. Parameter constraints have no canvas form.
flowmanager::PermissionPtr ParseToolPermission(const base::Json* object);
// The canvas form of a permission; none when no canvas field is set.
std::optional<base::Json> ToolPermissionToMap(const flowmanager::PermissionPtr& permission);

// Texts of a list, trimmed, blanks dropped; none when nothing remains or not a list.
std::optional<flowmanager::TextList> ParseStringList(const base::Json* value);
// Integers of a list, floats truncated, other elements skipped; none when nothing remains.
std::optional<flowmanager::IntList> ParseIntList(const base::Json* value);

// The flow-file suffix, exactly once, whatever endings the chosen name brings.
std::string EnsureOrluneFlowSuffix(std::string_view path);

}  // namespace serviceStudio
