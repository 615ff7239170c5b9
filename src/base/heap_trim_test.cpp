#include "base/heap_trim.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace base {
namespace {

using std::chrono::milliseconds;

// A script of steps: "b" work begins, "e" work ends, "f" much freed outside counted work,
// "+N" N ms pass; after it, how many trims ran. The quiet spell is 1000 ms.
struct Case {
  const char* name;
  const char* steps;
  int trims;
};

const Case kCases[] = {
    {"burst ends, quiet follows", "b b e e +1000", 1},
    {"not quiet long enough yet", "b e +999", 0},
    {"gaps between one client's calls are no quiet", "b e +600 b e +600 b e +600 b e +999", 0},
    {"quiet after a client's last call", "b e +600 b e +600 b e +1000", 1},
    {"work still running when the timer falls due", "b e +500 b +2000", 0},
    {"that work ends, then quiet", "b e +500 b +2000 e +1000", 1},
    {"one of two works ended", "b b e +5000", 0},
    {"freed while idle", "f +1000", 1},
    {"freed amid work waits for its end", "b f +5000", 0},
    {"freed amid work, then it ends", "b f +5000 e +1000", 1},
    {"each burst trimmed once", "b e +1000 +5000 b b e e +1000 +5000", 2},
    {"an end without a begin trims once", "e e e +1000", 1},
};

TEST(QuietTrim, TrimsOnlyAfterQuietSpell) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ManualTimers timers;
    int trims = 0;
    {
      QuietTrim trim(timers, milliseconds(1000), [&] { ++trims; });
      std::istringstream steps(c.steps);
      std::string step;
      while (steps >> step) {
        if (step == "b") trim.Begin();
        if (step == "e") trim.End();
        if (step == "f") trim.Freed();
        if (step[0] == '+') timers.Advance(milliseconds(std::stoi(step.substr(1))));
        // However many bursts end, one timer at most waits.
        EXPECT_LE(timers.pending(), 1U) << step;
      }
      EXPECT_EQ(trims, c.trims);
    }
    // A trim destroyed with its timer pending leaves none behind to call into it.
    EXPECT_EQ(timers.pending(), 0U);
  }
}

// Bytes in blocks mapped on their own, after allocating `size` on this thread (kept from the
// compiler by the write and the barrier).
std::size_t MappedWhileHolding(std::size_t size) {
  void* block = std::malloc(size);
  std::memset(block, 1, size);
  asm volatile("" : : "r"(block) : "memory");
  const std::size_t mapped = ::mallinfo2().hblkhd;
  std::free(block);
  return mapped;
}

// After a 16 MiB block was unmapped, glibc would serve blocks up to that size from the arenas,
// where their pages stay once freed; bounded, each large block is still mapped and unmapped.
TEST(BoundHeap, LargeBlocksStayMappedAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator takes the place of glibc's, whose bounds this sets";
#endif
  BoundHeap();
  // On a thread of its own, as the calls that allocate them run: its arena is not the main one.
  std::thread([] {
    const std::size_t before = ::mallinfo2().hblkhd;
    (void)MappedWhileHolding(16 << 20);
    for (const std::size_t size : {std::size_t{8} << 20, std::size_t{kHeapMapFrom}}) {
      EXPECT_GE(MappedWhileHolding(size), before + size) << size;
    }
  }).join();
}

}  // namespace
}  // namespace base
