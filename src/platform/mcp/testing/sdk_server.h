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
  // With the tool `grow` ({name}), which adds a tool of that name to the caller's session.
  kGrowing,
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

// The same server over standard input and output, with the tool `grow` of kGrowing.
class SdkGrowingStdioServer {
 public:
  SdkGrowingStdioServer();
  // Kills the server and closes `from_server`.
  ~SdkGrowingStdioServer();
  SdkGrowingStdioServer(const SdkGrowingStdioServer&) = delete;
  SdkGrowingStdioServer& operator=(const SdkGrowingStdioServer&) = delete;

  // The server's standard output; -1 when it did not start.
  int from_server() const { return from_server_; }
  // Its standard input, for the caller to own and close; -1 when it did not start.
  int to_server() const { return to_server_; }

 private:
  pid_t pid_ = -1;
  int from_server_ = -1;
  int to_server_ = -1;
};

}  // namespace platform::mcp::testing
