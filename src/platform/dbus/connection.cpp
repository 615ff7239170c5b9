/*
 * Talks to D-Bus through GLib: it opens connections, makes blocking method calls and hands
 * incoming signals to bounded queues. A filter on each connection runs on GLib's worker thread and
 * copies a signal into each queue whose match fits; subscribers take them out with Pop on their
 * own threads. The filter and the connection object share the list of queues under one lock.
 * SessionBus hands out one shared connection and replaces it once closed, while Connect opens a
 * new one each time.
 */
#include "platform/dbus/connection.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/dbus/gvariant.h"

namespace platform::dbus {
namespace {

// An empty field matches anything, so a default SignalMatch takes every signal. The sender is not
// compared.
bool Matches(const SignalMatch& match, const Signal& s) {
  return (match.path.empty() || match.path == s.path) &&
         (match.interface.empty() || match.interface == s.interface) &&
         (match.member.empty() || match.member == s.member);
}

// Must be owned by a shared_ptr, as Subscribe makes it, because Pop calls shared_from_this.
class Queue final : public SignalQueue, public std::enable_shared_from_this<Queue> {
 public:
  Queue(SignalMatch match, std::size_t capacity) : match_(std::move(match)), capacity_(capacity) {}

  const SignalMatch& match() const { return match_; }

  void Push(const Signal& s) {
    std::lock_guard lock(mu_);
    // A full queue drops the new signal and keeps the old ones: with a capacity of 2, a third
    // signal is lost until Pop makes room. The filter's thread never waits for a reader.
    if (items_.size() >= capacity_) return;
    items_.push_back(s);
    cv_.notify_all();
  }

  std::optional<Signal> Pop(const base::ContextPtr& ctx) override {
    // The callback holds the queue alive: it may still run while Pop returns.
    const auto id = ctx->OnDone([self = shared_from_this()] {
      // Without the lock, the wake-up could fall between a waiter's check of Done and its going to
      // sleep, and be lost.
      std::lock_guard lock(self->mu_);
      self->cv_.notify_all();
    });
    std::optional<Signal> out;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !items_.empty() || ctx->Done(); });
      // A waiting signal is returned even if the context is done; nullopt means that the context
      // ended with the queue empty.
      if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
      }
    }
    // mu_ is already released here, so a callback that is still waiting for it can finish.
    ctx->RemoveOnDone(id);
    return out;
  }

 private:
  SignalMatch match_;
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Signal> items_;
};

// What the message filter reaches; GLib keeps its own reference until the
// filter can no longer run, so the connection object may go first.
struct Dispatch {
  // Guards the list of queues. The filter holds it while Push takes a queue's own lock, so code
  // that holds a queue's lock must not take this one.
  std::mutex mu;
  std::vector<std::shared_ptr<Queue>> queues;
};

// Returns the message on every path, so GLib goes on handling it as usual; returning null would
// swallow it.
GDBusMessage* FilterMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                            gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) {
    return message;
  }
  auto& dispatch = **static_cast<std::shared_ptr<Dispatch>*>(data);
  std::lock_guard lock(dispatch.mu);
  // Spares the conversion of the body when nobody is subscribed.
  if (dispatch.queues.empty()) return message;
  // GLib gives null for a header field the message does not carry, and a std::string cannot be
  // built from null.
  auto text = [](const char* s) { return std::string(s == nullptr ? "" : s); };
  Signal s{text(g_dbus_message_get_sender(message)), text(g_dbus_message_get_path(message)),
           text(g_dbus_message_get_interface(message)), text(g_dbus_message_get_member(message)),
           detail::FromTuple(g_dbus_message_get_body(message))};
  for (const auto& queue : dispatch.queues) {
    if (Matches(queue->match(), s)) queue->Push(s);
  }
  return message;
}

void FreeDispatch(gpointer data) {
  delete static_cast<std::shared_ptr<Dispatch>*>(data);
}

class GLibConnection final : public Connection {
 public:
  explicit GLibConnection(GDBusConnection* conn)
      : conn_(conn), dispatch_(std::make_shared<Dispatch>()) {
    // The filter gets its own heap-allocated shared_ptr, which GLib hands to FreeDispatch once the
    // filter is done with it.
    filter_id_ = g_dbus_connection_add_filter(
        conn_, &FilterMessage, new std::shared_ptr<Dispatch>(dispatch_), &FreeDispatch);
  }

  // The connection was opened for this object alone and is not GLib's shared one, so it can be
  // closed here. The filter is removed first, and the reference taken over in the constructor is
  // given up last.
  ~GLibConnection() override {
    g_dbus_connection_remove_filter(conn_, filter_id_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  bool closed() const { return g_dbus_connection_is_closed(conn_); }

  base::Result<std::vector<Value>> Call(std::string_view destination, std::string_view path,
                                        std::string_view member, std::vector<Value> args,
                                        std::string_view reply_signature,
                                        std::chrono::milliseconds timeout) override {
    const std::string dest(destination), object(path), qualified(member), reply(reply_signature);
    // Splits at the last dot: "org.freedesktop.DBus.Properties.Get" becomes the interface
    // "org.freedesktop.DBus.Properties" and the method "Get".
    const auto dot = qualified.rfind('.');
    if (dot == std::string::npos) return base::Error("method name without interface: " + qualified);
    const std::string interface = qualified.substr(0, dot), method = qualified.substr(dot + 1);
    // GLib treats a malformed name as a programming error and returns null without filling in a
    // GError, so the names are checked here, where the caller can be told which one is wrong.
    if (!g_dbus_is_name(dest.c_str())) return base::Error("invalid bus name " + dest);
    if (!g_variant_is_object_path(object.c_str()))
      return base::Error("invalid object path " + object);
    if (!g_dbus_is_interface_name(interface.c_str()) || !g_dbus_is_member_name(method.c_str())) {
      return base::Error("invalid method name " + qualified);
    }
    if (!reply.empty() && !g_variant_type_string_is_valid(reply.c_str())) {
      return base::Error("invalid reply signature " + reply);
    }
    // Built after all the checks, so no early return leaves the tuple behind.
    GVariant* params = TRY(detail::ToTuple(args));
    GError* raw_error = nullptr;
    // An empty signature accepts any reply; otherwise a reply of another type is an error. GLib
    // reads a timeout of -1 as its default, so zero and negative values are raised to 1 ms.
    detail::VariantPtr result(g_dbus_connection_call_sync(
        conn_, dest.c_str(), object.c_str(), interface.c_str(), method.c_str(), params,
        reply.empty() ? nullptr : G_VARIANT_TYPE(reply.c_str()), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(std::clamp<std::int64_t>(timeout.count(), 1, G_MAXINT)), nullptr,
        &raw_error));
    detail::ErrorPtr error(raw_error);
    if (!result) return detail::FromGError(error.get());
    return detail::FromTuple(result.get());
  }

  base::Result<Value> GetProperty(std::string_view destination, std::string_view path,
                                  std::string_view interface, std::string_view name,
                                  std::chrono::milliseconds timeout) override {
    auto reply = TRY(Call(destination, path, "org.freedesktop.DBus.Properties.Get",
                          {Value::String(std::string(interface)), Value::String(std::string(name))},
                          "(v)", timeout));
    // The "(v)" signature has already made sure that the reply holds exactly one variant.
    return *reply.front().AsVariant();
  }

  // Only the local list changes; no match rule is sent to the bus.
  std::shared_ptr<SignalQueue> Subscribe(SignalMatch match, std::size_t capacity) override {
    auto queue = std::make_shared<Queue>(std::move(match), capacity);
    std::lock_guard lock(dispatch_->mu);
    dispatch_->queues.push_back(queue);
    return queue;
  }

  // The filter pushes under the same lock, so nothing is added to the queue after this returns.
  // Signals already in it can still be popped, and a waiting Pop is not woken.
  void Unsubscribe(const std::shared_ptr<SignalQueue>& queue) override {
    std::lock_guard lock(dispatch_->mu);
    std::erase_if(dispatch_->queues, [&](const auto& q) { return q == queue; });
  }

 private:
  GDBusConnection* conn_;
  std::shared_ptr<Dispatch> dispatch_;
  guint filter_id_ = 0;
};

base::Result<std::shared_ptr<GLibConnection>> Open(const std::string& address) {
  GError* raw_error = nullptr;
  // The flags make GLib authenticate as a client and say Hello to the bus, which gives the
  // connection its unique name.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error);
  detail::ErrorPtr error(raw_error);
  if (conn == nullptr) return detail::FromGError(error.get());
  // A bus that goes away must fail the calls, not end the process.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  return std::make_shared<GLibConnection>(conn);
}

}  // namespace

base::Result<std::shared_ptr<Connection>> SessionBus() {
  static std::mutex mu;
  // Never destroyed: closing a bus connection while the process exits gains nothing.
  static auto& shared = *new std::shared_ptr<GLibConnection>();
  // Without an address in the environment GLib looks for the bus by running dbus-launch, a fork
  // of this whole process (hundreds of MiB, threads busy loading genes) that fails again the same
  // way where it failed once: every caller (the health check, each secret lookup) paid for one.
  // A failed search is kept for a while instead.
  struct Failed {
    std::chrono::steady_clock::time_point at;
    base::Error error;
  };
  static auto& failed = *new std::optional<Failed>();
  // Held while connecting too, so callers that arrive together wait for one attempt and share its
  // connection.
  std::lock_guard lock(mu);
  if (shared && !shared->closed()) return std::shared_ptr<Connection>(shared);
  const char* from_env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const bool searched = from_env == nullptr || *from_env == '\0';
  const auto now = std::chrono::steady_clock::now();
  // Applies only while the environment has no address; once one is set, the kept failure is passed
  // over.
  if (searched && failed && now - failed->at < kSessionBusSearchKept) return failed->error;
  GError* raw_error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  detail::ErrorPtr error(raw_error);
  if (address == nullptr) {
    base::Error lost = detail::FromGError(error.get());
    // A failure with an address in the environment is not kept, so the next call tries again.
    if (searched) failed = Failed{now, lost};
    return lost;
  }
  failed.reset();
  const std::string text(address);
  // Freed before Open, because TRY may return from the function there.
  g_free(address);
  // If this fails, shared keeps its old value, empty or closed, and the next call starts over.
  shared = TRY(Open(text));
  return std::shared_ptr<Connection>(shared);
}

base::Result<std::shared_ptr<Connection>> Connect(std::string_view address) {
  return std::shared_ptr<Connection>(TRY(Open(std::string(address))));
}

}  // namespace platform::dbus
