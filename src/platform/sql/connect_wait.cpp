/*
 * Blocks until a descriptor is ready, a deadline passes or a context ends. The context's callback
 * writes to an eventfd that Wait polls beside the caller's descriptor, so the end of the context
 * interrupts a long poll. Ended then supplies the error to report.
 */
#include "platform/sql/connect_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::sql::detail {

struct ConnectWait::WakeFd {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~WakeFd() {
    if (fd >= 0) ::close(fd);
  }
};

ConnectWait::ConnectWait(base::ContextPtr ctx) : ctx_(std::move(ctx)) {
  if (!ctx_) return;
  wake_ = std::make_shared<WakeFd>();
  if (wake_->fd < 0) return;  // then the wait sees the context's end at its next turn
  // The callback shares ownership of the eventfd and does not touch `this`, so the descriptor
  // stays open for as long as the callback exists.
  on_done_ = ctx_->OnDone([wake = wake_] {
    const std::uint64_t one = 1;
    (void)::write(wake->fd, &one, sizeof one);
  });
}

ConnectWait::~ConnectWait() {
  if (on_done_ != 0) ctx_->RemoveOnDone(on_done_);
}

ConnectWait::Outcome ConnectWait::Wait(int fd, bool read, bool write,
                                       std::optional<base::TimePoint> deadline) {
  // Never longer than this between looks at the context, should the wake-up fail.
  constexpr std::chrono::milliseconds kLongest{250};
  for (;;) {
    if (ctx_ && ctx_->Done()) return Outcome::kEnded;
    auto wait = kLongest;
    if (deadline) {
      const auto left = *deadline - base::SteadyClock::now();
      if (left <= base::Nanos::zero()) return Outcome::kTimedOut;
      // Rounded up, 0.4 ms left becomes 1 ms; rounded down it would be 0, and the loop would spin
      // until the deadline.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    const bool wakes = wake_ && wake_->fd >= 0;
    // With a working wake-up and no deadline, nothing needs a periodic look, so poll may block
    // indefinitely.
    if (wakes && !deadline) wait = std::chrono::milliseconds(-1);
    pollfd fds[2] = {{fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0},
                     {wakes ? wake_->fd : -1, POLLIN, 0}};
    const int n = ::poll(fds, wakes ? 2 : 1, static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) return Outcome::kReady;  // let the driver see the failure
    // A wake-up, an interrupt or a turn that ran out goes back to the checks at the top, which
    // decide the outcome.
    if (n > 0 && fds[0].revents != 0) return Outcome::kReady;
  }
}

base::Error ConnectWait::Ended() const {
  return ctx_ && ctx_->Err() ? *ctx_->Err() : base::Error(base::kCanceled);
}

}  // namespace platform::sql::detail
