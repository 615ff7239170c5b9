#include "platform/mcp/stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/mcp/ids.h"

namespace platform::mcp {
namespace {

base::Error Errno(const char* what) {
  return base::Error(std::string(what) + ": " + std::strerror(errno));
}

class FdReaderImpl final : public ByteReader {
 public:
  explicit FdReaderImpl(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FdReaderImpl() override {
    if (wake_ >= 0) close(wake_);
  }

  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int n = poll(fds, wake_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("read failed");
      }
      if (wake_ >= 0 && (fds[1].revents & POLLIN)) return base::Error("read interrupted");
      const ssize_t got = read(fd_, buffer, size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Errno("read failed");
      }
      return static_cast<std::size_t>(got);
    }
  }

  void Interrupt() override {
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
  }

 private:
  int fd_;
  int wake_;
};

class FdWriterImpl final : public ByteWriter {
 public:
  explicit FdWriterImpl(int fd) : fd_(fd) {}

  base::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::Error("write on closed stream");
    while (!data.empty()) {
      const ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("write failed");
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return base::Ok();
  }

  base::Status Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::Ok();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return Errno("close failed");
    return base::Ok();
  }

 private:
  std::mutex mu_;
  int fd_;
};

struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool closed = false;
  bool interrupted = false;
};

class PipeReader final : public ByteReader {
 public:
  explicit PipeReader(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->data.empty() || s_->closed || s_->interrupted; });
    if (s_->interrupted) return base::Error("read interrupted");
    const std::size_t n = std::min(size, s_->data.size());
    std::memcpy(buffer, s_->data.data(), n);
    s_->data.erase(0, n);
    return n;
  }
  void Interrupt() override {
    std::lock_guard lock(s_->mu);
    s_->interrupted = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeWriter final : public ByteWriter {
 public:
  explicit PipeWriter(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeWriter() override { (void)Close(); }
  base::Status Write(std::string_view data) override {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return base::Error("write on closed pipe");
    s_->data.append(data);
    s_->cv.notify_all();
    return base::Ok();
  }
  base::Status Close() override {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
    return base::Ok();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

// Every message of the session goes to the one output, a line each.
class LineOutbox final : public Outbox {
 public:
  LineOutbox(ByteWriter& out, ErrorLog log) : out_(out), log_(std::move(log)) {}
  bool Notify(const Json& notification) override {
    WriteLine(notification);
    return true;
  }
  void Respond(std::optional<Json> response) override {
    if (response) WriteLine(*response);
  }
  // Handlers may outlive the serving loop; once it has returned they write nothing.
  void Detach() {
    std::lock_guard lock(mu_);
    detached_ = true;
  }

 private:
  void WriteLine(const Json& message) {
    std::lock_guard lock(mu_);
    if (detached_) return;
    auto status = out_.Write(base::ToJsonText(message, base::HtmlEscape::kNo) + "\n");
    if (!status.ok() && !failed_) {
      failed_ = true;
      log_("mcp stream: " + status.error().message());
    }
  }

  std::mutex mu_;
  ByteWriter& out_;
  ErrorLog log_;
  bool failed_ = false;
  bool detached_ = false;
};

}  // namespace

std::unique_ptr<ByteReader> FdReader(int fd) {
  return std::make_unique<FdReaderImpl>(fd);
}
std::unique_ptr<ByteWriter> FdWriter(int fd) {
  return std::make_unique<FdWriterImpl>(fd);
}

Pipe MakePipe() {
  auto state = std::make_shared<PipeState>();
  return Pipe{std::make_shared<PipeReader>(state), std::make_shared<PipeWriter>(state)};
}

base::Result<std::optional<std::string>> LineReader::Next() {
  for (;;) {
    const std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (eof_) {
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
    char chunk[8192];
    auto n = in_.Read(chunk, sizeof chunk);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, *n);
    }
  }
}

base::Status ServeStream(Server& server, const base::ContextPtr& ctx, ByteReader& in,
                         ByteWriter& out, ErrorLog log, Peer peer) {
  if (!log)
    log = [](std::string_view text) {
      std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    };
  auto id = RandomUuid();
  if (!id.ok()) return id.error();
  auto session = server.OpenSession(*id);
  session->SetPeer(peer);
  auto outbox = std::make_shared<LineOutbox>(out, log);
  session->SetStandaloneStream(outbox);
  const auto stop = ctx->OnDone([&in] { in.Interrupt(); });
  LineReader lines(in);
  base::Status result;
  for (;;) {
    auto line = lines.Next();
    if (!line.ok()) {
      if (ctx->Done()) {
        result = *ctx->Err();
      } else {
        log("mcp stream: " + line.error().message());
        result = line.error();
      }
      break;
    }
    if (!*line) break;
    if ((*line)->find_first_not_of(" \t") == std::string::npos) continue;
    session->Receive(ParseIncoming(**line), outbox);
  }
  ctx->RemoveOnDone(stop);
  server.CloseSession(*id);
  outbox->Detach();
  return result;
}

}  // namespace platform::mcp
