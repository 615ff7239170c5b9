/*
 * Adds SA_ONSTACK by reading a signal's action and writing the same action back with that one flag
 * set, so its handler, mask and other flags survive. A background thread repeats this between
 * waits on the clock until the returned function stops it.
 */
#include "cmd/orlune/signal_repair.h"

#include <memory>
#include <mutex>
#include <thread>

namespace orlune {

void ensure_sa_onstack(int signal, SigactionFunc sigaction_fn) {
  struct sigaction current {};
  if (sigaction_fn(signal, nullptr, &current) != 0) return;
  if (current.sa_flags & SA_ONSTACK) return;
  current.sa_flags |= SA_ONSTACK;
  (void)sigaction_fn(signal, &current, nullptr);
}

void reinstall_sa_onstack(SigactionFunc sigaction_fn) {
  for (int signal : kRepairedSignals)
    ensure_sa_onstack(signal, sigaction_fn);
}

void reinstallSignalHandlers() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  reinstall_sa_onstack();
}

std::function<void()> startSignalRepairLoop(std::chrono::nanoseconds period, Clock& clock,
                                            std::function<void()> repair) {
  if (period <= std::chrono::nanoseconds::zero()) period = kSignalRepairPeriod;
  if (!repair) repair = reinstallSignalHandlers;
  // The clock is captured by reference, so it must outlive this thread. The wait comes first, so
  // the first repair runs after one period.
  auto loop = std::make_shared<std::jthread>([period, &clock, repair](std::stop_token stop) {
    while (clock.SleepFor(period, stop))
      repair();
  });
  auto once = std::make_shared<std::once_flag>();
  return [loop, once] {
    std::call_once(*once, [&] {
      loop->request_stop();
      // When repair itself calls the stop function, this is the loop's own thread, which cannot
      // join itself; the stop request alone then ends the loop.
      if (loop->get_id() != std::this_thread::get_id()) loop->join();
    });
  };
}

}  // namespace orlune
