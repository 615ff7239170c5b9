// The dataspace tool: one built-in tool, "dataspace_tool", through which an AI client
// manages the files of the genes' data spaces (the folders Gene/<name> under the data
// folder), every path confined to its data space.
#pragma once

#include "schemas/items.h"

namespace dataspace {

// The tool record, with its description and its tool function.
schemas::MCPTool ToolRecord();

// Registers the tool record with the process's registries; called once at start-up.
void Init();

}  // namespace dataspace
