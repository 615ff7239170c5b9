// Handing back to the system the memory that glibc's allocator keeps after a burst of work.
// Each thread that allocates takes an arena of its own; what a call frees stays with that
// arena for the next allocation there, and a burst of many threads (gene calls, conversions,
// key derivations) leaves hundreds of MiB resident that nothing will use until the next burst,
// and more after each one. The trim runs once the counted work has ended and the process has
// stayed quiet a moment, never amid the work it would slow down.
#pragma once

#include <functional>
#include <mutex>

#include "base/timers.h"

namespace base {

// Counts work that allocates and runs `trim` once none has run for `quiet`. Begin/End cost a
// lock and a clock read; one timer at most is pending, however many bursts end meanwhile.
class QuietTrim {
 public:
  QuietTrim(Timers& timers, Nanos quiet, std::function<void()> trim);
  ~QuietTrim();
  QuietTrim(const QuietTrim&) = delete;
  QuietTrim& operator=(const QuietTrim&) = delete;

  void Begin();
  void End();
  // Much was freed outside counted work (a thread ended, its state with it): trims once quiet.
  void Freed();

 private:
  // Under mu_: a quiet spell starts now; arms the timer when none is pending.
  void QuietFromNow();
  void Fire();

  Timers& timers_;
  const Nanos quiet_;
  const std::function<void()> trim_;
  std::mutex mu_;
  int busy_ = 0;
  TimePoint quiet_since_{};
  bool armed_ = false;
  Timers::Id timer_ = 0;
};

// The process's own, on the system timers, trimming with malloc_trim.
QuietTrim& HeapTrim();

// Bounds what the allocator keeps between bursts. Call first thing, before threads run.
// - Arenas capped at two per processor the process may use (glibc allows eight): a burst on many
//   threads then shares arenas instead of leaving one behind per thread, each with pages only
//   partly free that no trim can give back.
// - Blocks of kHeapMapFrom and more that an arena has no free room for mapped on their own, and
//   an arena's free top handed back past kHeapTrimFrom, for good. glibc otherwise raises both
//   bounds each time it unmaps a large block (a 16 MiB Argon2id derivation lifts them to 16 and
//   32 MiB): blocks below that size then grow the arenas, and every arena keeps up to twice that
//   free at its top, which malloc_trim hands back for the main arena only. Round after round of
//   such work the arenas kept tens of MiB more resident each; a large block now costs a fresh
//   mapping instead. Not as low as 128 KiB: with every block past it a fresh mapping, bursts
//   of 1 MiB messages and buffers spent their time in the kernel faulting and unmapping pages.
inline constexpr int kHeapMapFrom = 4 << 20;
inline constexpr int kHeapTrimFrom = 8 << 20;
void BoundHeap();

}  // namespace base
