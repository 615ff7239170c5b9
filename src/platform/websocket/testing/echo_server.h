// A websocket server on 127.0.0.1 for tests, plain or with TLS.
//
// It echoes every message with its type, except the text commands
// "close <code> [reason]", which makes it close the connection with that code,
// and "flood <count> <bytes>", which makes it send that many binary messages of
// that size and then go on echoing; a flood that the client does not read for
// half a second stalls (once the test agrees that the client stopped reading),
// and the server ends that connection.
// The path "/forbidden" refuses the upgrade with HTTP 403. What clients do is
// recorded for the test to wait on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::websocket::testing {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate (its own issuer) for the DNS name, valid for a day.
Certificate MakeSelfSigned(std::string_view dns_name);

struct CloseRecord {
  // The code of the client's close frame, 0 for a frame without payload, -1 when
  // the connection ended without any close frame.
  int code = -1;
  // The frame's reason; for -1 what ended the connection.
  std::string reason;
};

struct ServerEvents {
  int upgrades = 0;
  int pings = 0;
  int messages = 0;
  std::vector<CloseRecord> closes;
  // Floods sent whole, floods stalled, and the bytes of every flood message sent.
  int floods_done = 0;
  int floods_stalled = 0;
  std::uint64_t flood_bytes = 0;
  // Headers of the latest upgrade request.
  std::map<std::string, std::string> last_headers;
};

class EchoServer {
 public:
  // With `tls`, clients must connect with wss:// to the certificate's name.
  explicit EchoServer(std::optional<Certificate> tls = std::nullopt);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int port() const;
  // "ws://127.0.0.1:<port><path>", or "wss://<host>:<port><path>".
  std::string URL(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  // Waits until `done` holds for the events seen so far; false after `limit`,
  // which only a broken test ever reaches.
  bool WaitFor(const std::function<bool(const ServerEvents&)>& done,
               std::chrono::seconds limit = std::chrono::seconds(20)) const;
  ServerEvents events() const;
  // Asked when a flood has made no progress for half a second: true when the
  // client has stopped reading, so the flood stalls; false when it only reads
  // slowly (a sanitizer build, a busy machine), so the flood goes on. Without
  // it, every such pause is a stall.
  void SetReaderStopped(std::function<bool()> stopped);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::websocket::testing
