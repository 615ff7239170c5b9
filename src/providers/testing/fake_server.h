// A scripted stand-in for an LLM service, on 127.0.0.1 at a free port: per
// route a list of replies, given in turn (the last one again once the list is
// used up). A reply is a whole body, or a stream of server-sent events that
// may wait between events, cut the connection or fall silent. Every request is
// recorded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace providers::testing {

// One step of a streamed reply.
struct StreamStep {
  // Waited before the step.
  std::chrono::milliseconds delay{0};
  // Waited for before the step, until Release(gate): a test decides when the
  // next event goes out, with no clock involved.
  std::string gate;
  // An event: "event:" and "id:" when set, then one "data:" line per line of data.
  std::string event;
  std::string id;
  std::optional<std::string> data;
  // Bytes sent as they are (comments, malformed lines, keep-alives).
  std::string raw;
  // The connection is cut here, mid-body.
  bool drop = false;
  // Nothing more is sent; the exchange stays open until the client leaves or
  // the server stops.
  bool stall = false;
  // How often the step is sent, its delay each time; 0 for as long as the
  // client reads. "{{n}}" in the event or its data counts the times, from 0.
  int repeat = 1;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // A whole reply's body (bytes, such as a gzip stream).
  std::string body;
  // A streamed reply when set; "Content-Type" defaults to "text/event-stream".
  std::optional<std::vector<StreamStep>> stream;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, in any letter case; none when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

class FakeServer {
 public:
  // Listens at once on `port`, a free one when 0; fails when it cannot be bound.
  static base::Result<std::unique_ptr<FakeServer>> Start(int port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // The replies of a route: "POST /v1/chat/completions" for one method, or
  // "/v1/models" for any. A route without replies answers 404.
  void Script(const std::string& route, std::vector<Reply> replies);
  // The same from JSON: {"routes": {route: [reply, ...]}} where a reply is
  // {"status", "headers": {name: value}, "body" (text or any JSON value, sent
  // compact), "body_base64", "events": [{"event", "id", "data" (text or JSON),
  // "raw", "delay" (duration text), "gate", "drop", "stall", "repeat"}]}.
  base::Status ScriptJson(const base::Json& script);

  int port() const;
  // "http://127.0.0.1:<port><path>"
  std::string URL(std::string_view path = "") const;
  std::vector<RecordedRequest> Requests() const;
  // Records only the newest `count` requests from now on: a test that sends
  // thousands keeps what it looks at, not every body.
  void KeepNewestRequests(std::size_t count);
  // Runs for each request as it arrives, on a server thread.
  void OnRequest(std::function<void(const RecordedRequest&)> fn);
  // Lets streams waiting at `gate` go on; a later wait at it passes at once.
  void Release(const std::string& gate);
  // Whether every streamed reply so far has ended (written out, or its client
  // gone) within `bound`: a stalled reply ends only when its client leaves.
  bool StreamsEnded(std::chrono::milliseconds bound);

  struct State;

 private:
  FakeServer() = default;
  std::shared_ptr<State> state_;
};

}  // namespace providers::testing
