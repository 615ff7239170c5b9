// platform::http client — the one HTTP client of the system (gene HTTP requests,
// parallel batches, the MCP client transport, OAuth2 and the LLM providers).
//
// A request runs on the calling thread and ends when it is answered, fails, its
// time limit passes, or its context ends (deadline or cancel); nothing of it
// outlives the call. Redirects are followed here, not by the library, so the
// caller can refuse each target before anything is sent to it, and credentials
// never follow a redirect to another origin. Only http:// and https:// are
// spoken; TLS peers are always verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform::http {

// Header fields in the order they are sent or arrived; names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientRequest {
  // Sent as written ("get" stays lower case); empty means GET.
  std::string method;
  std::string url;
  HeaderList headers;
  // Sent when set, even when empty (then with "Content-Length: 0").
  std::optional<std::string> body;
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

struct RequestOptions {
  // The whole exchange: connecting, every redirect, the body. The context's
  // deadline, when earlier, wins.
  std::chrono::milliseconds timeout{300000};
  std::chrono::milliseconds connect_timeout{30000};
  // A longer body (after content decoding) fails the request, so a peer cannot
  // make us hold an unbounded amount of memory.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // Redirects followed in a row; one more fails the request. 0 hands the
  // redirect response back as it is.
  int max_redirects = 10;
  // Asked with the absolute target of every redirect before it is followed;
  // an error fails the request with that error.
  std::function<base::Status(const std::string& url)> allow_redirect;
  // Streaming: `on_head` gets the final response's head, then `on_data` each
  // piece of its body, which is then not kept. An error from either ends the
  // request with that error.
  std::function<base::Status(const ResponseHead&)> on_head;
  std::function<base::Status(std::string_view)> on_data;
};

struct ClientOptions {
  // PEM certificates to trust in place of the system's, for a peer with a CA
  // of its own (a test server). Verification itself cannot be turned off.
  std::string ca_pem;
};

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
  using DoneFunc = std::function<void(std::size_t index, base::Result<ClientResponse> result)>;
  void DoAll(const base::ContextPtr& ctx, std::span<const ClientRequest> requests,
             const RequestOptions& options, std::size_t parallel, const DoneFunc& done,
             const std::function<void(std::size_t index)>& started = {}) const;

 private:
  ClientOptions options_;
};

// "Content-Type" for "content-type": first letter and every letter after a
// hyphen upper case, the rest lower case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace platform::http
