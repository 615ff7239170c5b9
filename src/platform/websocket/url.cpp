/*
 * Cuts a websocket URL into an Endpoint from left to right: scheme, fragment, authority, target,
 * then host and port inside the authority. The pieces are views into the caller's string until
 * they are copied into the Endpoint. The first violation ends parsing with an error that quotes
 * the whole URL.
 */
#include "platform/websocket/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace platform::websocket {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsIPv4(const std::string& host) {
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

bool IsIPv6(const std::string& host) {
  in6_addr addr{};
  return inet_pton(AF_INET6, host.c_str(), &addr) == 1;
}

base::Error Malformed(std::string_view url, std::string_view why) {
  return base::Error("malformed websocket URL \"" + std::string(url) + "\": " + std::string(why));
}

}  // namespace

base::Result<Endpoint> ParseURL(std::string_view url) {
  Endpoint ep;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return Malformed(url, "no scheme");
  const std::string_view scheme = url.substr(0, scheme_end);
  if (EqualsIgnoreCase(scheme, "wss")) {
    ep.secure = true;
  } else if (!EqualsIgnoreCase(scheme, "ws")) {
    return Malformed(url, "scheme must be ws or wss");
  }

  std::string_view rest = url.substr(scheme_end + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority_end != std::string_view::npos) {
    ep.target = std::string(rest.substr(authority_end));
    // A query straight after the authority still needs a path: "?x=1" becomes "/?x=1".
    if (ep.target.front() == '?') ep.target.insert(0, "/");
  } else {
    ep.target = "/";
  }
  // Only the authority is searched, so an "@" in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) {
    return Malformed(url, "user information is not supported");
  }

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Malformed(url, "unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Malformed(url, "unexpected text after the host");
      port = after.substr(1);
    }
    if (!IsIPv6(std::string(host))) return Malformed(url, "bad IPv6 literal");
    ep.host_is_ip = true;
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Malformed(url, "no host");
  for (char c : host) {
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Malformed(url, "bad host");
  }
  ep.host = std::string(host);
  if (!ep.host_is_ip) ep.host_is_ip = IsIPv4(ep.host);

  const std::string_view default_port = ep.secure ? "443" : "80";
  if (port.empty()) {
    ep.port = std::string(default_port);
  } else {
    // Five digits at most keep std::stoi far from overflow, and the digit check is needed because
    // it would read "8a" as 8.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Malformed(url, "bad port");
    }
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return Malformed(url, "bad port");
    // Converting back drops leading zeros, so "00080" becomes "80" and compares equal to the
    // default port below.
    ep.port = std::to_string(number);
  }

  // A colon in the host can only mean IPv6 here, so "::1" with port 9000 gives "[::1]:9000".
  ep.host_header = ep.host.find(':') != std::string::npos ? "[" + ep.host + "]" : ep.host;
  if (ep.port != default_port) ep.host_header += ":" + ep.port;
  for (char c : ep.target) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Malformed(url, "bad path");
  }
  return ep;
}

}  // namespace platform::websocket
