/*
 * Turns the request a gene has built into one the HTTP client can send, and a response into forms
 * the gene and the log can read. ApplyCommonAction fills the request step by step, and
 * ToClientRequest later checks and copies it. GeneRequestOptions and HoldBodiesIn set the limits
 * for the run. Header names are put in canonical form on the way out, on the way in and at lookup,
 * so the three agree whatever case was used.
 */
#include "genemanager/host/http_request.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/session/host_memory.h"

namespace genemanager::host {

namespace http = platform::http;

// Built on the first call and shared by later ones; C++ makes that first construction thread-safe.
const http::Client& GeneHTTPClient() {
  // A gene never reaches this app's own servers: through them it would call the built-in tools
  // with the app's rights, on the data of every other gene.
  static const http::Client client(http::ClientOptions{.keep_off_own_listeners = true});
  return client;
}

http::RequestOptions GeneRequestOptions(const base::ContextPtr& ctx, DebugObject* trace) {
  http::RequestOptions options;
  options.timeout = kGeneHTTPTimeout;
  options.max_response_bytes = kGeneHTTPMaxBody;
  // "seturl" checked only the first address, so each redirect target is checked again. The context
  // is held by copy, but `trace` is a bare pointer and must outlive the options.
  options.allow_redirect = [ctx, trace](const std::string& url) -> base::Status {
    if (CheckURLPermission(ctx, url, trace).second) return base::Ok();
    return base::Error("redirect to " + MaskTargetPassword(url) + " blocked by the URL policy");
  };
  return options;
}

void HoldBodiesIn(http::RequestOptions& options, base::MemoryLease& held, std::string what) {
  // Keeps a reference to `held`, so the lease must outlive the options.
  options.on_keep = [&held, what = std::move(what)](std::size_t bytes) {
    return HoldHostMemory(held, bytes, what);
  };
}

bool ApplyCommonAction(const base::ContextPtr& ctx, DebugObject* trace, WASMHTTPRequest& request,
                       std::string_view action, const std::string& key, const std::string& value) {
  if (action == "reset") {
    request = WASMHTTPRequest{};
  } else if (action == "seturl") {
    // Only the URL from the check is stored and its verdict is dropped, so the sender has to
    // recognise a refusal by the URL itself.
    request.url = CheckURLPermission(ctx, value, trace).first;
  } else if (action == "setmethod") {
    request.method = value;
  } else if (action == "setbody") {
    request.body = value;
  } else if (action == "setheader") {
    request.headers[key] = value;
  } else {
    return false;
  }
  return true;
}

base::Result<http::ClientRequest> ToClientRequest(const WASMHTTPRequest& request) {
  auto token = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  // An empty method passes, while "GET /" is refused for its space and slash.
  if (!std::all_of(request.method.begin(), request.method.end(), token))
    return base::Error("net/http: invalid method " + base::ToJsonText(base::Json(request.method)));
  http::ClientRequest out;
  out.method = request.method;
  out.url = request.url;
  // Bytes that were set win even when there are none of them; an empty text counts as no body.
  if (request.body_bytes) {
    out.body = std::string(request.body_bytes->begin(), request.body_bytes->end());
  } else if (!request.body.empty()) {
    out.body = request.body;
  }
  for (const auto& [name, value] : request.headers) {
    std::string canonical = http::CanonicalHeaderName(name);
    auto same = std::find_if(out.headers.begin(), out.headers.end(),
                             [&](const auto& field) { return field.first == canonical; });
    // The request may hold both "accept" and "Accept". They become one field, with the value
    // visited later.
    if (same != out.headers.end()) {
      same->second = value;
    } else {
      out.headers.emplace_back(std::move(canonical), value);
    }
  }
  return out;
}

HeaderMap ToHeaderMap(const http::HeaderList& fields) {
  HeaderMap out;
  // Repeated fields are gathered in order of arrival: two Set-Cookie fields give one name with two
  // values.
  for (const auto& [name, value] : fields)
    out[http::CanonicalHeaderName(name)].push_back(value);
  return out;
}

std::string FirstHeaderValue(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(http::CanonicalHeaderName(name));
  if (it == headers.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string HeadersJSON(const HeaderMap& headers) {
  base::Json out = base::Json::object();
  for (const auto& [name, values] : headers)
    out[name] = values.empty() ? std::string() : values.front();
  return base::ToJsonText(out);
}

std::string HeadersText(const HeaderMap& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : headers) {
    if (!first) out += " ";
    first = false;
    // Two headers come out as map[Accept:[a b] Host:[c]].
    out += name + ":[";
    for (std::size_t i = 0; i < values.size(); ++i)
      out += (i > 0 ? " " : "") + values[i];
    out += "]";
  }
  return out + "]";
}

std::string Preview(const std::vector<std::uint8_t>& body, std::size_t n) {
  // The smaller length keeps the end inside the body: 5 bytes with n = 100 give 5. The cut counts
  // bytes, so it can split a UTF-8 character.
  return std::string(body.begin(),
                     body.begin() + static_cast<std::ptrdiff_t>(std::min(n, body.size())));
}

std::vector<std::uint8_t> ToBytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool IsAuthorizationHeader(std::string_view name) {
  return http::CanonicalHeaderName(name) == "Authorization";
}

}  // namespace genemanager::host
