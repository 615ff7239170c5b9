// A server's place in the URL space: its router mounted under a path, and the
// "host:port" form of an address under which servers listen.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/server.h"

namespace mcpservermanager {

// `router` unchanged for an empty mount path or "/". Otherwise a router that answers
// the prefix ("mcp", "/mcp" and "/mcp/" all give "/mcp") and every path below it by
// passing a copy of the request whose path has the prefix removed ("/" when nothing is
// left) to `router`, and every other path with 404.
platform::http::Handler httpNewServeMuxWithMount(platform::http::Handler router,
                                                 std::string_view mount_path);

// "host:port" of an address or URL: the host and port of a URL with "://" and a host;
// else the text without a leading "http://" or "https://" and cut at the first "/".
// White space around it is dropped; a blank text gives "".
std::string normalizeHostPort(std::string_view address);

}  // namespace mcpservermanager
