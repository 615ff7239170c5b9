// clients — what every LLM dialect adapter shares: the HTTP client of an
// adapter client and its settings, the streaming contract, the shared errors,
// server-sent-event reading and the draining of a chat stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/http/client.h"
#include "schemas/chat.h"

namespace clients {

// ---- Shared errors ----

// Adapters return these unwrapped; callers recognise them with Error::Is.
extern const base::ErrorKind ErrEmptyModelResponse;
extern const base::ErrorKind ErrProviderNotAvailable;
extern const base::ErrorKind ErrAPIKeyInvalid;
extern const base::ErrorKind ErrModelNotFound;
extern const base::ErrorKind ErrInsufficientQuota;
extern const base::ErrorKind ErrInputTooLarge;
// The end of a stream or of an event stream ("EOF").
extern const base::ErrorKind ErrEOF;
// A streamed answer whose body ended before the dialect's end marker.
extern const base::ErrorKind ErrReplyCutShort;
// A streamed answer that passed one of the bounds of a reply (kMaxReplyBytes).
extern const base::ErrorKind ErrReplyTooLarge;

// The two errors that carry the wait a service asked for. They travel as a
// typed detail of base::Error, so the wait is found however often the error
// was wrapped.
struct RateLimitError {
  std::chrono::nanoseconds until_reset{0};
  std::chrono::nanoseconds UntilReset() const { return until_reset; }
};
struct ServiceUnavailableError {
  std::chrono::nanoseconds until_reset{0};
  std::chrono::nanoseconds UntilReset() const { return until_reset; }
};

// "rate limit reached, please wait 1m0s"
base::Error NewRateLimitError(std::chrono::nanoseconds wait);
// "service unavailable, please wait 1m0s"
base::Error NewServiceUnavailableError(std::chrono::nanoseconds wait);
// "the reply was cut short": an ordinary failure of the turn. The service
// already took the request (and may bill it), so it is not a refusal to wait
// out: a caller tries again only as often as its own retries say.
base::Error NewReplyCutShortError();
// The wait of such an error anywhere in the chain; null for any other error.
const RateLimitError* AsRateLimitError(const base::Error& error);
const ServiceUnavailableError* AsServiceUnavailableError(const base::Error& error);

// Marks an error the service sent inside a stream it had already begun: the
// error keeps its kind (an overloaded service is still "service_unavailable")
// but is no refusal.
base::Error InsideStream(base::Error error);
// Whether the service refused the request with a rate limit or as unavailable,
// in place of an answer: the one failure worth waiting out longer than a
// caller's own retries. Neither a cut stream nor an error inside a stream.
bool IsServiceRefusal(const base::Error& error);

// The kind under which a turn's metadata records a refused request:
// "service_unavailable", "rate_limit", "insufficient_quota", "unauthorized",
// "model_not_found", "provider_unavailable" or "provider_error".
std::string_view ErrorKindName(const base::Error& error);

// The wait of a "Retry-After" header: whole seconds, or a duration text, above
// zero. None for no response, an absent or empty header, anything else (an
// HTTP date too) and a value too large for a duration.
std::optional<std::chrono::nanoseconds> ParseRetryAfterHeader(
    const platform::http::ResponseHead* response);

// Whether an error text says the request was larger than the model's context.
bool IsContextTooLargeMessage(std::string_view text);

// ---- Tool results ----

// The message that takes a tool result back to the model, and its content:
// the result as compact JSON with sorted keys and <, >, & escaped, null when
// absent. A map result loses its "structuredContent" entry first, in the
// caller's own map.
base::Result<std::pair<schemas::ChatMessage, std::string>> BuildFunctionMessage(
    std::string role, std::string function_name, base::Json* result, std::string tool_call_id);

// ---- HTTP ----

// The HTTP settings of one adapter client; every field optional. JSON keys
// "timeout" (duration text), "max_idle_connections",
// "max_idle_connections_per_host", "headers" (left out when empty).
struct ClientConfig {
  std::optional<std::chrono::nanoseconds> timeout;
  std::optional<int> max_idle_conns;
  std::optional<int> max_idle_conns_per_host;
  std::map<std::string, std::string> headers;
};
base::Json ClientConfigToJson(const ClientConfig& config);
base::Result<ClientConfig> ClientConfigFromJson(const base::Json& j);

// 300 s, 100 idle connections, 5 per host, "Accept" = "application/json".
ClientConfig DefaultClientConfig();

// A whole body longer than this fails the request.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
// One server-sent event longer than this fails the stream as unreadable.
inline constexpr std::size_t kMaxEventBytes = 32u << 20;
// The most of a body an error text quotes.
inline constexpr std::size_t kMaxQuotedBodyBytes = 64u << 10;

// The HTTP client of one adapter client: its own connections, HTTP/1.1, TLS 1.2
// or later with verified peers, no proxy, gzip answers decoded, redirects
// handed back as they are (a 3xx is an error status, so a key never reaches a
// host nobody configured). No time limit of its own: each request ends with
// its context. Configured headers go on every request that has no non-empty
// value of that name yet, in any letter case. Shared by all requests of a
// client; safe across threads.
class HTTPClient {
 public:
  // A whole response; its body is bounded by kMaxBodyBytes.
  base::Result<platform::http::ClientResponse> Do(const base::ContextPtr& ctx,
                                                  platform::http::ClientRequest request) const;
  // A response whose body is read on demand (a stream of events).
  base::Result<std::unique_ptr<platform::http::ResponseStream>> Open(
      const base::ContextPtr& ctx, platform::http::ClientRequest request) const;

  // Whether configured headers are put on requests.
  bool AddsHeaders() const { return !headers_.empty(); }
  // Puts the configured headers on `request` by the rule above.
  void AddHeaders(platform::http::ClientRequest& request) const;

 private:
  friend HTTPClient NewHTTPClient(const ClientConfig& config);
  std::shared_ptr<const platform::http::Client> client_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

HTTPClient NewHTTPClient(const ClientConfig& config);

// The bound of a request that no caller bounds (a model listing): a context
// that ends after the config's timeout, 300 s when it gives none, or with
// `parent`. The HTTP client has no time limit of its own, so without it such
// a request could wait forever on a silent service.
std::pair<base::ContextPtr, base::CancelFunc> WithConfigTimeout(
    const base::ContextPtr& parent, const std::optional<ClientConfig>& config);

// Up to kMaxQuotedBodyBytes of what is left of a body, for an error text.
base::Result<std::string> ReadQuotedBody(platform::http::ResponseStream& body);
// `body` cut to kMaxQuotedBodyBytes.
std::string_view QuotedBody(std::string_view body);

// ---- URLs ----

// The base URL with `path` joined as further path segments, "." and ".."
// resolved; the base's query and fragment stay at the end. Fails for a base
// that is not an absolute http(s) URL.
base::Result<std::string> JoinURLPath(std::string_view base, std::string_view path);

// ---- Requests ----

// The header that carries a provider's key: none at all for a provider without one, so a
// local service that wants no key is not sent an empty credential.
platform::http::HeaderList KeyHeader(std::string name, std::string key);
// "Authorization: Bearer <key>", or none without a key.
platform::http::HeaderList BearerAuth(const std::string& key);

// A POST of `body` to `url` with Content-Type "application/json" ahead of `headers`. A body
// that cannot be written fails, wrapped in `marshal_error`; bytes that are not UTF-8 are
// written as U+FFFD.
base::Result<platform::http::ClientRequest> JSONPost(std::string url,
                                                     platform::http::HeaderList headers,
                                                     const base::OrderedJson& body,
                                                     std::string_view marshal_error);

// ---- Streams ----

// One streamed answer of a model. Nothing is sent before Open.
class ChatStream {
 public:
  virtual ~ChatStream() = default;
  // Ends the stream and releases the response body.
  virtual base::Status Close() = 0;
  // The headers of the streamed response, canonical name to values.
  virtual std::map<std::string, std::vector<std::string>> Headers() const = 0;
  // Sends the request; a status other than 200 fails with the adapter's error.
  virtual base::Status Open() = 0;
  // The next chunk, or none for a chunk to skip; ErrEOF at the end.
  virtual base::Result<std::optional<schemas::ChatStreamChunk>> Recv() = 0;
  // The next chunk into `chunk`, false for a chunk to skip; ErrEOF at the end. A reader keeps one
  // chunk for the whole stream, so that a stream of thousands of chunks a second reuses its
  // buffers instead of making and freeing a record for each.
  virtual base::Result<bool> RecvInto(schemas::ChatStreamChunk& chunk);
};

// Empties `chunk` for the next chunk of its stream, keeping its buffers. Its metadata stays: a
// dialect sets the same entries on every chunk, in place (SetMetadata).
void ClearChunk(schemas::ChatStreamChunk& chunk);
// Sets the entry `key` of a chunk's metadata, reusing the entry and its text when it has them.
void SetMetadata(std::map<std::string, base::Json>& metadata, std::string_view key,
                 std::string_view text);
void SetMetadata(std::map<std::string, base::Json>& metadata, std::string_view key,
                 std::int64_t number);

// Reads the bytes of a body: up to `size` into `buf`, 0 at its end.
using ByteSource = std::function<base::Result<std::size_t>(char* buf, std::size_t size)>;

// Reads server-sent events off a body, handing over the "data:" lines of one
// event at a time. One event (or one line) longer than kMaxEventBytes fails
// the stream, wrapping ErrProviderNotAvailable.
class EventStreamReader {
 public:
  EventStreamReader(ByteSource body, std::size_t buffer_size);

  // The data lines of the next event, each whole with its line end; ErrEOF
  // at the end of the body.
  base::Result<std::string> ReadEvent();
  // The same into `out`, whose buffer a stream keeps from one event to the next.
  base::Status ReadEvent(std::string& out);
  // The name its "event:" line gave the event ReadEvent returned last; empty
  // when it had none.
  const std::string& EventName() const { return event_name_; }

 private:
  // The next line with its line end, or an empty text at the end of the body.
  base::Result<std::string_view> ReadLine(std::size_t collected);

  ByteSource body_;
  std::string buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  // A line longer than the buffer, gathered across reads.
  std::string long_line_;
  std::string event_name_;
};

struct Event {
  std::string id;
  std::string data;
  std::string event;
  std::string retry;
  std::string comment;
  bool HasContent() const {
    return !id.empty() || !data.empty() || !event.empty() || !retry.empty();
  }
};

// Fails with "event message was empty" for empty input.
base::Result<Event> ParseSSEvent(std::string_view message);
// The same into `ev`, whose buffers a stream keeps from one event to the next.
base::Status ParseSSEvent(std::string_view message, Event& ev);

// What one streamed reply may hold, far above any model's output: past a bound
// the turn fails with ErrReplyTooLarge instead of growing with a service that
// never stops.
inline constexpr std::size_t kMaxReplyTextBytes = 8u << 20;
inline constexpr std::size_t kMaxToolArgumentsBytes = 8u << 20;  // one call's
inline constexpr std::size_t kMaxToolCalls = 1024;
// All of it together: text, calls with their ids and names, content parts.
inline constexpr std::size_t kMaxReplyBytes = 32u << 20;

struct ConsumeResult {
  schemas::ChatMessage message;
  std::optional<std::string> finish_reason;
  // On failure the message holds what came before it.
  base::Status status;
};

// Drains an open stream into one assistant message; restarts the idle window
// of `ctx` at every chunk. Neither opens nor closes the stream. A reply past
// its bounds fails with ErrReplyTooLarge as soon as it passes them.
ConsumeResult Consume(const base::ContextPtr& ctx, ChatStream& stream);

}  // namespace clients
