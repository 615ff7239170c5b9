// A server process started for one client session, in a process group of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/mcp/client_transport.h"

extern char** environ;

namespace platform::mcp {
namespace {

base::Error Errno(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Writes to the process's standard input, a socket, with MSG_NOSIGNAL: a server that died
// gives a write error here, not a SIGPIPE that would end this whole process.
class SocketWriter final : public ByteWriter {
 public:
  explicit SocketWriter(Fd fd) : fd_(std::move(fd)) {}
  base::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (fd_.get() < 0) return base::Error("write on closed stream");
    while (!data.empty()) {
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("writing to the server failed");
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return base::Ok();
  }
  base::Status Close() override {
    std::lock_guard lock(mu_);
    fd_.Reset();
    return base::Ok();
  }

 private:
  std::mutex mu_;
  Fd fd_;
};

// The environment of the child: ours with `extra` laid over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  auto put = [&](const std::string& entry) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) return;
    vars[entry.substr(0, eq)] = entry;
  };
  for (char** e = environ; e && *e; ++e)
    put(*e);
  for (const auto& entry : extra)
    put(entry);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, entry] : vars)
    out.push_back(std::move(entry));
  return out;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class ProcessTransport final : public ClientTransport {
 public:
  ProcessTransport(pid_t pid, std::unique_ptr<ClientTransport> stream, Fd stderr_fd,
                   ProcessOptions options)
      : pid_(pid), stream_(std::move(stream)), options_(std::move(options)) {
    if (stderr_fd.get() >= 0) {
      stderr_reader_ = std::thread([this, fd = std::move(stderr_fd)] { PumpStderr(fd.get()); });
    }
  }

  ~ProcessTransport() override {
    Close();
    stream_.reset();
    if (stderr_reader_.joinable()) stderr_reader_.join();
  }

  base::Status Start(Callbacks callbacks) override {
    // A server that ends its output is done: end its group and reap it then, not only
    // when the client is closed, which may be much later.
    auto on_close = std::move(callbacks.on_close);
    callbacks.on_close = [this, on_close = std::move(on_close)](const base::Error& why) {
      if (on_close) on_close(why);
      EndGroup();
    };
    return stream_->Start(std::move(callbacks));
  }
  base::Status Send(const base::ContextPtr& ctx, const Json& message) override {
    return stream_->Send(ctx, message);
  }
  void Close() override {
    stream_->Close();
    EndGroup();
  }

 private:
  // Ends the process group: SIGTERM, and SIGKILL when the leader has not exited within
  // the grace time. Reaps the leader so no zombie is left.
  void EndGroup() {
    std::lock_guard lock(end_mu_);
    if (reaped_) return;
    reaped_ = true;
    ::kill(-pid_, SIGTERM);
    if (!WaitExit(options_.kill_grace)) ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Helpers the server started stay in its group; they go with it.
    ::kill(-pid_, SIGKILL);
  }

  // True when the leader exits within `grace`.
  bool WaitExit(std::chrono::milliseconds grace) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd.get() < 0) return false;
    pollfd p{pidfd.get(), POLLIN, 0};
    for (;;) {
      const int n = ::poll(&p, 1, static_cast<int>(grace.count()));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  void PumpStderr(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        options_.on_stderr(std::string_view(buffer).substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    }
    if (!buffer.empty()) options_.on_stderr(buffer);
  }

  pid_t pid_;
  std::unique_ptr<ClientTransport> stream_;
  ProcessOptions options_;
  std::mutex end_mu_;
  bool reaped_ = false;
  std::thread stderr_reader_;
};

}  // namespace

base::Result<std::unique_ptr<ClientTransport>> StartProcessTransport(ProcessOptions options) {
  if (options.argv.empty() || options.argv[0].empty()) return base::Error("no program to start");
  int stdin_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdin_pair) != 0) {
    return Errno("socketpair failed");
  }
  Fd stdin_ours(stdin_pair[0]), stdin_theirs(stdin_pair[1]);
  int stdout_pipe[2];
  if (::pipe2(stdout_pipe, O_CLOEXEC) != 0) return Errno("pipe failed");
  Fd stdout_ours(stdout_pipe[0]), stdout_theirs(stdout_pipe[1]);
  Fd stderr_ours, stderr_theirs;
  if (options.on_stderr) {
    int stderr_pipe[2];
    if (::pipe2(stderr_pipe, O_CLOEXEC) != 0) return Errno("pipe failed");
    stderr_ours = Fd(stderr_pipe[0]);
    stderr_theirs = Fd(stderr_pipe[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_theirs.get(), 1);
  if (stderr_theirs.get() >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_theirs.get(), 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with default signal handling, whatever this process ignores.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = ChildEnvironment(options.env);
  auto c_argv = CStrings(argv);
  auto c_env = CStrings(env);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, c_argv[0], &actions, &attr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return base::Error("failed to start " + options.argv[0] + ": " + std::strerror(rc));
  }
  stdin_theirs.Reset();
  stdout_theirs.Reset();
  stderr_theirs.Reset();

  std::shared_ptr<ByteReader> reader = FdReader(stdout_ours.get());
  std::shared_ptr<ByteWriter> writer = std::make_shared<SocketWriter>(std::move(stdin_ours));
  // The reader does not close its descriptor; keep it open as long as the reader lives.
  struct OwningReader final : ByteReader {
    OwningReader(Fd fd, std::shared_ptr<ByteReader> inner)
        : fd(std::move(fd)), inner(std::move(inner)) {}
    base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
      return inner->Read(buffer, size);
    }
    void Interrupt() override { inner->Interrupt(); }
    Fd fd;
    std::shared_ptr<ByteReader> inner;
  };
  auto owning = std::make_shared<OwningReader>(std::move(stdout_ours), std::move(reader));
  auto stream = NewStreamClientTransport(std::move(owning), std::move(writer));
  return std::unique_ptr<ClientTransport>(std::make_unique<ProcessTransport>(
      pid, std::move(stream), std::move(stderr_ours), std::move(options)));
}

}  // namespace platform::mcp
