// mcpservermanager — the hosted MCP servers of the application. An MCPServer is one
// protocol engine with a name and version, the transport that serves it (streamable HTTP,
// server-sent events or a byte stream), its listening address, the CORS headers of its
// HTTP responses, its request statistics and its running flag.
//
// What a server offers is built from the registries' entries: gene tools and tasks
// (server_tool.h), built-in tools (builtin_tool.h), prompts (server_prompt.h) and
// resources (server_resource.h); fill_server.h fills a server with all of them or a
// filtered part, and mount_router.h puts its router under a path.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "cachemanager/cachemanager.h"
#include "platform/http/server.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"

namespace mcpservermanager {

inline constexpr int ServerTypeStreamableHTTP = 1000;
inline constexpr int ServerTypeSSE = 1001;
inline constexpr int ServerTypeStdIO = 1002;

// The ways a tool's answer is shaped (used by the tool builders).
inline constexpr int ToolResultText = 0;
inline constexpr int ToolResultStructured = 1;
inline constexpr int ToolResultBoth = 2;

using HeaderMap = std::map<std::string, std::string>;

// "Access-Control-Allow-Origin" "*", "Access-Control-Allow-Methods" "POST, GET, OPTIONS,
// PUT, DELETE", "Access-Control-Allow-Headers" "*".
const HeaderMap& DefaultAccessHeaders();

// "content-type" → "Content-Type".
std::string CanonicalHeaderName(std::string_view name);

// Requests answered and not yet added to the statistics.
struct RequestTally {
  std::int64_t count = 0;
  std::int64_t whole_ms = 0;  // their times summed, each in whole milliseconds
  std::chrono::system_clock::time_point last;
  void Add(std::chrono::nanoseconds elapsed, std::chrono::system_clock::time_point now);
};

// Adds the tallied requests to the statistics: "last_request" (UTC, RFC 3339 with
// nanoseconds), "total_requests" and "average_response_ms" over whole milliseconds.
void AddRequests(base::Json& statistics, const RequestTally& tally);

// Adds one request of `elapsed` to the statistics.
void RecordRequest(base::Json& statistics, std::chrono::nanoseconds elapsed,
                   std::chrono::system_clock::time_point now);

// One network thread per core, 2 to 8: a quick call runs on the thread that read it, so these
// threads are what runs the calls of that many clients at once.
int DefaultNetworkThreads();

// What a server needs from the process beyond its arguments; tests put their own here.
struct ServerEnvironment {
  cachemanager::ExpiringCache* cache = nullptr;  // SessionIdCache() when none
  std::chrono::milliseconds heartbeat{60000};
  // Streamable HTTP answers requests on an event stream unless this asks for JSON bodies.
  platform::mcp::ResponseMode response_mode = platform::mcp::ResponseMode::kEventStream;
  std::chrono::milliseconds read_header_timeout{10000};
  int network_threads = DefaultNetworkThreads();
  // Streamable-HTTP sessions kept at once, and how long one must go unused before a new one
  // may take its place (see platform::mcp::StreamableHttpOptions).
  std::size_t max_sessions = 10000;
  std::chrono::milliseconds session_idle{std::chrono::minutes(10)};
};

class MCPServer {
 public:
  // The protocol engine. Adding and deleting tools, prompts, resources and templates,
  // notifications and the rest are its operations.
  platform::mcp::Server& engine() const { return *engine_; }
  const std::shared_ptr<platform::mcp::Server>& engine_ptr() const { return engine_; }

  const std::string ServerName;
  const int ServerType;
  const std::string Address;
  std::string MountPath;
  int ToolResultMode = ToolResultText;

  HeaderMap AccessHeaders() const;
  base::Json Statistics() const;
  // Changes the statistics under their lock.
  void UpdateStatistics(const std::function<void(base::Json&)>& change);

  // The router of the HTTP server (absent for type 1002 and after a successful Stop). Its
  // first form runs the request wrapper for every path; wrapping it (a mount path) is
  // the caller's.
  platform::http::Handler HTTPBroker() const;
  void SetHTTPBroker(platform::http::Handler router);
  bool HasHTTPServer() const;
  // The address the HTTP server was made with.
  std::string HTTPServerAddress() const;

  // Makes the router, the HTTP server and the transport handler afresh.
  void configureHTTPServer();

  // Binds the listening socket ahead of Start (so that a caller knows the port).
  base::Status Listen();
  // The bound port once listening; 0 before.
  int ListeningPort() const;

  // Serves until Stop; returns at once when already running. After Stop it returns the
  // error "http: Server closed".
  base::Status Start();
  // Serves the HTTP server that Listen bound until Stop, as Start does; returns at once
  // when it runs already or when a Stop came first (there is then nothing to serve), so a
  // stop that overtakes a starting listener never leaves a server serving unseen.
  base::Status ServeListening();
  // Graceful shutdown with a 5 s deadline; on success the router and HTTP server go.
  base::Status Stop();
  bool IsRunning() const { return running_.load(); }
  void SetRunning(bool running) { running_.store(running); }

  // The streams of a type-1002 server (standard input and output when not set).
  void SetStreams(std::shared_ptr<platform::mcp::ByteReader> input,
                  std::shared_ptr<platform::mcp::ByteWriter> output);

  // Serves one HTTP request through the request wrapper.
  void ServeHTTP(platform::http::Request& request, const platform::http::ResponseWriterPtr& w);

  struct Private;
  MCPServer(const Private&, int type, std::string name, std::string address, HeaderMap headers,
            std::shared_ptr<platform::mcp::Server> engine, ServerEnvironment env);
  ~MCPServer();

 private:
  struct Http {
    std::shared_ptr<platform::http::Server> server;
    std::shared_ptr<platform::mcp::StreamableHttpTransport> streamable;
    std::shared_ptr<platform::mcp::SseTransport> sse;
    platform::http::Handler transport;
  };

  std::shared_ptr<platform::mcp::Server> engine_;
  ServerEnvironment env_;
  const bool loopback_bind_;

  // Fixed once made; the names as every answer carries them, so that no answer rewrites them.
  const HeaderMap access_headers_;
  const std::vector<std::pair<std::string, std::string>> answer_headers_;
  // Answers are tallied apart and added to the statistics when they are read or changed, so
  // that an answer costs an addition, not a JSON update and a time text.
  mutable std::mutex statistics_mu_;
  mutable base::Json statistics_ = base::Json::object();
  mutable std::mutex tally_mu_;
  mutable RequestTally tally_;
  // Under statistics_mu_.
  void AddTallied() const;

  mutable std::mutex http_mu_;
  std::shared_ptr<Http> http_;
  platform::http::Handler broker_;

  std::mutex stream_mu_;
  std::shared_ptr<platform::mcp::ByteReader> input_;
  std::shared_ptr<platform::mcp::ByteWriter> output_;
  base::CancelFunc stop_func_;

  std::atomic<bool> running_{false};
};

// Makes a server of a transport type (1000, 1001 or 1002) whose engine has the name and
// version; `headers` replace the default CORS headers when they hold at least one pair.
// Fails with "unknown MCP server type" for any other type.
base::Result<std::unique_ptr<MCPServer>> NewServer(int type, std::string name, std::string version,
                                                   std::string address,
                                                   std::optional<HeaderMap> headers,
                                                   platform::mcp::ServerOptions options,
                                                   ServerEnvironment env = {});

}  // namespace mcpservermanager
