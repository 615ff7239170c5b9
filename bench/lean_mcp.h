// A lean MCP client over streamable HTTP for benchmarks: one keep-alive HTTP/1.1 connection on
// a plain socket, one session, `tools/call` one after another, every answer checked to be a
// successful tool result. Little enough of its own that the server, not the client, sets the
// pace. Used by bench/mcp_load and bench/toolmanager_calls.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lean_mcp {

using Json = nlohmann::json;

// Runs an MCP conversation over one socket and reports every outcome as a string, empty for
// success. Session::Open sends initialize, keeps the session id the server returns and confirms
// with a notification; Session::Call then sends the same tool call again and again under a new id.
// Both go through HttpConnection::Post, which writes the request and parses the answer into a
// Response, from which FindAnswer picks the JSON-RPC message with the matching id. Open has to
// succeed before Call, because until then there is no session id to send.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// Where the server is and what to call.
struct Target {
  std::string host = "127.0.0.1";
  std::string port;
  std::string path = "/mcp";
  std::string tool;
  // An object by default, so a tool without parameters is still sent "arguments":{}.
  Json arguments = Json::object();
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // Set when the server announced the close or when only the close could end the body; Post then
  // drops the socket and the next request connects anew.
  bool close = false;

  // Compares exactly, so the name has to be given in lower case; of a repeated header the first
  // one wins.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

inline std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One keep-alive HTTP/1.1 connection; reconnects when the server closed the last one.
class HttpConnection {
 public:
  // Keeps a reference, not a copy, so the Target has to outlive the connection.
  explicit HttpConnection(const Target& o) : options_(o) {}
  ~HttpConnection() { Disconnect(); }

  // An empty string on success, else what went wrong.
  std::string Post(const std::string& body, const std::string& session, Response& r) {
    if (fd_ < 0) {
      if (std::string e = Connect(); !e.empty()) return e;
    }
    request_.clear();
    request_ += "POST " + options_.path + " HTTP/1.1\r\nHost: " + options_.host + ":" +
                options_.port +
                "\r\nContent-Type: application/json\r\n"
                "Accept: application/json, text/event-stream\r\n";
    // The initialize request has no session yet and goes out without these two headers, as does
    // every request to a server that assigned no id.
    if (!session.empty()) {
      request_ += "Mcp-Session-Id: " + session + "\r\nMcp-Protocol-Version: ";
      request_ += kProtocolVersion;
      request_ += "\r\n";
    }
    request_ += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request_ += body;
    // A send may take only part of the request, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    for (std::size_t sent = 0; sent < request_.size();) {
      const ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("send: " + std::string(std::strerror(errno)));
      sent += static_cast<std::size_t>(n);
    }
    std::string e = Read(r);
    // After a failed read the place in the byte stream is unknown, so Fail drops the socket rather
    // than let a later answer start in the middle of this one.
    if (!e.empty()) return Fail(e);
    if (r.close) Disconnect();
    return {};
  }

 private:
  std::string Connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(options_.host.c_str(), options_.port.c_str(), &hints, &found); rc != 0)
      return "resolve: " + std::string(gai_strerror(rc));
    std::string error = "connect: no address";
    // Tries the resolved addresses in order and keeps the first that connects; if none does, the
    // caller gets the error of the last failed connect.
    for (addrinfo* a = found; a; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        // With Nagle's algorithm on, the short tail of a request could wait for an acknowledgement
        // and add that delay to the measured call.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        break;
      }
      error = "connect: " + std::string(std::strerror(errno));
      ::close(fd);
    }
    freeaddrinfo(found);
    if (fd_ < 0) return error;
    buf_.clear();
    return {};
  }

  void Disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Leftover bytes belong to the old connection and must not be read as the start of an answer
    // on the next.
    buf_.clear();
  }

  std::string Fail(std::string e) {
    Disconnect();
    return e;
  }

  // Reads until buf_ holds at least `n` bytes; false when the peer closed first.
  bool Fill(std::size_t n) {
    char chunk[16384];
    while (buf_.size() < n) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      // May bring more than was asked for; the surplus stays in buf_ for the next read.
      buf_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  // The position just past the next "\r\n" at or after `from`, reading as needed; npos on EOF.
  std::size_t LineEnd(std::size_t from) {
    for (;;) {
      if (std::size_t at = buf_.find("\r\n", from); at != std::string::npos) return at + 2;
      // Asking for one byte more than is held waits for whatever comes next. The search then
      // restarts at `from`, so a "\r\n" split over two reads is still found.
      if (!Fill(buf_.size() + 1)) return std::string::npos;
    }
  }

  // Takes one answer off the front of buf_ and leaves what follows it. The end of the body is
  // decided in a fixed order: a status that has no body, then chunked coding, which beats a
  // Content-Length, then the length, then the end of the connection.
  std::string Read(Response& r) {
    r = Response{};
    std::size_t head_end;
    for (;;) {
      head_end = buf_.find("\r\n\r\n");
      if (head_end != std::string::npos) break;
      if (!Fill(buf_.size() + 1)) return "connection closed before an answer";
    }
    const std::string_view head(buf_.data(), head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/")
      return "bad status line: " + std::string(status_line);
    // In "HTTP/1.1 200 OK" the version fills offsets 0 to 7 and a space follows, so the code is at
    // 9 to 11; the length check above keeps this range inside the line.
    std::from_chars(status_line.data() + 9, status_line.data() + 12, r.status);
    bool chunked = false;
    std::optional<std::size_t> length;
    // `at` stands on the "\r\n" before each header line, hence the start at + 2; it is npos at
    // once when the head is a status line alone.
    for (std::size_t at = line_end; at != std::string_view::npos && at < head.size();) {
      const std::size_t start = at + 2;
      const std::size_t next = head.find("\r\n", start);
      const std::string_view line = head.substr(
          start, next == std::string_view::npos ? std::string_view::npos : next - start);
      at = next;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = Lower(Trim(line.substr(0, colon)));
      std::string value(Trim(line.substr(colon + 1)));
      if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)
        chunked = true;
      if (name == "content-length") length = std::stoull(value);
      if (name == "connection" && Lower(value).find("close") != std::string::npos) r.close = true;
      r.headers.emplace_back(std::move(name), std::move(value));
    }
    buf_.erase(0, head_end + 4);
    // These statuses carry no body whatever the headers say, and waiting for one would hang.
    if (r.status == 204 || r.status == 304 || r.status / 100 == 1) return {};
    if (chunked) {
      for (;;) {
        const std::size_t end = LineEnd(0);
        if (end == std::string::npos) return "connection closed inside a chunked body";
        std::size_t size = 0;
        // The size is in hex, so "1a\r\n" gives 26. Parsing stops at the first other character,
        // which skips a chunk extension after ';'.
        std::from_chars(buf_.data(), buf_.data() + end, size, 16);
        buf_.erase(0, end);
        if (size == 0) {
          // Trailer fields, then the empty line.
          for (;;) {
            const std::size_t trailer = LineEnd(0);
            if (trailer == std::string::npos) return "connection closed after the last chunk";
            buf_.erase(0, trailer);
            // Two bytes are just the "\r\n" of the empty line; a real trailer field is longer and
            // is dropped.
            if (trailer == 2) return {};
          }
        }
        // The two extra bytes are the "\r\n" after the chunk's data; they are erased with it but
        // not copied to the body.
        if (!Fill(size + 2)) return "connection closed inside a chunk";
        r.body.append(buf_, 0, size);
        buf_.erase(0, size + 2);
      }
    }
    if (length) {
      if (!Fill(*length)) return "connection closed inside the body";
      r.body.assign(buf_, 0, *length);
      buf_.erase(0, *length);
      return {};
    }
    // Neither: the body runs to the end of the connection.
    while (Fill(buf_.size() + 1)) {
    }
    r.body = std::move(buf_);
    buf_.clear();
    // The peer has ended the connection, so Post must not keep the socket for the next request.
    r.close = true;
    return {};
  }

  const Target& options_;
  int fd_ = -1;
  std::string buf_;
  std::string request_;
};

// The JSON-RPC answer with this id in a JSON body or in the events of an event stream.
inline std::optional<Json> FindAnswer(const Response& r, std::int64_t id) {
  const std::string type = Lower(r.Header("content-type").value_or(""));
  const auto matches = [id](const Json& j) {
    return j.is_object() && j.contains("id") && j["id"] == id;
  };
  if (type.find("text/event-stream") == std::string::npos) {
    // With exceptions off, malformed JSON becomes a discarded value, which is no object and so
    // simply doesn't match.
    Json j = Json::parse(r.body, nullptr, false);
    if (matches(j)) return j;
    return std::nullopt;
  }
  std::string data;
  std::size_t at = 0;
  // Called at each blank line, which ends an event; events with another id, such as notifications
  // sent ahead of the answer, are dropped and the scan goes on.
  const auto event_done = [&]() -> std::optional<Json> {
    if (data.empty()) return std::nullopt;
    Json j = Json::parse(data, nullptr, false);
    data.clear();
    if (matches(j)) return j;
    return std::nullopt;
  };
  while (at <= r.body.size()) {
    std::size_t end = r.body.find('\n', at);
    if (end == std::string::npos) end = r.body.size();
    std::string_view line(r.body.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.empty()) {
      if (auto j = event_done()) return j;
    } else if (line.substr(0, 5) == "data:") {
      std::string_view value = line.substr(5);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // An event may spread its data over several lines, which are joined with a newline before
      // parsing.
      if (!data.empty()) data += '\n';
      data += value;
    }
  }
  // Catches a last event whose closing blank line never came.
  return event_done();
}

inline std::string Shorten(std::string text) {
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text;
}

// One MCP session on its own connection.
class Session {
 public:
  explicit Session(const Target& o) : http_(o) {
    // Everything up to the id is serialized once, so Call only adds the number and a brace: for id
    // 2 the body ends in ,"id":2}.
    call_prefix_ = R"({"jsonrpc":"2.0","method":"tools/call","params":)" +
                   Json{{"name", o.tool}, {"arguments", o.arguments}}.dump() + R"(,"id":)";
  }

  std::string Open() {
    const std::int64_t id = ++id_;
    const Json init = {{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", kProtocolVersion},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "lean_mcp"}, {"version", "1"}}}}}};
    Response r;
    if (std::string e = http_.Post(init.dump(), "", r); !e.empty()) return "initialize: " + e;
    auto answer = FindAnswer(r, id);
    if (r.status != 200 || !answer || !answer->contains("result"))
      return "initialize: " + std::to_string(r.status) + " " + Shorten(r.body);
    session_ = r.Header("mcp-session-id").value_or("");
    // A notification has no id and gets no JSON-RPC answer, so only the HTTP status is checked.
    if (std::string e =
            http_.Post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session_, r);
        !e.empty()) {
      return "notifications/initialized: " + e;
    }
    if (r.status != 202 && r.status != 200 && r.status != 204)
      return "notifications/initialized: " + std::to_string(r.status) + " " + Shorten(r.body);
    return {};
  }

  // An empty string when the call came back as a successful tool result.
  std::string Call() {
    const std::int64_t id = ++id_;
    body_ = call_prefix_;
    body_ += std::to_string(id);
    body_ += '}';
    if (std::string e = http_.Post(body_, session_, response_); !e.empty()) return e;
    if (response_.status != 200)
      return "HTTP " + std::to_string(response_.status) + ": " + Shorten(response_.body);
    auto answer = FindAnswer(response_, id);
    if (!answer) return "no answer with id " + std::to_string(id) + ": " + Shorten(response_.body);
    const auto result = answer->find("result");
    // A JSON-RPC error carries "error" in place of "result" and ends up here.
    if (result == answer->end() || !result->is_object())
      return "not a result: " + Shorten(answer->dump());
    // A tool's own failure arrives as an ordinary result with this flag set; a missing flag counts
    // as success.
    if (result->value("isError", false)) return "tool error: " + Shorten(result->dump());
    if (!result->contains("content")) return "result without content: " + Shorten(result->dump());
    return {};
  }

 private:
  HttpConnection http_;
  std::string session_;
  std::int64_t id_ = 0;
  std::string call_prefix_;
  std::string body_;
  Response response_;
};

}  // namespace lean_mcp
