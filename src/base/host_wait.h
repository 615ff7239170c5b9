// A scope that marks a call as waiting on the host, for the idle window of its context.
#pragma once

#include <memory>

#include "base/context.h"

namespace base {

// While one lives, the work of `ctx` waits on the host, not on itself (a keyring prompt, a
// network answer, a database): the nearest idle context counts as active, so the wait
// does not run out its idle window. Deadlines and cancellation still hold. When the last
// scope ends, the window starts afresh. Scopes nest; none has an effect without an idle
// context in the chain.
class HostWaitScope {
 public:
  explicit HostWaitScope(const ContextPtr& ctx);
  ~HostWaitScope();
  HostWaitScope(const HostWaitScope&) = delete;
  HostWaitScope& operator=(const HostWaitScope&) = delete;

 private:
  std::shared_ptr<void> activity_;
};

}  // namespace base
