#include "base/heap_trim.h"

#include <malloc.h>

#include <chrono>
#include <utility>

#include "base/processors.h"

namespace base {

QuietTrim::QuietTrim(Timers& timers, Nanos quiet, std::function<void()> trim)
    : timers_(timers), quiet_(quiet), trim_(std::move(trim)) {}

QuietTrim::~QuietTrim() {
  std::lock_guard lock(mu_);
  if (armed_) timers_.Cancel(timer_);
}

void QuietTrim::Begin() {
  std::lock_guard lock(mu_);
  ++busy_;
}

void QuietTrim::End() {
  std::lock_guard lock(mu_);
  if (busy_ > 0) --busy_;
  if (busy_ == 0) QuietFromNow();
}

void QuietTrim::Freed() {
  std::lock_guard lock(mu_);
  // Work still running trims when it ends.
  if (busy_ == 0) QuietFromNow();
}

void QuietTrim::QuietFromNow() {
  quiet_since_ = timers_.Now();
  if (armed_) return;  // the pending timer looks at quiet_since_ when it fires
  armed_ = true;
  timer_ = timers_.Schedule(quiet_since_ + quiet_, [this] { Fire(); });
}

void QuietTrim::Fire() {
  {
    std::lock_guard lock(mu_);
    armed_ = false;
    // Work that began meanwhile arms the timer again when it ends.
    if (busy_ > 0) return;
    const TimePoint due = quiet_since_ + quiet_;
    if (timers_.Now() < due) {
      armed_ = true;
      timer_ = timers_.Schedule(due, [this] { Fire(); });
      return;
    }
  }
  trim_();
}

QuietTrim& HeapTrim() {
  // Never destroyed: threads that end while the process exits still report here. A second is
  // long enough to tell the end of a burst from the gap between one client's calls.
  static auto* trim = new QuietTrim(SystemTimers(), std::chrono::seconds(1),
                                    [] { (void)::malloc_trim(0); });  // NOLINT
  return *trim;
}

void BoundHeap() {
  (void)::mallopt(M_ARENA_MAX, 2 * UsableProcessors());
  // Setting either turns glibc's moving bounds off.
  (void)::mallopt(M_MMAP_THRESHOLD, kHeapMapFrom);
  (void)::mallopt(M_TRIM_THRESHOLD, kHeapTrimFrom);
}

}  // namespace base
