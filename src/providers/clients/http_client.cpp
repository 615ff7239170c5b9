/*
 * Builds the adapters' HTTP client from a ClientConfig and sends requests through it, whole with
 * Do or as a stream with Open. Both first fill in the configured headers and then use the same
 * options, apart from the size limit. Time limits come from the caller's context, for which
 * WithConfigTimeout makes one with a deadline. The config can be written to JSON and read back,
 * with unset fields left out.
 */
#include <algorithm>

#include "base/text.h"
#include "providers/clients/clients.h"

namespace clients {

namespace http = platform::http;

ClientConfig DefaultClientConfig() {
  ClientConfig config;
  config.timeout = std::chrono::seconds(300);
  config.max_idle_conns = 100;
  config.max_idle_conns_per_host = 5;
  config.headers = {{"Accept", "application/json"}};
  return config;
}

std::pair<base::ContextPtr, base::CancelFunc> WithConfigTimeout(
    const base::ContextPtr& parent, const std::optional<ClientConfig>& config) {
  // A config without a timeout does not mean waiting forever: it gets the default 300 s, just as
  // no config does.
  const auto timeout =
      config && config->timeout ? *config->timeout : *DefaultClientConfig().timeout;
  return base::WithTimeout(parent, timeout);
}

base::Json ClientConfigToJson(const ClientConfig& config) {
  base::Json j = base::Json::object();
  if (config.timeout) j["timeout"] = base::FormatDuration(*config.timeout);
  if (config.max_idle_conns) j["max_idle_connections"] = *config.max_idle_conns;
  if (config.max_idle_conns_per_host)
    j["max_idle_connections_per_host"] = *config.max_idle_conns_per_host;
  if (!config.headers.empty()) j["headers"] = config.headers;
  return j;
}

// Unknown members are ignored, and a null member counts as absent. The first bad member ends the
// reading with an error, so no half-filled config is returned.
base::Result<ClientConfig> ClientConfigFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("client config: not a JSON object");
  ClientConfig config;
  if (auto it = j.find("timeout"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return base::Error("client config: \"timeout\" is not a duration text");
    config.timeout = TRY_WRAP("client config", base::ParseDuration(it->get<std::string>()));
  }
  // Leaves the optional empty when the member is absent or null, which NewHTTPClient later takes
  // as "use the default".
  auto integer = [&](const char* key, std::optional<int>& out) -> base::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return base::Ok();
    if (!it->is_number_integer())
      return base::Error(std::string("client config: \"") + key + "\" is not an integer");
    out = it->get<int>();
    return base::Ok();
  };
  TRY(integer("max_idle_connections", config.max_idle_conns));
  TRY(integer("max_idle_connections_per_host", config.max_idle_conns_per_host));
  if (auto it = j.find("headers"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return base::Error("client config: \"headers\" is not an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string())
        return base::Error("client config: header " + base::Quote(name) + " is not a text");
      config.headers[name] = value.get<std::string>();
    }
  }
  return config;
}

HTTPClient NewHTTPClient(const ClientConfig& config) {
  http::ClientOptions options;
  // Every caller passes a config made from the defaults; a missing count keeps them.
  const ClientConfig defaults = DefaultClientConfig();
  // At least one connection is kept: 0 or -3 becomes 1. Without the floor a negative count would
  // turn into a huge one when cast to the unsigned type.
  options.max_idle_connections = static_cast<std::size_t>(
      std::max(config.max_idle_conns.value_or(*defaults.max_idle_conns), 1));
  options.max_idle_connections_per_host = static_cast<std::size_t>(
      std::max(config.max_idle_conns_per_host.value_or(*defaults.max_idle_conns_per_host), 1));
  options.http1_only = true;
  options.environment_proxy = false;
  HTTPClient client;
  client.client_ = std::make_shared<const http::Client>(std::move(options));
  client.headers_.assign(config.headers.begin(), config.headers.end());
  return client;
}

// A header the request already sets to a non-empty value wins over the configured one, whatever
// the case of its name. With "Accept" configured, a request carrying "accept: text/event-stream"
// is left alone.
void HTTPClient::AddHeaders(http::ClientRequest& request) const {
  for (const auto& [name, value] : headers_) {
    const bool has = std::any_of(
        request.headers.begin(), request.headers.end(),
        [&](const auto& f) { return base::EqualFoldASCII(f.first, name) && !f.second.empty(); });
    if (has) continue;
    // An empty value of that name gives way to the configured one.
    std::erase_if(request.headers,
                  [&](const auto& f) { return base::EqualFoldASCII(f.first, name); });
    request.headers.emplace_back(http::CanonicalHeaderName(name), value);
  }
}

namespace {

http::RequestOptions Options(std::size_t max_body) {
  http::RequestOptions options;
  options.timeout = std::chrono::milliseconds(0);
  // A redirect is handed back as the response, so headers such as Authorization are not sent on to
  // another address.
  options.max_redirects = 0;
  options.max_response_bytes = max_body;
  return options;
}

}  // namespace

base::Result<http::ClientResponse> HTTPClient::Do(const base::ContextPtr& ctx,
                                                  http::ClientRequest request) const {
  // The request was taken by value, so the added headers do not show up in the caller's copy.
  AddHeaders(request);
  return client_->Do(ctx, request, Options(kMaxBodyBytes));
}

base::Result<std::unique_ptr<http::ResponseStream>> HTTPClient::Open(
    const base::ContextPtr& ctx, http::ClientRequest request) const {
  AddHeaders(request);
  // A stream may run long; its reader bounds each event instead.
  return client_->Open(ctx, request, Options(http::kUnboundedResponse));
}

// Reads at most kMaxQuotedBodyBytes and leaves the rest of the stream unread. A read that fails
// returns its error, and the bytes read so far are lost.
base::Result<std::string> ReadQuotedBody(http::ResponseStream& body) {
  std::string out(kMaxQuotedBodyBytes, '\0');
  std::size_t have = 0;
  // One read may bring fewer bytes than asked for, so it goes on until the buffer is full or a
  // read of 0 marks the end.
  while (have < out.size()) {
    const std::size_t n = TRY(body.Read(out.data() + have, out.size() - have));
    if (n == 0) break;
    have += n;
  }
  out.resize(have);
  return out;
}

// The result points into the given body, which has to outlive it. A shorter body comes back whole.
std::string_view QuotedBody(std::string_view body) {
  return body.substr(0, kMaxQuotedBodyBytes);
}

}  // namespace clients
