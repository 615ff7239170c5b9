// platform::http client — the one HTTP client of the system (gene HTTP requests,
// parallel batches, the MCP client transport, OAuth2 and the LLM providers).
//
// A request runs on the calling thread and ends when it is answered, fails, its
// time limit passes, or its context ends (deadline, cancel or idle window);
// nothing of it outlives the call but the connection it leaves for the
// client's next request. An opened stream (Client::Open) runs on its reader's
// thread in the same way, one read at a time. Redirects are followed here, not
// by the library, so the caller can refuse each target before anything is sent
// to it, and credentials never follow a redirect to another origin. Only
// http:// and https:// are spoken; TLS 1.2 or later, peers always verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform::http {

namespace detail {
class MultiPool;
}

// Header fields in the order they are sent or arrived; names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  // A file part when set; its content type then defaults to
  // "application/octet-stream".
  std::string filename;
  std::string content_type;
};

struct ClientRequest {
  // Sent as written ("get" stays lower case); empty means GET, or POST for a form.
  std::string method;
  std::string url;
  HeaderList headers;
  // Sent when set, even when empty (then with "Content-Length: 0").
  std::optional<std::string> body;
  // Sent as a multipart/form-data body when not empty; a request has a body or
  // a form, not both.
  std::vector<FormPart> form;
};

struct ResponseHead {
  int status = 0;
  // Code and reason phrase, "200 OK".
  std::string status_line;
  // Of the final response, in arrival order.
  HeaderList headers;
  // The URL that answered, after redirects.
  std::string url;
  // From the start of the request to the arrival of this head.
  std::chrono::nanoseconds elapsed{0};
};

struct ClientResponse : ResponseHead {
  // Empty when the request streamed its body to `on_data`.
  std::string body;
};

inline constexpr std::size_t kDefaultMaxResponseBytes = 104857600;

inline constexpr std::size_t kUnboundedResponse = static_cast<std::size_t>(-1);

struct RequestOptions {
  // The whole exchange: connecting, every redirect, the body. The context's
  // deadline, when earlier, wins; zero leaves the request to its context alone.
  std::chrono::milliseconds timeout{300000};
  std::chrono::milliseconds connect_timeout{30000};
  // A longer body (after content decoding) fails the request, so a peer cannot
  // make us hold an unbounded amount of memory. kUnboundedResponse only for
  // streams, whose reader bounds what it keeps.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // Redirects followed in a row; one more fails the request. 0 hands the
  // redirect response back as it is.
  int max_redirects = 10;
  // Asked with the absolute target of every redirect before it is followed;
  // an error fails the request with that error.
  std::function<base::Status(const std::string& url)> allow_redirect;
  // Streaming: `on_head` gets the final response's head, then `on_data` each
  // piece of its body, which is then not kept. An error from either ends the
  // request with that error. Not used by Client::Open.
  std::function<base::Status(const ResponseHead&)> on_head;
  std::function<base::Status(std::string_view)> on_data;
  // Asked with the size of each piece of a body before it is kept (never for
  // a streamed one); an error fails the request with that error. Bounds what
  // many requests keep together, where max_response_bytes bounds one.
  std::function<base::Status(std::size_t bytes)> on_keep;
};

struct ClientOptions {
  // PEM certificates to trust in place of the system's, for a peer with a CA
  // of its own (a test server). Verification itself cannot be turned off.
  std::string ca_pem;
  // Idle connections the client keeps for later requests, in all and to one
  // host (0: 32 idle request slots with the library's cache in each). Every
  // client keeps its own; connections are never shared between clients.
  std::size_t max_idle_connections = 0;
  std::size_t max_idle_connections_per_host = 0;
  // HTTP/1.1 only, no HTTP/2 over TLS.
  bool http1_only = false;
  // Whether the proxy variables of the environment (http_proxy, ...) apply.
  bool environment_proxy = true;
  // Connections that would reach one of this process's own listeners (base/own_listeners.h)
  // are refused, whatever name, address form or redirect leads there: for requests made for
  // genes.
  bool keep_off_own_listeners = false;
};

class ResponseStream;

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Failures read "<METHOD> <url>: <what>", where what tells a refused
  // redirect, a host that could not be resolved, a refused connection, a TLS
  // failure, a time-out, a body past the bound and the context's end apart.
  base::Result<ClientResponse> Do(const base::ContextPtr& ctx, const ClientRequest& request,
                                  const RequestOptions& options = {}) const;

  // Runs the requests with at most `parallel` in flight, started in order;
  // `done` gets each outcome on the calling thread as it finishes, `started`
  // the number of each request as it is started. Returns once all have ended.
  // Sends the request and returns once the final response's head is here; its
  // body is then read from the stream on demand, as the reader asks. The
  // context bounds every wait of the stream, reads included.
  base::Result<std::unique_ptr<ResponseStream>> Open(const base::ContextPtr& ctx,
                                                     const ClientRequest& request,
                                                     const RequestOptions& options = {}) const;

  using DoneFunc = std::function<void(std::size_t index, base::Result<ClientResponse> result)>;
  void DoAll(const base::ContextPtr& ctx, std::span<const ClientRequest> requests,
             const RequestOptions& options, std::size_t parallel, const DoneFunc& done,
             const std::function<void(std::size_t index)>& started = {}) const;

 private:
  ClientOptions options_;
  std::shared_ptr<detail::MultiPool> pool_;
};

// The body of an opened response (Client::Open), read by one thread at a time.
// Closing it before the end drops the connection; a body read to its end
// leaves the connection for the client's next request.
class ResponseStream {
 public:
  class Impl;
  explicit ResponseStream(std::unique_ptr<Impl> impl);
  ~ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  const ResponseHead& head() const;
  // Up to `size` bytes of the body into `buf`, waiting for them when none are
  // here yet; 0 at the end of the body. Failures read as those of Client::Do;
  // after one, every read fails the same way.
  base::Result<std::size_t> Read(char* buf, std::size_t size);
  // Ends the exchange; reads then see the end of the body.
  void Close();

 private:
  std::unique_ptr<Impl> impl_;
};

// "Content-Type" for "content-type": first letter and every letter after a
// hyphen upper case, the rest lower case.
std::string CanonicalHeaderName(std::string_view name);

namespace testing {
// While one lives, a request for one of these hosts (named as the library sends it) fails as
// one for a host that cannot be resolved, before any lookup: for tests of code that names hosts
// of the outside world, which must not send a query about them.
class UnresolvableHosts {
 public:
  explicit UnresolvableHosts(std::vector<std::string> hosts);
  ~UnresolvableHosts();
  UnresolvableHosts(const UnresolvableHosts&) = delete;
  UnresolvableHosts& operator=(const UnresolvableHosts&) = delete;

 private:
  std::vector<std::string> hosts_;
};
}  // namespace testing

namespace detail {
bool TakenAsUnresolvable(const std::string& wire_host);
}

}  // namespace platform::http
