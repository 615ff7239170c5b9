// The client's newline-delimited JSON-RPC transport over a byte-stream pair.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/client.h"
#include "platform/mcp/client_transport.h"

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
    reader_ = std::thread([this] { ReadLoop(); });
    return base::Ok();
  }

  base::Status Send(const base::ContextPtr& ctx, const Json& message) override {
    const std::string line = base::ToJsonText(message, base::HtmlEscape::kNo) + "\n";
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
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = base::ParseJson(line);
      if (!parsed.ok()) {
        return Fail(base::Error::Wrap("the server sent malformed JSON", parsed.error()));
      }
      if (parsed->is_array()) {
        for (auto& m : *parsed)
          callbacks_.on_message(std::move(m));
      } else {
        callbacks_.on_message(std::move(*parsed));
      }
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
  std::thread reader_;
};

}  // namespace

std::unique_ptr<ClientTransport> NewStreamClientTransport(std::shared_ptr<ByteReader> in,
                                                          std::shared_ptr<ByteWriter> out) {
  return std::make_unique<StreamTransport>(std::move(in), std::move(out));
}

}  // namespace platform::mcp
