/*
 * Mounts an HTTP handler under a path prefix and reduces addresses or URLs to their host and port.
 * The prefix is normalized once, when the wrapper is built; each request is then either answered
 * with 404 or handed on as a copy with a shortened path. The address function shares nothing with
 * the mount: it first tries a URL reading, whose failure shows as an empty string, and then falls
 * back to trimming the text.
 */
#include "mcpservermanager/mount_router.h"

#include <cctype>
#include <memory>

#include "mcpservermanager/arg_text.h"

namespace mcpservermanager {
namespace {

bool IsSchemeChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

// The host (with its port) of an absolute URL; empty when the text is no such URL.
std::string UrlHost(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  for (std::size_t i = 0; i < sep; ++i) {
    if (!IsSchemeChar(text[i], i == 0)) return "";
  }
  std::string_view authority = text.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  for (char c : authority) {
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) {
      return "";
    }
  }
  return std::string(authority);
}

}  // namespace

platform::http::Handler httpNewServeMuxWithMount(platform::http::Handler router,
                                                 std::string_view mount_path) {
  if (mount_path.empty() || mount_path == "/") return router;
  std::string prefix(mount_path);
  if (prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  if (prefix.size() >= 2 && prefix.back() == '/') prefix.pop_back();
  // Held by shared_ptr so that copies of the returned handler use one router.
  auto inner = std::make_shared<platform::http::Handler>(std::move(router));
  return [inner, prefix](platform::http::Request& request,
                         const platform::http::ResponseWriterPtr& w) {
    const std::string& path = request.path;
    const bool exact = path == prefix;
    // The size test comes first so that the index of the slash test stays in range. That slash
    // keeps "/mcpx" out of the prefix "/mcp".
    const bool below = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                       path[prefix.size()] == '/';
    if (!exact && !below) {
      w->Send(404, "text/plain; charset=utf-8", "404 page not found\n");
      return;
    }
    platform::http::Request copy = request;
    // With the prefix "/mcp", "/mcp/x" becomes "/x" and "/mcp/" becomes "/". Target and query keep
    // what was received.
    copy.path = exact ? "/" : path.substr(prefix.size());
    (*inner)(copy, w);
  };
}

std::string normalizeHostPort(std::string_view address) {
  std::string_view text = base::TrimSpace(address);
  if (text.empty()) return "";
  if (text.find("://") != std::string_view::npos) {
    if (std::string host = UrlHost(text); !host.empty()) return host;
  }
  if (text.rfind("http://", 0) == 0) text.remove_prefix(7);
  if (text.rfind("https://", 0) == 0) text.remove_prefix(8);
  text = text.substr(0, text.find('/'));
  return std::string(base::TrimSpace(text));
}

}  // namespace mcpservermanager
