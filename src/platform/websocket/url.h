// Splits a ws:// or wss:// URL into what the connection needs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::websocket {

struct Endpoint {
  bool secure = false;
  // Without the brackets of an IPv6 literal.
  std::string host;
  bool host_is_ip = false;
  std::string port;
  // The Host header: the host as written, with ":port" unless it is the scheme's default.
  std::string host_header;
  // Path and query, "/" when the URL has no path; the fragment is dropped.
  std::string target;
};

base::Result<Endpoint> ParseURL(std::string_view url);

}  // namespace platform::websocket
