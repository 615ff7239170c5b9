// The built-in MCP tool "resources_tool": lists the gene resources of the registry and
// the files of the reference folder, and reads one of them whole or in chunks.
// Every answer is a text result; a refusal or a fault is a failure result.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "registrymanager/registries.h"
#include "schemas/items.h"

namespace resources {

schemas::MCPToolResult Plain(std::string text);
schemas::MCPToolResult Failure(std::string text);

// The tool record; its InitTool takes the reference folder from the configuration.
schemas::MCPTool ResourcesToolRecord();
void RegisterResourcesTool();

// Data folder/Reference/Resources; empty until the first server build.
std::string ReferenceFolder();
void SetReferenceFolder(std::string folder);

// The tool function over the given registries (the default ones when served).
schemas::MCPToolResult ToolResourcesFunc(const base::Json& args,
                                         registrymanager::Registries& registries);

schemas::MCPToolResult HelpResources(std::string_view topic);
schemas::MCPToolResult ListResources(registrymanager::Registries& registries);
schemas::MCPToolResult ReadResource(registrymanager::Registries& registries, const std::string& uri,
                                    const std::map<std::string, std::string>& data);

// "### OPERATION: name" / "### META: name" headed sections, bodies trimmed.
std::map<std::string, std::string> ParseHelpTopics(std::string_view text);

// The MIME type of a path by its extension; empty when unknown.
std::string MimeTypeByExtension(std::string_view path);

// The end of a chunk [begin, end) of `content` moved back so that it does not split a
// UTF-8 sequence, unless the chunk would become empty or ends the content.
std::size_t ChunkEnd(std::string_view content, std::size_t begin, std::size_t end);

}  // namespace resources
