/*
 * Gives tests a real message bus and a scriptable service on it. TestBus writes a configuration
 * into a temporary folder, runs dbus-daemon with it and learns the address from the daemon's
 * standard output; its destructor stops the daemon and deletes the folder. TestService connects to
 * such an address, installs a message filter that passes method calls to the handler, and then
 * claims its bus name. Both start functions create the owning object early, so that a failure in a
 * later step is cleaned up by its destructor.
 */
#include "platform/dbus/testing/test_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dbus/gvariant.h"

extern char** environ;

namespace platform::dbus::testing {
namespace {

// Everyone may talk to and own anything; no <servicedir>, so nothing is started on demand.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Reads errno, so it must be called straight after the failing call.
base::Error Errno(std::string what) {
  return base::Error(what + ": " + std::strerror(errno));
}

}  // namespace

base::Result<std::unique_ptr<TestBus>> TestBus::Start() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dbus-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on `pattern` is the name of the
  // folder that was created.
  if (mkdtemp(pattern.data()) == nullptr) return Errno("create bus folder");
  std::unique_ptr<TestBus> bus(new TestBus());
  // The object now owns the folder, and each return below removes it through the destructor.
  bus->dir_ = pattern;

  std::string config = kConfig;
  config.replace(config.find("@DIR@"), 5, bus->dir_);
  const std::string config_path = bus->dir_ + "/bus.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(config_path) << config;

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the daemon; the copy that adddup2 makes as its
  // standard output does not inherit the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return Errno("create pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const std::string config_arg = "--config-file=" + config_path;
  // With --nofork the spawned process is the daemon itself, so pid_ is the right one to signal and
  // wait for. The address goes to descriptor 1, which is the pipe.
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                        nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or the read loop below would wait forever for the end
  // of the pipe if the daemon exited without printing.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // posix_spawnp returns its error code instead of setting errno, which is where Errno looks.
    errno = rc;
    return Errno("start dbus-daemon");
  }
  bus->pid_ = pid;

  std::string line;
  char c = 0;
  // Blocks until the address line is there, which also serves as the sign that the daemon is
  // listening, so no polling is needed. Reading stops at the newline, since the daemon keeps its
  // output open.
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(fds[0]);
  if (line.empty()) return base::Error("dbus-daemon printed no address");
  bus->address_ = line;
  return bus;
}

TestBus::~TestBus() {
  // The guard matters for a bus that was not started: kill with 0 or a negative number addresses
  // whole groups of processes.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure that the daemon is gone before its folder is deleted.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

struct TestService::State {
  GDBusConnection* conn = nullptr;
  guint filter = 0;
  CallHandler handler;
};

namespace {

// Runs on GDBus's own thread for each message in either direction, so the handler must not wait
// for a reply on this same connection: that thread would have to deliver it.
GDBusMessage* Answer(GDBusConnection* conn, GDBusMessage* message, gboolean incoming,
                     gpointer data) {
  // Outgoing messages, replies and signals pass through untouched; the reply to RequestName in
  // Start depends on that.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const auto& handler = *static_cast<CallHandler*>(data);
  auto text = [](const char* s) { return std::string(s == nullptr ? "" : s); };
  IncomingCall call{
      text(g_dbus_message_get_path(message)), text(g_dbus_message_get_interface(message)),
      text(g_dbus_message_get_member(message)), detail::FromTuple(g_dbus_message_get_body(message)),
      text(g_dbus_message_get_sender(message))};
  auto result = handler(call);
  GDBusMessage* reply = nullptr;
  if (result.ok()) {
    auto body = detail::ToTuple(*result);
    // A result that cannot be encoded is answered with an error too, so that the caller does not
    // wait for its time-out.
    if (body.ok()) {
      reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, *body);
    } else {
      reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed",
                                                      body.error().message().c_str());
    }
  } else {
    reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed",
                                                    result.error().message().c_str());
  }
  g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // GLib hands the filter ownership of the message. Returning null says that it was dealt with, so
  // it goes no further, and the reference has to be released here.
  g_object_unref(message);
  return nullptr;
}

void FreeHandler(gpointer data) {
  delete static_cast<CallHandler*>(data);
}

}  // namespace

base::Result<std::unique_ptr<TestService>> TestService::Start(std::string_view address,
                                                              std::string_view name,
                                                              CallHandler handler) {
  auto state = std::make_shared<State>();
  GError* raw_error = nullptr;
  // The message bus flag makes GLib introduce itself to the bus, without which the bus would not
  // route calls to this connection.
  state->conn = g_dbus_connection_new_for_address_sync(
      std::string(address).c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error);
  detail::ErrorPtr error(raw_error);
  if (state->conn == nullptr) return detail::FromGError(error.get());
  std::unique_ptr<TestService> service(new TestService(state));
  // The filter is in place before the name is requested, so a client that can see the name gets
  // its calls answered. GLib frees the handler copy through FreeHandler when the filter goes.
  state->filter = g_dbus_connection_add_filter(state->conn, &Answer,
                                               new CallHandler(std::move(handler)), &FreeHandler);

  // With this flag a name that has an owner is refused at once; otherwise the request would be
  // queued and the service would sit without the name.
  constexpr guint32 kDoNotQueue = 4;
  detail::VariantPtr reply(g_dbus_connection_call_sync(
      state->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", std::string(name).c_str(), kDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
  // raw_error was still null before the call, as GLib requires, because a failed connect has
  // already returned.
  error.reset(raw_error);
  if (!reply) return detail::FromGError(error.get());
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  // 1 is the bus's answer for having become the owner; other answers count as a taken name.
  if (answer != 1) return base::Error("bus name " + std::string(name) + " is taken");
  return service;
}

// The filter is removed while the connection still exists, and the last step gives up the
// reference obtained in Start.
TestService::~TestService() {
  g_dbus_connection_remove_filter(state_->conn, state_->filter);
  g_dbus_connection_close_sync(state_->conn, nullptr, nullptr);
  g_object_unref(state_->conn);
}

base::Status TestService::EmitSignal(std::string_view path, std::string_view interface,
                                     std::string_view member, std::vector<Value> body) {
  GVariant* tuple = TRY(detail::ToTuple(body));
  GError* raw_error = nullptr;
  // The null destination makes this a broadcast, and the call takes over the floating tuple.
  // Success means that the signal was queued for sending, not that it was received; a reply sent
  // later on this connection follows it, which the tests use to wait for delivery.
  const bool sent = g_dbus_connection_emit_signal(state_->conn, nullptr, std::string(path).c_str(),
                                                  std::string(interface).c_str(),
                                                  std::string(member).c_str(), tuple, &raw_error);
  detail::ErrorPtr error(raw_error);
  if (!sent) return detail::FromGError(error.get());
  return base::Ok();
}

}  // namespace platform::dbus::testing
