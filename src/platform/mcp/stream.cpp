/*
 * Carries an MCP session over a byte stream, one JSON message per line, and supplies streams over
 * file descriptors and an in-memory pipe. ServeStream first offers the reader a sink, so that
 * requests are handled on the thread that wrote them; if the reader declines, it pulls lines
 * through LineReader itself. Either way nonblank lines go to the session's Receive, and what the
 * session sends comes back through one LineOutbox. When the context ends, the reader is
 * interrupted, which ends serving. The session is then closed and the outbox detached before
 * ServeStream returns, since the output belongs to the caller.
 */
#include "platform/mcp/stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/mcp/ids.h"
#include "platform/mcp/inline_site.h"

namespace platform::mcp {
namespace {

// Call this straight after the failed system call: a later call may overwrite errno.
base::Error Errno(const char* what) {
  return base::Error(std::string(what) + ": " + std::strerror(errno));
}

// Borrows fd_ and leaves it open on destruction; only the eventfd in wake_ is its own. Waiting on
// both lets another thread end a blocked Read.
class FdReaderImpl final : public ByteReader {
 public:
  explicit FdReaderImpl(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FdReaderImpl() override {
    if (wake_ >= 0) close(wake_);
  }

  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // With no eventfd the second entry is left out, and the wait covers the input alone.
      const int n = poll(fds, wake_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("read failed");
      }
      // Tested before reading, so an interruption wins over input that is also ready.
      if (wake_ >= 0 && (fds[1].revents & POLLIN)) return base::Error("read interrupted");
      // A hangup wakes poll as well; read then returns 0, which callers take as the end of input.
      const ssize_t got = read(fd_, buffer, size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Errno("read failed");
      }
      return static_cast<std::size_t>(got);
    }
  }

  // Nothing reads the counter back, so the eventfd stays readable and later Reads fail too, not
  // just the one in progress.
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
    // Held for the whole loop, so the pieces of two messages cannot mix and Close cannot take the
    // descriptor away midway.
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::Error("write on closed stream");
    while (!data.empty()) {
      const ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("write failed");
      }
      // write may take only part: if it accepts 4 of 10 bytes, the next round sends the other 6.
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return base::Ok();
  }

  base::Status Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return base::Ok();
    const int fd = fd_;
    // Cleared before close, so even after a failed close the number, which the system may have
    // reused, is not closed a second time.
    fd_ = -1;
    if (close(fd) != 0) return Errno("close failed");
    return base::Ok();
  }

 private:
  std::mutex mu_;
  int fd_;
};

// Shared by both ends of a pipe; mu guards everything except pushing. Without a sink, data holds
// all unread bytes. With one, it keeps just the unfinished last line between calls.
struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool closed = false;
  bool interrupted = false;
  // Set once the reader delivers lines on the writer's thread (DeliverLines).
  std::shared_ptr<const LineSink> sink;
  // Atomic so that delivers_on_write can read it without mu. It turns true together with sink and
  // is never reset.
  std::atomic<bool> pushing{false};
  // Interrupt, Close and DeliverLines can each find the end first; whichever sets this under mu
  // makes the single on_end call.
  bool ended = false;  // the sink heard of the end
};

// Moves the whole lines of `buffer` (without their line ends) to `lines`.
void CutLines(std::string& buffer, std::vector<std::string>& lines) {
  // For "a\r\nb\nc" this yields "a" and "b" and leaves "c" in the buffer. The consumed front is
  // erased once, after the loop, so earlier offsets stay valid.
  std::size_t from = 0;
  for (std::size_t nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', from)) {
    std::size_t end = nl;
    if (end > from && buffer[end - 1] == '\r') --end;
    lines.emplace_back(buffer, from, end - from);
    from = nl + 1;
  }
  buffer.erase(0, from);
}

// Hands lines to the sink on this thread.
class Delivery {
 public:
  explicit Delivery(std::shared_ptr<const LineSink> sink) : sink_(std::move(sink)) {}

  void Line(std::string_view line) const { sink_->on_line(line); }
  // Each line of `text`, which ends with a line end.
  void Lines(std::string_view text) const {
    while (!text.empty()) {
      // The final line end is a precondition: without it find gives npos, nl + 1 wraps to 0 and
      // the loop never advances. PipeWriter::Write checks for it before calling.
      const std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      sink_->on_line(line);
      text.remove_prefix(nl + 1);
    }
  }

 private:
  std::shared_ptr<const LineSink> sink_;
};

class PipeReader final : public ByteReader {
 public:
  explicit PipeReader(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->data.empty() || s_->closed || s_->interrupted; });
    if (s_->interrupted) return base::Error("read interrupted");
    // Closing does not discard bytes: they are handed out first, and only then does an empty
    // buffer give n = 0, the end of input.
    const std::size_t n = std::min(size, s_->data.size());
    std::memcpy(buffer, s_->data.data(), n);
    s_->data.erase(0, n);
    return n;
  }
  void Interrupt() override {
    // The sink is copied out under the lock and called after it is released, because the callback
    // may use this pipe again and mu is not recursive.
    std::shared_ptr<const LineSink> tell;
    {
      std::lock_guard lock(s_->mu);
      s_->interrupted = true;
      s_->cv.notify_all();
      if (s_->sink && !s_->ended) {
        s_->ended = true;
        tell = s_->sink;
      }
    }
    if (tell) tell->on_end(true, {});
  }
  // Takes over a pipe that may already hold bytes or be finished. Whole lines written before are
  // delivered on this thread, later ones on the writer's. A second sink is refused.
  bool DeliverLines(LineSink sink) override {
    auto shared = std::make_shared<const LineSink>(std::move(sink));
    std::vector<std::string> waiting;
    std::string rest;
    bool end = false;
    bool interrupted = false;
    {
      std::lock_guard lock(s_->mu);
      if (s_->sink) return false;
      s_->sink = shared;
      s_->pushing = true;
      CutLines(s_->data, waiting);
      // A pipe that ended before it had a sink had nobody to tell, so the end is reported from
      // here, after the waiting lines.
      if (s_->closed || s_->interrupted) {
        s_->ended = end = true;
        interrupted = s_->interrupted;
        rest.swap(s_->data);
      }
    }
    // After an interruption the waiting lines and the unfinished rest are dropped, and just the
    // end is reported.
    if (!interrupted) {
      Delivery delivery(shared);
      for (const auto& line : waiting)
        delivery.Line(line);
    }
    if (end) shared->on_end(interrupted, interrupted ? std::string() : std::move(rest));
    return true;
  }

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeWriter final : public ByteWriter {
 public:
  explicit PipeWriter(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  // Dropping the writer ends the stream for the reader. After an explicit Close this changes
  // nothing, as ended is already set.
  ~PipeWriter() override { (void)Close(); }
  // With a sink, this returns only after the sink has worked through the lines, so it can take as
  // long as the handlers do.
  base::Status Write(std::string_view data) override {
    std::shared_ptr<const LineSink> sink;
    std::vector<std::string> lines;
    bool whole = false;
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return base::Error("write on closed pipe");
      if (!s_->sink) {
        s_->data.append(data);
        s_->cv.notify_all();
        return base::Ok();
      }
      if (s_->interrupted) return base::Error("write on closed pipe");
      sink = s_->sink;
      // Whole lines with nothing left over before them are delivered from the caller's bytes.
      whole = s_->data.empty() && !data.empty() && data.back() == '\n';
      if (!whole) {
        // Joins the new bytes to the unfinished line: after "ab", writing "c\nd" delivers "abc"
        // and keeps "d".
        s_->data.append(data);
        CutLines(s_->data, lines);
        if (lines.empty()) return base::Ok();
      }
    }
    // Runs without mu, so a handler may take its time or write to the pipe itself.
    Delivery delivery(std::move(sink));
    if (whole) {
      delivery.Lines(data);
    } else {
      for (const auto& line : lines)
        delivery.Line(line);
    }
    return base::Ok();
  }
  base::Status Close() override {
    std::shared_ptr<const LineSink> tell;
    std::string rest;
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
      s_->cv.notify_all();
      if (s_->sink && !s_->ended) {
        s_->ended = true;
        tell = s_->sink;
        // The unfinished last line goes along with the end, so the sink can still treat it as a
        // line.
        rest.swap(s_->data);
      }
    }
    if (tell) tell->on_end(false, rest);
    return base::Ok();
  }
  bool delivers_on_write() const override { return s_->pushing.load(); }

 private:
  std::shared_ptr<PipeState> s_;
};

// A server that runs handlers on the thread of an in-process caller, which waits for the
// answer anyway: the handler's call ends when the caller's context does.
class CallerSite final : public InlineSite {
 public:
  // Keeps only the pointer, so the context pointer must outlive the site.
  explicit CallerSite(const base::ContextPtr* ctx) : ctx_(ctx) {}
  Kind kind() const override { return Kind::kCaller; }
  bool open() const override { return true; }
  // The job has finished by the time this returns.
  void Run(std::function<void()> job) override { job(); }
  const base::ContextPtr* caller() const override { return ctx_; }

 private:
  const base::ContextPtr* ctx_;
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
  // Handlers may outlive the serving loop; once it has returned they write nothing, and no
  // write is under way.
  void Detach() {
    // Must not be called from inside a write of this outbox, as it would wait for itself. Writes
    // made under mu_ are covered by the lock, the others by writing_.
    std::unique_lock lock(mu_);
    detached_ = true;
    idle_.wait(lock, [&] { return writing_ == 0; });
  }

 private:
  void WriteLine(const Json& message) {
    // The line end goes out in the same write as the message, so a pipe with nothing left over can
    // deliver it without copying.
    const std::string line = base::ToJsonText(message, base::HtmlEscape::kNo) + "\n";
    std::unique_lock lock(mu_);
    if (detached_) return;
    base::Status status;
    if (out_.delivers_on_write()) {
      // Each write is taken whole and may take as long as the reader's work on it: writers
      // do not wait for each other.
      ++writing_;
      lock.unlock();
      status = out_.Write(line);
      lock.lock();
      if (--writing_ == 0) idle_.notify_all();
    } else {
      status = out_.Write(line);
    }
    // Only the first failure is logged. The log runs under mu_, so it must not send through this
    // outbox.
    if (!status.ok() && !failed_) {
      failed_ = true;
      log_("mcp stream: " + status.error().message());
    }
  }

  std::mutex mu_;
  std::condition_variable idle_;
  ByteWriter& out_;
  ErrorLog log_;
  int writing_ = 0;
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
  // Each end holds the state, so either one may outlive the other.
  auto state = std::make_shared<PipeState>();
  return Pipe{std::make_shared<PipeReader>(state), std::make_shared<PipeWriter>(state)};
}

// Returns a line, an empty optional at the end, or the read error. Input "a\r\n\nb" gives "a", "",
// "b" and then the empty optional.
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
      // Emptying the buffer here makes the next call report the end. This last line keeps a
      // trailing '\r'.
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

namespace {

// Serves a reader that delivers lines on the writer's thread: each request is handled where it
// was written, and a handler that may run anywhere runs right there on the in-process caller's
// thread. Returns how serving ended; none when the reader does not deliver lines.
std::optional<base::Status> ServeDelivered(const base::ContextPtr& ctx, ByteReader& in,
                                           const std::shared_ptr<Session>& session,
                                           const std::shared_ptr<LineOutbox>& outbox,
                                           const ErrorLog& log) {
  struct End {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    bool interrupted = false;
  };
  // Shared with the sink, which the reader may hold on to after this function has returned.
  auto end = std::make_shared<End>();
  LineSink sink{
      .on_line =
          [session, outbox](std::string_view line) {
            if (line.find_first_not_of(" \t") == std::string_view::npos) return;
            const base::ContextPtr* caller = CurrentCaller();
            // Declared before the scope so that it is destroyed after it: the scope points at the
            // site while Receive runs.
            std::optional<CallerSite> site;
            if (caller) site.emplace(caller);
            InlineSiteScope scope(site ? &*site : nullptr);
            session->Receive(ParseIncoming(line), outbox);
          },
      .on_end =
          [end, session, outbox](bool interrupted, std::string_view rest) {
            // A last line without its line end is read as a line, as LineReader reads it.
            if (!interrupted && rest.find_first_not_of(" \t\r") != std::string_view::npos)
              session->Receive(ParseIncoming(rest), outbox);
            // Signalled only after the last line was received, so the session is not closed ahead
            // of it.
            std::lock_guard lock(end->mu);
            end->ended = true;
            end->interrupted = interrupted;
            end->cv.notify_all();
          },
  };
  if (!in.DeliverLines(std::move(sink))) return std::nullopt;
  const auto stop = ctx->OnDone([&in] { in.Interrupt(); });
  bool interrupted;
  {
    std::unique_lock lock(end->mu);
    // This thread only waits from here on; requests arriving now run on the threads that write
    // them.
    end->cv.wait(lock, [&] { return end->ended; });
    interrupted = end->interrupted;
  }
  // The callback refers to the caller's reader, so it is removed before returning.
  ctx->RemoveOnDone(stop);
  // Checked first because a finished context itself interrupts the reader; its own error says more
  // than "read interrupted".
  if (ctx->Done()) return base::Status(*ctx->Err());
  if (!interrupted) return base::Status(base::Ok());
  log("mcp stream: read interrupted");
  return base::Status(base::Error("read interrupted"));
}

}  // namespace

base::Status ServeStream(Server& server, const base::ContextPtr& ctx, ByteReader& in,
                         ByteWriter& out, ErrorLog log, Peer peer) {
  // Filled in before the outbox copies it, as log is called later without a check for empty.
  if (!log)
    log = [](std::string_view text) {
      // The length is passed explicitly because a string_view need not end in a null character.
      std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    };
  auto id = RandomUuid();
  if (!id.ok()) return id.error();
  auto session = server.OpenSession(*id);
  session->SetPeer(peer);
  auto outbox = std::make_shared<LineOutbox>(out, log);
  session->SetStandaloneStream(outbox);
  if (auto served = ServeDelivered(ctx, in, session, outbox, log)) {
    server.CloseSession(*id);
    outbox->Detach();
    return *served;
  }
  const auto stop = ctx->OnDone([&in] { in.Interrupt(); });
  LineReader lines(in);
  base::Status result;
  for (;;) {
    auto line = lines.Next();
    if (!line.ok()) {
      // The interruption was asked for here, so the context's error is returned and nothing is
      // logged.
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
  // The outbox is detached last, so messages sent while the session closes can still go out.
  server.CloseSession(*id);
  outbox->Detach();
  return result;
}

}  // namespace platform::mcp
