// Work a call hands to a thread of its own so that the call can answer as soon
// as it ends, though the work itself cannot be stopped at once (a document
// conversion in a reader that checks nothing for long, a key derivation). Such
// threads may outlive their calls; all of them together hold at most
// OutlivingWorkBound() places, so a stream of abandoned calls cannot pile up
// threads and CPU: a call that finds every place taken waits for one, or for
// its own end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace base {

// The processors this process may use, at least 2.
std::size_t OutlivingWorkBound();
// Threads of such work running now, whether their calls wait for them or not.
std::size_t OutlivingWorkRunning();

namespace detail {
// A place for one thread, or the context's error once `ctx` ends first.
Status TakeOutlivingPlace(const ContextPtr& ctx);
void GiveOutlivingPlace();
// Names the calling thread "outliving-work", so such threads can be told apart.
void NameOutlivingThread();
// Names it "outliving-done" once its work has ended: it is no longer at work, though it may
// take a moment to end after its place went to the next.
void NameFinishedThread();
}  // namespace detail

// `work()` (a Result<T>) run on a thread of its own; its result, or the
// context's error as soon as `ctx` ends. `work` must own all it uses: the
// thread goes on to its end after an abandoned call has returned.
template <typename T, typename F>
Result<T> RunOutliving(const ContextPtr& ctx, F work) {
  TRY(detail::TakeOutlivingPlace(ctx));
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::uint64_t wake = ctx->OnDone([outcome] {
    std::lock_guard lock(outcome->mu);
    outcome->cv.notify_all();
  });
  try {
    std::thread([outcome, work = std::optional<F>(std::move(work))]() mutable {
      detail::NameOutlivingThread();
      Result<T> result = (*work)();
      work.reset();  // what it owns is freed by the thread that held the place for it
      // Given back before the result is seen, so a caller that got it can count on the place;
      // named apart first, so the threads that say they are at work never outnumber the places.
      detail::NameFinishedThread();
      detail::GiveOutlivingPlace();
      std::lock_guard lock(outcome->mu);
      outcome->result = std::move(result);
      outcome->cv.notify_all();
    }).detach();
  } catch (...) {
    detail::GiveOutlivingPlace();
    ctx->RemoveOnDone(wake);
    throw;
  }
  std::unique_lock lock(outcome->mu);
  outcome->cv.wait(lock, [&] { return outcome->result.has_value() || ctx->Done(); });
  std::optional<Result<T>> result = std::move(outcome->result);
  lock.unlock();
  ctx->RemoveOnDone(wake);
  if (result) return std::move(*result);
  return *ctx->Err();
}

}  // namespace base
