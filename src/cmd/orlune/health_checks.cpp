/*
 * Probes what the program depends on and turns each finding into a status with one sentence for
 * the user. DefaultHealthChecks ties the checks to functions that supply paths and addresses,
 * asked again at each run, and RunCheck turns an exception into a failure. The database, bus and
 * folder checks work through their steps and return at the first problem. The MCP check passes
 * through StatusLine and WaitFor, which share one deadline for connecting, sending and reading.
 */
#include "cmd/orlune/health_checks.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "platform/sql/sql.h"
#include "registrymanager/folders.h"

namespace orlune {

namespace {

HealthResult Ok(std::string m) {
  return {kHealthOK, std::move(m)};
}
HealthResult Fail(std::string m) {
  return {kHealthFail, std::move(m)};
}
HealthResult Skipped(std::string m) {
  return {kHealthSkipped, std::move(m)};
}

// stat follows symbolic links, so a link to a folder counts as a folder. Any error, including a
// missing permission, gives false.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A socket closed when it goes out of scope.
struct Socket {
  // Owns the descriptor, so a Socket must not be copied: both copies would close the same number.
  // -1 means there is nothing to close.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until the socket can be read or written; false on timeout.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so an interrupted poll does not extend the wait. Less than a
    // millisecond rounds down to 0 and counts as a timeout, and poll is not given a negative time,
    // which would mean waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // This is also reached when the socket has an error or was hung up; the caller's next socket
    // call then reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The status line of a request to host:port, or why there is none.
base::Result<std::string> StatusLine(const std::string& host, const std::string& port,
                                     const std::string& request,
                                     std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return base::Error(std::string("cannot resolve ") + host + ": " + gai_strerror(rc));
  // Frees the address list on every way out; `a` below points into it.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::string last_error = "no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    Socket s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) continue;
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS || !WaitFor(s.fd, POLLOUT, deadline)) {
        last_error = errno == EINPROGRESS ? "timed out" : std::strerror(errno);
        continue;
      }
      // Being writable means only that the attempt has ended. SO_ERROR says how: 0 for connected,
      // otherwise the reason.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_error = std::strerror(err);
        continue;
      }
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
      if (!WaitFor(s.fd, POLLOUT, deadline)) return base::Error("timed out sending");
      // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which ends the process
      // by default. A short send moves `sent` on, and the loop sends the rest.
      const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return base::Error(std::strerror(errno));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    // The line may arrive in pieces, even split between "\r" and "\n", so the whole reply is
    // searched each time.
    while (reply.find("\r\n") == std::string::npos) {
      if (!WaitFor(s.fd, POLLIN, deadline)) return base::Error("no answer in time");
      char buf[512];
      const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
      if (n == 0) return base::Error("connection closed without an answer");
      if (n < 0 && errno != EAGAIN && errno != EINTR) return base::Error(std::strerror(errno));
      if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
    }
    return reply.substr(0, reply.find("\r\n"));
  }
  return base::Error(last_error);
}

}  // namespace

HealthResult RunCheck(const HealthCheck& check) {
  try {
    // An empty `run` ends as a failure too: calling it throws std::bad_function_call, which is a
    // std::exception.
    return check.run();
  } catch (const std::exception& e) {
    return Fail(std::string("check failed: ") + e.what());
  }
}

HealthResult CheckDatabase(const std::string& db_path) {
  if (db_path.empty()) return Skipped("cannot run: the configuration store has no path");
  // Asked before opening, so that a store not yet created is reported as skipped and not as a
  // failure to open.
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0)
    return Skipped("cannot run: the configuration store " + db_path + " does not exist yet");
  auto db = platform::sql::OpenSQLite(db_path);
  if (!db.ok()) return Fail("cannot open the configuration store: " + db.error().message());
  auto rows = (*db)->Query("PRAGMA quick_check");
  if (!rows.ok()) return Fail("configuration store check failed: " + rows.error().message());
  // SQLite answers with the single row "ok" or with rows that describe problems, of which the
  // first is shown. No row, or a value that is not text, gives a null pointer and "no answer".
  const auto* first = rows->rows.empty() || rows->rows[0].empty()
                          ? nullptr
                          : std::get_if<std::string>(&rows->rows[0][0]);
  if (!first || *first != "ok")
    return Fail("configuration store is damaged: " + (first ? *first : std::string("no answer")));
  return Ok("configuration store passes its integrity check");
}

HealthResult CheckBroker(const BusFactory& bus) {
  if (!bus) return Skipped("cannot run: no session bus configured");
  auto conn = bus();
  if (!conn.ok()) return Fail("session bus unreachable: " + conn.error().message());
  // NameHasOwner asks who is on the bus now and does not start a service, so one that could be
  // started on demand but is not running counts as absent.
  auto reply = (*conn)->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner",
                             {platform::dbus::Value::String("org.freedesktop.secrets")}, "(b)");
  if (!reply.ok()) return Fail("session bus did not answer: " + reply.error().message());
  // No value means that the reply was empty or not a boolean; that is kept apart from a clear
  // "no".
  const auto owned = reply->empty() ? std::nullopt : (*reply)[0].AsBool();
  if (!owned) return Fail("session bus gave an unexpected answer");
  if (!*owned) return Fail("no Secret Service on the session bus: secrets are kept in memory only");
  return Ok("session bus and Secret Service reachable");
}

HealthResult CheckFilesystem(const std::string& documents_dir) {
  if (documents_dir.empty()) return Skipped("cannot run: the work folder is not known");
  if (!IsDir(documents_dir)) return Fail("work folder missing: " + documents_dir);
  for (const char* sub : registrymanager::kWorkSubfolders) {
    if (!IsDir(base::JoinPath({documents_dir, sub})))
      return Fail(std::string("work folder lacks its folder ") + sub);
  }
  // The process id and this counter together give each probe its own file name, so checks running
  // at the same time do not touch each other's files.
  static std::atomic<unsigned> counter{0};
  const std::string probe = base::JoinPath(
      {documents_dir, "Data",
       ".health-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)});
  const std::string content = "orlune health probe " + probe;
  if (auto w = base::WriteFile(probe, content, 0600); !w.ok())
    return Fail("cannot write in the data folder: " + w.error().message());
  auto back = base::ReadFile(probe);
  // Removed before the read is judged, so a failed or wrong read does not leave the probe behind.
  const bool removed = std::remove(probe.c_str()) == 0;
  if (!back.ok()) return Fail("cannot read back in the data folder: " + back.error().message());
  if (*back != content) return Fail("the data folder gave back other bytes than were written");
  if (!removed) return Fail("cannot remove files in the data folder");
  return Ok("work folder writable");
}

HealthResult CheckMCP(const std::string& address, std::string_view mount_path,
                      std::chrono::milliseconds timeout, const std::string& not_running) {
  if (address.empty()) {
    return Fail("MCP server \"Default\" is not running" +
                (not_running.empty() ? std::string() : ": " + not_running));
  }
  std::string host = address;
  std::string port;
  // Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:42600" gives
  // "[::1]" and "42600". The brackets are then taken off because getaddrinfo expects "::1".
  // Without a colon the port stays empty and the check fails below.
  if (const auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty())
    return Fail("MCP server \"Default\" has no usable address: " + address);
  // A CORS preflight: answered by the server itself, opens no MCP session.
  const std::string request = "OPTIONS " + std::string(mount_path) +
                              " HTTP/1.1\r\nHost: " + address +
                              "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  auto line = StatusLine(host, port, request, std::chrono::steady_clock::now() + timeout);
  if (!line.ok())
    return Fail("cannot reach \"Default\" on " + address + ": " + line.error().message());
  // "HTTP/1.1 204 No Content" gives "204", and any code starting with 2 passes. A line without a
  // space gives an empty code and fails.
  const auto space = line->find(' ');
  const std::string code = space == std::string::npos ? "" : line->substr(space + 1, 3);
  if (code.size() != 3 || code[0] != '2')
    return Fail("\"Default\" on " + address + " answered " + *line);
  return Ok("\"Default\" answers on " + address);
}

std::vector<HealthCheck> DefaultHealthChecks(HealthSources sources) {
  // Each check keeps its own copies of the functions, so the list can outlive `sources`, but
  // whatever those functions refer to must live as long as the list. A function that was not set
  // counts as an empty text, which makes its check skip or, for MCP, report "not running".
  return {
      {"Database", [s = sources.config_db_path] { return CheckDatabase(s ? s() : ""); }},
      {"Broker", [bus = sources.bus] { return CheckBroker(bus); }},
      {"Filesystem", [s = sources.documents_dir] { return CheckFilesystem(s ? s() : ""); }},
      {"MCP",
       [s = sources.mcp_address, e = sources.mcp_error] {
         return CheckMCP(s ? s() : "", "/mcp", std::chrono::milliseconds(2000), e ? e() : "");
       }},
  };
}

}  // namespace orlune
