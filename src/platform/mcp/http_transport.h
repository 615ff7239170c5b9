// The HTTP transports of an MCP server, as handlers for platform::http servers:
//
// - streamable HTTP: POST carries client messages (answered as JSON or as an SSE stream),
//   GET opens the session's own event stream, DELETE ends the session; sessions are named
//   by the Mcp-Session-Id header;
// - the older SSE transport: GET …/sse opens the stream and announces where to POST,
//   POST …/message?sessionId=… carries client messages, answered on the stream.
//
// Both serve on whatever path reaches them; routing and mount paths are the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/http/server.h"
#include "platform/mcp/server.h"

namespace platform::mcp {

// Issues, checks and ends the session ids of streamable HTTP.
class SessionIdManager {
 public:
  virtual ~SessionIdManager() = default;
  virtual base::Result<std::string> Generate() = 0;
  // True when the id names no live session (never issued, expired or terminated). An
  // empty id may be accepted: the request is then served without a session.
  virtual base::Result<bool> Validate(const std::string& id) = 0;
  // True when the client may not end the session.
  virtual base::Result<bool> Terminate(const std::string& id) = 0;
};

// Ids kept in memory until terminated; an empty id is refused.
std::shared_ptr<SessionIdManager> NewInMemorySessionIds();

enum class ResponseMode {
  // Requests with answers get an event stream that also carries their notifications.
  kEventStream,
  // Answers come as one JSON body; notifications go to the session's own stream.
  kJson,
};

struct StreamableHttpOptions {
  std::shared_ptr<SessionIdManager> session_ids;  // in memory when none
  ResponseMode response_mode = ResponseMode::kEventStream;
  // A comment line on every open event stream at this interval; zero for none.
  std::chrono::milliseconds heartbeat{60000};
  // How often sessions are checked against the id manager, to drop those it has let go.
  std::chrono::milliseconds session_sweep{60000};
  // Sessions kept at once. Past it a new session takes the place of the one idle longest,
  // provided that one has no open stream, no request in progress and has not been used for
  // `session_idle`; with no such session the new one is refused (503). So a client that
  // opens sessions by the thousand cannot push out another client's session in use.
  std::size_t max_sessions = 10000;
  std::chrono::milliseconds session_idle{std::chrono::minutes(10)};
};

class StreamableHttpTransport {
 public:
  StreamableHttpTransport(std::shared_ptr<Server> server, StreamableHttpOptions options);
  ~StreamableHttpTransport();
  void Handle(http::Request& request, const http::ResponseWriterPtr& writer);
  // Ends every open stream and session.
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct SseOptions {
  std::chrono::milliseconds heartbeat{60000};
  // Told of each session whose stream has ended, so that what the rest of the system keeps for
  // it goes at once; may be empty.
  std::function<void(const std::string& session_id)> on_session_end;
};

class SseTransport {
 public:
  SseTransport(std::shared_ptr<Server> server, SseOptions options);
  ~SseTransport();
  void Handle(http::Request& request, const http::ResponseWriterPtr& writer);
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::mcp
