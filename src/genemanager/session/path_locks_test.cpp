#include "genemanager/session/path_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace genemanager {
namespace {

// Two threads lock the same two paths in opposite argument order many times
// over. With a fixed order they always finish; without it they would
// deadlock, and ThreadSanitizer (scripts/test.d/41-tsan-session) reports the
// lock-order inversion even on runs that happen to get through.
TEST(FileLockRegistry, LockTwoInOppositeOrdersFromTwoThreadsNeverDeadlocks) {
  FileLockRegistry locks;
  const std::string a = "/data/gene/a.txt";
  const std::string b = "/data/gene/b.txt";
  int guarded = 0;  // written only under both locks; TSan checks that
  constexpr int kRounds = 2000;
  std::latch start(2);
  {
    std::jthread forward([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        locks.LockTwo(a, b);
        ++guarded;
        locks.UnlockTwo(a, b);
      }
    });
    std::jthread backward([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        auto both = locks.WriteLockedTwo(b, a);
        ++guarded;
      }
    });
  }
  EXPECT_EQ(guarded, 2 * kRounds);
  EXPECT_EQ(locks.size(), 2u);
}

// A rename holding (a, b) must exclude a writer of either path alone.
TEST(FileLockRegistry, LockTwoExcludesSingleWritersOfEitherPath) {
  FileLockRegistry locks;
  int on_a = 0;
  int on_b = 0;
  constexpr int kRounds = 1000;
  {
    std::jthread pair([&] {
      for (int i = 0; i < kRounds; ++i) {
        locks.LockTwo("b", "a");
        ++on_a;
        ++on_b;
        locks.UnlockTwo("b", "a");
      }
    });
    std::jthread single_a([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto held = locks.WriteLocked("a");
        ++on_a;
      }
    });
    std::jthread single_b([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto held = locks.WriteLocked("b");
        ++on_b;
      }
    });
  }
  EXPECT_EQ(on_a, 2 * kRounds);
  EXPECT_EQ(on_b, 2 * kRounds);
}

TEST(FileLockRegistry, LockTwoOfOnePathTakesItOnceAndReleasesItOnce) {
  FileLockRegistry locks;
  std::atomic<bool> released{false};
  std::atomic<bool> early{false};
  locks.LockTwo("same", "same");
  std::jthread reader([&] {
    auto held = locks.ReadLocked("same");
    if (!released) early = true;
  });
  released = true;
  locks.UnlockTwo("same", "same");
  reader.join();
  EXPECT_FALSE(early) << "a reader got in while the pair was held";
  // Released exactly once: the path is free again, neither still held nor
  // unlocked twice (which ThreadSanitizer and the shared_mutex would flag).
  locks.Lock("same");
  locks.Unlock("same");
  EXPECT_EQ(locks.size(), 1u);
}

TEST(FileLockRegistry, ReadersShareAPathAndAWriterWaitsForAllOfThem) {
  FileLockRegistry locks;
  const std::string path = "/data/gene/shared.txt";
  std::atomic<int> readers_out{0};
  std::atomic<int> seen_by_writer{-1};
  std::latch both_reading(2);
  std::latch writer_may_start(1);
  std::latch let_readers_go(1);

  std::vector<std::jthread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      locks.RLock(path);
      // Both readers reach this point only if they hold the lock together.
      both_reading.count_down();
      let_readers_go.wait();
      readers_out.fetch_add(1);
      locks.RUnlock(path);
    });
  }
  both_reading.wait();
  std::jthread writer([&] {
    writer_may_start.wait();
    locks.Lock(path);
    seen_by_writer = readers_out.load();
    locks.Unlock(path);
  });
  writer_may_start.count_down();
  let_readers_go.count_down();
  readers.clear();
  writer.join();
  EXPECT_EQ(seen_by_writer, 2);
}

TEST(FileLockRegistry, AWriterOfOnePathDoesNotDelayAReaderOfAnother) {
  FileLockRegistry locks;
  locks.Lock("/busy");
  bool read = false;
  std::jthread([&] {
    auto held = locks.ReadLocked("/other");
    read = true;
  }).join();
  EXPECT_TRUE(read);
  locks.Unlock("/busy");
}

TEST(FileLockRegistry, PathsAreExactBytesAndStayRegistered) {
  FileLockRegistry locks;
  // Two spellings of one file are two locks: holding one does not block the other.
  locks.Lock("/data/x");
  locks.Lock("/data/./x");
  locks.Lock("/DATA/x");
  locks.Unlock("/data/x");
  locks.Unlock("/data/./x");
  locks.Unlock("/DATA/x");
  EXPECT_EQ(locks.size(), 3u);
  { auto held = locks.ReadLocked("/data/x"); }
  EXPECT_EQ(locks.size(), 3u);
}

}  // namespace
}  // namespace genemanager
