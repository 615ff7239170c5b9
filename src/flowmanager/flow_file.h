// The flow file: one JSON document per flow (suffix ".orlune.gene.flow"),
// also a flow's stored form in memory. Genes hand over the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/kinds.h"
#include "flowmanager/tool_permission.h"
#include "flowmanager/value.h"

namespace flowmanager {

// Per-tool settings of a block.
struct StorageToolConfig {
  std::string name;  // full tool name: provider, "_", tool
  PermissionPtr permission;
  std::string settings_variant;
  std::string secrets_variant;
};
using ToolConfigList = std::vector<StorageToolConfig>;

struct StorageBlockType {
  std::string name;
  std::string description;
  std::string type;  // the kind's display name
  // An object with its members in the order they were read or put, or null
  // (written as null). Numbers are held as the format writes them.
  base::OrderedJson parameters;
  std::string client_provider;
  std::string client_model;
  ToolConfigList tool_configs;
  PermissionPtr default_tool_permission;
  TextList tools;  // full tool names
};

// One source, several targets, one kind and filter.
struct StorageConnectionType {
  std::string from_block;
  TextList to_blocks;
  TypeConnection type{};
  std::string filter_expression;
};

// An LLM endpoint a block of the flow uses. There is no key member: no API key
// is ever written into a flow file.
struct StorageLLMProvider {
  std::string name;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  std::string api_type;
  TextMap headers;
};

// The Studio's record; the engine keeps its layout without looking into it.
struct StudioStorageFormat {
  ParamsPtr layout;
};

struct FlowStorageFormat {
  std::string name;
  std::string description;
  std::string version;
  std::vector<StorageBlockType> blocks;
  std::vector<StorageConnectionType> connections;
  std::optional<StudioStorageFormat> studio;
  TextList inputs;   // names of the flow's Input blocks
  TextList outputs;  // kept, not interpreted
  // A document's null or missing list is written back as null, an empty one as
  // []; names added later make it a list again (the lists only ever grow).
  bool inputs_null = false;
  bool outputs_null = false;
  std::vector<StorageLLMProvider> providers;
  PermissionPtr default_tool_permission;
};

// Reads a document. Member names match without regard to case, unknown members
// are ignored, null lists read as empty (and are marked so that an input or
// output list is written back as it was), a block's parameters keep their
// members in file order, and numbers inside the free-form objects
// ("parameters", "layout") are read as 64-bit floats. A member of the wrong
// kind fails the read.
base::Result<FlowStorageFormat> ParseFlowDocument(std::string_view text);

// The document text: two-space indent, no newline at the end, record members
// in order, parameters in their order, the layout by key bytes, <, > and &
// escaped. Reading this text
// back gives the same record, and writing that gives the same bytes.
std::string WriteFlowDocument(const FlowStorageFormat& flow);

// The loose table a block reads from stored parameters (null for null), and
// the stored parameters of a table (members by key bytes; null for null).
ParamsPtr LooseParameters(const base::OrderedJson& parameters);
base::OrderedJson ParametersJson(const ParamsPtr& table);

base::OrderedJson ToJson(const StorageToolConfig& config);
base::OrderedJson ToJson(const StorageBlockType& block);
base::OrderedJson ToJson(const StorageConnectionType& connection);
base::OrderedJson ToJson(const StorageLLMProvider& provider);
base::OrderedJson ToJson(const FlowStorageFormat& flow);

}  // namespace flowmanager
