// Model listing: the API type's lister and the client's own.
#include "providers/clients/status_error.h"
#include "providers/openai/client.h"

namespace openai {
namespace {

namespace http = platform::http;

// The id of one entry: its "id", else its "name", else its "model".
std::optional<std::string> EntryID(const base::Json& entry) {
  // A bare text or number has no keys to look up, so it yields no id and the callers pass over it.
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"id", "name", "model"}) {
    const auto it = entry.find(key);
    // An empty text or a value of another kind counts as absent, and the next key gets its turn:
    // {"id":"","name":"x"} yields "x", and so does {"id":7,"name":"x"}.
    if (it != entry.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  return std::nullopt;
}

// {"data": [entries]} with at least one entry, then (when allowed) a bare
// list of entries that yields an id, then a non-empty bare list of texts.
base::Result<std::vector<std::string>> ReadModelList(std::string_view body, bool bare_entries) {
  auto parsed = base::ParseJson(body);
  if (parsed.ok()) {
    std::vector<std::string> ids;
    const base::Json& j = *parsed;
    if (j.is_object()) {
      const auto data = j.find("data");
      // A non-empty "data" list settles the answer: entries without an id are skipped and the rest
      // returned, in the service's order. An empty "data" list falls through to the error at the
      // end.
      if (data != j.end() && data->is_array() && !data->empty()) {
        for (const base::Json& entry : *data)
          if (auto id = EntryID(entry)) ids.push_back(std::move(*id));
        return ids;
      }
    } else if (j.is_array() && !j.empty()) {
      // This test comes first because EntryID finds nothing in a text. A mixed list such as
      // ["a",{"id":"b"}] fails it and, when bare entries are allowed, yields just "b".
      if (std::all_of(j.begin(), j.end(), [](const base::Json& v) { return v.is_string(); })) {
        for (const base::Json& v : j)
          ids.push_back(v.get<std::string>());
        return ids;
      }
      if (bare_entries) {
        for (const base::Json& entry : j)
          if (auto id = EntryID(entry)) ids.push_back(std::move(*id));
        if (!ids.empty()) return ids;
      }
    }
  }
  return base::Error("no models found in response");
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  // The length counts both ends: for " ab " the first kept index is 1 and the last is 2, so 2 - 1
  // + 1 = 2 characters are taken.
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

base::Result<std::vector<std::string>> List(const base::ContextPtr& ctx,
                                            const clients::HTTPClient& client,
                                            const std::string& url, const std::string& key,
                                            bool bare_entries) {
  http::ClientRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = clients::BearerAuth(key);
  auto response = TRY(client.Do(ctx, std::move(request)));
  // Success means exactly 200; another 2xx status is reported as an error too, before the body is
  // read as a list.
  if (response.status != 200) return clients::UnexpectedStatusError(response.status, response.body);
  return ReadModelList(response.body, bare_entries);
}

}  // namespace

base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings) {
  const std::string base = Trim(base_url);
  if (base.empty()) return base::Error("base url is required");
  std::string path = Trim(models_url);
  if (path.empty()) path = "/v1/models";
  std::string url;
  if (auto joined = JoinURLPath(base, path); joined.ok()) {
    url = std::move(*joined);
  } else {
    // When the join refuses the base, the two are glued with one slash between them:
    // "api.example/v1/" and "/models" give "api.example/v1/models". The min keeps substr in range
    // when the path is nothing but slashes.
    url = base.substr(0, base.find_last_not_of('/') + 1) + "/" +
          path.substr(std::min(path.find_first_not_of('/'), path.size()));
  }
  const std::string key = Trim(api_key);
  if (key.empty()) return base::Error("api key is required");
  const clients::ClientConfig config = settings.value_or(clients::DefaultClientConfig());
  // No caller context reaches a lister; the config's time limit bounds it.
  auto [ctx, cancel] = clients::WithConfigTimeout(base::Background(), config);
  auto ids = List(ctx, clients::NewHTTPClient(config), url, key, true);
  // List has returned by now with the whole body read into ids, so nothing still needs the
  // context.
  cancel();
  return ids;
}

// Uses the client's own connection and the config's key and base URL as they stand, without
// trimming. Bare lists of entries are not accepted here, though bare lists of texts are.
base::Result<std::vector<std::string>> ClientModels(const clients::HTTPClient& http,
                                                    const Config& config) {
  std::string url;
  if (auto joined = JoinURLPath(config.base_url, "models"); joined.ok()) {
    url = std::move(*joined);
  } else {
    url = config.base_url + "/v1/models";
  }
  auto [ctx, cancel] = clients::WithConfigTimeout(base::Background(), std::nullopt);
  auto ids = List(ctx, http, url, config.api_key, false);
  cancel();
  return ids;
}

}  // namespace openai
