/*
 * Most tests move a manual clock by hand, so expiry is checked to the second without sleeping. The
 * concurrency test and the shared cache test run on the system clock instead. Presence is checked
 * through Has, which is a real Get: it slides a sliding expiry, moves the entry to the front and
 * removes an expired one, so the order of the checks matters.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cachemanager/cachemanager.h"

namespace cachemanager {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

bool Has(ExpiringCache& cache, const std::string& key) {
  return cache.Get(key).has_value();
}

TEST(ExpiringCache, DefaultExpirySlidesWithEveryRead) {
  base::ManualTimers clock;
  ExpiringCache cache(clock);
  cache.Set("read", 1);
  cache.Set("unread", 2);
  for (int i = 0; i < 10; ++i) {
    // Each step is exactly the ttl, so the read happens at the expiry itself, still succeeds, and
    // moves the expiry one minute on.
    clock.Advance(minutes(1));
    ASSERT_TRUE(Has(cache, "read")) << "minute " << i;
  }
  EXPECT_FALSE(Has(cache, "unread"));
  // The last read, at minute 10, set the expiry to minute 11; the clock now stands one second past
  // it.
  clock.Advance(minutes(1) + seconds(1));
  EXPECT_FALSE(Has(cache, "read"));
}

TEST(ExpiringCache, PresetsExpireFromTheStoreWhateverTheReads) {
  const struct {
    Expiration expiry;
    base::Nanos lifetime;
  } presets[] = {{ExpirationFiveMinutes, minutes(5)},
                 {ExpirationOneHour, hours(1)},
                 {ExpirationOneDay, hours(24)}};
  for (const auto& p : presets) {
    base::ManualTimers clock;
    ExpiringCache cache(clock);
    cache.Set("_internal_sessionid_abc", std::string(), p.expiry);
    // For five minutes this reads at ages 0 to 4 and leaves the clock at 5:00. Had any read moved
    // the expiry, the check at 5:01 would still find the entry.
    for (base::Nanos age{}; age < p.lifetime; age += minutes(1)) {
      ASSERT_TRUE(Has(cache, "_internal_sessionid_abc")) << age.count();
      clock.Advance(minutes(1));
    }
    EXPECT_TRUE(Has(cache, "_internal_sessionid_abc")) << "alive up to the expiry itself";
    clock.Advance(seconds(1));
    EXPECT_FALSE(Has(cache, "_internal_sessionid_abc"));
  }
}

TEST(ExpiringCache, ExpiredEntriesAreGoneBeforeTheSweep) {
  base::ManualTimers clock;
  ExpiringCache cache(clock);
  // Leaving out the second field makes the expiry absolute.
  cache.Set("a", 1, {seconds(10)});
  cache.Set("b", 2, {seconds(10)});
  cache.Set("c", 3, {minutes(10)});
  clock.Advance(seconds(11));
  // Size counts expired entries that nothing has removed yet.
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(Has(cache, "a"));
  EXPECT_EQ(cache.Size(), 2u) << "the lookup removed it";
  EXPECT_EQ(cache.RemoveExpired(), 1u);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(std::any_cast<int>(*cache.Get("c")), 3);
  cache.Remove("c");
  cache.Remove("missing");
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ExpiringCache, FullCacheEvictsTheLeastRecentlyUsed) {
  base::ManualTimers clock;
  ExpiringCache cache(clock);
  for (std::size_t i = 0; i < kMaxEntries; ++i)
    cache.Set("k" + std::to_string(i), i);
  ASSERT_EQ(cache.Size(), kMaxEntries);
  ASSERT_TRUE(Has(cache, "k0"));     // k1 is now the least recently used
  cache.Set("k2", std::size_t{99});  // replacing counts as use and evicts nothing
  EXPECT_EQ(cache.Size(), kMaxEntries);
  cache.Set("new", std::size_t{1});
  EXPECT_EQ(cache.Size(), kMaxEntries);
  EXPECT_FALSE(Has(cache, "k1"));
  EXPECT_TRUE(Has(cache, "k0"));
  EXPECT_EQ(std::any_cast<std::size_t>(*cache.Get("k2")), 99u);
  EXPECT_TRUE(Has(cache, "new"));
  EXPECT_TRUE(Has(cache, "k3"));
}

TEST(ExpiringCache, EvictionDoesNotPreferExpiredEntries) {
  base::ManualTimers clock;
  ExpiringCache cache(clock, 2);
  cache.Set("old_but_valid", 1, ExpirationOneHour);
  cache.Set("recent_but_expired", 2, {seconds(1)});
  clock.Advance(seconds(2));
  // Eviction goes by use alone: the entry valid for an hour is at the back and goes, while the one
  // that expired at 1 s stays until the lookup below removes it.
  cache.Set("new", 3);
  EXPECT_FALSE(Has(cache, "old_but_valid"));
  EXPECT_FALSE(Has(cache, "recent_but_expired"));
  EXPECT_TRUE(Has(cache, "new"));
}

TEST(ExpiringCache, ConcurrentUseAndSweepStopCleanly) {
  ExpiringCache cache;
  cache.StartSweep();
  cache.StartSweep();
  {
    // jthread joins on destruction, so the block ends only when all four users are done.
    std::vector<std::jthread> users;
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&cache, t] {
        for (int i = 0; i < 500; ++i) {
          // The modulus limits the keys to 50, and the offsets make the threads meet on the same
          // ones.
          const std::string key = std::to_string((t * 7 + i) % 50);
          cache.Set(key, i, i % 2 ? ExpirationOneHour : kDefaultExpiration);
          (void)cache.Get(key);
          if (i % 10 == 0) cache.Remove(key);
          if (i % 100 == 0) cache.RemoveExpired();
        }
      });
    }
  }
  EXPECT_LE(cache.Size(), 50u);
  cache.StopSweep();
  cache.StartSweep();  // the destructor stops it again
}

TEST(ExpiringCache, ProcessWideCacheExists) {
  SharedCache().Set("_internal_sessionid_x", std::string(), ExpirationOneDay);
  EXPECT_TRUE(SharedCache().Get("_internal_sessionid_x").has_value());
  // The cache outlives this test, so the entry is taken out again.
  SharedCache().Remove("_internal_sessionid_x");
  EXPECT_FALSE(SharedCache().Get("_internal_sessionid_x").has_value());
}

}  // namespace
}  // namespace cachemanager
