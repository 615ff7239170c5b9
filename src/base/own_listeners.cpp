/*
 * Keeps a process-wide count of listening ports in one mutex-guarded map and tells whether a
 * socket address or host name leads back to this host. An OwnListener adds its port when made and
 * takes it off when destroyed. ReachesOwnListener first asks whether the address's port is in that
 * map, and only then whether the address belongs to this host, since that may mean fetching the
 * interface list. PlaceOf resolves a host and puts the addresses through the same host test,
 * without regard to ports.
 */
#include "base/own_listeners.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace base {
namespace {

struct Listed {
  std::mutex mu;
  // Port to the number of listeners on it (one per address family or bound address).
  std::map<int, int> ports;
};

Listed& Registry() {
  static Listed* listed = new Listed();  // connections may be checked while the process ends
  return *listed;
}

bool PortListed(int port) {
  Listed& r = Registry();
  std::lock_guard lock(r.mu);
  return r.ports.count(port) > 0;
}

// An IPv4 address in network order, also from the IPv4-mapped IPv6 form.
bool AsV4(const sockaddr* address, socklen_t length, in_addr& out) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    out = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
      std::memcpy(&out, &a.s6_addr[12], sizeof out);
      return true;
    }
  }
  return false;
}

// Only `a` is folded to IPv4; `b` is compared in the family it comes in. Ports and IPv6 scope ids
// take no part.
bool SameAddress(const sockaddr* a, socklen_t a_length, const sockaddr* b) {
  if (in_addr a4{}; AsV4(a, a_length, a4)) {
    return b->sa_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr == a4.s_addr;
  }
  return a->sa_family == AF_INET6 && b->sa_family == AF_INET6 &&
         std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

bool IsInterfaceAddress(const sockaddr* address, socklen_t length) {
  ifaddrs* list = nullptr;
  // Unknown interfaces: every address counts as this host's, as refusing one too many is safe.
  if (::getifaddrs(&list) != 0) return true;
  bool found = false;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr != nullptr) found = SameAddress(address, length, i->ifa_addr);
  }
  ::freeifaddrs(list);
  return found;
}

bool IsThisHost(const sockaddr* address, socklen_t length) {
  if (in_addr v4{}; AsV4(address, length, v4)) {
    const std::uint32_t host = ntohl(v4.s_addr);
    // 127.0.0.0/8 all lead here, and so does 0.0.0.0.
    if ((host >> 24) == 127 || host == 0) return true;
  } else if (address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
  } else {
    return false;
  }
  return IsInterfaceAddress(address, length);
}

// Names that the HTTP library and the resolver both take to loopback without asking DNS.
bool IsLocalhostName(std::string_view name) {
  constexpr std::string_view kLocalhost = "localhost";
  constexpr std::string_view kBelow = ".localhost";
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The suffix includes its dot, so "api.localhost" matches and "mylocalhost" does not; the strict
  // size test keeps out a bare ".localhost".
  return EqualFoldASCII(name, kLocalhost) ||
         (name.size() > kBelow.size() &&
          EqualFoldASCII(name.substr(name.size() - kBelow.size()), kBelow));
}

int PortOf(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

}  // namespace

OwnListener::OwnListener(int port) : port_(port) {
  if (port_ <= 0) return;
  Listed& r = Registry();
  std::lock_guard lock(r.mu);
  ++r.ports[port_];
}

OwnListener::~OwnListener() {
  if (port_ <= 0) return;
  Listed& r = Registry();
  std::lock_guard lock(r.mu);
  // The entry goes when its count falls to zero, because PortListed asks only whether the key
  // exists. With two listeners the first to go leaves 1, and the second erases the port.
  if (auto it = r.ports.find(port_); it != r.ports.end() && --it->second == 0) r.ports.erase(it);
}

// The count moves with the port and stays unchanged; the 0 left behind keeps the source's
// destructor from taking it off twice.
OwnListener::OwnListener(OwnListener&& other) noexcept : port_(std::exchange(other.port_, 0)) {}

OwnListener& OwnListener::operator=(OwnListener&& other) noexcept {
  if (this != &other) {
    // `gone` takes over the port held so far and unlists it at the end of this block.
    OwnListener gone(std::move(*this));
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

bool ReachesOwnListener(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  const int port = PortOf(address, length);
  return port != 0 && PortListed(port) && IsThisHost(address, length);
}

HostPlace PlaceOf(std::string_view host, Lookup lookup) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return HostPlace::kUnresolved;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (lookup == Lookup::kNone) {
    if (IsLocalhostName(name)) return HostPlace::kThisHost;
    // With this flag getaddrinfo accepts numeric addresses only and fails for any name, so no DNS
    // query is sent.
    hints.ai_flags = AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return HostPlace::kUnresolved;
  bool here = false;
  for (const addrinfo* a = found; a != nullptr && !here; a = a->ai_next) {
    // One address of this host is enough, as a connection may pick any of those found.
    here = IsThisHost(a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return here ? HostPlace::kThisHost : HostPlace::kElsewhere;
}

}  // namespace base
