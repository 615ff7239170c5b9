/*
 * Blocks on a timed child of the run's context, so the timeout or the end of the run, whichever
 * comes first, wakes the waiter.
 */
#include "flowmanager/blocks/run_wait.h"

#include "flowmanager/flow.h"

namespace flowmanager::blocks {

base::ContextPtr RunContextOf(const MessagePtr& message) {
  if (message == nullptr) return base::Background();
  if (const RunScopePtr run = message->GetRun()) return run->Context();
  const FlowPtr flow = message->GetFlow();
  if (const auto* runnable = dynamic_cast<const Flow*>(flow.get())) {
    return runnable->RunContext();
  }
  return base::Background();
}

bool WaitInRun(const MessagePtr& message, std::chrono::nanoseconds duration) {
  const base::ContextPtr run = RunContextOf(message);
  auto [wait, release] = base::WithTimeout(run, duration);
  wait->Wait();
  release();
  // The child ends in both cases, so only the run's own context tells them apart.
  return !run->Done();
}

}  // namespace flowmanager::blocks
