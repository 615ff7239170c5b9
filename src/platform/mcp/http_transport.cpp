#include "platform/mcp/http_transport.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/timers.h"
#include "platform/mcp/ids.h"
#include "platform/mcp/inline_site.h"
#include "platform/mcp/protocol.h"

namespace platform::mcp {
namespace {

using http::ResponseWriterPtr;

constexpr int kTransportError = -32000;

std::string SseEvent(const Json& message) {
  return "event: message\ndata: " + base::ToJsonText(message, base::HtmlEscape::kNo) + "\n\n";
}

void SendJsonError(const ResponseWriterPtr& w, int status, int code, const std::string& message) {
  w->Send(status, "application/json",
          base::ToJsonText(MakeErrorResponse(nullptr, RpcError{code, message, std::nullopt}),
                           base::HtmlEscape::kNo));
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A comment line keeps idle streams alive through proxies and shows a peer that went away.
// The timer goes with the stream, so that short streams leave no timers behind.
struct Heartbeat : std::enable_shared_from_this<Heartbeat> {
  std::mutex mu;
  bool stopped = false;
  std::optional<base::Timers::Id> timer;
  // Writes one comment, or only opens the stream when given none; false once it is gone.
  std::function<bool(std::string_view)> write;
  std::chrono::milliseconds every{0};
  bool opening = false;  // the first firing only opens the stream (see PostOutbox)

  void Schedule(std::chrono::milliseconds after) {
    base::Timers& timers = base::SystemTimers();
    std::lock_guard lock(mu);
    if (stopped) return;
    timer = timers.Schedule(timers.Now() + after, [self = shared_from_this()] { self->Beat(); });
  }
  void Beat() {
    const bool open = std::exchange(opening, false);
    if (write(open ? "" : ": heartbeat\n\n") && every.count() > 0) Schedule(every);
  }
  void Stop() {
    std::lock_guard lock(mu);
    stopped = true;
    if (timer) base::SystemTimers().Cancel(*timer);
    timer.reset();
  }
};

// Beats every `every` (none when zero); with `open_after`, the first firing comes then and
// only opens the stream.
void StartHeartbeat(const ResponseWriterPtr& w, std::chrono::milliseconds every,
                    std::function<bool(std::string_view)> write,
                    std::optional<std::chrono::milliseconds> open_after = std::nullopt) {
  if (every.count() <= 0 && !open_after) return;
  auto beat = std::make_shared<Heartbeat>();
  beat->write = std::move(write);
  beat->every = every;
  beat->opening = open_after.has_value();
  beat->Schedule(open_after ? *open_after : every);
  w->OnClose([beat] { beat->Stop(); });
}

void StartHeartbeat(const ResponseWriterPtr& w, std::chrono::milliseconds every) {
  std::weak_ptr<http::ResponseWriter> weak = w;
  StartHeartbeat(w, every, [weak](std::string_view comment) {
    auto writer = weak.lock();
    return writer && !writer->Closed() && writer->Write(std::string(comment));
  });
}

// How long a POST's answers may take before their stream's header goes out on its own.
constexpr std::chrono::milliseconds kStreamOpenDelay{20};

// A session's own stream: every message is one event.
class StreamOutbox final : public Outbox {
 public:
  explicit StreamOutbox(ResponseWriterPtr w) : w_(std::move(w)) {}
  bool Notify(const Json& notification) override { return w_->Write(SseEvent(notification)); }
  void Respond(std::optional<Json> response) override {
    if (response) w_->Write(SseEvent(*response));
  }
  void Close() override { w_->End(); }

 private:
  ResponseWriterPtr w_;
};

// The answers to one POST: an event stream that ends after the last answer, or one JSON body.
// The stream's header goes out with its first event, or after kStreamOpenDelay: an answer that
// comes soon and alone then leaves as one whole response, in one write, instead of a header,
// an event and an end.
class PostOutbox final : public Outbox {
 public:
  PostOutbox(ResponseWriterPtr w, bool stream, bool batch, std::shared_ptr<Session> keep,
             std::function<void(const Json&)> on_response)
      : w_(std::move(w)),
        stream_(stream),
        batch_(batch),
        keep_(std::move(keep)),
        on_response_(std::move(on_response)) {}

  void Expect(std::size_t responses) override {
    std::lock_guard lock(mu_);
    expected_ = responses;
    if (responses == 0) {
      w_->Send(202, "", "");
      Done();
    }
  }

  bool Notify(const Json& notification) override {
    if (!stream_) return false;
    return WriteToStream(SseEvent(notification));
  }

  // A comment that keeps the stream alive, or none to open it; false once it is over.
  bool WriteToStream(std::string_view text) {
    std::lock_guard lock(mu_);
    if (done_ || w_->Closed()) return false;
    Start();
    return w_->Write(std::string(text));
  }

  void OnGone(std::function<void()> fn) override { w_->OnClose(std::move(fn)); }

  // Whether every answer has gone out.
  bool answered() {
    std::lock_guard lock(mu_);
    return done_;
  }

  void Respond(std::optional<Json> response) override {
    if (response && on_response_) on_response_(*response);
    std::lock_guard lock(mu_);
    if (done_) return;
    const bool last = ++received_ >= expected_;
    if (stream_) {
      std::string event = response ? SseEvent(*response) : std::string();
      if (last && !started_) {
        w_->Send(200, kEventStream, std::move(event));
      } else {
        Start();
        if (!event.empty()) w_->Write(std::move(event));
        if (last) w_->End();
      }
      if (last) Done();
      return;
    }
    if (response) answers_.push_back(std::move(*response));
    if (!last) return;
    if (answers_.empty()) {
      w_->Send(202, "", "");
    } else {
      w_->Send(200, "application/json",
               batch_ ? base::ToJsonText(Json(std::move(answers_)), base::HtmlEscape::kNo)
                      : base::ToJsonText(answers_.front(), base::HtmlEscape::kNo));
    }
    Done();
  }

 private:
  static constexpr const char* kEventStream = "text/event-stream";

  // Under mu_.
  void Start() {
    if (started_) return;
    started_ = true;
    w_->StartStream(200, kEventStream);
  }
  void Done() {
    done_ = true;
    keep_.reset();
  }

  std::mutex mu_;
  ResponseWriterPtr w_;
  const bool stream_;
  const bool batch_;
  std::shared_ptr<Session> keep_;
  std::function<void(const Json&)> on_response_;
  std::size_t expected_ = 0;
  std::size_t received_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::vector<Json> answers_;
};

// The network thread that read a POST runs its quick calls itself once the handler has
// returned: no hand-off to a worker, no wake-up for the answer.
class LoopSite final : public InlineSite {
 public:
  Kind kind() const override { return Kind::kShared; }
  bool open() const override { return http::CanRunAfterHandler(); }
  void Run(std::function<void()> job) override { http::RunAfterHandler(std::move(job)); }
};

class InMemorySessionIds final : public SessionIdManager {
 public:
  base::Result<std::string> Generate() override {
    auto id = RandomUuid();
    if (!id.ok()) return id.error();
    std::lock_guard lock(mu_);
    ids_.insert(*id);
    return id;
  }
  base::Result<bool> Validate(const std::string& id) override {
    if (id.empty()) return base::Error("session ID is empty");
    std::lock_guard lock(mu_);
    return ids_.count(id) == 0;
  }
  base::Result<bool> Terminate(const std::string& id) override {
    std::lock_guard lock(mu_);
    ids_.erase(id);
    return false;
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

}  // namespace

std::shared_ptr<SessionIdManager> NewInMemorySessionIds() {
  return std::make_shared<InMemorySessionIds>();
}

// ---- streamable HTTP ----

struct StreamableHttpTransport::State : std::enable_shared_from_this<State> {
  std::shared_ptr<Server> server;
  StreamableHttpOptions options;
  std::mutex mu;
  bool closed = false;
  std::optional<base::Timers::Id> sweep;
  // No session can be dropped for a new one before this time (the bound was reached and
  // every session was busy or used since); saves a scan per refused session.
  std::optional<base::TimePoint> no_room_until;

  void Post(http::Request& req, const ResponseWriterPtr& w);
  void Get(http::Request& req, const ResponseWriterPtr& w);
  void Delete(http::Request& req, const ResponseWriterPtr& w);
  // The session a request names, or none after answering the request with the refusal.
  std::shared_ptr<Session> Resolve(const http::Request& req, const ResponseWriterPtr& w,
                                   bool allow_without_id);
  // Opens a registered session for `id` unless the bound is reached and no session can give
  // way; none after answering the request with the refusal.
  std::shared_ptr<Session> OpenBounded(const std::string& id, const ResponseWriterPtr& w);
  // Under mu: whether there is room for one more session, dropping an idle one if need be.
  bool MakeRoom();
  void ScheduleSweep();
  void Sweep();
};

StreamableHttpTransport::StreamableHttpTransport(std::shared_ptr<Server> server,
                                                 StreamableHttpOptions options)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->options = std::move(options);
  if (!state_->options.session_ids) state_->options.session_ids = NewInMemorySessionIds();
  state_->ScheduleSweep();
}

StreamableHttpTransport::~StreamableHttpTransport() {
  Close();
}

void StreamableHttpTransport::Close() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    if (state_->sweep) base::SystemTimers().Cancel(*state_->sweep);
  }
  // Only the sessions of HTTP clients: a part of this process linked to the engine through
  // pipes keeps its session when the listener stops.
  for (const auto& session : state_->server->Sessions()) {
    if (session->peer() != Peer::kInProcess) state_->server->CloseSession(session->id());
  }
}

void StreamableHttpTransport::State::ScheduleSweep() {
  if (options.session_sweep.count() <= 0) return;
  base::Timers& timers = base::SystemTimers();
  std::weak_ptr<State> weak = weak_from_this();
  std::lock_guard lock(mu);
  if (closed) return;
  sweep = timers.Schedule(timers.Now() + options.session_sweep, [weak] {
    if (auto self = weak.lock()) {
      self->Sweep();
      self->ScheduleSweep();
    }
  });
}

// Sessions whose ids the manager no longer knows (expired, terminated elsewhere) are closed,
// so that a client that vanished leaves nothing behind.
void StreamableHttpTransport::State::Sweep() {
  for (const auto& session : server->Sessions()) {
    if (session->peer() == Peer::kInProcess) continue;  // not issued here
    auto terminated = options.session_ids->Validate(session->id());
    if (terminated.ok() && *terminated) server->CloseSession(session->id());
  }
}

void StreamableHttpTransport::Handle(http::Request& req, const ResponseWriterPtr& w) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return SendJsonError(w, 503, kTransportError, "Server is shutting down");
  }
  if (req.method == "POST") return state_->Post(req, w);
  if (req.method == "GET") return state_->Get(req, w);
  if (req.method == "DELETE") return state_->Delete(req, w);
  w->SetHeader("Allow", "GET, POST, DELETE");
  SendJsonError(w, 405, kTransportError, "Method not allowed.");
}

std::shared_ptr<Session> StreamableHttpTransport::State::Resolve(const http::Request& req,
                                                                 const ResponseWriterPtr& w,
                                                                 bool allow_without_id) {
  const std::string id = req.headers.Get("Mcp-Session-Id").value_or("");
  const auto version_header = req.headers.Get("MCP-Protocol-Version");
  if (version_header && !IsSupportedProtocolVersion(*version_header)) {
    SendJsonError(w, 400, kTransportError,
                  "Bad Request: Unsupported protocol version: " + *version_header);
    return nullptr;
  }
  const std::string version =
      version_header ? *version_header : std::string(kDefaultHttpProtocolVersion);
  if (id.empty() && !allow_without_id) {
    SendJsonError(w, 400, kTransportError, "Bad Request: Mcp-Session-Id header is required");
    return nullptr;
  }
  auto terminated = options.session_ids->Validate(id);
  if (!terminated.ok()) {
    SendJsonError(w, 400, kTransportError,
                  id.empty() ? "Bad Request: Mcp-Session-Id header is required"
                             : "Bad Request: " + terminated.error().message());
    return nullptr;
  }
  if (*terminated) {
    server->CloseSession(id);
    SendJsonError(w, 404, -32001, "Session not found");
    return nullptr;
  }
  if (id.empty()) {
    // The id manager lets requests without a session through: serve this one alone.
    auto session = server->OpenEphemeralSession("");
    session->AssumeInitialized(version);
    return session;
  }
  if (auto session = server->FindSession(id)) return session;
  // A live id without a session here: it was issued before this server (re)started.
  auto session = OpenBounded(id, w);
  if (session) session->AssumeInitialized(version);
  return session;
}

std::shared_ptr<Session> StreamableHttpTransport::State::OpenBounded(const std::string& id,
                                                                     const ResponseWriterPtr& w) {
  std::lock_guard lock(mu);
  if (auto session = server->FindSession(id)) return session;
  if (!MakeRoom()) {
    SendJsonError(w, 503, kTransportError, "Service Unavailable: too many sessions");
    return nullptr;
  }
  return server->OpenSession(id);
}

bool StreamableHttpTransport::State::MakeRoom() {
  if (server->SessionCount() < options.max_sessions) return true;
  base::Timers* timers = server->options().timers;
  const base::TimePoint now = (timers ? *timers : base::SystemTimers()).Now();
  if (no_room_until && now < *no_room_until) return false;
  std::shared_ptr<Session> idlest;
  std::optional<base::TimePoint> earliest;
  for (const auto& s : server->Sessions()) {
    if (s->busy() || s->peer() == Peer::kInProcess) continue;
    const base::TimePoint used = s->last_used();
    if (!idlest || used < idlest->last_used()) idlest = s;
    if (!earliest || used < *earliest) earliest = used;
  }
  if (!idlest || now - idlest->last_used() < options.session_idle) {
    // A busy session that goes quiet counts as used then, so none gives way before this.
    no_room_until = (earliest ? *earliest : now) + options.session_idle;
    return false;
  }
  no_room_until.reset();
  // Ended as the client would end it, so that what the rest of the system keeps goes too.
  (void)options.session_ids->Terminate(idlest->id());
  server->CloseSession(idlest->id());
  return true;
}

void StreamableHttpTransport::State::Post(http::Request& req, const ResponseWriterPtr& w) {
  const std::string content_type = req.headers.Get("Content-Type").value_or("");
  if (!Contains(content_type, "application/json")) {
    return SendJsonError(w, 415, kTransportError,
                         "Unsupported Media Type: Content-Type must be application/json");
  }
  const std::string accept = req.headers.Get("Accept").value_or("");
  const bool any = accept.empty() || Contains(accept, "*/*");
  const bool can_stream = any || Contains(accept, "text/event-stream");
  const bool can_json = any || Contains(accept, "application/json");
  if (!can_stream && !can_json) {
    return SendJsonError(
        w, 406, kTransportError,
        "Not Acceptable: Client must accept application/json or text/event-stream");
  }
  Incoming frame = ParseIncoming(req.body);
  if (frame.frame_error) {
    return w->Send(
        400, "application/json",
        base::ToJsonText(MakeErrorResponse(nullptr, *frame.frame_error), base::HtmlEscape::kNo));
  }
  const bool has_init =
      std::any_of(frame.messages.begin(), frame.messages.end(),
                  [](const Message& m) { return m.is_request() && m.method == "initialize"; });

  std::shared_ptr<Session> session;
  std::function<void(const Json&)> on_response;
  if (has_init) {
    if (frame.batch) {
      return SendJsonError(w, 400, errc::kInvalidRequest,
                           "Invalid Request: initialize must not be part of a batch");
    }
    std::string id;
    {
      std::lock_guard lock(mu);
      if (!MakeRoom())
        return SendJsonError(w, 503, kTransportError, "Service Unavailable: too many sessions");
      auto issued = options.session_ids->Generate();
      if (!issued.ok())
        return SendJsonError(w, 500, errc::kInternalError, issued.error().message());
      id = *issued;
      session = server->OpenSession(id);
    }
    w->SetHeader("Mcp-Session-Id", id);
    // A refused handshake leaves no session behind.
    std::weak_ptr<Server> weak_server = server;
    on_response = [weak_server, id](const Json& response) {
      if (!response.contains("error")) return;
      if (auto s = weak_server.lock()) s->CloseSession(id);
    };
  } else {
    session = Resolve(req, w, /*allow_without_id=*/true);
    if (!session) return;
  }
  const bool stream =
      can_stream && (options.response_mode == ResponseMode::kEventStream || !can_json);
  // An unregistered session lives as long as its one exchange.
  std::shared_ptr<Session> keep = session->id().empty() ? session : nullptr;
  auto out = std::make_shared<PostOutbox>(w, stream, frame.batch, keep, std::move(on_response));
  {
    LoopSite site;
    InlineSiteScope scope(&site);
    session->Receive(frame, out);
  }
  if (!stream) return;
  std::weak_ptr<PostOutbox> weak = out;
  auto beat = [w, weak, every = options.heartbeat] {
    if (auto outbox = weak.lock(); !outbox || outbox->answered()) return;
    StartHeartbeat(
        w, every,
        [weak](std::string_view comment) {
          auto outbox = weak.lock();
          return outbox && outbox->WriteToStream(comment);
        },
        kStreamOpenDelay);
  };
  // Calls this thread runs once the handler has returned are mostly answered by then: a
  // heartbeat is armed only for a stream still waiting after them.
  if (http::CanRunAfterHandler()) return http::RunAfterHandler(std::move(beat));
  beat();
}

void StreamableHttpTransport::State::Get(http::Request& req, const ResponseWriterPtr& w) {
  const std::string accept = req.headers.Get("Accept").value_or("");
  if (!Contains(accept, "text/event-stream") && !Contains(accept, "*/*")) {
    return SendJsonError(w, 406, kTransportError,
                         "Not Acceptable: Client must accept text/event-stream");
  }
  auto session = Resolve(req, w, /*allow_without_id=*/false);
  if (!session) return;
  if (session->HasStandaloneStream()) {
    return SendJsonError(w, 409, kTransportError,
                         "Conflict: Only one SSE stream is allowed per session");
  }
  w->SetHeader("Mcp-Session-Id", session->id());
  w->StartStream(200, "text/event-stream");
  auto out = std::make_shared<StreamOutbox>(w);
  std::weak_ptr<Session> weak = session;
  const Outbox* raw = out.get();
  w->OnClose([weak, raw] {
    if (auto s = weak.lock()) s->ClearStandaloneStream(raw);
  });
  session->SetStandaloneStream(out);
  StartHeartbeat(w, options.heartbeat);
}

void StreamableHttpTransport::State::Delete(http::Request& req, const ResponseWriterPtr& w) {
  auto session = Resolve(req, w, /*allow_without_id=*/false);
  if (!session) return;
  auto not_allowed = options.session_ids->Terminate(session->id());
  if (!not_allowed.ok())
    return SendJsonError(w, 500, errc::kInternalError, not_allowed.error().message());
  if (*not_allowed) {
    return SendJsonError(w, 405, kTransportError, "Method not allowed: session cannot be ended");
  }
  server->CloseSession(session->id());
  w->Send(200, "", "");
}

// ---- SSE ----

struct SseTransport::State {
  std::shared_ptr<Server> server;
  SseOptions options;
  std::mutex mu;
  bool closed = false;
  std::map<std::string, std::shared_ptr<StreamOutbox>> streams;
};

SseTransport::SseTransport(std::shared_ptr<Server> server, SseOptions options)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->options = options;
}

SseTransport::~SseTransport() {
  Close();
}

void SseTransport::Close() {
  std::map<std::string, std::shared_ptr<StreamOutbox>> streams;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    streams.swap(state_->streams);
  }
  for (auto& [id, out] : streams) {
    state_->server->CloseSession(id);
    if (state_->options.on_session_end) state_->options.on_session_end(id);
  }
}

void SseTransport::Handle(http::Request& req, const ResponseWriterPtr& w) {
  const auto ends_with = [&](std::string_view suffix) {
    return req.path.size() >= suffix.size() &&
           req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (req.method == "GET" && ends_with("/sse")) {
    auto id = RandomUuid();
    if (!id.ok()) return SendJsonError(w, 500, errc::kInternalError, id.error().message());
    auto session = state_->server->OpenSession(*id);
    auto out = std::make_shared<StreamOutbox>(w);
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return SendJsonError(w, 503, kTransportError, "Server is shutting down");
      state_->streams[*id] = out;
    }
    w->StartStream(200, "text/event-stream");
    // Relative to the stream's own URL, so the announcement holds under any mount path.
    w->Write("event: endpoint\ndata: message?sessionId=" + *id + "\n\n");
    std::weak_ptr<State> weak = state_;
    w->OnClose([weak, id = *id] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mu);
        // Close() has taken the stream, and ends its session itself.
        if (self->streams.erase(id) == 0) return;
      }
      self->server->CloseSession(id);
      if (self->options.on_session_end) self->options.on_session_end(id);
    });
    session->SetStandaloneStream(out);
    StartHeartbeat(w, state_->options.heartbeat);
    return;
  }
  if (req.method == "POST" && ends_with("/message")) {
    const auto id = http::QueryParam(req.query, "sessionId");
    if (!id || id->empty()) return SendJsonError(w, 400, kTransportError, "Missing sessionId");
    std::shared_ptr<StreamOutbox> out;
    {
      std::lock_guard lock(state_->mu);
      if (auto it = state_->streams.find(*id); it != state_->streams.end()) out = it->second;
    }
    auto session = out ? state_->server->FindSession(*id) : nullptr;
    if (!session) return SendJsonError(w, 404, kTransportError, "Session not found");
    Incoming frame = ParseIncoming(req.body);
    if (frame.frame_error) {
      return w->Send(
          400, "application/json",
          base::ToJsonText(MakeErrorResponse(nullptr, *frame.frame_error), base::HtmlEscape::kNo));
    }
    session->Receive(frame, out);
    return w->Send(202, "text/plain; charset=utf-8", "Accepted");
  }
  if (req.method == "GET" || req.method == "POST") {
    return SendJsonError(w, 404, kTransportError, "Not found");
  }
  w->SetHeader("Allow", "GET, POST");
  SendJsonError(w, 405, kTransportError, "Method not allowed.");
}

}  // namespace platform::mcp
