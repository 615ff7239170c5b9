// Model listing: the client's own, always "/v1/models" under its base, and
// the API type's, on the registered provider's models URL.
#include "providers/clients/status_error.h"
#include "providers/hosts.h"
#include "providers/mistral/client.h"

namespace mistral {
namespace {

// A string of blanks only returns early, because substr would throw if it were given npos as its
// start. For " sk-list " the first kept index is 1 and the last is 7, so 7 - 1 + 1 = 7 characters
// remain.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// The ids of the listed models that can call functions, the only ones a flow
// can use; none when the body is no list of models or none qualifies.
std::optional<std::vector<std::string>> FunctionCallingModels(const base::Json& body) {
  const base::Json* data = body.is_object() ? base::FindKey(body, "data") : nullptr;
  if (data == nullptr || !data->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const base::Json& entry : *data) {
    if (!entry.is_object()) continue;
    const base::Json* caps = base::FindKey(entry, "capabilities");
    // A model whose capabilities are missing, or are not an object, gives null here and is
    // skipped; it does not make the whole list fail.
    const base::Json* calls =
        caps && caps->is_object() ? base::FindKey(*caps, "function_calling") : nullptr;
    // The type is checked before the value is read, so only a JSON true counts. The string "true"
    // or the number 1 leaves the model out.
    if (calls != nullptr && calls->is_boolean() && calls->get<bool>())
      ids.push_back(base::TextOf(base::FindKey(entry, "id")));
  }
  // Returning none instead of an empty list lets the callers move on to another shape or to their
  // error.
  if (ids.empty()) return std::nullopt;
  return ids;
}

// Every non-empty id of a bare JSON list of models.
std::optional<std::vector<std::string>> BareListModels(const base::Json& body) {
  if (!body.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const base::Json& entry : body)
    if (std::string id = entry.is_object() ? base::TextOf(base::FindKey(entry, "id")) : "";
        !id.empty())
      ids.push_back(std::move(id));
  if (ids.empty()) return std::nullopt;
  return ids;
}

// Sends one GET and hands back the response whatever its status, because the two listers word
// refusals differently.
base::Result<platform::http::ClientResponse> Get(const clients::ClientConfig& config,
                                                 std::string url, std::string key) {
  platform::http::ClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = clients::BearerAuth(key);
  request.headers.emplace_back("Accept", "application/json");
  // No caller context reaches a listing; the config's time limit bounds it.
  auto [ctx, cancel] = clients::WithConfigTimeout(base::Background(), config);
  auto response = clients::NewHTTPClient(config).Do(ctx, std::move(request));
  // Runs after success and failure alike, since the result is returned as it is. An early return
  // between the request and this line would leave the context uncancelled.
  cancel();
  return response;
}

}  // namespace

// Uses the default client settings and passes the key on as given, even when it is empty.
base::Result<std::vector<std::string>> ClientModels(const std::string& base_url,
                                                    const std::string& api_key) {
  std::string url = base_url;
  // Strips every trailing slash, so a base ending in "/" or "//" still gives a single slash before
  // "v1".
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  url += "/v1/models";
  auto response = TRY(Get(clients::DefaultClientConfig(), url, api_key));
  const std::string body(clients::QuotedBody(response.body));
  if (response.status == 404) return base::Error("404 from " + url + ": " + body);
  if (response.status != 200)
    return base::Error("unexpected status from " + url + ": " + std::to_string(response.status) +
                       " - " + body);
  // Invalid JSON, another shape and a list without callable models all fall through to the same
  // error below.
  if (auto parsed = base::ParseJson(response.body); parsed.ok())
    if (auto ids = FunctionCallingModels(*parsed)) return std::move(*ids);
  return base::Error("unable to parse models from " + url + ": " + body);
}

base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings) {
  std::string base = Trim(base_url);
  if (base.empty()) base = providers::hosts::kMistral;
  std::string path = Trim(models_url);
  if (path.empty()) path = "/v1/models";
  const std::string key = Trim(api_key);
  // Checked after trimming and before any request.
  if (key.empty()) return base::Error("api key is required");
  std::string url;
  if (auto joined = clients::JoinURLPath(base, path); joined.ok()) {
    url = std::move(*joined);
  } else {
    // When joining fails, the parts are put together by hand: "a//" and "/b" give "a/b". For a
    // path made only of slashes the search returns npos, and std::min turns it into the size,
    // where substr gives an empty string instead of throwing.
    url = base.substr(0, base.find_last_not_of('/') + 1) + "/" +
          path.substr(std::min(path.find_first_not_of('/'), path.size()));
  }
  auto response = TRY(Get(settings.value_or(clients::DefaultClientConfig()), url, key));
  if (response.status != 200) return clients::UnexpectedStatusError(response.status, response.body);
  if (auto parsed = base::ParseJson(response.body); parsed.ok()) {
    // The two readers cannot both match: the first needs an object, the second an array. An object
    // without callable models therefore ends in the error.
    if (auto ids = FunctionCallingModels(*parsed)) return std::move(*ids);
    if (auto ids = BareListModels(*parsed)) return std::move(*ids);
  }
  return base::Error("unable to parse models from " + url + ": " +
                     std::string(clients::QuotedBody(response.body)));
}

}  // namespace mistral
