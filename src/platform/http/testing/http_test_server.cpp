/*
 * Runs an HTTP/1.1 server on a loopback port for tests, in plain text or TLS. One thread accepts
 * connections and gives each its own thread, which parses requests in turn, records each one and
 * then answers by path: first from answers set by the test, then from built-in paths that echo,
 * redirect, stream, stall or hold requests back. These threads and the public methods meet in one
 * shared state, guarded by a mutex and signalled through one condition variable. Destruction sets
 * the stop flag, shuts the sockets down and joins the threads. Helpers at the end supply a port
 * with no listener, query escaping and a temporary proxy environment.
 */
#include "platform/http/testing/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/json.h"

namespace platform::http::testing {

// Shared by the server object, the acceptor and the connection threads, each holding a shared_ptr,
// so the TLS context is freed after its last user. listen_fd, port and tls are set before the
// acceptor starts and are read without the lock; the containers, counters and stop flag below need
// mu.
struct TestServer::State {
  int listen_fd = -1;
  int port = 0;
  SSL_CTX* tls = nullptr;

  mutable std::mutex mu;
  // Waited on by /hang, /gate and WaitFor with different conditions, so every signal must be
  // notify_all; notify_one could wake a waiter whose condition still fails.
  std::condition_variable cv;
  bool stopping = false;
  // Sockets of accepted connections. A descriptor leaves the set and is closed under the same
  // lock, so the destructor cannot shut down a number that has already been reused.
  std::set<int> fds;
  std::vector<std::thread> threads;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::pair<int, std::string>> answers;
  int connections = 0;
  int gate_in_flight = 0;
  int gate_arrivals = 0;
  int gate_released_upto = 0;  // arrivals up to this number may answer
  int max_in_flight = 0;
  std::thread acceptor;

  ~State() {
    if (tls != nullptr) SSL_CTX_free(tls);
  }
};

namespace {

// One connection's bytes, through TLS or not.
class Stream {
 public:
  // Borrows the descriptor but owns the SSL object. The connection's thread closes the descriptor
  // after this object is gone.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  // Zero or less means the end of the connection or an error, for recv and SSL_read alike; callers
  // treat both as the end.
  long Read(char* buf, std::size_t n) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  // Loops because one send may take only part of the data. Empty data succeeds without touching
  // the socket.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      long sent = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                  : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign: "%41" has size 3, so 0 + 2 < 3 holds and it
    // becomes "A", while a trailing "%4" is copied as it stands. A plus sign decodes to a space,
    // as in form encoding.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// Returns the decoded value of the first pair with this name. In "code=301&to=%2Fecho", looking
// for "to" skips nine characters and yields "/echo". A missing name, a name without "=" and an
// empty value all give "", which callers read as not given.
std::string Param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string Reason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Keeps the headers in the given order, repeats included, and ends with the blank line that
// separates head from body.
std::string Head(int code, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n";
  for (const auto& [n, v] : headers)
    out += n + ": " + v + "\r\n";
  return out + "\r\n";
}

// Adds the Content-Length that lets the client find the body's end and reuse the connection. A
// failed write returns false, which ends the connection.
bool Answer(Stream& s, int code, std::string body,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  return s.Write(Head(code, headers) + body);
}

// Serves one request; false when the connection must end.
bool Serve(TestServer::State& st, Stream& s, const RecordedRequest& req) {
  const std::string& path = req.path;
  std::optional<std::pair<int, std::string>> fixed;
  {
    std::lock_guard lock(st.mu);
    // Copies the answer so that the lock is not held during the network write. Set answers come
    // before the built-in paths, so a test can replace even /echo; the key is the path without its
    // query.
    if (auto it = st.answers.find(path); it != st.answers.end()) fixed = it->second;
  }
  if (fixed) return Answer(s, fixed->first, fixed->second);
  if (path == "/echo") {
    base::OrderedJson headers = base::OrderedJson::object();
    for (const auto& [n, v] : req.headers)
      headers[n] = v;
    base::OrderedJson out = {{"method", req.method},
                             {"path", req.path},
                             {"query", req.query},
                             {"headers", headers},
                             {"body", req.body}};
    return Answer(s, 200, base::ToJsonText(out, base::HtmlEscape::kNo),
                  {{"Content-Type", "application/json"}, {"X-Served-By", "test"}});
  }
  if (path == "/status") {
    const int code = std::stoi(Param(req.query, "code"));
    return Answer(s, code, "status " + std::to_string(code));
  }
  if (path == "/redirect") {
    const std::string code = Param(req.query, "code");
    return Answer(s, code.empty() ? 302 : std::stoi(code), "moved",
                  {{"Location", Param(req.query, "to")}});
  }
  if (path == "/headers") {
    return Answer(
        s, 200, "headers",
        {{"ETag", "\"v1\""}, {"X-Quoted", "say \"hi\" \\ back"}, {"x-lower-case", "yes"}});
  }
  // Sends `bytes` bytes in pieces of up to 65536: 100000 goes out as 65536 and then 34464.
  // `length` is declared as given and not checked against `bytes`, so bytes=100000&length=200000
  // gives a body that is cut short.
  if (path == "/big") {
    const std::size_t bytes = std::stoull(Param(req.query, "bytes"));
    const std::string length = Param(req.query, "length");
    std::vector<std::pair<std::string, std::string>> headers;
    if (!length.empty())
      headers.emplace_back("Content-Length", length);
    else
      headers.emplace_back("Connection", "close");
    if (!s.Write(Head(200, headers))) return false;
    const std::string chunk(1 << 16, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
      const std::size_t n = std::min(chunk.size(), bytes - sent);
      if (!s.Write(std::string_view(chunk).substr(0, n))) return false;
      sent += n;
    }
    return false;  // the body's end is the connection's end
  }
  // Sends nothing and holds the connection until the server stops; a client that leaves earlier
  // does not wake this wait.
  if (path == "/hang") {
    std::unique_lock lock(st.mu);
    st.cv.wait(lock, [&] { return st.stopping; });
    return false;
  }
  // Holds requests until n wait together, or until the total-th has arrived so that a smaller last
  // group is not stuck. With n=2 and total=3, arrival 1 waits, arrival 2 releases both, and
  // arrival 3 passes at once.
  if (path == "/gate") {
    const int n = std::stoi(Param(req.query, "n"));
    const int total = std::stoi(Param(req.query, "total"));
    int arrival = 0;
    {
      std::unique_lock lock(st.mu);
      arrival = ++st.gate_arrivals;
      ++st.gate_in_flight;
      st.max_in_flight = std::max(st.max_in_flight, st.gate_in_flight);
      if (st.gate_in_flight >= n || st.gate_arrivals >= total) {
        // Releases by arrival number instead of a flag, so later arrivals wait for their own
        // group. The arrival count is never reset, so `total` counts over the server's whole life.
        st.gate_released_upto = st.gate_arrivals;
        st.cv.notify_all();
      }
      st.cv.wait(lock, [&] { return st.stopping || arrival <= st.gate_released_upto; });
      // Leaves the count before the answer is written, so max_in_flight measures requests held at
      // the gate together.
      --st.gate_in_flight;
      if (st.stopping) return false;
    }
    return Answer(s, 200, "gate " + std::to_string(arrival));
  }
  return Answer(s, 404, "no such path");
}

// Reads requests off one connection until it ends.
void ServeConnection(const std::shared_ptr<TestServer::State>& st, int fd) {
  SSL* ssl = nullptr;
  if (st->tls != nullptr) {
    ssl = SSL_new(st->tls);
    SSL_set_fd(ssl, fd);
    // The handshake runs on the connection's own thread, so a slow or failing client does not hold
    // up the acceptor. On failure the caller still closes the descriptor.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
      return;
    }
  }
  Stream s(fd, ssl);
  // Outlives each request: bytes read past one request's end stay here and begin the next.
  std::string buf;
  char chunk[16384];
  for (;;) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const long n = s.Read(chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    RecordedRequest req;
    // `head` and `line` are views into buf, so buf must not change until the fields have been
    // copied into req.
    std::string_view head(buf.data(), end);
    std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    req.method = std::string(line.substr(0, sp1));
    std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    std::size_t pos = line.size() + 2;
    while (pos < head.size()) {
      std::size_t eol = head.find("\r\n", pos);
      // The last field has no line end inside `head`, because the search stopped before the
      // closing blank line.
      if (eol == std::string_view::npos) eol = head.size();
      std::string_view field = head.substr(pos, eol - pos);
      const std::size_t colon = field.find(':');
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      // Names are stored in lower case, which the content-length lookup below relies on. When a
      // header repeats, the last value wins.
      req.headers[Lower(std::string(field.substr(0, colon)))] = std::string(value);
      pos = eol + 2;
    }
    buf.erase(0, end + 4);
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end())
      length = std::stoull(it->second);
    while (buf.size() < length) {
      const long n = s.Read(chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    {
      std::lock_guard lock(st->mu);
      // Recorded once the body is complete and before the answer, so a test can see a request that
      // /hang or /gate is still holding.
      st->requests.push_back(req);
      st->cv.notify_all();
    }
    if (!Serve(*st, s, req)) return;
  }
}

}  // namespace

TestServer::TestServer(std::optional<TLSConfig> tls) : state_(std::make_shared<State>()) {
  // TLS writes to a peer that went away must fail, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    state_->tls = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(state_->tls, cert) != 1 ||
        SSL_CTX_use_PrivateKey(state_->tls, key) != 1)
      throw std::runtime_error("test server: bad certificate or key");
    // The context took its own references to the certificate and key, so these can be dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state_->listen_fd, 128) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->port = ntohs(addr.sin_port);
  state_->acceptor = std::thread([st = state_] {
    for (;;) {
      const int fd = ::accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Checking the stop flag and registering the socket under one lock leaves no gap: either the
      // destructor finds the descriptor in the set, or this thread sees the flag and closes it.
      std::lock_guard lock(st->mu);
      if (st->stopping) {
        ::close(fd);
        return;
      }
      ++st->connections;
      st->fds.insert(fd);
      st->threads.emplace_back([st, fd] {
        ServeConnection(st, fd);
        std::lock_guard inner(st->mu);
        if (st->fds.erase(fd) > 0) ::close(fd);
      });
    }
  });
}

TestServer::~TestServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
    // Shutdown wakes threads blocked in a read or write but leaves the descriptor open; each
    // connection thread closes its own.
    for (int fd : state_->fds)
      ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(state_->listen_fd, SHUT_RDWR);
  // Once the acceptor has ended, no thread can be added to the list, so the move below takes them
  // all.
  state_->acceptor.join();
  ::close(state_->listen_fd);
  {
    std::lock_guard lock(state_->mu);
    // Moved out so that the joins run without the lock, which each connection thread needs to
    // finish.
    threads = std::move(state_->threads);
  }
  for (auto& t : threads)
    t.join();
}

int TestServer::port() const {
  return state_->port;
}

std::string TestServer::URL(std::string_view path, std::string_view host) const {
  return std::string(state_->tls != nullptr ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(state_->port) + std::string(path);
}

// Applies to requests served from now on; a later call for the same path replaces the earlier
// answer.
void TestServer::SetAnswer(std::string path, int status, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->answers[std::move(path)] = {status, std::move(body)};
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// Returns false if the condition still fails after 20 seconds. `done` runs with the lock held, so
// it must use its argument and not call Requests() or other locking methods.
bool TestServer::WaitFor(
    const std::function<bool(const std::vector<RecordedRequest>&)>& done) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, std::chrono::seconds(20),
                             [&] { return done(state_->requests); });
}

int TestServer::MaxInFlight() const {
  std::lock_guard lock(state_->mu);
  return state_->max_in_flight;
}

int TestServer::Connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

// Binds a port the kernel picks and closes it without listening, so connecting is refused as long
// as nothing else takes that port.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from turning negative, which would break the table
  // index. "/" is 0x2F, so it gives digits 2 and 15, "%2F"; "+" becomes "%2B" and so survives the
  // server's plus-to-space decoding.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

ProxiedDesktopEnvironment::ProxiedDesktopEnvironment(const std::string& proxy_url) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    // An empty optional marks a variable that was unset, so the destructor can unset it again
    // instead of leaving it empty.
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    // The exception lists are removed so that they exempt no host from the proxy.
    if (std::string_view(name) == "no_proxy" || std::string_view(name) == "NO_PROXY") {
      ::unsetenv(name);
    } else {
      ::setenv(name, proxy_url.c_str(), 1);
    }
  }
  // Copied into a string before the next call, because setlocale may overwrite the storage it
  // returned.
  saved_locale_ = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
    throw std::runtime_error("no C.UTF-8 locale on this machine");
}

ProxiedDesktopEnvironment::~ProxiedDesktopEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::setlocale(LC_ALL, saved_locale_.c_str());
}

}  // namespace platform::http::testing
