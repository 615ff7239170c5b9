// Resources as a server offers them. A gene resource runs the gene with the read
// request's arguments and "__uri"; its data comes back as one text content of the
// entry's MIME type ("application/json" when it has none). Failures are protocol errors
// of the request.
#pragma once

#include "platform/mcp/server.h"
#include "schemas/items.h"

namespace mcpservermanager {

using ServerResource = platform::mcp::ResourceItem;

// The handler serves a fixed URI or, for an entry with a TemplateURI, the URIs its
// template matches (fill_server.h decides which).
ServerResource NewServerResource(const schemas::MCPResource& resource);

// The texts a gene resource receives: each argument in its text form, then "__uri" =
// the URI read (when not empty), replacing an argument of that name.
schemas::CallParams resourceRequestToParams(const platform::mcp::ReadResourceRequest& request);

}  // namespace mcpservermanager
