/*
 * Runs one MCP server in the background behind a mount path. Start() picks the server type from
 * the mode, brings the address down to host and port, builds the server, wraps its broker with
 * MountUnder() and only then hands the server to the listener thread. That thread works through a
 * raw pointer into server_, so the destructor stops the server and joins the thread before server_
 * goes.
 */
#include "cmd/orlune/default_server.h"

#include <algorithm>
#include <cctype>

#include "auditmanager/auditmanager.h"
#include "base/utf8.h"

namespace orlune {

std::string NormalizeHostPort(std::string_view address) {
  std::string text(base::TrimSpace(address));
  if (text.empty()) return "";
  if (const auto scheme = text.find("://"); scheme != std::string::npos) {
    std::string rest = text.substr(scheme + 3);
    // Cut at the first / ? or # before looking for @, or an @ further along the URL would be taken
    // for the end of the login part.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty()) return rest;
  }
  if (text.starts_with("http://")) text = text.substr(7);
  if (text.starts_with("https://")) text = text.substr(8);
  return std::string(base::TrimSpace(std::string_view(text).substr(0, text.find('/'))));
}

platform::http::Handler MountUnder(std::string prefix, platform::http::Handler inner) {
  if (prefix.empty() || prefix == "/") return inner;
  if (!prefix.starts_with('/')) prefix.insert(prefix.begin(), '/');
  if (prefix.size() >= 2 && prefix.ends_with('/')) prefix.pop_back();
  return [prefix, inner](platform::http::Request& r, const platform::http::ResponseWriterPtr& w) {
    const bool exact = r.path == prefix;
    // "/mcpx" begins with "/mcp" but has no slash after it, so it gets the 404. The size test
    // comes first and keeps the index in range.
    const bool below =
        r.path.size() > prefix.size() && r.path.starts_with(prefix) && r.path[prefix.size()] == '/';
    if (!exact && !below) {
      w->Send(404, "text/plain; charset=utf-8", "404 page not found\n");
      return;
    }
    // The path is changed on a copy, so the caller's request keeps its full path.
    platform::http::Request copy = r;
    copy.path = exact ? "/" : r.path.substr(prefix.size());
    inner(copy, w);
  };
}

std::string DefaultServer::Start(const std::string& run_mode, const std::string& run_address,
                                 const std::string& mount_path) {
  std::string mode = run_mode;
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  int type;
  std::string label;
  if (mode == "http") {
    type = mcpservermanager::ServerTypeStreamableHTTP;
    label = "OrluneMCPHTTP_Default";
  } else if (mode == "sse") {
    type = mcpservermanager::ServerTypeSSE;
    label = "OrluneMCPSSE_Default";
  } else {
    return "Unknown run mode: " + run_mode;
  }
  std::string address = NormalizeHostPort(run_address);
  if (address.empty()) address = "localhost:42600";

  platform::mcp::ServerOptions options;
  options.capabilities.resources_subscribe = true;
  options.capabilities.tasks = true;
  auto made = mcpservermanager::NewServer(type, label, "v1", address, std::nullopt, options);
  if (!made.ok()) {
    return std::string(type == mcpservermanager::ServerTypeSSE
                           ? "Failed to create MCP SSE server: "
                           : "Failed to create MCP HTTP server: ") +
           made.error().message();
  }
  server_ = std::move(*made);
  server_->MountPath = mount_path;
  // Wrapped before the thread below starts, so that even the first request has to match the mount
  // path.
  server_->SetHTTPBroker(MountUnder(mount_path, server_->HTTPBroker()));
  listener_ = std::jthread([server = server_.get()] {
    auto status = server->Start();
    // An end with kServerClosed is not logged. Other failures go to the audit log because Start()
    // does not wait for the listener and cannot return them.
    if (!status.ok() && status.error().message() != platform::http::kServerClosed) {
      (void)auditmanager::LogEvent("main", "error", "MCP server \"Default\" stopped",
                                   {"error", status.error().message()});
    }
  });
  return "";
}

std::string DefaultServer::Address() const {
  if (!server_ || !server_->IsRunning()) return "";
  const std::string bound = server_->HTTPServerAddress();
  return bound.empty() ? server_->Address : bound;
}

DefaultServer::~DefaultServer() {
  // join() waits for server->Start() to return, and the thread's lambda takes no stop token, so
  // Stop() has to come first to end it.
  if (server_) (void)server_->Stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace orlune
