// A server process started for one client session, in a process group of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/rooted_dir.h"
#include "platform/mcp/client_transport.h"
#include "platform/process/process.h"

namespace platform::mcp {
namespace {

namespace process = platform::process;

base::Error Errno(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

using base::Fd;

// Writes to the process's standard input, a non-blocking socket, with MSG_NOSIGNAL: a
// server that died gives a write error here, not a SIGPIPE that would end this whole
// process; and a server that stops reading holds a writer only as long as its context.
class SocketWriter final : public ByteWriter {
 public:
  explicit SocketWriter(Fd fd) : fd_(std::move(fd)), closed_wake_(::eventfd(0, EFD_CLOEXEC)) {}

  base::Status Write(std::string_view data) override {
    return WriteWithin(base::Background(), data);
  }

  base::Status WriteWithin(const base::ContextPtr& ctx, std::string_view data) override {
    std::lock_guard lock(mu_);
    const std::size_t size = data.size();
    Fd ctx_wake;
    std::uint64_t on_done = 0;
    base::Status status = base::Ok();
    while (!data.empty()) {
      if (closed_) {
        status = base::Error("write on closed stream");
        break;
      }
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        status = Errno("writing to the server failed");
        break;
      }
      // The server is not reading: wait until it does, the context ends or we close.
      if (ctx_wake.get() < 0) {
        ctx_wake = Fd(::eventfd(0, EFD_CLOEXEC));
        on_done = ctx->OnDone([fd = ctx_wake.get()] {
          const std::uint64_t one = 1;
          (void)!::write(fd, &one, sizeof one);
        });
      }
      pollfd fds[3] = {
          {fd_.get(), POLLOUT, 0}, {ctx_wake.get(), POLLIN, 0}, {closed_wake_.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        status = Errno("waiting to write to the server failed");
        break;
      }
      if (fds[1].revents & POLLIN) {
        status = *ctx->Err();
        break;
      }
    }
    if (ctx_wake.get() >= 0) ctx->RemoveOnDone(on_done);
    if (!status.ok() && data.size() != size && !closed_) {
      // Half a message went out; nothing after it would make sense to the server.
      closed_ = true;
      ::shutdown(fd_.get(), SHUT_WR);
      return base::Error::Wrap("a message to the server was cut short", status.error());
    }
    return status;
  }

  base::Status Close() override {
    // Wakes a writer that waits for the server first, then takes its turn.
    closed_ = true;
    const std::uint64_t one = 1;
    (void)!::write(closed_wake_.get(), &one, sizeof one);
    std::lock_guard lock(mu_);
    ::shutdown(fd_.get(), SHUT_WR);
    return base::Ok();
  }

 private:
  std::mutex mu_;
  Fd fd_;
  Fd closed_wake_;
  std::atomic<bool> closed_{false};
};

class ProcessTransport final : public ClientTransport {
 public:
  ProcessTransport(process::Child child, std::unique_ptr<ClientTransport> stream, Fd stderr_fd,
                   ProcessOptions options)
      : child_(std::move(child)), stream_(std::move(stream)), options_(std::move(options)) {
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
  // the grace time; the leader is reaped so no zombie is left.
  void EndGroup() {
    std::lock_guard lock(end_mu_);
    child_.End(options_.kill_grace);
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

  std::mutex end_mu_;
  process::Child child_;
  std::unique_ptr<ClientTransport> stream_;
  ProcessOptions options_;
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

  auto child = process::Spawn(process::Spec{
      .argv = options.argv,
      .dir = options.cwd,
      .env = process::EnvironmentWith(options.env),
      .stdin_fd = stdin_theirs.get(),
      .stdout_fd = stdout_theirs.get(),
      .stderr_fd = stderr_theirs.get() >= 0 ? stderr_theirs.get() : process::kInherit});
  if (!child.ok()) {
    return base::Error("failed to start " + options.argv[0] + ": " + child.error().message());
  }
  stdin_theirs = Fd();
  stdout_theirs = Fd();
  stderr_theirs = Fd();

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
      std::move(*child), std::move(stream), std::move(stderr_ours), std::move(options)));
}

}  // namespace platform::mcp
