// The test server on the official TypeScript SDK (tests/mcp-servers/ts_server.mjs) serving
// streamable HTTP on a free loopback port, for as long as the object lives.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::mcp::testing {

// The path of the server script, below ORLUNE_SOURCE_DIR (or the working folder).
std::string SdkServerScript();

enum class SdkHttpSetUp {
  kPlain,
  // With the SDK's in-memory event store: resumable streams, each opened by a priming event.
  kResumable,
};

class SdkHttpServer {
 public:
  explicit SdkHttpServer(SdkHttpSetUp set_up = SdkHttpSetUp::kPlain);
  ~SdkHttpServer();
  SdkHttpServer(const SdkHttpServer&) = delete;
  SdkHttpServer& operator=(const SdkHttpServer&) = delete;

  // Ends the server at once (SIGKILL) and reaps it.
  void Kill();
  // The MCP endpoint, "http://127.0.0.1:<port>/mcp"; empty when the server did not start.
  const std::string& url() const { return url_; }
  // The server's own address, "http://127.0.0.1:<port>", for its other paths.
  std::string origin() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace platform::mcp::testing
