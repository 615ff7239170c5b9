// Model listing: one GET of the models path, the first page only.
#include "providers/anthropic/client.h"
#include "providers/clients/status_error.h"

namespace anthropic {
namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// {"data": [{"id"}...]} with every id, empty ones too; else a bare list of
// entries with at least one id.
std::optional<std::vector<std::string>> ReadModelList(std::string_view body) {
  auto parsed = base::ParseJson(body);
  if (!parsed.ok()) return std::nullopt;
  const base::Json& j = *parsed;
  auto id_of = [](const base::Json& entry) {
    return entry.is_object() ? base::TextOf(base::FindKey(entry, "id")) : std::string();
  };
  std::vector<std::string> ids;
  if (j.is_object()) {
    const base::Json* data = base::FindKey(j, "data");
    if (data == nullptr || data->is_null()) return ids;
    if (!data->is_array()) return std::nullopt;
    for (const base::Json& entry : *data)
      ids.push_back(id_of(entry));
    return ids;
  }
  if (!j.is_array()) return std::nullopt;
  for (const base::Json& entry : j)
    if (std::string id = id_of(entry); !id.empty()) ids.push_back(std::move(id));
  if (ids.empty()) return std::nullopt;
  return ids;
}

}  // namespace

base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings) {
  std::string base = Trim(base_url);
  if (base.empty()) base = kDefaultBaseURL;
  std::string path = Trim(models_url);
  if (path.empty()) path = kDefaultModelsPath;
  const std::string key = Trim(api_key);
  if (key.empty()) return base::Error("api key is required");
  std::string url;
  if (auto joined = clients::JoinURLPath(base, path); joined.ok()) {
    url = std::move(*joined);
  } else {
    url = base.substr(0, base.find_last_not_of('/') + 1) + "/" +
          path.substr(std::min(path.find_first_not_of('/'), path.size()));
  }
  platform::http::ClientRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"X-Api-Key", key}, {"Anthropic-Version", std::string(kDefaultAPIVersion)}};
  const clients::ClientConfig config = settings.value_or(clients::DefaultClientConfig());
  // No caller context reaches a lister; the config's time limit bounds it.
  auto [ctx, cancel] = clients::WithConfigTimeout(base::Background(), config);
  auto response = clients::NewHTTPClient(config).Do(ctx, std::move(request));
  cancel();
  if (!response.ok()) return std::move(response).error();
  if (response->status != 200)
    return clients::UnexpectedStatusError(response->status, response->body);
  if (auto ids = ReadModelList(response->body)) return std::move(*ids);
  return base::Error("unable to parse models from " + url + ": " +
                     std::string(clients::QuotedBody(response->body)));
}

}  // namespace anthropic
