// The parts of a URL as the library sends them, and how a request for code this process does not
// trust may go without a service of this machine relaying it to this process's own listeners.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http/client.h"

namespace platform::http {

namespace detail {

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

struct Route {
  ProxyUse use = ProxyUse::kAsConfigured;
  // Why a refused request is refused.
  std::string refusal;
};

// The check at the socket sees only the address a connection reaches, and a service of this
// machine (an environment proxy, a forwarder a desktop or a developer tool runs) passes on
// whatever it is sent, to this process's listeners too. So:
// - a target of this host, or one this host cannot resolve while the environment's proxy runs
//   here (it would resolve it its own way), goes direct;
// - a header by which a forwarder learns where to go (Host, X-Forwarded-Host, the host of
//   Forwarded) may name this machine, under any spelling, only as exactly the target's host and
//   port; one that names no host this machine can resolve is refused too when the connection
//   lands on this machine;
// - the CONNECT method, which asks a forwarder for a tunnel, is refused.
// `environment_proxy`: whether the environment's proxies apply to the request at all.
Route GuardedRoute(const URLParts& target, std::string_view method, const HeaderList& headers,
                   bool environment_proxy);

// The route of a request of any other client. A proxy elsewhere cannot reach this machine's
// loopback, and one here would only hand the request back: a target that names this machine by
// address or as localhost goes direct. No resolver is asked, so a request for a service elsewhere
// costs no lookup the proxy would not make.
Route PlainRoute(const URLParts& target, bool environment_proxy);

}  // namespace detail

// The same decision for a connection made without the library (a websocket handshake), straight
// to `url` ("http://" or "https://" and host[:port]): an error that begins with
// base::kOwnListenerRefused when the request must not be sent.
base::Status GuardDirectRequest(const std::string& url, std::string_view method,
                                const HeaderList& headers);

}  // namespace platform::http
