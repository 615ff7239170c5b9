// Which browser origins may call a server. MCP servers on this machine are reachable from
// any web page the person opens; without this check such a page (or one that rebinds its
// DNS name to 127.0.0.1) could call the tools. Requests without an Origin header come from
// ordinary MCP clients and pass.
#pragma once

#include <string_view>

namespace mcpservermanager {

// True for http or https origins on localhost, 127.0.0.1 or [::1], any port.
bool IsLoopbackOrigin(std::string_view origin);

}  // namespace mcpservermanager
