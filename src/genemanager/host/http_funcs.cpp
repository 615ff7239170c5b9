// The single HTTP request functions: a gene builds one request step by step,
// runs it, is told the status and headers through two of its exports while the
// request runs, and reads the body and headers afterwards.
#include <algorithm>
#include <chrono>

#include "base/host_wait.h"
#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/http_request.h"
#include "genemanager/host/oauth2_clients.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/host_groups.h"
#include "schemas/base64.h"

namespace genemanager {
namespace host {
namespace {

using platform::wasm::HostFunc;
using platform::wasm::Value;
using U = std::uint32_t;

// The call's state, or a fresh one that lives as long as the function.
std::shared_ptr<HTTPState> StateOf(HostCall& call) {
  // Build, execute and read calls share data only through the state kept in the context. On the
  // fallback, what one call sets is gone by the next.
  auto state = HTTPStateFromContext(call.context());
  return state ? state : NewHTTPState();
}

// Keys must match exactly, in lower case. An unknown key changes nothing, and a known one replaces
// the earlier value.
void SetOAuth2Field(OAuth2Config& config, std::string_view key, const std::string& value) {
  if (key == "clientid")
    config.client_id = value;
  else if (key == "clientsecret")
    config.client_secret = value;
  else if (key == "authurl")
    config.auth_url = value;
  else if (key == "tokenurl")
    config.token_url = value;
  else if (key == "flow")
    config.flow = value;
  else if (key == "callbackurl")
    config.callback_url = value;
  else if (key == "sessionid")
    config.session_id = value;
  else if (key == "scopes") {
    // Split at every single space, so two in a row give an empty scope.
    std::vector<std::string> scopes;
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = value.find(' ', start);
      // At the last scope `space` is npos, so the count runs past the end and substr cuts it
      // there. The value "b  a" gives "b", "" and "a"; an empty value gives one empty scope.
      scopes.push_back(value.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    // Sorting makes "b a" and "a b" the same list, so the order a gene writes its scopes in makes
    // no difference.
    std::sort(scopes.begin(), scopes.end());
    config.scopes = std::move(scopes);
  }
}

// Applies one step to the pending request. Actions that touch OAuth2 settings are handled here,
// the others in ApplyCommonAction, whose false for an unknown action is dropped: the gene gets no
// sign of it.
void BuildHTTPRequest(HostCall& call, U action_p, U key_p, U value_p) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        log.Line("(buildhttprequest) call start");
        auto action = ReadText(call, action_p);
        auto key = ReadText(call, key_p);
        auto value = ReadText(call, value_p);
        // All three texts are checked before the state is touched, so an unreadable one leaves the
        // request as it was.
        if (!action.ok() || !key.ok() || !value.ok()) {
          log.Line("(buildhttprequest) error: action, key or value is invalid");
          return;
        }
        log.Line([&] {
          // The value is left out of the trace for a client secret and for the Authorization
          // header, in whatever case the gene wrote the header name.
          const bool secret = (*action == "setoauth2" && *key == "clientsecret") ||
                              (*action == "setheader" && IsAuthorizationHeader(*key));
          return "(buildhttprequest) call: " + *action + ", " + *key + ", " +
                 (secret ? std::string() : *value);
        });
        auto state = StateOf(call);
        WASMHTTPRequest& request = state->request;
        // Caught before ApplyCommonAction sees it, because here a reset must also leave an empty
        // OAuth2 config in place. Only the request is replaced; the last response stays readable.
        if (*action == "reset") {
          request = WASMHTTPRequest{};
          request.oauth2_config.emplace();
        } else if (*action == "setoauth2") {
          if (!request.oauth2_config) request.oauth2_config.emplace();
          SetOAuth2Field(*request.oauth2_config, *key, *value);
        } else if (*action == "oauth2logout") {
          // The config tells which client to drop, so without one there is nothing to log out. The
          // settings themselves stay in the request.
          if (request.oauth2_config) removeWASMHTTPClient(call.context(), request.oauth2_config);
        } else {
          ApplyCommonAction(call.context(), log.get(), request, *action, *key, *value);
        }
        log.Line("(buildhttprequest) call end");
      },
      [](const std::string&) {});
}

// Bytes set here win over a "setbody" text whichever came first, because ToClientRequest looks at
// them first. They stay until a reset; an unreadable array keeps the earlier ones.
void SetHTTPRequestBodyBytes(HostCall& call, U data_p) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        auto bytes = readASUint8Array(data_p, call.instance());
        if (!bytes.ok()) return;
        log.Line([&] {
          return "(setHTTPRequestBodyBytes) set " + std::to_string(bytes->size()) + " bytes";
        });
        StateOf(call)->request.body_bytes = std::move(bytes).value();
      },
      [](const std::string&) {});
}

// A status of 0 with an empty line means the request was formed but brought no response. That
// differs from no Outcome at all, where the gene is told nothing.
struct Outcome {
  int status = 0;
  std::string status_line;
};

// Sends the pending request and stores what came back; nothing when the
// request could not even be formed.
std::optional<Outcome> Send(HostCall& call, const TraceLog& log, HTTPState& state) {
  const WASMHTTPRequest& request = state.request;
  // The URL was judged when "seturl" ran, and a refusal shows up only as this marker in the url
  // field. The gene gets a 403 with headers and a body, as from a server, and nothing is sent.
  if (request.url == kBlockedTarget) {
    log.Line("(executehttprequest) HTTP request blocked due to permissions: " + request.url);
    state.response_body = ToBytes(kBlockedBody);
    state.response_headers = HeaderMap{{"Content-Type", {"text/plain"}}};
    return Outcome{403, "403 Forbidden"};
  }
  state.response_body = {};  // its memory goes back before the next one arrives
  // Released after the bytes it accounts for are gone; the other way round, less memory would be
  // counted than is in use.
  state.body_held.Release();
  // Formed before any OAuth2 work, so a bad method fails without asking anyone to sign in.
  auto formed = ToClientRequest(request);
  if (!formed.ok()) {
    log.Error("executehttprequest", formed.error().message());
    return std::nullopt;
  }
  // The call waits on the network or on the person signing in, not on the
  // gene: its idle window must not run out.
  const base::HostWaitScope waiting(call.context());
  // Authorization is applied to the formed copy, not to state.request, which stays as the gene
  // built it and can be run again.
  if (auto oauth = getWASMHTTPClient(call.context(), kGeneHTTPTimeout, request.oauth2_config))
    AuthorizeGeneRequest(*oauth, *formed);
  // The clock starts after the OAuth2 step, so the time recorded for a failed call leaves out the
  // wait for a sign-in.
  const auto began = std::chrono::steady_clock::now();
  auto options = GeneRequestOptions(call.context(), log.get());
  // Must come before Do, which gets the hook through the options. The hook refers to
  // state.body_held, which outlives this call because the caller holds the state.
  HoldBodiesIn(options, state.body_held, "HTTP response body");
  auto response = GeneHTTPClient().Do(call.context(), *formed, options);
  const std::string method = formed->method.empty() ? "GET" : formed->method;
  if (!response.ok()) {
    log.Error("executehttprequest", response.error().message());
    if (log)
      log.get()->RecordHTTPCall(method, request.url, 0, std::chrono::steady_clock::now() - began,
                                response.error().message());
    // An empty map, not an absent one: it marks that a request has run, which GetHTTPBodyAsBytes
    // tells apart from no response yet.
    state.response_headers = HeaderMap{};
    state.body_held.Release();
    return Outcome{};
  }
  if (log) log.get()->RecordHTTPCall(method, request.url, response->status, response->elapsed, "");
  // The lease stays held along with the stored body, until a later run lets both go.
  state.response_body = ToBytes(response->body);
  state.response_headers = ToHeaderMap(response->headers);
  return Outcome{response->status, response->status_line};
}

void ExecuteHTTPRequest(HostCall& call) {
  const TraceLog log(call.context());
  ContainedVoid(
      [&] {
        log.Line("(executehttprequest) call start");
        auto state = StateOf(call);
        auto outcome = Send(call, log, *state);
        if (!outcome) return;
        // A copy, because the gene runs inside the loop below and may call host functions that
        // replace the state's headers, which would break an iteration over them.
        const HeaderMap headers = state->response_headers.value_or(HeaderMap{});
        log.Line([&] {
          return "(executehttprequest) response - status, headers, body (max 100 octets of "
                 "body): " +
                 outcome->status_line + " " + HeadersText(headers) + " " +
                 Preview(state->response_body, 100);
        });

        platform::wasm::Instance& gene = call.instance();
        // Both exports are optional, but they are told in order: without the status export, or
        // when its call fails, the headers are not passed either.
        if (!gene.HasFunction("setHTTPUtilFetchResponseStatus")) return;
        if (!gene.Call(call.context(), "setHTTPUtilFetchResponseStatus",
                       {Value::I32(outcome->status)})
                 .ok())
          return;
        if (!gene.HasFunction("setHTTPUtilFetchResponseHeader")) return;
        for (const auto& [name, values] : headers) {
          // Writing the value allocates in the gene's memory, which could let its collector take
          // the name just written, so the name is pinned first. The value needs no pin, as nothing
          // is allocated between it and the call.
          GuestPins pins(call.context(), gene);
          const U name_p = ReturnText(call, name);
          if (name_p == 0 || !pins.Pin(name_p).ok()) return;
          // Only the first value is passed: a header with "a=1" and "b=2" arrives as "a=1", and
          // one without values as empty text.
          const U value_p = ReturnText(call, values.empty() ? "" : values.front());
          if (value_p == 0) return;
          if (!gene.Call(call.context(), "setHTTPUtilFetchResponseHeader",
                         {Value::I32(static_cast<std::int32_t>(name_p)),
                          Value::I32(static_cast<std::int32_t>(value_p))})
                   .ok())
            return;
        }
        log.Line("(executehttprequest) call end");
      },
      [](const std::string&) {});
}

U GetHTTPBodyAsString(HostCall& call) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        log.Line("(wasmHostGetBodyAsString) call start");
        auto state = StateOf(call);
        const auto& body = state->response_body;
        // The length goes along with the pointer, so a zero byte in the body does not end the text
        // early.
        const U p = ReturnText(
            call, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        log.Line("(wasmHostGetBodyAsString) call end");
        return p;
      },
      [](const std::string&) {});
}

U GetHTTPBodyAsBytes(HostCall& call) {
  const TraceLog log(call.context());
  return Contained<U>(
      0,
      [&]() -> U {
        log.Line("(wasmHostGetBodyAsBytes) call start");
        auto state = StateOf(call);
        // Absent headers mean nothing has been received yet. The gene gets empty text here and for
        // an empty body alike; only the log tells the two apart.
        if (!state->response_headers) {
          log.Error("wasmHostGetBodyAsBytes", "no body bytes available");
          return ReturnText(call, "");
        }
        if (state->response_body.empty()) {
          log.Error("wasmHostGetBodyAsBytes", "body bytes are empty");
          return ReturnText(call, "");
        }
        // The bytes travel as base64 text, which the gene has to decode: 1, 2, 3 becomes "AQID".
        const U p = ReturnText(call, schemas::EncodeBase64(state->response_body));
        log.Line("(wasmHostGetBodyAsBytes) call end");
        return p;
      },
      [](const std::string&) {});
}

U GetHTTPResponseHeader(HostCall& call, U name_p) {
  return Contained<U>(
      0,
      [&]() -> U {
        auto state = StateOf(call);
        auto name = ReadText(call, name_p);
        // An unreadable name, no response yet and a header that is not there all give the same
        // empty text.
        if (!name.ok() || !state->response_headers) return ReturnText(call, "");
        return ReturnText(call, FirstHeaderValue(*state->response_headers, *name));
      },
      [](const std::string&) {});
}

U GetHTTPResponseHeaders(HostCall& call) {
  return Contained<U>(
      0,
      [&]() -> U {
        auto state = StateOf(call);
        // An empty object rather than empty text, so the gene can parse the result as JSON even
        // before a request has run.
        if (!state->response_headers) return ReturnText(call, "{}");
        return ReturnText(call, HeadersJSON(*state->response_headers));
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

// The last argument follows what a function does: "c" for the two that build the request, "rw" for
// the one that runs it, "r" for the four that read the response.
void registerWASMUtilHTTPHostFuncs(const HostContext&) {
  using host::HostCall;
  using host::Put;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("buildHTTPRequest",
      HostFunc([](HostCall& c, U a, U k, U v) { host::BuildHTTPRequest(c, a, k, v); }), "web", "c");
  Put("executeHTTPRequest", HostFunc([](HostCall& c) { host::ExecuteHTTPRequest(c); }), "web",
      "rw");
  Put("getHTTPBodyAsString", HostFunc([](HostCall& c) { return host::GetHTTPBodyAsString(c); }),
      "web", "r");
  Put("getHTTPBodyAsBytes", HostFunc([](HostCall& c) { return host::GetHTTPBodyAsBytes(c); }),
      "web", "r");
  Put("getHTTPResponseHeader",
      HostFunc([](HostCall& c, U name) { return host::GetHTTPResponseHeader(c, name); }), "web",
      "r");
  Put("getHTTPResponseHeaders",
      HostFunc([](HostCall& c) { return host::GetHTTPResponseHeaders(c); }), "web", "r");
  Put("setHTTPRequestBodyBytes",
      HostFunc([](HostCall& c, U data) { host::SetHTTPRequestBodyBytes(c, data); }), "web", "c");
}

}  // namespace genemanager
