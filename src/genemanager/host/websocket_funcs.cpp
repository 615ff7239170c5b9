// The websocket functions: client connections that live for one gene call, or,
// when the call belongs to an MCP session, in the session's pool, where they
// keep receiving between calls. Every function routes by the id's kind; every
// wait ends with the call at the latest.
#include <algorithm>
#include <chrono>

#include "base/host_wait.h"
#include "base/json.h"
#include "genemanager/call_context.h"
#include "genemanager/call_states.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/session/ws_pool.h"
#include "platform/http/client.h"
#include "platform/websocket/websocket.h"

namespace genemanager {
namespace host {
namespace {

namespace ws = platform::websocket;
using std::chrono::milliseconds;
using U = std::uint32_t;
using Conn = WASMWebSocketConnection;

// When the call has no state there is nowhere to keep a last error, so this text goes back as an
// error result instead of through wsGetError.
constexpr std::string_view kNoState =
    "WebSocketState not found in context \u2014 state must be injected before WASM execution";
constexpr base::Nanos kHandshakeTimeout = std::chrono::seconds(30);
constexpr base::Nanos kWriteTimeout = std::chrono::seconds(30);
constexpr base::Nanos kCloseTimeout = std::chrono::seconds(5);
constexpr base::Nanos kDefaultReceive = std::chrono::seconds(60);
// Waits are cut into slices so a cancelled call is noticed soon.
constexpr base::Nanos kWaitSlice = milliseconds(200);

// `limit`, shortened to what is left of the call.
base::Nanos Bounded(const base::ContextPtr& ctx, base::Nanos limit) {
  // Without a deadline the limit stands. With one, a limit of 30 s and 12 s left give 12 s, and a
  // deadline already passed gives 0, not a negative wait.
  if (auto d = ctx->Deadline())
    limit = std::min(limit, std::max(base::Nanos(0), *d - ctx->timers().Now()));
  return limit;
}

// An id of four characters or fewer is never taken as pooled, so a bare short prefix goes to the
// call's own connections and is reported as not found there.
bool IsPooled(std::string_view id) {
  return id.size() > 4 && id.starts_with(WSPool::kIDPrefix);
}

// The state and the trace of one call, and its session for the pool.
struct WSCall {
  // A reference, so a WSCall must not outlive the host call it was made for.
  HostCall& call;
  std::shared_ptr<WebSocketState> state;
  TraceLog log;
  std::string session;
  std::string gene;

  // The text stays as the last error until the next Fail or Succeed, and wsGetError hands it to
  // the gene.
  void Fail(std::string text) const { state->setError(std::move(text)); }
  // The empty text replaces the error of an earlier function, so a success does not leave an old
  // failure to be read.
  void Succeed() const { state->setError(""); }
  std::shared_ptr<PooledWSConn> Pooled(std::string_view id) const {
    // The lookup takes session and gene as well as the id, so the id alone does not name a pooled
    // connection.
    return SessionWSPool().Get(session, gene, id);
  }
};

// Gathers what the functions below share. An empty session is not an error here: it makes Connect
// skip the pool and keep the connection in the call's state.
base::Result<WSCall> Begin(HostCall& call) {
  auto state = WebSocketStateFromContext(call.context());
  if (!state) return base::Error(std::string(kNoState));
  auto [session, gene] = sessionKVContextInfo(call.context());
  return WSCall{call, std::move(state), TraceLog(call.context()), std::move(session),
                std::move(gene)};
}

// Runs `body` with the call's state; a fault inside becomes the last error
// "panic in <name>: <fault>" and the result `zero`.
template <typename Body>
base::Result<U> Guarded(HostCall& call, std::string_view name, U zero, Body&& body) {
  // A missing state ends the function before `body` runs and comes back as an error result, while
  // failures inside `body` reach the gene as a normal return value with the last error set.
  auto c = Begin(call);
  if (!c.ok()) return std::move(c).error();
  WSCall& wc = *c;
  // Websocket functions wait on the peer, not on the gene: the idle window must not run out.
  const base::HostWaitScope waiting(call.context());
  return Contained<U>(
      zero, [&]() -> U { return body(wc); },
      [&](const std::string& fault) { wc.Fail("panic in " + std::string(name) + ": " + fault); });
}

// Reads the URL, asks the permission policy, connects, and then hands the connection either to the
// session's pool or to the call's state. Every failure on the way sets the last error and returns
// an empty text in place of an id.
U Connect(WSCall& c, U url_p, bool with_headers) {
  const std::string tag = with_headers ? "wsConnectWithHeaders" : "wsConnect";
  c.log.Line("(" + tag + ") call start");
  auto url = ReadText(c.call, url_p);
  if (!url.ok()) {
    c.Fail("invalid URL parameter");
    if (!with_headers) c.log.Error(tag, "invalid URL parameter");
    return ReturnText(c.call, "");
  }
  if (!with_headers) c.log.Line([&] { return "(wsConnect) connecting to: " + *url; });
  // The check stands before any network access and before the pending headers are taken, so a
  // blocked URL touches neither.
  if (!CheckURLPermission(c.call.context(), *url, c.log.get()).second) {
    c.Fail("WebSocket connection blocked by permission policy: " + *url);
    if (!with_headers) c.log.Line("(wsConnect) blocked by permission: " + *url);
    return ReturnText(c.call, "");
  }
  ws::ConnectOptions options;
  options.handshake_timeout = Bounded(c.call.context(), kHandshakeTimeout);
  options.keep_off_own_listeners = true;
  if (with_headers)
    for (auto& [name, values] : c.state->takePendingHeaders())
      for (auto& value : values)
        options.headers.emplace_back(name, value);
  // Still 0 after a failure when the server gave no HTTP status. A 403 reads "failed to connect
  // (HTTP 403): ...", a failure without a status "failed to connect: ...".
  int http_status = 0;
  auto conn = ws::Connect(*url, options, &http_status);
  if (!conn.ok()) {
    std::string text = http_status != 0 ? "failed to connect (HTTP " + std::to_string(http_status) +
                                              "): " + conn.error().message()
                                        : "failed to connect: " + conn.error().message();
    // Logged before Fail, which moves the text away.
    c.log.Error(tag, text);
    c.Fail(std::move(text));
    return ReturnText(c.call, "");
  }
  if (!c.session.empty()) {
    // When the pool returns no id, the connection is not given up but goes on below as one of this
    // call. That relies on Put leaving `*conn` usable whenever it returns nothing, because it is
    // moved from further down.
    if (auto id = SessionWSPool().Put(c.session, c.gene, *url, *conn)) {
      c.Succeed();
      c.log.Line("(" + tag + ") pooled connection, id=" + *id);
      return ReturnText(c.call, *id);
    }
  }
  auto entry = std::make_shared<Conn>();
  entry->id = c.state->nextConnID();
  entry->url = *url;
  entry->conn = std::move(conn).value();
  // A message is counted against the host's memory bound as it arrives, and
  // given back once the gene has it; Receive tells of a refusal.
  entry->conn.SetReadQuota({.take =
                                [refused = entry->refused](std::size_t bytes) {
                                  // The callback holds the counter, not the entry: the entry owns
                                  // the connection and the connection owns this callback, so
                                  // capturing the entry would keep all of them alive in a circle.
                                  if (HostMemory().Take(bytes)) return true;
                                  // The refused size is kept so that Receive can name it in its
                                  // error.
                                  refused->store(bytes);
                                  return false;
                                },
                            .give = [](std::size_t bytes) { HostMemory().Give(bytes); }});
  // State, id and quota are set before storeConn makes the entry visible to the other functions.
  entry->state = Conn::kOpen;
  c.state->storeConn(entry->id, entry);
  c.Succeed();
  c.log.Line("(" + tag + ") connected, id=" + entry->id);
  return ReturnText(c.call, entry->id);
}

// Returns 1 when the message was written and 0 otherwise, with the reason in the last error. The
// `return c.Fail(...), 0` form records the text first and then yields the 0.
U Send(WSCall& c, U id_p, U data_p, U binary) {
  auto id = ReadText(c.call, id_p);
  if (!id.ok()) return c.Fail("invalid connection ID"), 0;
  auto data = ReadText(c.call, data_p);
  if (!data.ok()) return c.Fail("invalid data parameter"), 0;
  // Any value but 0 means binary, so 0 sends a text message and both 1 and 5 a binary one.
  const auto type = binary != 0 ? ws::MessageType::kBinary : ws::MessageType::kText;
  const base::Nanos timeout = Bounded(c.call.context(), kWriteTimeout);
  if (IsPooled(*id)) {
    auto pooled = c.Pooled(*id);
    if (!pooled) return c.Fail("pooled connection not found or closed"), 0;
    if (auto sent = pooled->Send(type, *data, timeout); !sent.ok())
      return c.Fail("send failed: " + sent.error().message()), 0;
    c.Succeed();
    c.log.Line([&] {
      return "(wsSend) sent " + std::to_string(data->size()) + " bytes to pooled " + *id;
    });
    return 1;
  }
  auto conn = c.state->getConn(*id);
  if (!conn) return c.Fail("connection not found"), 0;
  // Held from the state check to the end of the write, so wsClose cannot drop the connection in
  // between and two writes cannot overlap.
  std::lock_guard lock(conn->mu);
  if (conn->state != Conn::kOpen) return c.Fail("connection not open"), 0;
  // A failed write leaves `state` as it was; moving it on to closed is left to Receive and Close.
  if (auto sent = conn->conn.Write(type, *data, timeout); !sent.ok()) {
    c.log.Error("wsSend", sent.error().message());
    return c.Fail("send failed: " + sent.error().message()), 0;
  }
  c.Succeed();
  c.log.Line([&] { return "(wsSend) sent " + std::to_string(data->size()) + " bytes to " + *id; });
  return 1;
}

// Gives the gene the kind of message twice, and the two always agree: a text message has type 1
// and binary false, a binary one type 2 and binary true.
std::string MessageJSON(const ws::Message& message) {
  const bool binary = message.type == ws::MessageType::kBinary;
  base::OrderedJson out = {{"type", binary ? 2 : 1}, {"data", message.data}, {"binary", binary}};
  return base::ToJsonText(out);
}

// Waits in slices for one message, from the pool's queue or straight from the call's own
// connection, and returns it as JSON. An empty result always means failure, since even an empty
// message gives a JSON object.
U Receive(WSCall& c, U id_p, U limit_ms) {
  auto id = ReadText(c.call, id_p);
  if (!id.ok()) return c.Fail("invalid connection ID"), ReturnText(c.call, "");
  const base::ContextPtr& ctx = c.call.context();
  // A limit of 0 means the default of 60 s, not "do not wait". With 10 s left of the call, 0 waits
  // at most 10 s, while 500 still waits 500 ms.
  const base::Nanos limit =
      Bounded(ctx, limit_ms == 0 ? kDefaultReceive : base::Nanos(milliseconds(limit_ms)));
  // The end is fixed once, so the slices below add up to the limit instead of each starting it
  // anew.
  const base::TimePoint until = base::SteadyClock::now() + limit;

  if (IsPooled(*id)) {
    auto pooled = c.Pooled(*id);
    if (!pooled) return c.Fail("pooled connection not found or closed"), ReturnText(c.call, "");
    std::optional<ws::Message> message;
    while (!message && !ctx->Done()) {
      const base::TimePoint now = base::SteadyClock::now();
      if (now >= until) break;
      // Pop takes a point in time, unlike Read further down, which takes a duration.
      message = pooled->Pop(std::min(until, now + kWaitSlice));
      // The state is looked at only after Pop came back empty, so a message that Pop still hands
      // out from a closed connection is delivered first.
      if (!message && pooled->State() == PooledWSConn::kClosed) break;
    }
    if (!message) {
      // A cancelled call is reported as "receive timeout" too, unless the connection is closed.
      c.Fail(pooled->State() == PooledWSConn::kClosed ? "connection closed" : "receive timeout");
      return ReturnText(c.call, "");
    }
    c.Succeed();
    c.log.Line([&] {
      return "(wsReceive) received " + std::to_string(message->data.size()) +
             " bytes from pooled " + *id;
    });
    return ReturnText(c.call, MessageJSON(*message));
  }

  auto conn = c.state->getConn(*id);
  if (!conn) return c.Fail("connection not found"), ReturnText(c.call, "");
  {
    // Held for the check only. Keeping it through the read would block wsSend, wsPing, wsClose and
    // wsGetState on this connection for the whole wait.
    std::lock_guard lock(conn->mu);
    if (conn->state != Conn::kOpen) return c.Fail("connection not open"), ReturnText(c.call, "");
  }
  base::Result<ws::Message> message = base::Error(ws::kReadTimeout);
  for (;;) {
    const base::TimePoint now = base::SteadyClock::now();
    // A limit of 500 ms is read in slices of 200, 200 and about 100 ms. Once `until` has passed
    // the difference is negative and is raised to 0, so even a limit of 0 makes one read.
    message = conn->conn.Read(std::max(base::Nanos(0), std::min(until - now, kWaitSlice)));
    // Only a read timeout goes round the loop again; a message or any other error leaves it at
    // once.
    if (message.ok() || !message.error().Is(ws::kReadTimeout)) break;
    // A message refused by the memory bound shows up here as a read timeout. The stored size tells
    // it apart from a peer that is merely silent, which would be waited for until the limit.
    if (const std::uint64_t refused = conn->refused->load(); refused > 0) {
      // The rest of the message cannot be read past: the connection is of no further use.
      {
        std::lock_guard lock(conn->mu);
        conn->conn.Drop();
        // From here on the other functions answer "connection not open" instead of using the
        // dropped connection.
        conn->state = Conn::kClosed;
      }
      const std::string text = HostMemoryExhausted("websocket message", refused).message();
      c.log.Error("wsReceive", text);
      c.Fail("receive failed: " + text);
      return ReturnText(c.call, "");
    }
    // Leaves `message` holding the timeout error, which ends below as "receive failed".
    if (ctx->Done() || base::SteadyClock::now() >= until) break;
  }
  if (message.ok()) {
    c.Succeed();
    c.log.Line([&] {
      return "(wsReceive) received " + std::to_string(message->data.size()) + " bytes from " + *id;
    });
    const U result = ReturnText(c.call, MessageJSON(*message));
    // Given back only after the JSON copy has been written for the gene, so the bytes stay counted
    // while the host still holds the message. This matches the Take in the quota set by Connect;
    // without it the bound would fill up with delivered messages.
    HostMemory().Give(message->data.size());
    return result;
  }
  const std::string cause = message.error().message();
  // A timeout says nothing about the peer, so it counts as code 0 and the connection stays open
  // for the next wsReceive.
  const int code = message.error().Is(ws::kReadTimeout) ? 0 : conn->conn.PeerCloseCode();
  if (code != 0) {
    std::lock_guard lock(conn->mu);
    conn->state = Conn::kClosed;
  }
  // 1000 is a normal closure and 1001 an endpoint going away. Another code, such as 1011, gives
  // "connection closed unexpectedly", and no code at all "receive failed".
  if (code == 1000 || code == 1001) {
    c.Fail("connection closed by server");
  } else if (code != 0) {
    c.Fail("connection closed unexpectedly: " + cause);
  } else {
    c.Fail("receive failed: " + cause);
  }
  c.log.Error("wsReceive", cause);
  return ReturnText(c.call, "");
}

// Takes the connection out of the pool or the call's state and returns 1, or returns 0 when the id
// is unreadable or unknown.
U Close(WSCall& c, U id_p, U code, U reason_p) {
  auto id = ReadText(c.call, id_p);
  if (!id.ok()) return c.Fail("invalid connection ID"), 0;
  std::string reason;
  // The reason is optional: a 0 pointer or an unreadable text gives an empty reason and does not
  // stop the close.
  if (reason_p != 0) reason = ReadText(c.call, reason_p).value_or("");
  if (IsPooled(*id)) {
    // The pool gets neither `code` nor `reason`; for a pooled connection the reason only reaches
    // the log.
    if (!SessionWSPool().Remove(c.session, c.gene, *id))
      return c.Fail("pooled connection not found"), 0;
    c.Succeed();
    c.log.Line("(wsClose) closed pooled connection " + *id + " (reason: " + reason + ")");
    return 1;
  }
  // Removed before the close handshake, so a second wsClose finds nothing, however the handshake
  // turns out.
  auto conn = c.state->removeConn(*id);
  if (!conn) return c.Fail("connection not found"), 0;
  // Waits for a write or ping in progress, so the connection is not dropped under it.
  std::lock_guard lock(conn->mu);
  conn->state = Conn::kClosing;
  // A gene that passes 0 gets 1000, the normal closure.
  const auto frame_code = static_cast<std::uint16_t>(code == 0 ? 1000 : code);
  // A close frame that cannot be sent does not keep the connection open.
  (void)conn->conn.Close(frame_code, reason, Bounded(c.call.context(), kCloseTimeout));
  conn->conn.Drop();
  conn->state = Conn::kClosed;
  c.Succeed();
  c.log.Line("(wsClose) closed connection " + *id);
  return 1;
}

// Leaves the last error alone on every path, so a gene can ask for the state after a failure and
// still read its cause. An unreadable or unknown id counts as closed.
U GetState(WSCall& c, U id_p) {
  auto id = ReadText(c.call, id_p);
  if (!id.ok()) return Conn::kClosed;
  if (IsPooled(*id)) {
    auto pooled = c.Pooled(*id);
    return pooled ? static_cast<U>(pooled->State()) : Conn::kClosed;
  }
  auto conn = c.state->getConn(*id);
  if (!conn) return Conn::kClosed;
  std::lock_guard lock(conn->mu);
  return static_cast<U>(conn->state);
}

U Ping(WSCall& c, U id_p) {
  auto id = ReadText(c.call, id_p);
  if (!id.ok()) return c.Fail("invalid connection ID"), 0;
  const base::Nanos timeout = Bounded(c.call.context(), kWriteTimeout);
  // Both branches store their outcome here so that one place below reports it; in the second
  // branch the lock is released before that.
  base::Status pinged = base::Ok();
  if (IsPooled(*id)) {
    auto pooled = c.Pooled(*id);
    if (!pooled) return c.Fail("pooled connection not found or closed"), 0;
    pinged = pooled->Ping(timeout);
  } else {
    auto conn = c.state->getConn(*id);
    if (!conn) return c.Fail("connection not found"), 0;
    std::lock_guard lock(conn->mu);
    if (conn->state != Conn::kOpen) return c.Fail("connection not open"), 0;
    pinged = conn->conn.Ping(timeout);
  }
  if (!pinged.ok()) return c.Fail("ping failed: " + pinged.error().message()), 0;
  c.Succeed();
  return 1;
}

}  // namespace
}  // namespace host

// The caller holds the table's write lock. Functions that work on a connection and set the last
// error go through Guarded; the other four are wired by hand because they treat the last error or
// a missing state differently.
void registerWASMUtilWebSocketHostFuncs(const HostContext&) {
  using host::Guarded;
  using host::HostCall;
  using host::Put;
  using host::WSCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("wsConnect", HostFunc([](HostCall& c, U url) {
        return Guarded(c, "wsConnect", 0, [&](WSCall& w) { return host::Connect(w, url, false); });
      }),
      "web", "cw");
  Put("wsConnectWithHeaders", HostFunc([](HostCall& c, U url) {
        return Guarded(c, "wsConnectWithHeaders", 0,
                       [&](WSCall& w) { return host::Connect(w, url, true); });
      }),
      "web", "cw");
  Put("wsSend", HostFunc([](HostCall& c, U id, U data, U binary) {
        return Guarded(c, "wsSend", 0, [&](WSCall& w) { return host::Send(w, id, data, binary); });
      }),
      "web", "w");
  Put("wsReceive", HostFunc([](HostCall& c, U id, U limit) {
        return Guarded(c, "wsReceive", 0, [&](WSCall& w) { return host::Receive(w, id, limit); });
      }),
      "web", "r");
  Put("wsClose", HostFunc([](HostCall& c, U id, U code, U reason) {
        return Guarded(c, "wsClose", 0,
                       [&](WSCall& w) { return host::Close(w, id, code, reason); });
      }),
      "web", "w");
  // Guarded would record a fault as the last error; here a fault is dropped and gives 0, so asking
  // for the state does not disturb that text.
  Put("wsGetState", HostFunc([](HostCall& c, U id) -> base::Result<U> {
        auto w = host::Begin(c);
        if (!w.ok()) return std::move(w).error();
        return host::Contained<U>(
            0, [&] { return host::GetState(*w, id); }, [](const std::string&) {});
      }),
      "web", "r");
  // Does not go through Guarded, whose fault handler would overwrite the very text being asked
  // for.
  Put("wsGetError", HostFunc([](HostCall& c) -> base::Result<U> {
        auto w = host::Begin(c);
        if (!w.ok()) return std::move(w).error();
        return host::ReturnText(c, w->state->getError());
      }),
      "web", "r");
  Put("wsPing", HostFunc([](HostCall& c, U id) {
        return Guarded(c, "wsPing", 0, [&](WSCall& w) { return host::Ping(w, id); });
      }),
      "web", "w");
  Put("wsSetHeader", HostFunc([](HostCall& c, U name_p, U value_p) {
        auto name = host::ReadText(c, name_p);
        auto value = host::ReadText(c, value_p);
        // The function has no result, so an unreadable text, a missing state or a fault leaves the
        // header unset without telling the gene.
        if (!name.ok() || !value.ok()) return;
        auto state = WebSocketStateFromContext(c.context());
        if (!state) return;
        host::ContainedVoid(
            [&] { state->setPendingHeader(platform::http::CanonicalHeaderName(*name), *value); },
            [](const std::string&) {});
      }),
      "web", "w");
  Put("wsClearHeaders", HostFunc([](HostCall& c) -> base::Status {
        auto state = WebSocketStateFromContext(c.context());
        // Unlike wsSetHeader, a missing state is returned as an error here.
        if (!state) return base::Error(std::string(host::kNoState));
        state->clearPendingHeaders();
        return base::Ok();
      }),
      "web", "w");
}

}  // namespace genemanager
