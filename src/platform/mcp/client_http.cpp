// The client's streamable-HTTP transport: one POST per message, answered with JSON or an
// event stream.
#include <atomic>
#include <mutex>

#include "platform/http/client.h"
#include "platform/mcp/client_transport.h"

namespace platform::mcp {
namespace {

// An answer (JSON body or one event) longer than this fails the exchange.
constexpr std::size_t kMaxMessageBytes = http::kDefaultMaxResponseBytes;
// A call lasts as long as its context allows; the HTTP layer's own limit must not end it.
constexpr auto kNoTimeLimit = std::chrono::hours(24 * 365);
constexpr auto kDeleteTimeout = std::chrono::seconds(5);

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

// Splits an event stream into the data of its "message" events.
class EventStreamParser {
 public:
  // Feeds bytes; `on_event` gets the data of each complete event.
  base::Status Feed(std::string_view bytes,
                    const std::function<base::Status(std::string_view)>& on_event) {
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = buffer_.find_first_of("\r\n", start);
      if (end == std::string::npos) break;
      // "\r\n" is one line end; a lone "\r" at the end of the buffer may be half of one.
      std::size_t next = end + 1;
      if (buffer_[end] == '\r') {
        if (end + 1 == buffer_.size()) break;
        if (buffer_[end + 1] == '\n') ++next;
      }
      TRY(Line(std::string_view(buffer_).substr(start, end - start), on_event));
      start = next;
    }
    buffer_.erase(0, start);
    if (buffer_.size() + data_.size() > kMaxMessageBytes) {
      return base::Error("the server sent an event longer than " +
                         std::to_string(kMaxMessageBytes) + " bytes");
    }
    return base::Ok();
  }

 private:
  base::Status Line(std::string_view line,
                    const std::function<base::Status(std::string_view)>& on_event) {
    if (line.empty()) {
      base::Status status = base::Ok();
      if (has_data_ && (event_.empty() || event_ == "message")) status = on_event(data_);
      data_.clear();
      event_.clear();
      has_data_ = false;
      return status;
    }
    if (line.front() == ':') return base::Ok();
    const std::size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") {
      if (has_data_) data_ += '\n';
      data_.append(value);
      has_data_ = true;
    } else if (field == "event") {
      event_ = std::string(value);
    }
    return base::Ok();
  }

  std::string buffer_;
  std::string data_;
  std::string event_;
  bool has_data_ = false;
};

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
    http::ClientRequest request;
    request.method = "POST";
    request.url = url_;
    request.headers = Headers();
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json, text/event-stream");
    request.body = base::ToJsonText(message, base::HtmlEscape::kNo);
    const bool is_initialize = message.is_object() && message.value("method", "") == "initialize";
    // The id whose answer ends the exchange; none for notifications and responses.
    Json awaited =
        message.is_object() && message.contains("method") ? message.value("id", Json()) : Json();

    http::ResponseHead head;
    bool event_stream = false;
    bool answered = false;
    std::string body;
    EventStreamParser events;
    auto deliver = [&](std::string_view text) -> base::Status {
      auto parsed = base::ParseJson(text);
      if (!parsed.ok()) return base::Error::Wrap("the server sent malformed JSON", parsed.error());
      auto one = [&](Json m) {
        if (!awaited.is_null() && m.is_object() && !m.contains("method") &&
            m.value("id", Json()) == awaited)
          answered = true;
        callbacks_.on_message(std::move(m));
      };
      if (parsed->is_array()) {
        for (auto& m : *parsed)
          one(std::move(m));
      } else {
        one(std::move(*parsed));
      }
      return base::Ok();
    };

    http::RequestOptions ro;
    ro.timeout = kNoTimeLimit;
    ro.connect_timeout = options_.connect_timeout;
    ro.max_redirects = 0;
    ro.max_response_bytes = kMaxMessageBytes;
    ro.on_head = [&](const http::ResponseHead& h) -> base::Status {
      head = h;
      event_stream = StartsWithNoCase(HeaderValue(h.headers, "Content-Type"), "text/event-stream");
      if (is_initialize && h.status / 100 == 2) {
        if (auto id = HeaderValue(h.headers, "Mcp-Session-Id"); !id.empty()) {
          std::lock_guard lock(mu_);
          session_id_ = id;
        }
      }
      // Nothing answers a notification or a response: once it is accepted, we are done.
      if (awaited.is_null() && h.status / 100 == 2) return base::Error(kAnswered);
      return base::Ok();
    };
    ro.on_data = [&](std::string_view chunk) -> base::Status {
      if (!event_stream || head.status / 100 != 2) {
        if (body.size() + chunk.size() > kMaxMessageBytes) {
          return base::Error("the server's answer is longer than " +
                             std::to_string(kMaxMessageBytes) + " bytes");
        }
        body.append(chunk);
        return base::Ok();
      }
      TRY(events.Feed(chunk, deliver));
      // The stream has carried what it was opened for; the server may keep it open.
      if (answered) return base::Error(kAnswered);
      return base::Ok();
    };

    auto response = http_.Do(ctx, request, ro);
    if (!response.ok()) {
      if (answered || (awaited.is_null() && head.status / 100 == 2)) return base::Ok();
      return response.error();
    }
    if (head.status == 404 && HasSession()) {
      // The server has let the session go; nothing sent on it can succeed any more.
      base::Error gone("the server no longer knows the session (HTTP 404)");
      if (!close_told_.exchange(true) && callbacks_.on_close) callbacks_.on_close(gone);
      return gone;
    }
    if (head.status / 100 != 2) {
      // A JSON-RPC error answer says more than the status line.
      if (!awaited.is_null()) {
        if (auto parsed = base::ParseJson(body);
            parsed.ok() && parsed->is_object() && parsed->contains("error")) {
          (*parsed)["id"] = awaited;
          callbacks_.on_message(std::move(*parsed));
          return base::Ok();
        }
      }
      return base::Error("HTTP " + head.status_line +
                         (body.empty() ? "" : ": " + body.substr(0, 500)));
    }
    if (event_stream || body.empty()) return base::Ok();
    return deliver(body);
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    if (HasSession()) {
      http::ClientRequest request;
      request.method = "DELETE";
      request.url = url_;
      request.headers = Headers();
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
  static constexpr base::ErrorKind kAnswered{"answered"};

  bool HasSession() const {
    std::lock_guard lock(mu_);
    return !session_id_.empty();
  }

  http::HeaderList Headers() const {
    http::HeaderList headers(options_.headers.begin(), options_.headers.end());
    std::lock_guard lock(mu_);
    if (!session_id_.empty()) headers.emplace_back("Mcp-Session-Id", session_id_);
    if (!protocol_version_.empty()) headers.emplace_back("MCP-Protocol-Version", protocol_version_);
    return headers;
  }

  std::string url_;
  HttpClientTransportOptions options_;
  http::Client http_;
  Callbacks callbacks_;
  mutable std::mutex mu_;
  std::string session_id_;
  std::string protocol_version_;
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
