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

// The environment's proxy for a request of any client. A proxy elsewhere cannot reach this
// machine's loopback, and one here would only hand the request back: a target that names this
// machine by address or as localhost goes direct (no resolver is asked for it, so requests to
// services elsewhere cost no extra lookup).
//
// For a request that keeps off this process's own listeners, more: a proxy passes on whatever
// it is sent, to this process's listeners too, and a connection to it shows only its own
// address. So a target that resolves to this host, or one this host cannot resolve while the
// proxy runs here (it would resolve it its own way), goes direct; and a Host header naming this
// host is refused, as a proxy may route by it.
ProxyUse GuardedProxyUse(const URLParts& target, const HeaderList& headers,
                         bool keep_off_own_listeners);

}  // namespace platform::http::detail
