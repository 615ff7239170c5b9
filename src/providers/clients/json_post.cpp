#include <exception>
#include <utility>

#include "providers/clients/clients.h"

namespace clients {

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
  try {
    out.body = base::ToJsonText(body, base::HtmlEscape::kNo);
  } catch (const std::exception& e) {
    return base::Error::Wrap(std::string(marshal_error), base::Error(e.what()));
  }
  return out;
}

}  // namespace clients
