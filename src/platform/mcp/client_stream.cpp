// The client's newline-delimited JSON-RPC transport over a byte-stream pair.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/client.h"
#include "platform/mcp/client_transport.h"
#include "platform/mcp/inline_site.h"

namespace platform::mcp {
namespace {

// A server line longer than this ends the connection, so a peer cannot make the client
// hold an unbounded amount of memory. Large enough for any sane answer.
constexpr std::size_t kMaxLineBytes = http::kDefaultMaxResponseBytes;

class StreamTransport final : public ClientTransport {
 public:
  StreamTransport(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  ~StreamTransport() override {
    Close();
    receiver_->Leave();
    if (reader_.joinable()) {
      if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      } else {
        reader_.join();
      }
    }
  }

  base::Status Start(Callbacks callbacks) override {
    if (!in_) return base::Error("input reader is required");
    if (!out_) return base::Error("output writer is required");
    callbacks_ = std::move(callbacks);
    receiver_->owner = this;
    // A reader that hands lines over on the server's thread needs no thread of ours.
    LineSink sink{
        .on_line = [r = receiver_](std::string_view line) { r->Line(line); },
        .on_end = [r = receiver_](bool interrupted,
                                  std::string_view rest) { r->End(interrupted, rest); },
    };
    if (in_->DeliverLines(std::move(sink))) return base::Ok();
    reader_ = std::thread([this] { ReadLoop(); });
    return base::Ok();
  }

  base::Status Send(const base::ContextPtr& ctx, const Json& message) override {
    const std::string line = base::ToJsonText(message, base::HtmlEscape::kNo) + "\n";
    if (out_->delivers_on_write()) {
      // The server handles the message on this thread and may run the call right here, under
      // the context this client waits with. Writes are taken whole: no turns to take.
      if (closing_) return base::Error("client closed");
      CallerScope caller(&ctx);
      auto written = out_->WriteWithin(ctx, line);
      if (!written.ok() && !closing_) Fail(written.error());
      return written;
    }
    // One message at a time goes out; a sender waits for its turn only as long as its
    // context allows.
    std::unique_lock lock(write_mu_);
    // Another sender may take the turn while the lock is let go to drop the wake-up, so
    // the turn is checked again; only a context that ended gives up.
    while (writing_) {
      const auto wake = ctx->OnDone([this] {
        std::lock_guard guard(write_mu_);
        write_cv_.notify_all();
      });
      write_cv_.wait(lock, [&] { return !writing_ || ctx->Done(); });
      lock.unlock();
      ctx->RemoveOnDone(wake);
      lock.lock();
      if (writing_ && ctx->Done()) return *ctx->Err();
    }
    if (closing_) return base::Error("client closed");
    writing_ = true;
    lock.unlock();
    auto written = out_->WriteWithin(ctx, line);
    lock.lock();
    writing_ = false;
    write_cv_.notify_all();
    lock.unlock();
    // Only a write the context ended before it began leaves the stream usable.
    const bool clean_give_up =
        ctx->Done() && !written.ok() && written.error().message() == ctx->Err()->message();
    if (!written.ok() && !clean_give_up && !closing_) Fail(written.error());
    return written;
  }

  void Close() override {
    {
      std::lock_guard lock(write_mu_);
      if (closing_) return;
      closing_ = true;
      (void)out_->Close();
    }
    in_->Interrupt();
  }

 private:
  // What a line-delivering reader calls into: it may deliver on any thread, also while this
  // transport goes, which waits for deliveries under way (see Leave).
  struct Receiver {
    std::mutex mu;
    std::condition_variable idle;
    StreamTransport* owner = nullptr;
    int busy = 0;

    // The transport goes: no more deliveries, and none still running (but one on this very
    // thread, which called it).
    void Leave() {
      std::unique_lock lock(mu);
      owner = nullptr;
      idle.wait(lock, [&] { return busy <= (t_receiving == this ? 1 : 0); });
    }
    void Line(std::string_view line) {
      StreamTransport* t = Enter();
      if (t == nullptr) return;
      Receiver* outer = std::exchange(t_receiving, this);
      t->OnLine(line);
      t_receiving = outer;
      Exit();
    }
    void End(bool interrupted, std::string_view rest) {
      StreamTransport* t = Enter();
      if (t == nullptr) return;
      Receiver* outer = std::exchange(t_receiving, this);
      t->OnEnd(interrupted, rest);
      t_receiving = outer;
      Exit();
    }

   private:
    StreamTransport* Enter() {
      std::lock_guard lock(mu);
      if (owner != nullptr) ++busy;
      return owner;
    }
    void Exit() {
      std::lock_guard lock(mu);
      if (--busy == 0) idle.notify_all();
    }
  };
  static thread_local Receiver* t_receiving;

  // One line from a delivering reader.
  void OnLine(std::string_view line) {
    if (line.size() > kMaxLineBytes) {
      return Fail(base::Error("the server sent a line longer than " +
                              std::to_string(kMaxLineBytes) + " bytes"));
    }
    Deliver(line);
  }
  void OnEnd(bool interrupted, std::string_view rest) {
    if (closing_) return Closed(base::Error("client closed"));
    if (interrupted) {
      return Fail(
          base::Error::Wrap("reading from the server failed", base::Error("read interrupted")));
    }
    if (rest.find_first_not_of(" \t\r") != std::string_view::npos) {
      return Fail(base::Error("the server closed the connection in the middle of a message"));
    }
    Closed(base::Error("the server closed the connection"));
  }

  // Parses one line and hands its messages on; a line that is not JSON ends the connection.
  // False when it did.
  bool Deliver(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
    auto parsed = base::ParseJson(line);
    if (!parsed.ok()) {
      Fail(base::Error::Wrap("the server sent malformed JSON", parsed.error()));
      return false;
    }
    if (parsed->is_array()) {
      for (auto& m : *parsed)
        callbacks_.on_message(std::move(m));
    } else {
      callbacks_.on_message(std::move(*parsed));
    }
    return true;
  }

  void Closed(const base::Error& why) {
    if (!close_told_.exchange(true) && callbacks_.on_close) callbacks_.on_close(why);
  }

  void ReadLoop() {
    std::string buffer;
    std::size_t scanned = 0;
    char chunk[65536];
    for (;;) {
      const std::size_t nl = buffer.find('\n', scanned);
      if (nl == std::string::npos) {
        scanned = buffer.size();
        if (buffer.size() > kMaxLineBytes) {
          return Fail(base::Error("the server sent a line longer than " +
                                  std::to_string(kMaxLineBytes) + " bytes"));
        }
        auto got = in_->Read(chunk, sizeof chunk);
        if (!got.ok()) {
          if (closing_) return Closed(base::Error("client closed"));
          return Fail(base::Error::Wrap("reading from the server failed", got.error()));
        }
        if (*got == 0) {
          if (buffer.find_first_not_of(" \t\r") != std::string::npos) {
            return Fail(base::Error("the server closed the connection in the middle of a message"));
          }
          return Closed(base::Error("the server closed the connection"));
        }
        buffer.append(chunk, *got);
        continue;
      }
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      scanned = 0;
      if (!Deliver(line)) return;
    }
  }

  // A broken stream is closed at once: nothing after it can be matched to a request.
  void Fail(const base::Error& why) {
    {
      std::lock_guard lock(write_mu_);
      if (!closing_) {
        closing_ = true;
        (void)out_->Close();
      }
    }
    Closed(why);
  }

  std::shared_ptr<ByteReader> in_;
  std::shared_ptr<ByteWriter> out_;
  Callbacks callbacks_;
  std::mutex write_mu_;
  std::condition_variable write_cv_;
  bool writing_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> close_told_{false};
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::thread reader_;
};

thread_local StreamTransport::Receiver* StreamTransport::t_receiving = nullptr;

}  // namespace

std::unique_ptr<ClientTransport> NewStreamClientTransport(std::shared_ptr<ByteReader> in,
                                                          std::shared_ptr<ByteWriter> out) {
  return std::make_unique<StreamTransport>(std::move(in), std::move(out));
}

}  // namespace platform::mcp
