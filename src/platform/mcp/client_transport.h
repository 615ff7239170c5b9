// How the messages of an MCP client reach its server and the server's messages come back:
// newline-delimited JSON over a pair of byte streams (a started server process's standard
// streams, or in-memory pipes to a server in this process), or streamable HTTP.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/mcp/stream.h"

namespace platform::mcp {

class ClientTransport {
 public:
  struct Callbacks {
    // Each message from the server, one at a time (the members of a batch one by one).
    std::function<void(Json message)> on_message;
    // Once, when the connection is gone for good (the server closed it, sent something that
    // is not JSON-RPC, or the transport failed); the error says which.
    std::function<void(const base::Error& why)> on_close;
  };

  virtual ~ClientTransport() = default;

  // Starts delivering the server's messages. Called once, before the first Send.
  virtual base::Status Start(Callbacks callbacks) = 0;

  // Sends one message. A transport that carries answers within the exchange (HTTP)
  // delivers them to on_message before returning and fails when the exchange fails or
  // ends before the answer to a request in `message`; `ctx` bounds that wait. Byte-stream
  // transports return once the message is written.
  virtual base::Status Send(const base::ContextPtr& ctx, const Json& message) = 0;

  // True when Send returns only after the answers it carries were delivered, so a request
  // whose answer has not arrived when Send returns never gets one.
  virtual bool answers_within_send() const { return false; }

  // The protocol revision agreed in the handshake; HTTP sends it with every later request.
  virtual void SetProtocolVersion(std::string version) { (void)version; }

  // Ends the connection: on_close follows unless it has come already. Safe to call twice
  // and from any thread.
  virtual void Close() = 0;
};

// Newline-delimited JSON-RPC over `in` (the server's output) and `out` (its input). A line
// that is not JSON ends the connection, since nothing after it on the stream can be
// trusted to line up with the requests waiting for answers.
std::unique_ptr<ClientTransport> NewStreamClientTransport(std::shared_ptr<ByteReader> in,
                                                          std::shared_ptr<ByteWriter> out);

struct ProcessOptions {
  // Program and its arguments; the program is looked up in PATH when it has no slash.
  std::vector<std::string> argv;
  // Added to (or replacing entries of) this process's environment, "NAME=value" each.
  std::vector<std::string> env;
  // Working folder of the process; this process's when empty.
  std::string cwd;
  // What the process writes to its standard error, line by line; this process's standard
  // error when empty.
  std::function<void(std::string_view line)> on_stderr;
  // After Close ends the standard input and sends SIGTERM to the process group, how long
  // to wait before SIGKILL.
  std::chrono::milliseconds kill_grace{2000};
};

// Starts a server process in a process group of its own and talks to it over its standard
// input and output. Closing the transport (or destroying it) ends the whole group, so a
// server that started helpers of its own does not leave them behind.
base::Result<std::unique_ptr<ClientTransport>> StartProcessTransport(ProcessOptions options);

// A streamable-HTTP exchange that the server (or a proxy before it) answered with a status
// other than 2xx. The error's text reads "the server answered HTTP <status line>: <first line
// of the body>"; it carries this record as its detail.
extern const base::ErrorKind kHttpRefused;
struct HttpRefusal {
  int status = 0;
  // The body's first line, cut to a few hundred bytes; empty for an empty body.
  std::string body_line;
};

struct HttpClientTransportOptions {
  // Extra header fields on every request.
  std::vector<std::pair<std::string, std::string>> headers;
  // Trust these PEM certificates in place of the system's (a test server's own CA).
  std::string ca_pem;
  std::chrono::milliseconds connect_timeout{30000};
};

// Streamable HTTP to the MCP endpoint at `url`: every message is a POST whose answer comes
// as one JSON body or as an event stream; the session id the server issues at initialize
// goes with every later request, and Close ends the session with a DELETE. An event stream
// that ends before the answer it was opened for fails the request at once (streams are not
// resumed). When the server answers 404 to a request of a session it issued, the session is
// gone: the transport starts a new one with the handshake it first sent and sends the message
// again, once. Fails when `url` is not an http:// or https:// URL.
base::Result<std::unique_ptr<ClientTransport>> NewStreamableHttpClientTransport(
    std::string url, HttpClientTransportOptions options = {});

}  // namespace platform::mcp
