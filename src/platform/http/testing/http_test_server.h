// A small HTTP/1.1 server on 127.0.0.1 for the tests and benchmarks of the
// HTTP client and its users, plain or with TLS. One thread per connection,
// keep-alive, and answers chosen by path:
//   /echo                 200, a JSON object of the request: method, path,
//                         query, headers (name as sent: value), body
//   /status?code=N        N with the body "status N"
//   /redirect?code=N&to=U N (302 when absent) to the percent-encoded URL U
//   /headers              200 with an entity tag, a value holding quotes and a
//                         backslash, and a header sent in lower case
//   /big?bytes=N[&length=L]  N bytes of "x", announced as L bytes when given;
//                         stops at the first failed send
//   /hang                 never answers while the server runs
//   /gate?n=K&total=T     held until K gate requests are in flight at once or
//                         T have arrived, so a client's parallelism shows in
//                         MaxInFlight()
//   any path given to SetAnswer  that status and body
// Every request is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http::testing {

struct TLSConfig {
  std::string cert_pem;
  std::string key_pem;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  // Names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
};

class TestServer {
 public:
  explicit TestServer(std::optional<TLSConfig> tls = std::nullopt);
  // Ends every connection, held ones included, and joins their threads.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port><path>", or "https://<host>:<port><path>" with TLS.
  std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const;

  // From now on, `path` is answered with `status` and `body`.
  void SetAnswer(std::string path, int status, std::string body);

  std::vector<RecordedRequest> Requests() const;
  // Waits until `done` holds for the requests recorded so far; false after
  // 20 s, which only a broken test ever reaches.
  bool WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& done) const;
  // The most /gate requests held at one time.
  int MaxInFlight() const;
  // Connections accepted so far.
  int Connections() const;

  // What the serving threads share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released), for
// refused connections.
int ClosedPort();

// "%XX" for every byte but unreserved ones, for URLs inside a query.
std::string QueryEscape(std::string_view text);

// For its lifetime, the environment names `proxy_url` as the proxy of every scheme (in both
// letter cases, no host exempt) and the process runs in a UTF-8 locale, as the desktop app does,
// in which the HTTP library converts international host names. Both are put back afterwards.
class ProxiedDesktopEnvironment {
 public:
  explicit ProxiedDesktopEnvironment(const std::string& proxy_url);
  ~ProxiedDesktopEnvironment();
  ProxiedDesktopEnvironment(const ProxiedDesktopEnvironment&) = delete;
  ProxiedDesktopEnvironment& operator=(const ProxiedDesktopEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::string saved_locale_;
};

}  // namespace platform::http::testing
