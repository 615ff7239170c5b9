// Waits inside a block's run that end early when the run ends: a retry wait of
// several minutes must not hold a thread of a cancelled or timed-out flow.
#pragma once

#include <chrono>

#include "base/context.h"
#include "flowmanager/message.h"

namespace flowmanager::blocks {

// The context of the run the message travels in; for a message outside a run,
// one that never ends on the system clock.
base::ContextPtr RunContextOf(const MessagePtr& message);

// Waits `duration` on the clock of the message's run; false when the run ended
// first.
bool WaitInRun(const MessagePtr& message, std::chrono::nanoseconds duration);

}  // namespace flowmanager::blocks
