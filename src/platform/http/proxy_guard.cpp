#include "platform/http/proxy_guard.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/own_listeners.h"
#include "base/text.h"

namespace platform::http {
namespace detail {
namespace {

// A variable of the environment as the library reads it: one set empty counts as unset.
const char* Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<URLParts> Parse(const std::string& url, unsigned set_flags) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<URLParts> parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), set_flags) == CURLUE_OK) {
    URLParts p;
    auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
      char* text = nullptr;
      if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
      std::string out = text;
      curl_free(text);
      return out;
    };
    p.scheme = get(CURLUPART_SCHEME, 0).value_or("");
    p.host = base::ToLowerASCII(get(CURLUPART_HOST, 0).value_or(""));
    p.port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    // The library's own conversion, in this process's locale, as its transfers make it.
    if (auto wire = get(CURLUPART_HOST, CURLU_PUNYCODE)) p.wire_host = base::ToLowerASCII(*wire);
    parts = std::move(p);
  }
  curl_url_cleanup(u);
  return parts;
}

// The proxy the library takes from the environment for `scheme`, by its own rules: the scheme's
// variable (for http in lower case only), then all_proxy; a variable set empty is passed over
// for the next, as the library passes it over.
std::string EnvironmentProxyFor(const std::string& scheme) {
  const std::string lower = scheme + "_proxy";
  const char* value = Env(lower);
  if (value == nullptr && scheme != "http") {
    std::string upper = lower;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value = Env(upper);
  }
  if (value == nullptr) value = Env("all_proxy");
  if (value == nullptr) value = Env("ALL_PROXY");
  return value != nullptr ? value : "";
}

// A proxy whose host cannot be told to be elsewhere counts as this host's.
bool ProxyRunsHere(const std::string& proxy) {
  auto parts = Parse(proxy, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  return !parts || !parts->wire_host ||
         base::PlaceOf(*parts->wire_host) != base::HostPlace::kElsewhere;
}

// The hosts a header names for a forwarder to go to: the whole value of Host and
// X-Forwarded-Host, each host= of Forwarded (a quoted one unquoted).
std::vector<std::string_view> NamedHosts(std::string_view name, std::string_view value) {
  if (base::EqualFoldASCII(name, "host") || base::EqualFoldASCII(name, "x-forwarded-host"))
    return {value};
  std::vector<std::string_view> hosts;
  if (!base::EqualFoldASCII(name, "forwarded")) return hosts;
  while (!value.empty()) {
    const std::size_t end = std::min(value.find_first_of(",;"), value.size());
    const std::string_view pair = value.substr(0, end);
    value.remove_prefix(std::min(end + 1, value.size()));
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos ||
        !base::EqualFoldASCII(base::TrimASCII(pair.substr(0, eq)), "host"))
      continue;
    std::string_view host = base::TrimASCII(pair.substr(eq + 1));
    if (host.size() >= 2 && host.front() == '"' && host.back() == '"')
      host = host.substr(1, host.size() - 2);
    hosts.push_back(host);
  }
  return hosts;
}

// A header's host[:port] as the library puts a host on the wire; none for a value that is not
// just that: a forwarder may read a path, user information or a list its own way.
std::optional<URLParts> HostOfValue(std::string_view value, const std::string& scheme) {
  value = base::TrimASCII(value);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u) == 0 &&
        std::string_view("-._~:[]%").find(c) == std::string_view::npos)
      return std::nullopt;
  }
  auto parts = Parse(scheme + "://" + std::string(value) + "/", 0);
  if (!parts || !parts->wire_host || parts->wire_host->empty()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<URLParts> PartsOf(const std::string& url) {
  return Parse(url, 0);
}

Route PlainRoute(const URLParts& target, bool environment_proxy) {
  if (!environment_proxy || EnvironmentProxyFor(target.scheme).empty()) return {};
  // A name the library cannot convert fails the request before any connection.
  if (!target.wire_host ||
      base::PlaceOf(*target.wire_host, base::Lookup::kNone) == base::HostPlace::kThisHost)
    return {ProxyUse::kDirect, ""};
  return {};
}

Route GuardedRoute(const URLParts& target, std::string_view method, const HeaderList& headers,
                   bool environment_proxy) {
  if (base::EqualFoldASCII(method, "CONNECT"))
    return {ProxyUse::kRefused, "the CONNECT method asks a proxy for a tunnel"};
  // A name the library cannot convert fails the request before any connection.
  if (!target.wire_host) return {ProxyUse::kDirect, ""};
  // Each looked up only when it matters: a lookup costs a query.
  std::optional<base::HostPlace> target_place;
  auto place = [&] {
    if (!target_place) target_place = base::PlaceOf(*target.wire_host);
    return *target_place;
  };
  const std::string proxy = environment_proxy ? EnvironmentProxyFor(target.scheme) : "";
  std::optional<bool> proxy_here;
  auto runs_here = [&] {
    if (!proxy_here) proxy_here = ProxyRunsHere(proxy);
    return *proxy_here;
  };
  Route route;
  if (!proxy.empty() && (place() == base::HostPlace::kThisHost ||
                         (place() == base::HostPlace::kUnresolved && runs_here())))
    route.use = ProxyUse::kDirect;
  const bool by_proxy = !proxy.empty() && route.use == ProxyUse::kAsConfigured;
  // Where the connection lands: a service there resolves a name this host cannot its own way.
  auto lands_here = [&] { return by_proxy ? runs_here() : place() == base::HostPlace::kThisHost; };
  for (const auto& [name, value] : headers) {
    for (std::string_view named : NamedHosts(name, value)) {
      const auto host = HostOfValue(named, target.scheme);
      if (host && host->wire_host == target.wire_host && host->port == target.port) continue;
      const base::HostPlace where =
          host ? base::PlaceOf(*host->wire_host) : base::HostPlace::kUnresolved;
      if (where == base::HostPlace::kThisHost)
        return {ProxyUse::kRefused, "the " + name + " header " + base::Quote(named) +
                                        " names this machine, not the request's host and port"};
      if (where == base::HostPlace::kUnresolved && lands_here())
        return {ProxyUse::kRefused, "the " + name + " header " + base::Quote(named) +
                                        " names no host this machine knows"};
    }
  }
  return route;
}

}  // namespace detail

base::Status GuardDirectRequest(const std::string& url, std::string_view method,
                                const HeaderList& headers) {
  const std::string refused(base::kOwnListenerRefused);
  const auto target = detail::PartsOf(url);
  if (!target) return base::Error(refused + ": invalid URL " + base::Quote(url));
  const detail::Route route = detail::GuardedRoute(*target, method, headers, false);
  if (route.use == detail::ProxyUse::kRefused) return base::Error(refused + ": " + route.refusal);
  return base::Ok();
}

}  // namespace platform::http
