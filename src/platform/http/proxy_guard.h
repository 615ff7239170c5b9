// The parts of a URL as the library sends them, and whether a request that keeps off this
// process's own listeners may take the environment's proxy.
#pragma once

#include <optional>
#include <string>

#include "platform/http/client.h"

namespace platform::http::detail {

struct URLParts {
  std::string scheme;
  std::string host;  // as written, in lower case
  std::string port;  // the scheme's default when the URL names none
  // The host in the form the library looks up and puts on the wire (an international name in
  // its ASCII form); none when the library cannot convert it and so fails the request.
  std::optional<std::string> wire_host;
};

std::optional<URLParts> PartsOf(const std::string& url);

enum class ProxyUse {
  kAsConfigured,  // the environment's proxy, if any, applies
  kDirect,        // no proxy: the connection is made, and checked, here
  kRefused,       // the request must not be sent
};

// A proxy passes on whatever it is sent, to this process's listeners too, and a connection to it
// shows only its own address. So a target of this host, or one this host cannot resolve while
// the proxy runs here (it would resolve it its own way), goes direct; and a Host header naming
// this host is refused, as a proxy may route by it.
ProxyUse GuardedProxyUse(const URLParts& target, const HeaderList& headers);

}  // namespace platform::http::detail
