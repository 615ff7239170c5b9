// Client::Open: one request on a multi handle of the client's own, driven only
// while its reader waits, so a body that nobody reads stops at the pause
// bound instead of piling up.
#include <algorithm>
#include <cstring>

#include "platform/http/client.h"
#include "platform/http/curl_handles.h"
#include "platform/http/transfer.h"

namespace platform::http {

using detail::Transfer;

namespace {

// Body bytes held between reads before the transfer pauses.
constexpr std::size_t kHighWater = 256 * 1024;

}  // namespace

class ResponseStream::Impl {
 public:
  Impl(const base::ContextPtr& ctx, const ClientRequest& request, const RequestOptions& options,
       const ClientOptions& client_options, std::shared_ptr<detail::MultiPool> pool)
      : ctx_(ctx),
        options_(options),
        client_options_(client_options),
        pool_(std::move(pool)),
        multi_(pool_->Acquire()),
        transfer_(std::make_unique<Transfer>(ctx, request, options_, client_options_)) {
    auto multi = multi_;
    wake_ = ctx_->OnDone([multi] { curl_multi_wakeup(multi->get()); });
    transfer_->StreamInto(&pending_, kHighWater);
  }

  ~Impl() { Close(); }

  base::Status Start() {
    TRY(transfer_->Prepare());
    curl_multi_add_handle(multi_->get(), transfer_->easy());
    attached_ = true;
    // A request that failed before its head arrived has no stream.
    TRY(Pump([this] { return transfer_->HeadReady(); }));
    if (!done_) head_ = transfer_->head();
    return base::Ok();
  }

  const ResponseHead& head() const { return head_; }

  base::Result<std::size_t> Read(char* buf, std::size_t size) {
    if (size == 0) return std::size_t{0};
    if (pending_.size() == taken_ && !done_) {
      Compact();
      transfer_->Resume();
      TRY(Pump([this] { return pending_.size() > taken_; }));
    }
    if (pending_.size() > taken_) {
      const std::size_t n = std::min(size, pending_.size() - taken_);
      std::memcpy(buf, pending_.data() + taken_, n);
      taken_ += n;
      return n;
    }
    if (!result_.ok()) return result_.error();
    return std::size_t{0};
  }

  void Close() {
    if (!done_) {
      done_ = true;
      pending_.clear();
      taken_ = 0;
    }
    Release();
  }

 private:
  void Release() {
    if (multi_ == nullptr) return;
    Detach();
    ctx_->RemoveOnDone(wake_);
    transfer_.reset();
    pool_->Release(std::move(multi_));
    multi_ = nullptr;
  }

  void Detach() {
    if (!attached_) return;
    curl_multi_remove_handle(multi_->get(), transfer_->easy());
    attached_ = false;
  }

  // Drops what the reader took, so the buffer holds only what is unread.
  void Compact() {
    pending_.erase(0, taken_);
    taken_ = 0;
  }

  void End(base::Status status) {
    if (!status.ok() && transfer_->HeadReady()) head_ = transfer_->head();
    done_ = true;
    result_ = std::move(status);
    Detach();
  }

  // Drives the transfer until `ready` holds or the exchange ends; fails only
  // when the context ended or the request failed before `ready`.
  template <typename Ready>
  base::Status Pump(Ready ready) {
    CURLM* m = multi_->get();
    while (!done_) {
      if (ctx_->Done()) {
        transfer_->Fail(Transfer::ContextError(ctx_));
        End(transfer_->TakeResult().error());
        break;
      }
      int running = 0;
      curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != transfer_->easy()) continue;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(m, transfer_->easy());
        attached_ = false;
        if (transfer_->Finish(code) == Transfer::Next::kFollow) {
          curl_multi_add_handle(m, transfer_->easy());
          attached_ = true;
          continue;
        }
        auto result = transfer_->TakeResult();
        if (result.ok()) {
          head_ = std::move(result.value());
          End(base::Ok());
        } else {
          End(std::move(result).error());
        }
      }
      if (done_ || ready()) break;
      // As in Client::DoAll: curl shortens the wait to its own timers, the
      // second bounds it for a context on another clock.
      int wait_ms = 1000;
      if (auto d = ctx_->Deadline()) {
        const auto left_ms =
            std::chrono::ceil<std::chrono::milliseconds>(*d - ctx_->timers().Now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 0, wait_ms));
      }
      curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
    const bool got = ready();
    // The connection of a finished exchange is free for the client's next request.
    if (done_) Release();
    if (done_ && !result_.ok() && !got) return result_;
    return base::Ok();
  }

  base::ContextPtr ctx_;
  // Copies the transfer refers to for its whole life.
  const RequestOptions options_;
  const ClientOptions client_options_;
  std::shared_ptr<detail::MultiPool> pool_;
  std::shared_ptr<detail::MultiHandle> multi_;
  std::uint64_t wake_ = 0;
  std::unique_ptr<Transfer> transfer_;
  bool attached_ = false;
  bool done_ = false;
  base::Status result_;
  ResponseHead head_;
  std::string pending_;
  std::size_t taken_ = 0;
};

ResponseStream::ResponseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResponseStream::~ResponseStream() = default;

const ResponseHead& ResponseStream::head() const {
  return impl_->head();
}

base::Result<std::size_t> ResponseStream::Read(char* buf, std::size_t size) {
  return impl_->Read(buf, size);
}

void ResponseStream::Close() {
  impl_->Close();
}

base::Result<std::unique_ptr<ResponseStream>> Client::Open(const base::ContextPtr& ctx,
                                                           const ClientRequest& request,
                                                           const RequestOptions& options) const {
  RequestOptions own = options;
  own.on_head = {};
  own.on_data = {};
  auto impl = std::make_unique<ResponseStream::Impl>(ctx, request, own, options_, pool_);
  TRY(impl->Start());
  return std::make_unique<ResponseStream>(std::move(impl));
}

}  // namespace platform::http
