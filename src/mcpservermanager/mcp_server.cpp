/*
 * Runs one MCP server over streamable HTTP, SSE or a pair of byte streams, with the same protocol
 * engine behind each. NewServer prepares the engine and, for the HTTP kinds, the transport and
 * router; Listen can bind the port ahead, Start or ServeListening blocks while serving, and Stop
 * ends it. An HTTP request goes to the current router, by default ServeHTTP, which checks and
 * times it before the transport takes it. Timings collect in a small tally under its own lock and
 * are folded into the JSON statistics when those are read or changed.
 */
#include "mcpservermanager/mcp_server.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>
#include <utility>

#include "auditmanager/auditmanager.h"
#include "base/processors.h"
#include "base/text.h"
#include "mcpservermanager/origin.h"
#include "mcpservermanager/session_ids.h"

namespace mcpservermanager {

// One per processor the process may run on: more threads than that only take turns on them,
// and one descheduled amid a call holds up its connections until another thread covers it.
int DefaultNetworkThreads() {
  // One usable processor still gives 2 threads, 6 give 6, and 32 are held to 8.
  return std::clamp(base::UsableProcessors(), 2, 8);
}

// An empty tag the constructor demands as its first argument. NewServer passes one through
// std::make_unique, which can reach only public constructors.
struct MCPServer::Private {};

namespace {

// Run once at construction, so ServeHTTP need not rework the names for each request.
std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const HeaderMap& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : headers)
    out.emplace_back(CanonicalHeaderName(name), value);
  return out;
}

}  // namespace

const HeaderMap& DefaultAccessHeaders() {
  static const HeaderMap headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE"},
      {"Access-Control-Allow-Headers", "*"},
  };
  return headers;
}

// Puts a capital at the start and after each hyphen and lowers the rest: "x-API-key" becomes
// "X-Api-Key".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // The cast to unsigned char is needed because toupper and tolower are undefined for negative
    // values other than EOF.
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Each request is cut to whole milliseconds before it is added, so 2.9 ms and 0.4 ms add 2 and 0.
// The latest time wins because requests may be added out of order.
void RequestTally::Add(std::chrono::nanoseconds elapsed,
                       std::chrono::system_clock::time_point now) {
  ++count;
  whole_ms += elapsed.count() / 1'000'000;
  last = std::max(last, now);
}

void AddRequests(base::Json& statistics, const RequestTally& tally) {
  // Leaving early keeps a server without requests from gaining statistics keys, and avoids
  // dividing zero by zero below.
  if (tally.count == 0) return;
  if (!statistics.is_object()) statistics = base::Json::object();
  statistics["last_request"] = base::FormatRfc3339Nano(tally.last);
  // A record may lack these fields; starting them at zero lets the arithmetic below treat it like
  // any other.
  if (!statistics.contains("total_requests")) statistics["total_requests"] = 0;
  if (!statistics.contains("average_response_ms")) statistics["average_response_ms"] = 0.0;
  const double n = statistics["total_requests"].get<double>();
  const double average = statistics["average_response_ms"].get<double>();
  const auto k = static_cast<double>(tally.count);
  // Weights the old average by its count: 4 requests averaging 10 ms plus 2 that took 50 ms
  // together give (4 * 10 + 50) / 6 = 15 ms.
  statistics["average_response_ms"] = (n * average + static_cast<double>(tally.whole_ms)) / (n + k);
  statistics["total_requests"] = statistics["total_requests"].get<std::int64_t>() + tally.count;
}

void RecordRequest(base::Json& statistics, std::chrono::nanoseconds elapsed,
                   std::chrono::system_clock::time_point now) {
  RequestTally one;
  one.Add(elapsed, now);
  AddRequests(statistics, one);
}

// Members are initialized in the order of their declaration, so Address has to be declared before
// loopback_bind_ and access_headers_ before answer_headers_, which are computed from them.
MCPServer::MCPServer(const Private&, int type, std::string name, std::string address,
                     HeaderMap headers, std::shared_ptr<platform::mcp::Server> engine,
                     ServerEnvironment env)
    : ServerName(std::move(name)),
      ServerType(type),
      Address(std::move(address)),
      engine_(std::move(engine)),
      env_(env),
      loopback_bind_(IsLoopbackBind(Address)),
      access_headers_(std::move(headers)),
      answer_headers_(CanonicalHeaders(access_headers_)) {
  // configureHTTPServer dereferences the cache, so a null one is replaced here by the shared
  // default.
  if (!env_.cache) env_.cache = &SessionIdCache();
}

// Stop comes first so that serving is told to end while the engine and its sessions still exist.
MCPServer::~MCPServer() {
  (void)Stop();
  engine_->CloseAllSessions();
}

HeaderMap MCPServer::AccessHeaders() const {
  return access_headers_;
}

// The caller must hold statistics_mu_. tally_mu_ is taken inside it and held only for the swap, so
// requests that finish meanwhile do not wait for the JSON work.
void MCPServer::AddTallied() const {
  RequestTally tally;
  {
    std::lock_guard lock(tally_mu_);
    tally = std::exchange(tally_, RequestTally{});
  }
  AddRequests(statistics_, tally);
}

base::Json MCPServer::Statistics() const {
  std::lock_guard lock(statistics_mu_);
  AddTallied();
  return statistics_;
}

// The change runs while statistics_mu_ is held, so it must not call Statistics or UpdateStatistics
// itself. Pending requests are folded in first, so it sees current totals.
void MCPServer::UpdateStatistics(const std::function<void(base::Json&)>& change) {
  std::lock_guard lock(statistics_mu_);
  AddTallied();
  change(statistics_);
}

platform::http::Handler MCPServer::HTTPBroker() const {
  std::lock_guard lock(http_mu_);
  return http_ ? broker_ : nullptr;
}

// configureHTTPServer overwrites the router and a completed Stop clears it, so a custom one has to
// be set after NewServer and again after a restart.
void MCPServer::SetHTTPBroker(platform::http::Handler router) {
  std::lock_guard lock(http_mu_);
  broker_ = std::move(router);
}

bool MCPServer::HasHTTPServer() const {
  std::lock_guard lock(http_mu_);
  return http_ != nullptr;
}

std::string MCPServer::HTTPServerAddress() const {
  std::lock_guard lock(http_mu_);
  return http_ ? http_->server->address() : std::string();
}

void MCPServer::configureHTTPServer() {
  auto http = std::make_shared<Http>();
  if (ServerType == ServerTypeStreamableHTTP) {
    platform::mcp::StreamableHttpOptions options;
    options.heartbeat = env_.heartbeat;
    options.response_mode = env_.response_mode;
    options.session_ids = std::make_shared<OrluneSessionIDManager>(false, *env_.cache);
    options.max_sessions = env_.max_sessions;
    options.session_idle = env_.session_idle;
    http->streamable = std::make_shared<platform::mcp::StreamableHttpTransport>(engine_, options);
    // The handler holds its own reference to the transport, so a request that has copied it can
    // finish even after Stop drops the server's reference.
    http->transport = [t = http->streamable](platform::http::Request& r,
                                             const platform::http::ResponseWriterPtr& w) {
      t->Handle(r, w);
    };
  } else {
    http->sse = std::make_shared<platform::mcp::SseTransport>(
        engine_, platform::mcp::SseOptions{.heartbeat = env_.heartbeat,
                                           .on_session_end = RunSessionEndedHooks});
    http->transport = [t = http->sse](platform::http::Request& r,
                                      const platform::http::ResponseWriterPtr& w) {
      t->Handle(r, w);
    };
  }
  platform::http::ServerOptions options;
  options.address = Address;
  options.read_header_timeout = env_.read_header_timeout;
  options.threads = env_.network_threads;
  // The HTTP server asks for the router at every request, so that a router set later
  // (a mount path) takes effect.
  http->server = std::make_shared<platform::http::Server>(
      options, [this](platform::http::Request& r, const platform::http::ResponseWriterPtr& w) {
        platform::http::Handler router;
        {
          std::lock_guard lock(http_mu_);
          // Copied under the lock and called after its release: ServeHTTP takes http_mu_ again,
          // and a long request must not block the other users of the lock.
          router = broker_;
        }
        if (router) router(r, w);
      });
  std::lock_guard lock(http_mu_);
  http_ = std::move(http);
  broker_ = [this](platform::http::Request& r, const platform::http::ResponseWriterPtr& w) {
    ServeHTTP(r, w);
  };
}

// The refusals come before the access headers are set and the clock starts, so refused requests
// carry no access headers and do not enter the statistics.
void MCPServer::ServeHTTP(platform::http::Request& request,
                          const platform::http::ResponseWriterPtr& w) {
  // Browsers name the page that makes a request; only pages of this machine may call.
  if (auto origin = request.headers.Get("Origin"); origin && !IsLoopbackOrigin(*origin)) {
    w->Send(403, "text/plain; charset=utf-8", "Forbidden: origin not allowed\n");
    return;
  }
  if (const std::string_view mark = RelayMark(request.headers); !mark.empty()) {
    w->Send(403, "text/plain; charset=utf-8",
            "Forbidden: requests relayed by a proxy are not served (" + std::string(mark) +
                " header); connect to the server directly\n");
    return;
  }
  // A server bound to loopback is reached under a loopback name; any other name is a page
  // whose name was rebound to this machine.
  if (loopback_bind_) {
    // A request without a Host header is refused as well.
    if (auto host = request.headers.Get("Host"); !host || !IsLoopbackHost(*host)) {
      w->Send(403, "text/plain; charset=utf-8", "Forbidden: host not allowed\n");
      return;
    }
  }
  for (const auto& [name, value] : answer_headers_)
    w->SetHeader(name, value);
  // Preflight requests are answered here with the access headers alone; they do not reach the
  // transport and are not counted.
  if (request.method == "OPTIONS") {
    w->Send(200, "", "");
    return;
  }
  platform::http::Handler transport;
  {
    std::lock_guard lock(http_mu_);
    if (http_) transport = http_->transport;
  }
  const auto start = std::chrono::steady_clock::now();
  // Set before the transport check, so the 503 below is counted too. The time runs until the
  // response closes, so a long stream counts with its whole duration.
  w->OnClose([this, start] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(tally_mu_);
    tally_.Add(elapsed, now);
  });
  if (!transport) {
    w->Send(503, "text/plain; charset=utf-8", "server is not running\n");
    return;
  }
  transport(request, w);
}

// Only opens the port; Start or ServeListening does the serving. A stream server has no HTTP side
// and gets the error.
base::Status MCPServer::Listen() {
  std::shared_ptr<Http> http;
  {
    std::lock_guard lock(http_mu_);
    http = http_;
  }
  if (!http) return base::Error("no HTTP server");
  return http->server->Listen();
}

int MCPServer::ListeningPort() const {
  std::lock_guard lock(http_mu_);
  return http_ ? http_->server->port() : 0;
}

void MCPServer::SetStreams(std::shared_ptr<platform::mcp::ByteReader> input,
                           std::shared_ptr<platform::mcp::ByteWriter> output) {
  std::lock_guard lock(stream_mu_);
  input_ = std::move(input);
  output_ = std::move(output);
}

base::Status MCPServer::Start() {
  // Only one caller serves at a time; a second Start returns success at once without waiting for
  // the first.
  if (running_.exchange(true)) return base::Ok();
  if (ServerType == ServerTypeStdIO) {
    std::shared_ptr<platform::mcp::ByteReader> in;
    std::shared_ptr<platform::mcp::ByteWriter> out;
    base::ContextPtr ctx;
    {
      std::lock_guard lock(stream_mu_);
      // Streams given through SetStreams take precedence; standard input and output fill in only
      // for those left unset.
      if (!input_) input_ = platform::mcp::FdReader(STDIN_FILENO);
      if (!output_) output_ = platform::mcp::FdWriter(STDOUT_FILENO);
      in = input_;
      out = output_;
      auto [c, cancel] = base::WithCancel(base::Background());
      ctx = c;
      // Published under the lock before serving starts, so a Stop from another thread can end the
      // loop through this context.
      stop_func_ = cancel;
    }
    auto status = platform::mcp::ServeStream(*engine_, ctx, *in, *out);
    {
      std::lock_guard lock(stream_mu_);
      stop_func_ = nullptr;
    }
    running_ = false;
    return status;
  }
  // After a completed Stop the HTTP side is gone, so it is built anew here, with the default
  // router.
  if (!HasHTTPServer()) configureHTTPServer();
  std::shared_ptr<Http> http;
  {
    std::lock_guard lock(http_mu_);
    http = http_;
  }
  auto status = http->server->Serve();
  running_ = false;
  return status;
}

// Unlike Start, this does not rebuild a stopped HTTP server: once Stop has cleared it, the call
// returns success without opening a port.
base::Status MCPServer::ServeListening() {
  if (ServerType == ServerTypeStdIO) return Start();
  std::shared_ptr<Http> http;
  {
    std::lock_guard lock(http_mu_);
    http = http_;
  }
  if (!http) return base::Ok();
  if (running_.exchange(true)) return base::Ok();
  // A Stop between taking `http` and here has shut it down: Serve then returns at once.
  auto status = http->server->Serve();
  running_ = false;
  return status;
}

base::Status MCPServer::Stop() {
  if (ServerType == ServerTypeStdIO) {
    base::CancelFunc stop;
    {
      std::lock_guard lock(stream_mu_);
      // The function is copied and called outside the lock, because Start takes the same lock when
      // its serving loop ends.
      stop = stop_func_;
    }
    if (stop) stop();
    running_ = false;
    return base::Ok();
  }
  std::shared_ptr<Http> http;
  {
    std::lock_guard lock(http_mu_);
    http = http_;
  }
  if (!http) return base::Ok();
  // Gives the HTTP server up to five seconds. On failure the transports stay open and http_ stays
  // in place, so a later Stop can try again.
  auto status = http->server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  running_ = false;
  if (!status.ok()) return status;
  if (http->streamable) http->streamable->Close();
  if (http->sse) http->sse->Close();
  std::lock_guard lock(http_mu_);
  // The lock was released during the shutdown, so http_ is cleared only if it is still the server
  // stopped here, not a newer one.
  if (http_ == http) {
    http_ = nullptr;
    broker_ = nullptr;
  }
  return base::Ok();
}

// An unknown type is refused before an engine is made. The server returned does not listen or
// serve yet.
base::Result<std::unique_ptr<MCPServer>> NewServer(int type, std::string name, std::string version,
                                                   std::string address,
                                                   std::optional<HeaderMap> headers,
                                                   platform::mcp::ServerOptions options,
                                                   ServerEnvironment env) {
  (void)auditmanager::LogEvent("mcpservermanager", "info", "Creating new MCP server",
                               {"name", name, "type", type, "address", address});
  if (type != ServerTypeStreamableHTTP && type != ServerTypeSSE && type != ServerTypeStdIO) {
    return base::Error("unknown MCP server type");
  }
  options.info.name = name;
  options.info.version = std::move(version);
  auto engine = std::make_shared<platform::mcp::Server>(std::move(options));
  // A missing map and an empty one both give the default headers, so an empty map does not turn
  // them off.
  HeaderMap access = headers && !headers->empty() ? *headers : DefaultAccessHeaders();
  auto server =
      std::make_unique<MCPServer>(MCPServer::Private{}, type, std::move(name), std::move(address),
                                  std::move(access), std::move(engine), env);
  // Done here and not left to Start, so that Listen and SetHTTPBroker can be used before serving
  // begins.
  if (type != ServerTypeStdIO) server->configureHTTPServer();
  return server;
}

}  // namespace mcpservermanager
