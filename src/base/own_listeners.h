// The TCP ports on which this process's own servers listen, so that connections made for code
// the process does not trust (genes) can keep off them, whatever host name, address form or
// redirect leads there: the check is made on the address a connection is about to reach.
#pragma once

#include <sys/socket.h>

#include <string_view>

namespace base {

// Lists a port for as long as it lives.
class OwnListener {
 public:
  OwnListener() = default;
  explicit OwnListener(int port);
  ~OwnListener();
  OwnListener(OwnListener&& other) noexcept;
  OwnListener& operator=(OwnListener&& other) noexcept;

 private:
  int port_ = 0;
};

// True when connecting to `address` would reach a listener of this process: its port is listed
// and the address is one of this host's own (any loopback address, the unspecified address,
// which reaches this host too, or an address of one of its interfaces).
bool ReachesOwnListener(const sockaddr* address, socklen_t length);

// Where `host` (a name, or an address with or without IPv6 brackets) leads, as this host's
// resolver sees it. A proxy must never carry a request for this host: the proxy's own address is
// all a connection to it shows, so the check above would pass what the proxy then sends on.
// With `Lookup::kNone` no resolver is asked: only an address, or a name that always means this
// host ("localhost" and the names below it), is placed; any other name is kUnresolved.
enum class HostPlace { kThisHost, kElsewhere, kUnresolved };
enum class Lookup { kResolver, kNone };
HostPlace PlaceOf(std::string_view host, Lookup lookup = Lookup::kResolver);

// The error text of a connection refused so.
inline constexpr std::string_view kOwnListenerRefused =
    "connection to this application's own server refused";

}  // namespace base
