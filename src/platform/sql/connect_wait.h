// Waiting on a database socket while a connection is made, so that the end of
// the caller's context ends the connect at once rather than after the
// driver's own time-out. Internal to the package.
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/timers.h"

namespace platform::sql::detail {

class ConnectWait {
 public:
  enum class Outcome { kReady, kTimedOut, kEnded };

  // A null `ctx` never ends.
  explicit ConnectWait(base::ContextPtr ctx);
  ~ConnectWait();
  ConnectWait(const ConnectWait&) = delete;
  ConnectWait& operator=(const ConnectWait&) = delete;

  // Until `fd` can be read or written as asked, `deadline` (steady clock)
  // passes, or the context ends.
  Outcome Wait(int fd, bool read, bool write, std::optional<base::TimePoint> deadline);
  // The context's error; only after kEnded.
  base::Error Ended() const;

 private:
  struct WakeFd;
  base::ContextPtr ctx_;
  // Shared with the context's callback, which may still run while this goes.
  std::shared_ptr<WakeFd> wake_;
  std::uint64_t on_done_ = 0;
};

}  // namespace platform::sql::detail
