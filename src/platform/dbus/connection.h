// A client connection to a D-Bus message bus: blocking method calls, property
// reads and queues of the signals that arrive on the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/dbus/value.h"

namespace platform::dbus {

struct Signal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<Value> body;
  // "interface.member"
  std::string name() const { return interface + "." + member; }
};

// Which signals a queue takes; an empty field matches anything.
struct SignalMatch {
  std::string path;
  std::string interface;
  std::string member;
};

// Signals taken from a connection, oldest first. A full queue drops the newly
// arriving signal: delivery must never wait for a reader, since the same
// thread delivers the replies that a reader may be waiting for.
class SignalQueue {
 public:
  virtual ~SignalQueue() = default;
  // The oldest queued signal; waits for one until `ctx` ends (then null).
  virtual std::optional<Signal> Pop(const base::ContextPtr& ctx) = 0;
};

// How long a call waits for its reply unless told otherwise: a service that never
// answers (one the bus is still trying to start, say) must not hold its caller forever.
inline constexpr std::chrono::milliseconds kCallTimeout{25000};

class Connection {
 public:
  virtual ~Connection() = default;

  // Calls `member` ("interface.Method") on the object `path` of `destination`
  // and waits for the reply at most `timeout` (then it fails with a time-out
  // error). A D-Bus error reply fails with its message. With `reply_signature`
  // (such as "(oo)"), a reply of any other type fails too.
  virtual base::Result<std::vector<Value>> Call(
      std::string_view destination, std::string_view path, std::string_view member,
      std::vector<Value> args, std::string_view reply_signature = {},
      std::chrono::milliseconds timeout = kCallTimeout) = 0;

  // Reads `name` of `interface` through org.freedesktop.DBus.Properties.Get.
  virtual base::Result<Value> GetProperty(std::string_view destination, std::string_view path,
                                          std::string_view interface, std::string_view name,
                                          std::chrono::milliseconds timeout = kCallTimeout) = 0;

  // Starts queueing matching signals that arrive on this connection; the bus
  // still routes broadcast signals only for match rules added with AddMatch.
  virtual std::shared_ptr<SignalQueue> Subscribe(SignalMatch match, std::size_t capacity) = 0;
  virtual void Unsubscribe(const std::shared_ptr<SignalQueue>& queue) = 0;
};

// How long SessionBus answers with the failure of its last search for the session bus (no
// DBUS_SESSION_BUS_ADDRESS, and no bus dbus-launch could start) before it searches again.
inline constexpr std::chrono::seconds kSessionBusSearchKept{60};

// The session bus connection shared by the whole process, opened on first use
// (and again after the bus dropped it).
base::Result<std::shared_ptr<Connection>> SessionBus();

// A connection of its own to the message bus at `address` ("unix:path=...").
base::Result<std::shared_ptr<Connection>> Connect(std::string_view address);

}  // namespace platform::dbus
