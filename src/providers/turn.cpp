/*
 * Takes one turn of a conversation from the caller's input to a stored answer. SendMessage appends
 * the input to the session, builds the request from that session, and lets answer_first_ reply
 * without a request if it can. Otherwise it opens a stream, drains it under a turn deadline and an
 * idle window, and stores the answer with its metadata. A turn that fails after its input was
 * stored keeps the input but adds no answer. Sessions belong to the caller and are not locked
 * here; the state that turns share and change is the pair of latency averages, which Finished
 * updates under mu_.
 */
#include "providers/turn.h"

#include <cctype>

#include "base/text.h"
#include "platform/http/client.h"

namespace providers {
namespace {

// Cuts off the fraction: 1.9 ms gives 1, and anything under a millisecond gives 0.
double WholeMillis(std::chrono::nanoseconds d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The first value of a header, by its canonical name; none when absent.
const std::string* HeaderValue(const std::map<std::string, std::vector<std::string>>& headers,
                               const std::string& name) {
  // Only the name asked for is made canonical; the map's keys must already be so. A dialect may
  // thus write "request-id" and find "Request-Id".
  const auto it = headers.find(platform::http::CanonicalHeaderName(name));
  if (it == headers.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// Takes an optional sign and then digits to the end: "12" gives 12 and "-3" gives -3, while "12s",
// "1.5" and a lone "+" give 0. The digit check is needed because stoll by itself would read "12s"
// as 12.
std::int64_t DecimalOrZero(const std::string& text) {
  if (text.empty()) return 0;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return 0;
  for (std::size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return 0;
  // Digits alone can still be too large for the type, which stoll reports by throwing; that gives
  // 0 as well.
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// An average of 0 stands for no turn yet, so the first value is taken whole. After a turn of 200
// ms, one of 300 ms gives 0.7 * 200 + 0.3 * 300 = 230.
double Average(double average, double value) {
  return average == 0 ? value : 0.7 * average + 0.3 * value;
}

// A drain that a deadline of the turn broke off says which one: the stream
// itself only sees its body end early. The transfer's clock may see the
// deadline pass a little before the turn's does.
constexpr std::chrono::milliseconds kClockSlack{100};

base::Error Unfinished(base::Error error, const TurnLimits& limits, base::TimePoint now,
                       base::TimePoint turn_deadline, const base::ContextPtr& idle_ctx) {
  if (base::IsIdleTimeout(idle_ctx))
    return base::Error::Wrap("no part of the reply came for " + base::FormatDuration(limits.idle),
                             std::move(error));
  // With a turn limit of 600 s, a stream that breaks off at 599.95 s is put down to the deadline,
  // since 599.95 + 0.1 is past 600. A failure well before that, such as a cancelled caller's, goes
  // back unchanged.
  if (now + kClockSlack >= turn_deadline)
    return base::Error::Wrap(
        "the reply did not end within the turn's " + base::FormatDuration(limits.turn),
        std::move(error));
  return error;
}

}  // namespace

ChatTurns::ChatTurns(TurnDialect dialect, std::string model, Metadata initial, OpenStream open,
                     TurnLimits limits, AnswerFirst answer_first)
    : dialect_(std::move(dialect)),
      model_(std::move(model)),
      initial_(std::move(initial)),
      open_(std::move(open)),
      limits_(limits),
      answer_first_(std::move(answer_first)) {}

base::Result<ChatSession> ChatTurns::NewSession(const std::string& system_prompt) const {
  return ChatSession(TRY(sessions::Session::Start(system_prompt)), initial_);
}

// The limits hold a plain pointer, so a clock given there must outlive this object.
base::Timers& ChatTurns::timers() const {
  return limits_.timers != nullptr ? *limits_.timers : base::SystemTimers();
}

// Only the request is shaped; the session is read and keeps its full history, so a later turn can
// be shaped by another policy.
schemas::ChatParams ChatTurns::NextRequest(const ChatSession& session) {
  schemas::ChatParams params;
  params.messages = sessions::ShapeHistory(session.messages(), session.policy());
  params.tools = session.tools();
  if (const auto& o = session.overrides()) {
    params.temperature = o->temperature;
    params.top_p = o->top_p;
    params.max_tokens = o->max_tokens;
    params.tool_choice = o->tool_choice;
    // An empty list leaves the client's own stop words.
    if (o->stop_sequences && !o->stop_sequences->empty())
      params.stop_sequences = *o->stop_sequences;
  }
  return params;
}

base::Status ChatTurns::AppendInput(ChatSession& session, const std::string& role,
                                    const std::string& content,
                                    const std::vector<schemas::ToolResult*>& tool_results) {
  // Role and content count only without tool results; when there are results, both are ignored.
  // With everything empty nothing is added, and the turn runs on the history as it stands.
  if (tool_results.empty()) {
    if (role.empty() && content.empty()) return base::Ok();
    session.Append(schemas::ChatMessage{.role = role, .content = content});
    return base::Ok();
  }
  // Every result is checked before the first is stored: a refused turn leaves
  // the session as it was.
  std::vector<schemas::ChatMessage> built;
  for (schemas::ToolResult* result : tool_results) {
    if (result == nullptr) return base::Error("nil toolResult in slice");
    built.push_back(TRY(clients::BuildFunctionMessage("tool", result->function_name,
                                                      &result->result, result->tool_call_id))
                        .first);
  }
  for (auto& message : built)
    session.Append(std::move(message));
  return base::Ok();
}

// Only a failed Open is recorded in the session's metadata; the other failures in SendMessage
// leave the metadata alone. The record is built before the return moves `error` away.
SendMessageResult ChatTurns::FailOpen(ChatSession& session, base::Error error) const {
  Metadata meta{
      {"provider", dialect_.provider},
      {"model", model_},
      {"error",
       {{"kind", std::string(clients::ErrorKindName(error))}, {"message", error.message()}}},
      {"request_id", ""}};
  std::string reason = "error";
  if (dialect_.failed_open_reasons) {
    // The quota is tested first, so a quota error whose text also mentions a rate limit still
    // reads as "insufficient_quota". The second test goes by the text of the message.
    if (error.Is(clients::ErrInsufficientQuota)) {
      reason = "insufficient_quota";
    } else if (error.message().find("rate limit") != std::string::npos) {
      reason = "rate_limited";
    }
  }
  session.set_metadata(std::move(meta));
  return {{}, std::move(reason), std::move(error)};
}

Metadata ChatTurns::Finished(const clients::ChatStream& stream, const std::string& finish_reason,
                             double ttft_ms, double duration_ms) {
  const auto headers = stream.Headers();
  Metadata meta{{"provider", dialect_.provider}, {"model", model_}};
  const std::string* request_id = HeaderValue(headers, dialect_.request_id_header);
  // The fallback is read only when the first header is absent. If that header is there with an
  // empty value, the id stays empty.
  if (request_id == nullptr && !dialect_.request_id_fallback_header.empty())
    request_id = HeaderValue(headers, dialect_.request_id_fallback_header);
  meta["request_id"] = request_id != nullptr ? *request_id : std::string();
  meta["finish_reason"] = finish_reason;
  meta["latency"] = {{"ttft_ms", ttft_ms}, {"duration_ms", duration_ms}};
  if (dialect_.response_key) meta["response"] = base::Json::object();
  base::Json limits = base::Json::object();
  for (const RateLimitHeader& h : dialect_.rate_limit_headers) {
    const std::string* value = HeaderValue(headers, h.header);
    // When the dialect does not ask for a value, an empty integer header is recorded as 0 instead
    // of being left out.
    if (value == nullptr || (dialect_.rate_limit_needs_value && value->empty())) continue;
    if (h.integer) {
      limits[h.key] = DecimalOrZero(*value);
    } else {
      limits[h.key] = *value;
    }
  }
  if (!limits.empty()) meta["ratelimit"] = std::move(limits);
  if (dialect_.usage == TurnDialect::Usage::kStream) {
    // ChatStream is not asked for usage directly: a stream that knows it also derives from
    // StreamUsage. For any other the cast gives null and the metadata has no "usage".
    const auto* reporter = dynamic_cast<const StreamUsage*>(&stream);
    if (auto usage = reporter != nullptr ? reporter->Usage() : std::nullopt) {
      meta["usage"] = {{"prompt_tokens", usage->prompt_tokens},
                       {"completion_tokens", usage->response_tokens},
                       {"total_tokens", usage->total_tokens}};
    }
  }
  // Held until the return, so the averages in this turn's metadata are the ones it has just
  // updated, even when other turns finish at the same time.
  std::lock_guard lock(mu_);
  ema_ttft_ = Average(ema_ttft_, ttft_ms);
  ema_duration_ = Average(ema_duration_, duration_ms);
  meta["latency"]["avg_ttft_ms"] = ema_ttft_;
  meta["latency"]["avg_duration_ms"] = ema_duration_;
  return meta;
}

SendMessageResult ChatTurns::SendMessage(const base::ContextPtr& ctx, ChatSession& session,
                                         const std::string& role, const std::string& content,
                                         const std::vector<schemas::ToolResult*>& tool_results) {
  auto fail = [](base::Error e) { return SendMessageResult{{}, "error", std::move(e)}; };
  // From here on the input stays in the session, whatever happens to the request. A caller that
  // tries again with the same content stores it twice; an empty role and content send the stored
  // history again.
  if (auto in = AppendInput(session, role, content, tool_results); !in.ok())
    return fail(std::move(in).error());
  const schemas::ChatParams params = NextRequest(session);

  // The turn's own deadlines run below the caller's context: a cancelled
  // caller ends the transfer at once.
  const base::ContextPtr root =
      base::WithTimers(ctx != nullptr ? ctx : base::Background(), timers());

  // This step has its own limit, and the turn's deadline is set only after it, so the time spent
  // here is not taken from limits_.turn.
  if (answer_first_) {
    auto [tctx, tcancel] = base::WithTimeout(root, limits_.transcription);
    auto answered = answer_first_(tctx, params.messages);
    tcancel();
    if (answered) {
      if (!answered->ok()) return fail(std::move(*answered).error());
      schemas::ChatMessage message;
      message.role = "assistant";
      message.content = std::move(answered->value());
      session.Append(message);
      session.set_metadata(
          {{"provider", dialect_.provider}, {"model", model_}, {"finish_reason", "complete"}});
      return {std::move(message), "complete", base::Ok()};
    }
  }

  const base::TimePoint turn_deadline = timers().Now() + limits_.turn;
  auto [turn_ctx, turn_cancel] = base::WithDeadline(root, turn_deadline);
  auto [turn, idle_cancel] = base::NewIdleContext(turn_ctx, limits_.idle);
  // Declared before the stream, so on return the stream is closed and destroyed first and the
  // contexts are cancelled after it.
  struct Cancel {
    base::CancelFunc a, b;
    ~Cancel() {
      a();
      b();
    }
  } cancel{idle_cancel, turn_cancel};

  const base::TimePoint start = timers().Now();
  // Only the chunks of the answer renew the idle window (Consume signals
  // them): bytes that bring no chunk, comments and keep-alives, do not.
  auto stream = open_(base::WithoutIdleKicks(turn), params);
  if (!stream.ok()) return fail(std::move(stream).error());
  // The connection is given back on every way out, a failed read included; a
  // stream left open would hold it until the service gives up on it.
  struct CloseStream {
    clients::ChatStream& stream;
    ~CloseStream() { (void)stream.Close(); }
  } close_stream{**stream};
  if (auto opened = (*stream)->Open(); !opened.ok())
    return FailOpen(session, std::move(opened).error());
  // Taken when Open returns, before Consume has read a chunk.
  const double ttft_ms = WholeMillis(timers().Now() - start);

  clients::ConsumeResult drained = clients::Consume(turn, **stream);
  if (!drained.status.ok()) {
    // What had streamed stays with the failure, outside the session: a run stopped
    // mid-answer can still show the words that came.
    return {std::move(drained.message), "error",
            Unfinished(std::move(drained.status).error(), limits_, timers().Now(), turn_deadline,
                       turn)};
  }
  const double duration_ms = WholeMillis(timers().Now() - start);

  session.Append(drained.message);
  // Tool calls outweigh the stream's own reason: an answer with one call that ended with "stop" is
  // reported as "tool_calls". Without calls or a reason it is "complete".
  std::string reason = !drained.message.tool_calls.empty() ? "tool_calls"
                       : drained.finish_reason             ? *drained.finish_reason
                                                           : "complete";
  session.set_metadata(Finished(**stream, reason, ttft_ms, duration_ms));
  return {std::move(drained.message), std::move(reason), base::Ok()};
}

}  // namespace providers
