// platform::http — a small HTTP/1.1 server for the system's own listeners (MCP servers,
// the OAuth loopback). Handlers see plain records; no networking library type leaks out.
//
// A handler is called on a network thread and must not block: it answers at once
// through the ResponseWriter, or keeps the writer and answers later from any thread
// (the writer is thread-safe). A response is either whole (Send) or streamed
// (StartStream, then Write any number of times, then End).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace platform::http {

// Header fields in arrival order; lookups ignore letter case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first field of that name.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;
  // The request target as received ("/mcp/message?sessionId=x").
  std::string target;
  // The target's path without the query, still percent-encoded; a router may rewrite it.
  std::string path;
  // The text after "?", empty without one.
  std::string query;
  Headers headers;
  std::string body;
  // "address:port" of the peer.
  std::string remote;
};

// %XX escapes decoded (a malformed one kept as it is); "+" becomes a space in query texts.
std::string PercentDecode(std::string_view text, bool plus_as_space = false);

// The value of one query parameter, percent-decoded; none when absent.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name);

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers that every response of this writer carries (set before Send or StartStream).
  virtual void SetHeader(std::string name, std::string value) = 0;
  // A whole response; ignored when a response was already started.
  virtual void Send(int status, std::string content_type, std::string body) = 0;
  // Starts a streamed response (chunked); later Writes go out in order.
  virtual void StartStream(int status, std::string content_type) = 0;
  // False once the peer went away or the stream ended; the data is then dropped.
  virtual bool Write(std::string data) = 0;
  virtual void End() = 0;
  // Cuts the connection once what was written went out, leaving a streamed body unfinished,
  // as a failing peer does. Ends the response by default.
  virtual void Drop() { End(); }
  virtual bool Closed() const = 0;
  // Runs once when the exchange is over: the response was sent or ended, the peer went
  // away, or the server shut down. Runs at once when it is already over. It may run on
  // the thread that calls Send, inside that call, so it must not take a lock that a
  // caller of Send holds.
  virtual void OnClose(std::function<void()> fn) = 0;
};

using ResponseWriterPtr = std::shared_ptr<ResponseWriter>;
using Handler = std::function<void(Request&, const ResponseWriterPtr&)>;

struct ServerOptions {
  // "host:port"; port 0 picks a free port.
  std::string address = "localhost:0";
  // Time allowed to receive a request's header, idle wait on a kept-alive connection included.
  std::chrono::milliseconds read_header_timeout{10000};
  // Time allowed to receive a request's body once its header has arrived, so that a peer
  // trickling bytes cannot hold a connection.
  std::chrono::milliseconds body_timeout{30000};
  std::size_t body_limit = 16 * 1024 * 1024;
  // Connections kept at once. Past it the longest-open idle connection (one waiting for a
  // request) is closed for the new one; the new one is refused when none is idle. Every
  // server of the process together also keeps below ConnectionBudget().
  std::size_t max_connections = 1024;
  // Network threads.
  int threads = 2;
  // Listed while bound as one of this process's own listeners (base/own_listeners.h), which
  // connections made for genes keep off. Only a test's stand-in for a server elsewhere is not.
  bool own_listener = true;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; after success port() tells the bound port.
  base::Status Listen();
  // Serves until Shutdown; binds first when Listen was not called. Returns the error that
  // ended serving, or the error "http: Server closed" after Shutdown.
  base::Status Serve();
  // Stops accepting, ends open streams and idle connections, waits for requests in progress
  // until `deadline` and then closes the rest. Fails with "context deadline exceeded" when
  // requests were still in progress at the deadline.
  base::Status Shutdown(std::chrono::steady_clock::time_point deadline);

  int port() const;
  const std::string& address() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

// How many connections all servers of the process may keep together: the open-file limit
// less a reserve for everything else the process opens (windows, D-Bus, files, gene calls).
std::size_t ConnectionBudget();
// Connections the servers of the process keep now.
std::size_t OpenConnections();

// For a handler, on the network thread that called it: whether RunAfterHandler takes work now.
// It does not while work it took earlier on this thread's loop runs long.
bool CanRunAfterHandler();
// Runs `job` on this network thread once the handler has returned, outside the connection's
// turn: short work (a quick call) then needs no other thread and no wake-up. While such work
// runs the thread serves nothing else; when it runs past 2 ms, another thread serves
// the loop beside it until it is back. Only after CanRunAfterHandler() said yes. A job that
// never runs (the server shut down first) is destroyed unrun.
void RunAfterHandler(std::function<void()> job);

// The error text of a server that was shut down.
inline constexpr std::string_view kServerClosed = "http: Server closed";

}  // namespace platform::http
