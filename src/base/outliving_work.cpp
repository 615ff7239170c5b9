#include "base/outliving_work.h"

#include <pthread.h>

#include <algorithm>

#include "base/heap_trim.h"
#include "base/processors.h"

namespace base {
namespace {

struct Places {
  std::mutex mu;
  std::condition_variable freed;
  std::size_t taken = 0;
};

Places& Shared() {
  // Never destroyed: detached threads give their places back while the process ends.
  static auto* places = new Places();  // NOLINT
  return *places;
}

}  // namespace

std::size_t OutlivingWorkBound() {
  static const std::size_t bound =
      std::max<std::size_t>(2, static_cast<std::size_t>(std::max(UsableProcessors(), 0)));
  return bound;
}

std::size_t OutlivingWorkRunning() {
  Places& p = Shared();
  std::lock_guard lock(p.mu);
  return p.taken;
}

namespace detail {

Status TakeOutlivingPlace(const ContextPtr& ctx) {
  Places& p = Shared();
  const std::uint64_t wake = ctx->OnDone([&p] {
    std::lock_guard lock(p.mu);
    p.freed.notify_all();
  });
  std::unique_lock lock(p.mu);
  p.freed.wait(lock, [&] { return p.taken < OutlivingWorkBound() || ctx->Done(); });
  const bool got = p.taken < OutlivingWorkBound() && !ctx->Done();
  if (got) ++p.taken;
  lock.unlock();
  // Such work frees on a thread of its own, often after its call's pool fell idle.
  if (got) HeapTrim().Begin();
  ctx->RemoveOnDone(wake);
  if (!got) return *ctx->Err();
  return Ok();
}

void NameOutlivingThread() {
  (void)::pthread_setname_np(::pthread_self(), "outliving-work");
}

void NameFinishedThread() {
  (void)::pthread_setname_np(::pthread_self(), "outliving-done");
}

void GiveOutlivingPlace() {
  Places& p = Shared();
  std::lock_guard lock(p.mu);
  --p.taken;
  p.freed.notify_all();
  HeapTrim().End();
}

}  // namespace detail
}  // namespace base
