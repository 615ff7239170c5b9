// What the single and the parallel HTTP functions share: the building actions
// of a request, the request as the HTTP client takes it, the policy that every
// redirect target passes, the local answer to a blocked request and the forms
// in which a response reaches the gene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "genemanager/call_states.h"
#include "genemanager/debug_trace.h"
#include "platform/http/client.h"

namespace genemanager::host {

// Every gene request ends within this time, or earlier with its call.
inline constexpr std::chrono::seconds kGeneHTTPTimeout{300};
// A longer response body fails the request instead of filling memory.
inline constexpr std::size_t kGeneHTTPMaxBody = 104857600;

inline constexpr std::string_view kBlockedBody = "HTTP request blocked due to permissions";

// The process's client for gene requests, made on first use.
const platform::http::Client& GeneHTTPClient();

// The time limit, the body bound and the call's URL policy for every redirect.
platform::http::RequestOptions GeneRequestOptions(const base::ContextPtr& ctx, DebugObject* trace);

// A body is kept only as far as `held` can take it from the host's memory
// bound; past that the request fails. `held` must outlive the request.
void HoldBodiesIn(platform::http::RequestOptions& options, base::MemoryLease& held,
                  std::string what);

// One of "reset", "seturl", "setmethod", "setbody", "setheader" applied to
// `request`; false for any other word. "seturl" passes the URL policy.
bool ApplyCommonAction(const base::ContextPtr& ctx, DebugObject* trace, WASMHTTPRequest& request,
                       std::string_view action, const std::string& key, const std::string& value);

// The request as the client sends it: the byte body when set, else the text
// body when not empty; header names in canonical form, the last write of a
// name winning. An error when the method is not a valid token.
base::Result<platform::http::ClientRequest> ToClientRequest(const WASMHTTPRequest& request);

// Header fields as the gene reads them: canonical name to its values.
HeaderMap ToHeaderMap(const platform::http::HeaderList& fields);
// The first value of `name` in any letter case; empty when absent.
std::string FirstHeaderValue(const HeaderMap& headers, std::string_view name);
// {"Name": "first value", ...}.
std::string HeadersJSON(const HeaderMap& headers);
// "map[Name:[v1 v2] ...]", for debug lines.
std::string HeadersText(const HeaderMap& headers);
// The first `n` bytes as text.
std::string Preview(const std::vector<std::uint8_t>& body, std::size_t n);

std::vector<std::uint8_t> ToBytes(std::string_view text);

// "Authorization" in any letter case, whose value debug lines leave out.
bool IsAuthorizationHeader(std::string_view name);

}  // namespace genemanager::host
