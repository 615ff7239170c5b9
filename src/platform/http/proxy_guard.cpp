#include "platform/http/proxy_guard.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "base/own_listeners.h"
#include "base/text.h"

namespace platform::http::detail {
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

// Where a Host header's name leads; a value that is no host[:port] is not known to lead elsewhere.
base::HostPlace PlaceOfHostHeader(const std::string& value) {
  auto parts = Parse("http://" + value + "/", 0);
  if (!parts || !parts->wire_host || parts->wire_host->empty()) return base::HostPlace::kUnresolved;
  return base::PlaceOf(*parts->wire_host);
}

}  // namespace

std::optional<URLParts> PartsOf(const std::string& url) {
  return Parse(url, 0);
}

ProxyUse GuardedProxyUse(const URLParts& target, const HeaderList& headers,
                         bool keep_off_own_listeners) {
  const std::string proxy = EnvironmentProxyFor(target.scheme);
  if (proxy.empty()) return ProxyUse::kAsConfigured;
  // A name the library cannot convert fails the request before any connection.
  if (!target.wire_host) return ProxyUse::kDirect;
  if (base::PlaceOf(*target.wire_host, base::Lookup::kNone) == base::HostPlace::kThisHost)
    return ProxyUse::kDirect;
  if (!keep_off_own_listeners) return ProxyUse::kAsConfigured;
  const base::HostPlace place = base::PlaceOf(*target.wire_host);
  if (place == base::HostPlace::kThisHost) return ProxyUse::kDirect;
  // Looked up only when it matters: a named proxy costs a lookup.
  std::optional<bool> proxy_here;
  auto runs_here = [&] {
    if (!proxy_here) proxy_here = ProxyRunsHere(proxy);
    return *proxy_here;
  };
  if (place == base::HostPlace::kUnresolved && runs_here()) return ProxyUse::kDirect;
  for (const auto& [name, value] : headers) {
    if (!base::EqualFoldASCII(name, "host")) continue;
    const base::HostPlace named = PlaceOfHostHeader(value);
    if (named == base::HostPlace::kThisHost ||
        (named == base::HostPlace::kUnresolved && runs_here()))
      return ProxyUse::kRefused;
  }
  return ProxyUse::kAsConfigured;
}

}  // namespace platform::http::detail
