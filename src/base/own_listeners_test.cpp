/*
 * Checks the listing through ReachesOwnListener with addresses built from text, so no socket is
 * opened and no port has to be free. Make turns the text into a socket address, Reaches asks about
 * it, and OutwardAddress supplies a real interface address where there is one. The registry is
 * shared by the whole process, so the test relies on nothing else listing kPort meanwhile.
 */
#include "base/own_listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

namespace base {
namespace {

constexpr int kPort = 42611;

// The socket address of a numeric IPv4 or IPv6 text and a port.
struct Address {
  // Large enough and suitably aligned for either family; `length` tells how much of it is in use.
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address Make(const std::string& ip, int port) {
  Address a;
  // inet_pton returns 1 only for a valid IPv4 text, so anything else is tried as IPv6 below.
  if (sockaddr_in v4{}; inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.storage, &v4, sizeof v4);
    a.length = sizeof v4;
    return a;
  }
  sockaddr_in6 v6{};
  EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr), 1) << ip;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&a.storage, &v6, sizeof v6);
  a.length = sizeof v6;
  return a;
}

bool Reaches(const std::string& ip, int port = kPort) {
  const Address a = Make(ip, port);
  return ReachesOwnListener(a.get(), a.length);
}

// An IPv4 address of an interface other than loopback, when the machine has one.
std::optional<std::string> OutwardAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(OwnListeners, EveryAddressOfThisHostOnAListedPortIsOwn) {
  EXPECT_FALSE(Reaches("127.0.0.1")) << "nothing listed yet";
  {
    OwnListener listed(kPort);
    struct Case {
      const char* ip;
      bool own;
    };
    for (const Case c : {Case{"127.0.0.1", true}, Case{"127.1.2.3", true}, Case{"0.0.0.0", true},
                         Case{"::1", true}, Case{"::", true}, Case{"::ffff:127.0.0.1", true},
                         Case{"::ffff:0.0.0.0", true}, Case{"192.0.2.10", false},
                         Case{"2001:db8::1", false}, Case{"::ffff:192.0.2.10", false}}) {
      EXPECT_EQ(Reaches(c.ip), c.own) << c.ip;
    }
    EXPECT_FALSE(Reaches("127.0.0.1", kPort + 1)) << "another port";
    if (auto outward = OutwardAddress()) EXPECT_TRUE(Reaches(*outward)) << *outward;

    // Two listeners on one port (its IPv4 and IPv6 addresses): listed until both are gone.
    OwnListener second(kPort);
    // Assigning an empty listener unlists the first one: the port's count falls from 2 to 1, and
    // the port must still be found.
    listed = OwnListener();
    EXPECT_TRUE(Reaches("127.0.0.1"));
  }
  EXPECT_FALSE(Reaches("127.0.0.1")) << "unlisted with its listeners";
}

}  // namespace
}  // namespace base
