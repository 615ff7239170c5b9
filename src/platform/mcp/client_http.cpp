// The client's streamable-HTTP transport: one POST per message, answered with JSON or an
// event stream.
#include <atomic>
#include <mutex>

#include "base/utf8.h"
#include "platform/http/client.h"
#include "platform/mcp/client_event_stream.h"
#include "platform/mcp/client_transport.h"
#include "platform/mcp/jsonrpc.h"

namespace platform::mcp {

const base::ErrorKind kHttpRefused{"the server refused the request"};

namespace {

// An answer (JSON body or one event) longer than this fails the exchange.
constexpr std::size_t kMaxMessageBytes = http::kDefaultMaxResponseBytes;
// A call lasts as long as its context allows; the HTTP layer's own limit must not end it.
constexpr auto kNoTimeLimit = std::chrono::hours(24 * 365);
constexpr auto kDeleteTimeout = std::chrono::seconds(5);
// Of a refusal's body only the first line is told, so no more than this is read of it.
constexpr std::size_t kRefusalReadBytes = 4096;
constexpr std::size_t kRefusalLineBytes = 300;

using Sink = std::function<void(Json message)>;

std::string HeaderValue(const http::HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return {};
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// What one message asks of its exchange.
struct Outgoing {
  const Json& message;
  std::string method;
  // The id whose answer ends the exchange; null for notifications and responses.
  Json awaited;
  bool is_initialize = false;
};

Outgoing Describe(const Json& message) {
  Outgoing out{message, "", Json(), false};
  if (message.is_object() && message.contains("method")) {
    out.method = message.value("method", "");
    out.awaited = message.value("id", Json());
    out.is_initialize = out.method == "initialize";
  }
  return out;
}

// The first line of a refusal's body as text fit for a log: a peer's control characters
// (terminal escapes) and broken UTF-8 do not pass.
std::string BodyLine(std::string_view body) {
  const std::string line = base::ToValidUtf8(
      base::CutUtf8(body.substr(0, body.find_first_of("\r\n")), kRefusalLineBytes));
  std::string out;
  for (std::string_view rest = line; !rest.empty();) {
    const auto [cp, size] = base::DecodeUtf8(rest);
    if (base::IsPrintable(cp)) {
      out.append(rest.substr(0, size));
    } else {
      out += ' ';
    }
    rest.remove_prefix(size);
  }
  return std::string(base::TrimSpace(out));
}

base::Error Refusal(const http::ResponseHead& head, std::string_view body) {
  HttpRefusal refusal{head.status, BodyLine(body)};
  std::string text = "the server answered HTTP " + head.status_line;
  if (!refusal.body_line.empty()) text += ": " + refusal.body_line;
  return base::Error(kHttpRefused, std::move(text)).WithDetail(std::move(refusal));
}

const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool SessionGone(const base::Error& error) {
  const HttpRefusal* refusal = error.Detail<HttpRefusal>();
  return refusal && refusal->status == 404;
}

class HttpTransport final : public ClientTransport {
 public:
  HttpTransport(std::string url, HttpClientTransportOptions options)
      : url_(std::move(url)),
        options_(std::move(options)),
        http_(http::ClientOptions{.ca_pem = options_.ca_pem}) {}

  ~HttpTransport() override { Close(); }

  base::Status Start(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    return base::Ok();
  }

  bool answers_within_send() const override { return true; }

  void SetProtocolVersion(std::string version) override {
    std::lock_guard lock(mu_);
    protocol_version_ = std::move(version);
  }

  base::Status Send(const base::ContextPtr& ctx, const Json& message) override {
    if (closed_) return base::Error("client closed");
    const Outgoing out = Describe(message);
    if (out.is_initialize) {
      const std::string issued = TRY(Post(ctx, out, "", callbacks_.on_message));
      std::lock_guard lock(mu_);
      session_id_ = issued;
      handshake_ = message;
      return base::Ok();
    }
    const std::string session = SessionId();
    auto sent = Post(ctx, out, session, callbacks_.on_message);
    if (sent.ok()) return base::Ok();
    if (session.empty() || !SessionGone(sent.error())) return std::move(sent).error();
    TRY(RenewSession(ctx, session));
    TRY(Post(ctx, out, SessionId(), callbacks_.on_message));
    return base::Ok();
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    if (const std::string session = SessionId(); !session.empty()) {
      http::ClientRequest request = Request("DELETE", session);
      auto [ctx, cancel] = base::WithTimeout(base::Background(), kDeleteTimeout);
      http::RequestOptions ro;
      ro.max_redirects = 0;
      (void)http_.Do(ctx, request, ro);
      cancel();
    }
    if (!close_told_.exchange(true) && callbacks_.on_close) {
      callbacks_.on_close(base::Error("client closed"));
    }
  }

 private:
  // Ends a transfer once it has given what it was wanted for.
  static constexpr base::ErrorKind kEnough{"enough"};

  // One POST of `out` on `session` (none when empty), its answers to `sink`. Returns the
  // session id the server issued with the answer to a handshake.
  base::Result<std::string> Post(const base::ContextPtr& ctx, const Outgoing& out,
                                 const std::string& session, const Sink& sink) {
    http::ClientRequest request = Request("POST", session);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json, text/event-stream");
    request.body = base::ToJsonText(out.message, base::HtmlEscape::kNo);

    http::ResponseHead head;
    bool event_stream = false;
    bool answered = false;
    bool enough = false;
    std::string body;
    EventStreamParser events(kMaxMessageBytes);
    auto deliver = [&](std::string_view text) -> base::Status {
      auto parsed = base::ParseJson(text);
      if (!parsed.ok()) return base::Error::Wrap("the server sent malformed JSON", parsed.error());
      auto one = [&](Json m) {
        if (!out.awaited.is_null() && m.is_object() && !m.contains("method") &&
            m.value("id", Json()) == out.awaited)
          answered = true;
        sink(std::move(m));
      };
      if (parsed->is_array()) {
        for (auto& m : *parsed)
          one(std::move(m));
      } else {
        one(std::move(*parsed));
      }
      return base::Ok();
    };
    auto stop = [&] {
      enough = true;
      return base::Error(kEnough);
    };

    http::RequestOptions ro;
    ro.timeout = kNoTimeLimit;
    ro.connect_timeout = options_.connect_timeout;
    ro.max_redirects = 0;
    ro.max_response_bytes = kMaxMessageBytes;
    ro.on_head = [&](const http::ResponseHead& h) -> base::Status {
      head = h;
      event_stream = StartsWithNoCase(HeaderValue(h.headers, "Content-Type"), "text/event-stream");
      // Nothing answers a notification or a response: once it is accepted, we are done.
      if (out.awaited.is_null() && h.status / 100 == 2) return stop();
      return base::Ok();
    };
    ro.on_data = [&](std::string_view chunk) -> base::Status {
      if (head.status / 100 != 2) {
        body.append(chunk.substr(0, kRefusalReadBytes - body.size()));
        if (body.size() >= kRefusalReadBytes || body.find_first_of("\r\n") != std::string::npos)
          return stop();
        return base::Ok();
      }
      if (!event_stream) {
        if (body.size() + chunk.size() > kMaxMessageBytes) {
          return base::Error("the server's answer is longer than " +
                             std::to_string(kMaxMessageBytes) + " bytes");
        }
        body.append(chunk);
        return base::Ok();
      }
      TRY(events.Feed(chunk, deliver));
      // The stream has carried what it was opened for; the server may keep it open.
      if (answered) return stop();
      return base::Ok();
    };

    auto response = http_.Do(ctx, request, ro);
    if (!response.ok() && !enough) return std::move(response).error();
    if (head.status / 100 != 2) return Refusal(head, body);
    if (!out.awaited.is_null()) {
      if (event_stream && !answered) {
        return base::Error("the server closed the event stream without answering " + out.method);
      }
      if (!event_stream && !body.empty()) TRY(deliver(body));
    }
    return out.is_initialize ? HeaderValue(head.headers, "Mcp-Session-Id") : std::string();
  }

  // The server has let `gone` go: a new session is started with the first handshake, unless
  // another request has done so meanwhile.
  base::Status RenewSession(const base::ContextPtr& ctx, const std::string& gone) {
    std::lock_guard renewing(renew_mu_);
    Json handshake;
    std::string version;
    {
      std::lock_guard lock(mu_);
      if (session_id_ != gone) return base::Ok();
      handshake = handshake_;
      version = protocol_version_;
    }
    constexpr std::string_view kWhat = "the server no longer knows the session (HTTP 404)";
    Json answer;
    auto issued = Post(ctx, Describe(handshake), "", [&](Json m) {
      if (m.is_object() && !m.contains("method")) answer = std::move(m);
    });
    if (!issued.ok()) return base::Error::Wrap(kWhat, std::move(issued).error());
    const Json* result = Member(answer, "result");
    if (!result || !result->is_object()) {
      const Json* error = Member(answer, "error");
      return base::Error(std::string(kWhat) + ", and the server refused a new one: " +
                         (error ? base::ToJsonText(*error, base::HtmlEscape::kNo)
                                : std::string("no answer to initialize")));
    }
    const Json* agreed = Member(*result, "protocolVersion");
    if (!agreed || !agreed->is_string() || agreed->get<std::string>() != version) {
      return base::Error(std::string(kWhat) + ", and the new one speaks protocol version " +
                         (agreed ? base::ToJsonText(*agreed, base::HtmlEscape::kNo) : "none") +
                         " in place of \"" + version + "\"");
    }
    const Json initialized = MakeNotification("notifications/initialized", nullptr);
    TRY_WRAP(kWhat, Post(ctx, Describe(initialized), *issued, [](Json) {}));
    std::lock_guard lock(mu_);
    session_id_ = std::move(*issued);
    return base::Ok();
  }

  std::string SessionId() const {
    std::lock_guard lock(mu_);
    return session_id_;
  }

  http::ClientRequest Request(std::string method, const std::string& session) const {
    http::ClientRequest request;
    request.method = std::move(method);
    request.url = url_;
    request.headers.assign(options_.headers.begin(), options_.headers.end());
    if (!session.empty()) request.headers.emplace_back("Mcp-Session-Id", session);
    std::lock_guard lock(mu_);
    if (!protocol_version_.empty())
      request.headers.emplace_back("MCP-Protocol-Version", protocol_version_);
    return request;
  }

  std::string url_;
  HttpClientTransportOptions options_;
  http::Client http_;
  Callbacks callbacks_;
  mutable std::mutex mu_;
  std::string session_id_;
  std::string protocol_version_;
  // The initialize request as first sent, to start a new session with.
  Json handshake_;
  // Held while a new session is started, so that requests that all found the old one gone
  // start one between them.
  std::mutex renew_mu_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> close_told_{false};
};

}  // namespace

base::Result<std::unique_ptr<ClientTransport>> NewStreamableHttpClientTransport(
    std::string url, HttpClientTransportOptions options) {
  const auto scheme_end = url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if ((scheme != "http" && scheme != "https") || scheme_end + 3 >= url.size() ||
      url[scheme_end + 3] == '/') {
    return base::Error("not an http:// or https:// URL: " + url);
  }
  return std::unique_ptr<ClientTransport>(
      std::make_unique<HttpTransport>(std::move(url), std::move(options)));
}

}  // namespace platform::mcp
