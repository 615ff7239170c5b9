// Websocket client connections (ws:// and wss://).
//
// Every connection runs its network work on one shared I/O thread; the calls
// below block the caller until their part is done, except the *Async ones,
// whose callbacks run on that I/O thread and must not block or call a blocking
// method of any connection. Writes of one connection are queued and go out one
// after another, so frames never interleave whatever thread sends them.
// wss:// peers are verified against the system's trusted certificates and the
// URL's host name; there is no way to turn that off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/timers.h"

namespace platform::websocket {

enum class MessageType : int { kText = 1, kBinary = 2 };

struct Message {
  MessageType type = MessageType::kText;
  std::string data;
};

// A write or ping did not go out before its deadline; the connection is then
// dropped, as a half-written frame leaves it unusable.
extern const base::ErrorKind kWriteTimeout;
// Read gave up waiting; the connection is fine and the message that was on its
// way goes to the next Read.
extern const base::ErrorKind kReadTimeout;
// The connection was closed on this side (Close or Drop).
extern const base::ErrorKind kClosedLocally;

inline constexpr std::size_t kDefaultMaxMessageBytes = 104857600;

struct ConnectOptions {
  // Sent with the opening handshake, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Name resolution, TCP connect, TLS and the upgrade must all finish within it.
  base::Nanos handshake_timeout = std::chrono::seconds(30);
  // Longer messages are read past and dropped, so a peer cannot make us hold an
  // unbounded amount of memory; the connection stays open.
  std::size_t max_message_bytes = kDefaultMaxMessageBytes;
  // Addresses of this process's own listeners (base/own_listeners.h) are not connected to,
  // whatever name or address form leads there: for connections made for genes.
  bool keep_off_own_listeners = false;
};

// Bounds what reads hold while messages arrive, across any number of
// connections: `take` is asked before each piece of a message is kept; when it
// refuses, the connection stops reading (the peer's sends then wait in the
// network) until ResumeRead. `give` gets back what a message dropped part-way
// (past max_message_bytes, or cut off by the connection's end) had taken. A
// message handed to the reader keeps what it took: the reader gives it back.
struct ReadQuota {
  std::function<bool(std::size_t bytes)> take;
  std::function<void(std::size_t bytes)> give;
};

class Connection {
 public:
  class Impl;

  Connection() = default;
  explicit Connection(std::shared_ptr<Impl> impl);
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept;
  // Dropping a connection that was not closed drops its network connection.
  ~Connection();

  // False for a default or moved-from connection, which must not be used.
  explicit operator bool() const { return impl_ != nullptr; }

  // The next text or binary message; control frames are answered while
  // reading and never returned. After a failure every later read fails alike.
  base::Result<Message> Read(base::Nanos timeout);
  // The same without blocking: `done` gets the next message (or failure) on
  // the I/O thread. One read may be outstanding at a time.
  void ReadAsync(std::function<void(base::Result<Message>)> done);
  // Puts every later read under `quota`.
  void SetReadQuota(ReadQuota quota);
  // Goes on with a read that the quota stopped, asking it again; nothing when
  // no read waits on it.
  void ResumeRead();

  base::Status Write(MessageType type, std::string_view data, base::Nanos timeout);
  base::Status Ping(base::Nanos timeout);
  void PingAsync(base::Nanos timeout, std::function<void(base::Status)> done);

  // Sends a close frame and drops the network connection once the peer has
  // answered or `timeout` has passed, whichever comes first. Code 1005 sends a
  // frame without payload; a reason that would make the payload longer than 125
  // bytes sends no frame at all. Later writes fail with kClosedLocally.
  base::Status Close(std::uint16_t code, std::string_view reason, base::Nanos timeout);
  void CloseAsync(std::uint16_t code, std::string_view reason, base::Nanos timeout,
                  std::function<void()> done = {});
  // Drops the network connection at once, without a close frame.
  void Drop();

  // The close code the peer sent before the connection ended; 0 when none.
  int PeerCloseCode() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens a client connection. `http_status`, when given, receives the status of
// an HTTP answer that refused the upgrade (0 when the peer never answered).
base::Result<Connection> Connect(std::string_view url, const ConnectOptions& options = {},
                                 int* http_status = nullptr);

}  // namespace platform::websocket
