// Model listing over the compatible endpoint: one GET, the first page only.
#include "base/utf8.h"
#include "providers/clients/clients.h"
#include "providers/gemini/client.h"
#include "providers/gemini/response.h"
#include "providers/hosts.h"

namespace gemini {
namespace {

// {"data": [{"id"|"name"|"model"}...]} or a list of names; none when neither
// gives a name.
std::vector<std::string> ReadModelList(std::string_view body) {
  // Stays empty for a body that is not JSON, so the caller reports that the same way as a list
  // without models.
  std::vector<std::string> names;
  auto parsed = base::ParseJson(body);
  if (!parsed.ok()) return names;
  const base::Json& j = *parsed;
  if (const base::Json* data = j.is_object() ? base::FindKey(j, "data") : nullptr;
      data && data->is_array()) {
    for (const base::Json& item : *data) {
      // Inside "data" only objects count; bare names are read only from a top-level list.
      if (!item.is_object()) continue;
      // The first key with a non-blank name wins and ends the search, so an item adds at most one
      // name. {"id": "", "name": "models/a"} gives "a". Duplicates across items are kept.
      for (const char* key : {"id", "name", "model"}) {
        if (std::string name = NormalizeModelName(base::TextOf(base::FindKey(item, key)));
            !name.empty()) {
          names.push_back(std::move(name));
          break;
        }
      }
    }
    if (!names.empty()) return names;
  }
  if (j.is_array())
    for (const base::Json& item : j)
      if (item.is_string())
        if (std::string name = NormalizeModelName(item.get<std::string>()); !name.empty())
          names.push_back(std::move(name));
  return names;
}

}  // namespace

// Settles the address and key first, then sends one GET and turns each failure into an error. A
// successful result therefore holds at least one name.
base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings) {
  // Blank counts as unset for each of the three strings: the base URL and the path then get
  // defaults, while a blank key is refused before anything is sent.
  std::string base(base::TrimSpace(base_url));
  if (base.empty()) base = std::string(providers::hosts::kGemini) + "/v1beta";
  const std::string compat = CompatBaseURL(base);
  if (compat.empty()) return base::Error("base url is required");
  const std::string key(base::TrimSpace(api_key));
  if (key.empty()) return base::Error("api key is required");
  std::string path(base::TrimSpace(models_url));
  if (path.empty()) path = "/models";
  // Strips every leading slash: "//models" becomes "models", and a path of slashes only becomes
  // empty. The fallback join below adds its own single slash.
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                 : path.find_first_not_of('/'));
  std::string url;
  if (auto joined = clients::JoinURLPath(compat, path); joined.ok())
    url = std::move(*joined);
  else
    url = compat + "/" + path;
  platform::http::ClientRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = clients::BearerAuth(key);
  const clients::HTTPClient http =
      clients::NewHTTPClient(settings.value_or(clients::DefaultClientConfig()));
  // The background context means the caller cannot cancel this call; only the client settings can
  // limit it.
  auto response = TRY(http.Do(base::Background(), std::move(request)));
  // Any status but 200 is an error, other 2xx codes included.
  if (response.status != 200)
    return base::Error("unexpected status from " + url + ": " + std::to_string(response.status) +
                       " - " + std::string(clients::QuotedBody(response.body)));
  std::vector<std::string> names = ReadModelList(response.body);
  if (names.empty()) return base::Error("no models found in response");
  return names;
}

}  // namespace gemini
