/*
 * Builds POST requests with a JSON body, and the authentication headers that go with them; a
 * missing key gives an empty header list rather than a header with an empty value.
 */
#include <exception>
#include <utility>

#include "providers/clients/clients.h"

namespace clients {

platform::http::HeaderList KeyHeader(std::string name, std::string key) {
  if (key.empty()) return {};
  return {{std::move(name), std::move(key)}};
}

// The key is tested here because "Bearer " joined to an empty key is not empty and would pass
// KeyHeader's own test.
platform::http::HeaderList BearerAuth(const std::string& key) {
  return key.empty() ? platform::http::HeaderList{} : KeyHeader("Authorization", "Bearer " + key);
}

base::Result<platform::http::ClientRequest> JSONPost(std::string url,
                                                     platform::http::HeaderList headers,
                                                     const base::OrderedJson& body,
                                                     std::string_view marshal_error) {
  platform::http::ClientRequest out;
  out.method = "POST";
  out.url = std::move(url);
  out.headers.reserve(headers.size() + 1);
  out.headers.emplace_back("Content-Type", "application/json");
  for (auto& header : headers)
    out.headers.push_back(std::move(header));
  // A serializer exception becomes an error Result, wrapped in the caller's marshal_error.
  try {
    out.body = base::ToJsonText(body, base::HtmlEscape::kNo);
  } catch (const std::exception& e) {
    return base::Error::Wrap(std::string(marshal_error), base::Error(e.what()));
  }
  return out;
}

}  // namespace clients
