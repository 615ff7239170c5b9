// Which browser origins and host names may call a server. MCP servers on this machine are
// reachable from any web page the person opens; without these checks such a page (or one
// that rebinds its DNS name to 127.0.0.1) could call the tools. Requests without an Origin
// header come from ordinary MCP clients and pass the origin check; the Host header is the
// second guard, for the requests a rebound name makes without an Origin. A request that a proxy
// relayed is refused as well: a service of this machine that forwards whatever it is sent (a
// desktop's proxy, a developer tool) would otherwise carry a caller's request here under its
// own address.
#pragma once

#include <string_view>

#include "platform/http/server.h"

namespace mcpservermanager {

// True for http or https origins on localhost, 127.0.0.1 or [::1], any port.
bool IsLoopbackOrigin(std::string_view origin);

// True for a Host header naming localhost, 127.0.0.1 or [::1], any port.
bool IsLoopbackHost(std::string_view host);

// The header by which a proxy marks a request it relayed (Via, Forwarded, X-Forwarded-For);
// empty when there is none. MCP clients talk to the server directly and send none of them.
std::string_view RelayMark(const platform::http::Headers& headers);

// True when a listening address ("host:port") binds a loopback interface only.
bool IsLoopbackBind(std::string_view address);

}  // namespace mcpservermanager
