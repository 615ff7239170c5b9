// One client's session: the handshake, and the dispatch of every request and notification.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/mcp/inline_site.h"
#include "platform/mcp/protocol.h"
#include "platform/mcp/server_core.h"

namespace platform::mcp {
namespace {

// Turns parsed frames into answers on an Outbox. Receive counts the answers a frame owes and hands
// its messages to Dispatch, and requests go on to OnRequest, which answers simple methods on the
// spot and passes tool, prompt and resource calls to RunHandler. Session is a thin handle over
// State, which jobs keep alive by shared pointer. The in_flight map under mu decides who answers a
// running call: whoever erases the entry. Hooks and handlers run with neither mu nor items_mu
// held. A handler reaches its request through the Link stored in its context under this key.
const base::ContextKey<std::shared_ptr<const RequestContext::Link>> kRequestLinkKey{"mcp.request"};

// The dumped text keeps the type apart: the number 1 gives 1 and the string "1" gives it with its
// quotes, so the two ids never share an in_flight entry.
std::string IdKey(const Json& id) {
  return id.dump();
}

RpcError MethodNotFound(const std::string& method) {
  return RpcError{errc::kMethodNotFound, "Method not found: " + method, std::nullopt};
}

RpcError InvalidParams(std::string message) {
  return RpcError{errc::kInvalidParams, std::move(message), std::nullopt};
}

RpcError ServerBusy() {
  return RpcError{errc::kServerBusy, "server busy: too many calls are running; try again later",
                  std::nullopt};
}

// Keys that no session id can take, one per session without an id.
std::string KeyOfNoSession() {
  static std::atomic<std::uint64_t> next{0};
  return "\x01no-session-" + std::to_string(next.fetch_add(1, std::memory_order_relaxed));
}

// Yields null both for a missing key and for a value that is not a string, so callers report the
// two alike. The pointer looks into params and lives no longer than they do.
const std::string* StringParam(const Json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A task's requested lifetime in milliseconds. Any number is taken, a fraction dropped and a
// value past the integer range held at its end (the task store clamps it further); a number
// that is not finite asks for nothing.
std::optional<std::int64_t> TtlParam(const Json& task) {
  auto t = task.find("ttl");
  if (t == task.end() || !t->is_number()) return std::nullopt;
  // Only signed integers are taken as they are. An unsigned one goes through the double below,
  // where a value past the int64 range is held at the end instead of wrapping: 60000 stays 60000,
  // 1500.7 becomes 1500 and 1e19 becomes the largest int64.
  if (t->is_number_integer() && !t->is_number_unsigned()) return t->get<std::int64_t>();
  const double ms = t->get<double>();
  if (!std::isfinite(ms)) return std::nullopt;
  constexpr double kEnd = 9.2e18;  // below the largest int64, exact as a double
  if (ms >= kEnd) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kEnd) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// A cursor that is missing or not a string reads as the empty one, which List and the task list
// take as they would a first request.
std::string CursorParam(const Json& params) {
  const std::string* cursor = StringParam(params, "cursor");
  return cursor ? *cursor : std::string();
}

// Builds one page of a list answer under the given key. The caller holds items_mu, since the
// catalog is read here. A cursor the catalog refuses becomes an invalid-params error, and
// nextCursor is left out when there is no further page.
template <typename Entry, typename F>
base::Result<Json> Page(const Catalog<Entry>& catalog, const std::string& cursor, std::size_t size,
                        const char* key, F to_json) {
  auto page = catalog.List(cursor, size);
  if (!page.ok()) return ProtocolError(errc::kInvalidParams, page.error().message());
  Json out = {{key, Json::array()}};
  for (const auto& e : page->items)
    out[key].push_back(to_json(e));
  if (!page->next_cursor.empty()) out["nextCursor"] = page->next_cursor;
  return out;
}

}  // namespace

// ---- Session (public face) ----

Session::Session(std::shared_ptr<State> state, std::string id)
    : state_(std::move(state)), id_(std::move(id)) {}

// State may outlive this handle, because running jobs share it, so the destructor closes it rather
// than relying on its end. After an explicit Close this does nothing, and tasks are kept.
Session::~Session() {
  state_->Close(/*drop_tasks=*/false);
}

void Session::Receive(const Incoming& frame, const std::shared_ptr<Outbox>& out) {
  state_->Receive(frame, out);
}

// Makes the stream the target for notifications outside a request and sends what had waited. The
// waiting ones are swapped out under the lock but delivered after it, because DeliverStandalone
// takes the same mutex. One that fails to go out is put back in pending there.
void Session::SetStandaloneStream(const std::shared_ptr<Outbox>& out) {
  std::deque<Json> pending;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) {
      out->Close();
      return;
    }
    state_->standalone = out;
    pending.swap(state_->pending);
  }
  for (auto& n : pending)
    state_->DeliverStandalone(std::move(n));
}

void Session::ClearStandaloneStream(const Outbox* out) {
  const base::TimePoint now = state_->core->Now();
  std::lock_guard lock(state_->mu);
  // A newer stream may have taken the place already. Comparing pointers keeps the late end of an
  // old stream from detaching the new one.
  if (state_->standalone.get() != out) return;
  state_->standalone = nullptr;
  // While the stream was attached busy() was true whatever last_used said, so the time of last use
  // moves on to the stream's end.
  state_->last_used = now;
}

bool Session::HasStandaloneStream() const {
  std::lock_guard lock(state_->mu);
  return state_->standalone != nullptr;
}

void Session::Notify(std::string_view method, Json params) {
  state_->DeliverStandalone(MakeNotification(method, std::move(params)));
}

// Opens the session without a handshake, so client_info and client_capabilities stay empty
// objects. It changes nothing once the session is initialized, and an initialize request that
// comes later is refused.
void Session::AssumeInitialized(std::string version) {
  std::lock_guard lock(state_->mu);
  if (state_->initialized) return;
  state_->initialized = true;
  state_->version = std::move(version);
}

bool Session::initialized() const {
  std::lock_guard lock(state_->mu);
  return state_->initialized;
}

std::string Session::protocol_version() const {
  std::lock_guard lock(state_->mu);
  return state_->version;
}

Json Session::client_info() const {
  std::lock_guard lock(state_->mu);
  return state_->client_info;
}

// Applies to requests whose link is made afterwards; MakeLink copies the value, so a call already
// running keeps the one it began with.
void Session::SetPeer(Peer peer) {
  std::lock_guard lock(state_->mu);
  state_->peer = peer;
}

Peer Session::peer() const {
  std::lock_guard lock(state_->mu);
  return state_->peer;
}

base::TimePoint Session::last_used() const {
  std::lock_guard lock(state_->mu);
  return state_->last_used;
}

// An attached standalone stream counts as busy even with no request running. A task-augmented call
// does not count, since it has no in_flight entry.
bool Session::busy() const {
  std::lock_guard lock(state_->mu);
  return state_->standalone != nullptr || !state_->in_flight.empty();
}

void Session::Close(bool drop_tasks) {
  state_->Close(drop_tasks);
}

bool Session::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

// ---- State ----

Session::State::State(std::shared_ptr<Server::Core> c, std::string session_id)
    : core(std::move(c)),
      id(std::move(session_id)),
      pool_key(id.empty() ? KeyOfNoSession() : id),
      last_used(core->Now()) {
  // The initializers above depend on the order of declaration in State: pool_key reads the member
  // id and last_used calls through core, so both must be declared first. This context is the
  // parent of the contexts made for requests and tasks, which lets Close end them together.
  std::tie(ctx, cancel) = base::WithCancel(base::Background());
}

// Only the first call has an effect, so a later one with drop_tasks set drops nothing. The shared
// fields are emptied under the lock and the cancels run after it, so that a callback they set off
// can take mu itself.
void Session::State::Close(bool drop_tasks) {
  std::map<std::string, base::CancelFunc> in_flight_now;
  std::shared_ptr<Outbox> stream;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    // With its entry gone, a job that ends later finds nothing to erase and gives an empty
    // response instead of an answer.
    in_flight_now.swap(in_flight);
    stream = std::move(standalone);
    pending.clear();
  }
  for (auto& [key, c] : in_flight_now)
    c();
  // Reaches work that has no in_flight entry as well, such as tool calls running as tasks.
  cancel();
  if (drop_tasks) core->tasks.DropSession(id);
  if (stream) stream->Close();
}

// Tries the standalone stream first and keeps the notification in pending when there is none or it
// refuses. Notify runs without the lock, so the state is checked again afterwards. The caller must
// not hold mu.
void Session::State::DeliverStandalone(Json notification) {
  std::shared_ptr<Outbox> stream;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    stream = standalone;
  }
  if (stream && stream->Notify(notification)) return;
  std::lock_guard lock(mu);
  if (closed) return;
  // Detach only the stream that refused; another may have been attached while the lock was free.
  if (stream && standalone == stream) standalone = nullptr;
  // A list change that is already waiting says all a second one would.
  if (!notification.contains("params") &&
      std::find(pending.begin(), pending.end(), notification) != pending.end()) {
    return;
  }
  pending.push_back(std::move(notification));
  // The oldest go first: with a limit of 2 and A and B waiting, adding C leaves B and C. A limit
  // of 0 keeps nothing.
  while (pending.size() > core->options.pending_notification_limit)
    pending.pop_front();
}

// Handles one frame on the calling thread. The two early refusals, of an unreadable frame and of a
// batch, answer once with a null id, as they concern the frame and not one message in it.
void Session::State::Receive(const Incoming& frame, const std::shared_ptr<Outbox>& out) {
  {
    const base::TimePoint now = core->Now();
    std::lock_guard lock(mu);
    last_used = now;
  }
  if (frame.frame_error) {
    out->Expect(1);
    out->Respond(MakeErrorResponse(nullptr, *frame.frame_error));
    return;
  }
  if (frame.batch) {
    std::string refusal;
    {
      std::lock_guard lock(mu);
      // This must be tested before the version, which is empty until the handshake or
      // AssumeInitialized has set it.
      if (!initialized) {
        refusal = "Invalid Request: a batch cannot open a session";
      } else if (!AllowsBatching(version)) {
        refusal = "Invalid Request: protocol version " + version + " does not allow batches";
      }
    }
    if (!refusal.empty()) {
      out->Expect(1);
      out->Respond(
          MakeErrorResponse(nullptr, RpcError{errc::kInvalidRequest, refusal, std::nullopt}));
      return;
    }
  }
  // The count has to match the Respond calls that follow, one for each request or invalid message,
  // even if it carries no answer. Notifications and responses owe none: a batch of two requests, a
  // notification and an invalid message expects 3. It is announced before the first dispatch,
  // since a message may be answered during it.
  std::size_t answers = 0;
  for (const auto& m : frame.messages) {
    if (m.kind == Message::Kind::kRequest || m.kind == Message::Kind::kInvalid) ++answers;
  }
  out->Expect(answers);
  for (const auto& m : frame.messages) {
    // Refuses this message alone; the rest of the batch is still dispatched.
    if (frame.batch && m.is_request() && m.method == "initialize") {
      ReplyError(m, out,
                 RpcError{errc::kInvalidRequest,
                          "Invalid Request: initialize must not be part of a batch", std::nullopt});
      continue;
    }
    Dispatch(m, out);
  }
}

void Session::State::Dispatch(const Message& m, const std::shared_ptr<Outbox>& out) {
  switch (m.kind) {
    case Message::Kind::kInvalid:
      out->Respond(MakeErrorResponse(
          m.id,
          RpcError{errc::kInvalidRequest, "Invalid Request: " + m.invalid_reason, std::nullopt}));
      return;
    case Message::Kind::kNotification:
      OnNotification(m);
      return;
    case Message::Kind::kResponse:
    case Message::Kind::kErrorResponse:
      // This server sends no requests of its own, so no answer is awaited.
      return;
    case Message::Kind::kRequest:
      OnRequest(m, out);
      return;
  }
}

// Erasing the entry takes the right to answer away from the job, and the cancel then tells the
// handler to stop. An id that is unknown or already answered is ignored, as is one of another type
// than the request used. The cancel runs outside the lock.
void Session::State::OnNotification(const Message& m) {
  if (m.method == "notifications/cancelled") {
    auto it = m.params.find("requestId");
    if (it == m.params.end()) return;
    base::CancelFunc c;
    {
      std::lock_guard lock(mu);
      auto found = in_flight.find(IdKey(*it));
      if (found == in_flight.end()) return;
      c = std::move(found->second);
      in_flight.erase(found);
    }
    c();
  }
  // "notifications/initialized" and the rest ask nothing of this server.
}

// The hook runs before the response goes out, on whichever thread answers, which for a handler's
// call may be a pool thread.
void Session::State::ReplyError(const Message& m, const std::shared_ptr<Outbox>& out,
                                const RpcError& e) {
  if (core->options.hooks.on_error) core->options.hooks.on_error(id, m, e);
  out->Respond(MakeErrorResponse(m.id, e));
}

// A failed result is turned into an RPC error and reported to on_error; a good one is shown to
// on_success before it is moved into the response.
void Session::State::Reply(const Message& m, const std::shared_ptr<Outbox>& out,
                           base::Result<Json> result) {
  if (!result.ok()) return ReplyError(m, out, ToRpcError(result.error()));
  if (core->options.hooks.on_success) core->options.hooks.on_success(id, m, *result);
  out->Respond(MakeResult(m.id, std::move(*result)));
}

// The order of the checks matters. A closed session refuses everything, then the hook may refuse,
// and initialize and ping are answered before the check that demands a finished handshake. A
// method whose capability is off falls through to the end and is reported like an unknown one.
void Session::State::OnRequest(const Message& m, const std::shared_ptr<Outbox>& out) {
  const Hooks& hooks = core->options.hooks;
  if (hooks.before_any) hooks.before_any(id, m);
  bool is_initialized, is_closed;
  {
    std::lock_guard lock(mu);
    is_initialized = initialized;
    is_closed = closed;
  }
  if (is_closed) {
    return ReplyError(m, out, RpcError{errc::kInvalidRequest, "session closed", std::nullopt});
  }
  if (hooks.on_request_initialization) {
    auto allowed = hooks.on_request_initialization(id, m);
    if (!allowed.ok()) return ReplyError(m, out, ToRpcError(allowed.error()));
  }
  if (m.method == "initialize") return Reply(m, out, Initialize(m));
  if (m.method == "ping") return Reply(m, out, Json::object());
  if (!is_initialized) {
    return ReplyError(
        m, out,
        RpcError{errc::kInvalidRequest, "Invalid Request: session not initialized", std::nullopt});
  }
  const ServerCapabilities& caps = core->options.capabilities;
  const std::string& method = m.method;
  if ((method == "tools/list" && caps.tools) || (method == "prompts/list" && caps.prompts) ||
      ((method == "resources/list" || method == "resources/templates/list") && caps.resources)) {
    return Reply(m, out, List(m));
  }
  if (method == "tools/call" && caps.tools) return CallTool(m, out);
  if (method == "prompts/get" && caps.prompts) return GetPrompt(m, out);
  if (method == "resources/read" && caps.resources) return ReadResource(m, out);
  if ((method == "resources/subscribe" || method == "resources/unsubscribe") && caps.resources &&
      caps.resources_subscribe) {
    return Reply(m, out, Subscribe(m, method == "resources/subscribe"));
  }
  // Searching backwards from position 0 matches only at the start, so this is a prefix test. An
  // unknown method with this prefix is refused in TaskRequest.
  if (method.rfind("tasks/", 0) == 0 && caps.tasks) return TaskRequest(m, out);
  ReplyError(m, out, MethodNotFound(method));
}

// Performs the handshake once. A missing protocolVersion fails before the state is touched, so the
// client can try again on the same session. The initialized test and the change share one lock, so
// of two concurrent requests only one succeeds. The hooks run outside it.
base::Result<Json> Session::State::Initialize(const Message& m) {
  const Hooks& hooks = core->options.hooks;
  if (hooks.before_initialize) hooks.before_initialize(id, m);
  const std::string* requested = StringParam(m.params, "protocolVersion");
  if (!requested) return ProtocolError(errc::kInvalidParams, "protocolVersion is required");
  Json result;
  {
    std::lock_guard lock(mu);
    if (initialized)
      return ProtocolError(errc::kInvalidRequest, "Invalid Request: session already initialized");
    version = NegotiateProtocolVersion(*requested);
    initialized = true;
    if (auto it = m.params.find("clientInfo"); it != m.params.end()) client_info = *it;
    if (auto it = m.params.find("capabilities"); it != m.params.end()) client_capabilities = *it;
    result = {{"protocolVersion", version},
              {"capabilities", core->options.capabilities.ToJson()},
              {"serverInfo", core->options.info.ToJson()}};
  }
  if (!core->options.instructions.empty()) result["instructions"] = core->options.instructions;
  if (hooks.after_initialize) hooks.after_initialize(id, m, result);
  return result;
}

base::Result<Json> Session::State::List(const Message& m) {
  const std::string cursor = CursorParam(m.params);
  const std::size_t size = core->options.page_size;
  // Held while the page is taken and turned into JSON, so the entries cannot change under either
  // step.
  std::lock_guard lock(core->items_mu);
  if (m.method == "tools/list") {
    return Page(core->tools, cursor, size, "tools",
                [](const ToolEntry& e) { return e.tool.ToJson(); });
  }
  if (m.method == "prompts/list") {
    return Page(core->prompts, cursor, size, "prompts",
                [](const PromptEntry& e) { return e.prompt.ToJson(); });
  }
  if (m.method == "resources/list") {
    return Page(core->resources, cursor, size, "resources",
                [](const ResourceEntry& e) { return e.resource.ToJson(); });
  }
  // OnRequest lets four list methods through, so what remains here is resources/templates/list.
  return Page(core->templates, cursor, size, "resourceTemplates",
              [](const TemplateEntry& e) { return e.resource_template.ToJson(); });
}

// Gathers what a handler may ask of its request. It takes mu to read peer, so the caller must not
// hold it.
std::shared_ptr<RequestContext::Link> Session::State::MakeLink(const Message& m,
                                                               const std::shared_ptr<Outbox>& out,
                                                               std::string task_id) {
  auto link = std::make_shared<RequestContext::Link>();
  // Both references are weak, so that a context the handler keeps after its call holds neither the
  // session nor the stream alive.
  link->session = weak_from_this();
  link->out = out;
  link->session_id = id;
  link->method = m.method;
  if (auto it = m.params.find("_meta"); it != m.params.end() && it->is_object()) {
    link->meta = *it;
    // Without a token the field stays null, which SendProgress takes as a wish for no progress.
    if (auto token = it->find("progressToken"); token != it->end()) link->progress_token = *token;
  }
  link->task_id = std::move(task_id);
  {
    std::lock_guard lock(mu);
    link->peer = peer;
  }
  return link;
}

namespace {

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A job run by a site rather than the pool: counted by the server (which waits for it before it
// goes) and against its key's cap until it is done, or dropped unrun.
struct SiteTicket {
  // The caller must have entered the key in the pool already; the destructor gives that place back
  // with Leave.
  SiteTicket(std::shared_ptr<Server::Core> c, std::string k)
      : core(std::move(c)), key(std::move(k)) {
    core->BeginJob();
  }
  // Leave comes before EndJob because ending the last job wakes the server's waiter, which must
  // not go on while the pool is still to be used.
  ~SiteTicket() {
    core->pool->Leave(key);
    core->EndJob();
  }
  // A copy would leave the pool and end the job twice for one entry. Closures share the ticket by
  // shared_ptr instead.
  SiteTicket(const SiteTicket&) = delete;
  SiteTicket& operator=(const SiteTicket&) = delete;

  std::shared_ptr<Server::Core> core;
  std::string key;
};

// On a caller's site only the handler's any_thread trait counts, however slow it is. On other
// sites its calls must have been quick and the thread's stack at least as large as the pool's. A
// profile starts at 5,000,000 ns and needs 13 calls of almost no duration to fall below 1,000,000.
bool SiteTakes(const InlineSite& site, const CallProfile& profile, std::size_t stack_needed) {
  if (!site.open()) return false;
  if (site.kind() == InlineSite::Kind::kCaller) return profile.traits.any_thread;
  return profile.quick() && ThreadStackSize() >= stack_needed;
}

}  // namespace

// The request is entered in in_flight before the work can start, so a cancel finds it from then
// on. The job, or this method if the pool refuses it, erases the entry. Finding it gone means a
// cancel or Close came first, and Respond gets no message, which still settles the answer Receive
// counted.
void Session::State::RunHandler(
    const Message& m, const std::shared_ptr<Outbox>& out, std::string task_id,
    std::function<base::Result<Json>(const RequestContext&, const Message&)> work,
    std::shared_ptr<CallProfile> profile) {
  auto [request_ctx, request_cancel] = base::WithCancel(ctx);
  const std::string key = IdKey(m.id);
  {
    std::lock_guard lock(mu);
    // The session may have been closed since OnRequest looked. An entry added now would be missed
    // by Close, which has already emptied the map.
    if (closed) {
      out->Respond(std::nullopt);
      return;
    }
    in_flight[key] = request_cancel;
  }
  std::shared_ptr<const RequestContext::Link> link = MakeLink(m, out, std::move(task_id));
  auto handler_ctx = base::WithValue(request_ctx, kRequestLinkKey, link);
  // The peer that awaits the answer went away: nobody wants the work any more.
  out->OnGone(request_cancel);
  InlineSite* site = CurrentInlineSite();
  // Enter stands last because it takes a place under the session's cap that must be given back, so
  // it may run only once the other conditions hold. If it refuses, the call goes to Submit like
  // one without a site.
  const bool here = site != nullptr && profile != nullptr &&
                    SiteTakes(*site, *profile, core->pool->stack_size()) &&
                    core->pool->Enter(pool_key);
  // Holds copies and shared references, because it may run after this method and its caller have
  // returned.
  auto job = [self = shared_from_this(), m, out, key, handler_ctx, link, work = std::move(work),
              request_cancel, profile] {
    base::Result<Json> result = base::Error("handler failed");
    const std::int64_t began = SteadyNanos();
    try {
      // One cancelled while it waited for its turn does not start.
      result = handler_ctx->Done() ? base::Error("request cancelled")
                                   : work(RequestContext(handler_ctx, link), m);
    } catch (const std::exception& e) {
      result = base::Error(std::string("handler failed: ") + e.what());
    }
    // One slow call does not turn a quick handler slow: from 100,000 ns, a call counted at the
    // 5,000,000 cap moves the mean by 612,500 to 712,500, still under the 1,000,000 limit. A
    // second one lifts it to about 1,248,000.
    if (profile) profile->Record(SteadyNanos() - began);
    bool answered;
    const base::TimePoint now = self->core->Now();
    {
      std::lock_guard lock(self->mu);
      // Erasing and testing in one step under the lock leaves no gap in which a cancel and this
      // answer could both claim the request.
      answered = self->in_flight.erase(key) > 0;
      self->last_used = now;
    }
    request_cancel();
    // Only the answer is left: the client may send its next request the moment it has it.
    WorkerPool::ReleaseThread();
    if (!answered) return out->Respond(std::nullopt);
    self->Reply(m, out, std::move(result));
  };
  if (here) {
    // The ticket travels inside the closure, so the place and the job count are given back when
    // the closure is destroyed, whether it ran or not.
    auto ticket = std::make_shared<SiteTicket>(core, pool_key);
    // The caller's thread runs the call now: its context ends the call as a cancel notice would.
    const base::ContextPtr* caller = site->caller();
    const std::uint64_t stop = caller ? (*caller)->OnDone(request_cancel) : 0;
    site->Run([ticket = std::move(ticket), job = std::move(job)] {
      // What the handler does on this thread is not part of the frame being read.
      InlineSiteScope none(nullptr);
      job();
    });
    // The callback was meant for this call alone and is taken off the caller's context, which may
    // live on.
    if (caller) (*caller)->RemoveOnDone(stop);
    return;
  }
  // A job that was refused never runs, so its cleanup and its answer fall to the lines below.
  const bool taken = core->Submit(pool_key, std::move(job));
  if (taken) return;
  bool answered;
  {
    std::lock_guard lock(mu);
    answered = in_flight.erase(key) > 0;
  }
  request_cancel();
  if (!answered) return out->Respond(std::nullopt);
  ReplyError(m, out, ServerBusy());
}

// Looks the tool up, settles whether the call is a plain one or a task, and starts it. A plain
// call is answered with the tool's result. A task call is answered at once with the task's record,
// and the result is kept in the task store for tasks/result.
void Session::State::CallTool(const Message& m, const std::shared_ptr<Outbox>& out) {
  const std::string* name = StringParam(m.params, "name");
  if (!name) return ReplyError(m, out, InvalidParams("tool name is required"));
  // Only what the call needs: a copy of the whole entry would copy the tool's schemas too.
  std::shared_ptr<const ToolHandler> handler;
  std::shared_ptr<CallProfile> profile;
  TaskSupport support = TaskSupport::kForbidden;
  {
    std::lock_guard lock(core->items_mu);
    if (const ToolEntry* found = core->tools.Find(*name)) {
      // The shared pointers keep the handler and its profile alive for the call, even if the tool
      // leaves the catalog meanwhile.
      handler = found->handler;
      profile = found->profile;
      // A tool that states nothing about tasks counts as forbidding them.
      support = found->tool.task_support.value_or(TaskSupport::kForbidden);
    }
  }
  if (!handler) return ReplyError(m, out, InvalidParams("Unknown tool: " + *name));
  const ServerCapabilities& caps = core->options.capabilities;
  // A server without task support handles a task request as a plain one.
  const bool as_task = caps.tasks && caps.tasks_tool_calls && m.params.contains("task") &&
                       m.params["task"].is_object();
  if (as_task && support == TaskSupport::kForbidden) {
    return ReplyError(
        m, out,
        RpcError{errc::kMethodNotFound,
                 "Tool " + *name + " does not support task-augmented execution", std::nullopt});
  }
  // The capability is part of the test so that a server without tasks can still run such a tool as
  // a plain call.
  if (!as_task && support == TaskSupport::kRequired && caps.tasks) {
    return ReplyError(
        m, out,
        RpcError{errc::kMethodNotFound,
                 "Tool " + *name + " requires task augmentation (taskSupport: 'required')",
                 std::nullopt});
  }
  const Hooks& hooks = core->options.hooks;
  if (hooks.before_call_tool) hooks.before_call_tool(id, m);

  if (!as_task) {
    // The message and its arguments are read where the job keeps them, not copied again.
    return RunHandler(
        m, out, "",
        [self = shared_from_this(), handler](const RequestContext& rc,
                                             const Message& call) -> base::Result<Json> {
          // One shared empty object serves the calls without arguments. It is static because the
          // handler receives a reference.
          static const Json kNoArguments = Json::object();
          const auto it = call.params.find("arguments");
          auto r = (*handler)(rc, it != call.params.end() ? *it : kNoArguments);
          if (!r.ok()) return r.error();
          // A result with is_error set still goes out as a normal result; only an error returned
          // in place of a result becomes an RPC error.
          Json result = r->ToJson();
          if (self->core->options.hooks.after_call_tool)
            self->core->options.hooks.after_call_tool(self->id, call, result);
          return result;
        },
        std::move(profile));
  }

  Json arguments = m.params.contains("arguments") ? m.params["arguments"] : Json::object();

  const std::optional<std::int64_t> ttl = TtlParam(m.params["task"]);
  // Derived from the session and not tied to the request or its stream, because the task runs on
  // after the request has been answered.
  auto [task_ctx, task_cancel] = base::WithCancel(ctx);
  auto record = core->tasks.Create(id, ttl, task_cancel);
  if (!record.ok()) return ReplyError(m, out, ToRpcError(record.error()));
  // Answering before the job is submitted lets the client learn the task id before the handler can
  // send anything. From here on the request is settled, so a later failure can be reported only
  // through the task.
  Reply(m, out, Json{{"task", record->ToJson()}});

  std::shared_ptr<const RequestContext::Link> link = MakeLink(m, out, record->id);
  auto handler_ctx = base::WithValue(task_ctx, kRequestLinkKey, link);
  // Always goes through the pool. No profile is consulted or updated, so the time a task takes has
  // no bearing on where plain calls of the tool run.
  const bool taken = core->Submit(pool_key, [self = shared_from_this(), m, handler, arguments,
                                             handler_ctx, link, task_id = record->id, task_cancel] {
    base::Result<CallToolResult> r = base::Error("handler failed");
    try {
      r = (*handler)(RequestContext(handler_ctx, link), arguments);
    } catch (const std::exception& e) {
      r = base::Error(std::string("handler failed: ") + e.what());
    }
    if (r.ok()) {
      Json result = r->ToJson();
      if (self->core->options.hooks.after_call_tool)
        self->core->options.hooks.after_call_tool(self->id, m, result);
      // The tool's own failure marks the task as failed but keeps the result as the outcome, so
      // tasks/result returns the content and not an RPC error.
      const TaskStatus status = r->is_error ? TaskStatus::kFailed : TaskStatus::kCompleted;
      // Finish may let a waiting tasks/result be answered, and the client may call again at once,
      // so the thread is given up first.
      WorkerPool::ReleaseThread();
      self->core->tasks.Finish(task_id, status, "", TaskOutcome{std::move(result), std::nullopt});
    } else {
      RpcError e = ToRpcError(r.error());
      WorkerPool::ReleaseThread();
      self->core->tasks.Finish(task_id, TaskStatus::kFailed, e.message,
                               TaskOutcome{std::nullopt, e});
    }
    task_cancel();
  });
  if (taken) return;
  const RpcError busy = ServerBusy();
  // The client already holds the task id, so the refusal ends the task as failed with the busy
  // error as its outcome.
  core->tasks.Finish(record->id, TaskStatus::kFailed, busy.message,
                     TaskOutcome{std::nullopt, busy});
  task_cancel();
}

// Copies the entry under the lock and calls the handler from the copy. No profile is passed to
// RunHandler, so prompts run on the pool and never on a site's thread.
void Session::State::GetPrompt(const Message& m, const std::shared_ptr<Outbox>& out) {
  const std::string* name = StringParam(m.params, "name");
  if (!name) return ReplyError(m, out, InvalidParams("prompt name is required"));
  std::optional<PromptEntry> entry;
  {
    std::lock_guard lock(core->items_mu);
    if (const PromptEntry* found = core->prompts.Find(*name)) entry = *found;
  }
  if (!entry) return ReplyError(m, out, InvalidParams("Prompt " + *name + " not found"));
  PromptArguments arguments;
  if (auto it = m.params.find("arguments"); it != m.params.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      // Prompt arguments are text, so other values are given as their JSON text: the number 3
      // becomes the string 3. Arguments that are not an object are ignored.
      arguments[key] = value.is_string() ? value.get<std::string>() : base::ToJsonText(value);
    }
  }
  auto handler = entry->handler;
  RunHandler(m, out, "",
             [handler, arguments](const RequestContext& rc, const Message&) -> base::Result<Json> {
               auto r = (*handler)(rc, arguments);
               if (!r.ok()) return r.error();
               return r->ToJson();
             });
}

// A resource with exactly this URI wins over the templates, which are tried in catalog order until
// one matches. Only a template match fills request.arguments, with the variables taken from the
// URI.
void Session::State::ReadResource(const Message& m, const std::shared_ptr<Outbox>& out) {
  const std::string* uri = StringParam(m.params, "uri");
  if (!uri) return ReplyError(m, out, InvalidParams("resource uri is required"));
  std::shared_ptr<const ResourceHandler> handler;
  ReadResourceRequest request;
  request.uri = *uri;
  {
    std::lock_guard lock(core->items_mu);
    if (const ResourceEntry* found = core->resources.Find(*uri)) {
      handler = found->handler;
    } else {
      for (const auto& t : core->templates.All()) {
        if (auto vars = t.matcher->Match(*uri)) {
          handler = t.handler;
          request.arguments = std::move(*vars);
          break;
        }
      }
    }
  }
  if (!handler) {
    return ReplyError(m, out,
                      RpcError{errc::kResourceNotFound, "Resource not found", Json{{"uri", *uri}}});
  }
  RunHandler(m, out, "",
             [handler, request](const RequestContext& rc, const Message&) -> base::Result<Json> {
               auto r = (*handler)(rc, request);
               if (!r.ok()) return r.error();
               return r->ToJson();
             });
}

// The URI is not checked against the catalog. Subscribing twice keeps one entry, and unsubscribing
// from a URI that was never subscribed succeeds too.
base::Result<Json> Session::State::Subscribe(const Message& m, bool on) {
  const std::string* uri = StringParam(m.params, "uri");
  if (!uri) return ProtocolError(errc::kInvalidParams, "resource uri is required");
  std::lock_guard lock(mu);
  if (on) {
    subscriptions.insert(*uri);
  } else {
    subscriptions.erase(*uri);
  }
  return Json::object();
}

// Lookups pass the session's id to the store along with the task id. The method name is checked
// before taskId, so an unknown method is reported as such even without parameters.
void Session::State::TaskRequest(const Message& m, const std::shared_ptr<Outbox>& out) {
  const ServerCapabilities& caps = core->options.capabilities;
  if (m.method == "tasks/list") {
    if (!caps.tasks_list) return ReplyError(m, out, MethodNotFound(m.method));
    auto page = core->tasks.List(id, CursorParam(m.params), core->options.page_size);
    if (!page.ok()) return ReplyError(m, out, InvalidParams(page.error().message()));
    Json result = {{"tasks", Json::array()}};
    for (const auto& t : page->tasks)
      result["tasks"].push_back(t.ToJson());
    if (!page->next_cursor.empty()) result["nextCursor"] = page->next_cursor;
    return Reply(m, out, std::move(result));
  }
  const std::string* task_id = StringParam(m.params, "taskId");
  if (m.method != "tasks/get" && m.method != "tasks/result" && m.method != "tasks/cancel") {
    return ReplyError(m, out, MethodNotFound(m.method));
  }
  if (!task_id) return ReplyError(m, out, InvalidParams("taskId is required"));
  if (m.method == "tasks/get") {
    auto record = core->tasks.Get(id, *task_id);
    if (!record)
      return ReplyError(m, out, InvalidParams("Failed to retrieve task: Task not found"));
    return Reply(m, out, record->ToJson());
  }
  if (m.method == "tasks/cancel") {
    if (!caps.tasks_cancel) return ReplyError(m, out, MethodNotFound(m.method));
    auto record = core->tasks.Cancel(id, *task_id);
    if (!record.ok()) return ReplyError(m, out, InvalidParams(record.error().message()));
    return Reply(m, out, record->ToJson());
  }
  // tasks/result waits until the task has ended; the wait counts as a request in flight, so
  // that cancelling it or closing the session answers nothing more.
  const std::string key = IdKey(m.id);
  {
    std::lock_guard lock(mu);
    // There is no work to stop, so the cancel is empty; losing the entry is what silences the
    // answer. It is entered before AwaitOutcome, because a callback that ran first would find no
    // entry and take the request for cancelled.
    in_flight[key] = [] {};
  }
  const bool known = core->tasks.AwaitOutcome(
      id, *task_id,
      [self = shared_from_this(), m, out, key](const TaskRecord& record,
                                               const TaskOutcome& outcome) {
        bool answered;
        {
          std::lock_guard lock(self->mu);
          answered = self->in_flight.erase(key) > 0;
        }
        if (!answered) return out->Respond(std::nullopt);
        if (outcome.error) return self->ReplyError(m, out, *outcome.error);
        // A task can end with neither error nor result, for example when it was cancelled; the
        // answer then names the status it ended in.
        if (!outcome.result) {
          return self->ReplyError(
              m, out,
              RpcError{errc::kInvalidRequest,
                       "Task " + record.id + " was " + std::string(TaskStatusName(record.status)),
                       std::nullopt});
        }
        Json result = *outcome.result;
        // A _meta object set by the tool keeps its other members; anything else under that name is
        // replaced, so that the task's id can be added.
        if (!result.contains("_meta") || !result["_meta"].is_object())
          result["_meta"] = Json::object();
        result["_meta"]["io.modelcontextprotocol/related-task"] = {{"taskId", record.id}};
        self->Reply(m, out, std::move(result));
      });
  // The outcome callback will not answer an unknown task, so the entry is removed and the error
  // sent here.
  if (!known) {
    {
      std::lock_guard lock(mu);
      in_flight.erase(key);
    }
    ReplyError(m, out, InvalidParams("Task not found: " + *task_id));
  }
}

// ---- RequestContext ----

base::Status RequestContext::Link::Send(Json notification) const {
  if (auto o = out.lock(); o && o->Notify(notification)) return base::Ok();
  auto s = session.lock();
  if (!s) return base::Error("session ended");
  s->DeliverStandalone(std::move(notification));
  return base::Ok();
}

// The link must not be null, since the accessors below read through it without a test.
RequestContext::RequestContext(base::ContextPtr ctx, std::shared_ptr<const Link> link)
    : ctx_(std::move(ctx)), link_(std::move(link)) {}

const std::string& RequestContext::session_id() const {
  return link_->session_id;
}
const std::string& RequestContext::method() const {
  return link_->method;
}
const Json& RequestContext::meta() const {
  return link_->meta;
}
const Json& RequestContext::progress_token() const {
  return link_->progress_token;
}
const std::string& RequestContext::task_id() const {
  return link_->task_id;
}
Peer RequestContext::peer() const {
  return link_->peer;
}

base::Status RequestContext::SendProgress(double progress, std::optional<double> total,
                                          std::string message) const {
  // A client that gave no token asked for no progress, so handlers may report it unconditionally
  // and get Ok.
  if (link_->progress_token.is_null()) return base::Ok();
  Json params = {{"progressToken", link_->progress_token}, {"progress", progress}};
  if (total) params["total"] = *total;
  if (!message.empty()) params["message"] = std::move(message);
  return link_->Send(MakeNotification("notifications/progress", std::move(params)));
}

base::Status RequestContext::SendNotification(std::string_view method, Json params) const {
  return link_->Send(MakeNotification(method, std::move(params)));
}

// Does nothing for a plain call, whose task_id is empty, or once the session's state is gone.
void RequestContext::SetTaskStatusMessage(std::string message) const {
  if (link_->task_id.empty()) return;
  auto s = link_->session.lock();
  if (s) s->core->tasks.SetStatusMessage(link_->task_id, std::move(message));
}

// Finds the request from a bare context, and gives nothing for a null one or one outside a
// handler's call. The result wraps the context passed in, so one derived by the handler with a
// shorter deadline keeps that deadline.
std::optional<RequestContext> RequestContextFrom(const base::ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  const auto* link = ctx->Value(kRequestLinkKey);
  if (!link || !*link) return std::nullopt;
  return RequestContext(ctx, *link);
}

}  // namespace platform::mcp
