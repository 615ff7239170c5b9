#include "genemanager/session/session_kv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace genemanager {
namespace {

using std::chrono::seconds;

class SessionKVTest : public ::testing::Test {
 protected:
  base::ManualTimers timers_;  // before the store, which sweeps on it
  SessionKVStore kv_{timers_};
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(SessionKVTest, ValueSizeLimit) {
  struct Case {
    std::size_t size;
    bool stored;
  };
  for (const auto& c : {Case{0, true}, Case{65535, true}, Case{65536, true}, Case{65537, false},
                        Case{1 << 20, false}}) {
    SCOPED_TRACE(c.size);
    SessionKVStore kv(timers_);
    const std::string value(c.size, 'v');
    EXPECT_EQ(kv.Set("s", "gene", "k", value), c.stored);
    EXPECT_EQ(kv.Get("s", "gene", "k"), c.stored ? std::optional(value) : std::nullopt);
    // A refused value does not even bring the session into being.
    EXPECT_EQ(kv.SessionCount(), c.stored ? 1u : 0u);
  }
  // A refused overwrite keeps the old value.
  ASSERT_TRUE(kv_.Set("s", "gene", "k", "old"));
  EXPECT_FALSE(kv_.Set("s", "gene", "k", std::string(65537, 'x')));
  EXPECT_EQ(kv_.Get("s", "gene", "k"), "old");
}

TEST_F(SessionKVTest, EntryCountLimitSpansTheGenesOfASession) {
  // 1024 entries spread over three genes fill the session.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(kv_.Set("s", "gene" + std::to_string(i % 3), "k" + std::to_string(i), "v"));
  }
  struct Case {
    const char* gene;
    const char* key;
    bool stored;
  };
  const Case cases[] = {
      {"gene0", "new", false},   // a new key of a gene that has keys
      {"gene9", "k0", false},    // a new gene
      {"gene0", "k0", true},     // overwriting stays possible
      {"gene2", "k1022", true},  // ...for every gene
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gene) + "/" + c.key);
    EXPECT_EQ(kv_.Set("s", c.gene, c.key, "again"), c.stored);
  }
  EXPECT_EQ(kv_.Get("s", "gene0", "k0"), "again");
  // Another session has its own 1024.
  EXPECT_TRUE(kv_.Set("other", "gene0", "new", "v"));
  // Room made by a delete is room again.
  EXPECT_TRUE(kv_.Delete("s", "gene1", "k1"));
  EXPECT_TRUE(kv_.Set("s", "gene0", "new", "v"));
  EXPECT_FALSE(kv_.Set("s", "gene0", "newer", "v"));
}

TEST_F(SessionKVTest, GenesOfOneSessionNeverSeeEachOther) {
  ASSERT_TRUE(kv_.Set("s", "alpha", "shared", "from alpha"));
  ASSERT_TRUE(kv_.Set("s", "beta", "shared", "from beta"));
  ASSERT_TRUE(kv_.Set("s", "beta", "only-beta", "b"));
  ASSERT_TRUE(kv_.Set("s", "alpha", "", "empty key"));
  // A gene whose name begins like another's must not see its keys either.
  ASSERT_TRUE(kv_.Set("s", "alph", "short", "x"));

  EXPECT_EQ(kv_.Get("s", "alpha", "shared"), "from alpha");
  EXPECT_EQ(kv_.Get("s", "beta", "shared"), "from beta");
  EXPECT_FALSE(kv_.Exists("s", "alpha", "only-beta"));
  EXPECT_FALSE(kv_.Delete("s", "alpha", "only-beta"));
  EXPECT_EQ(Sorted(kv_.Keys("s", "alpha")), std::vector<std::string>{"shared"});
  EXPECT_EQ(Sorted(kv_.Keys("s", "beta")), (std::vector<std::string>{"only-beta", "shared"}));
  EXPECT_EQ(Sorted(kv_.Keys("s", "alph")), std::vector<std::string>{"short"});
  // The empty key is stored but never listed.
  EXPECT_EQ(kv_.Get("s", "alpha", ""), "empty key");
  EXPECT_EQ(kv_.Get("other-session", "alpha", "shared"), std::nullopt);
}

TEST_F(SessionKVTest, ReadsOfAnUnknownSessionFindNothingAndCreateNothing) {
  EXPECT_EQ(kv_.Get("never", "g", "k"), std::nullopt);
  EXPECT_FALSE(kv_.Exists("never", "g", "k"));
  EXPECT_FALSE(kv_.Delete("never", "g", "k"));
  EXPECT_TRUE(kv_.Keys("never", "g").empty());
  EXPECT_EQ(kv_.SessionCount(), 0u);
}

TEST_F(SessionKVTest, EvictSessionDropsOnlyThatSession) {
  ASSERT_TRUE(kv_.Set("ending", "g", "k", "v"));
  ASSERT_TRUE(kv_.Set("staying", "g", "k", "v"));
  kv_.EvictSession("ending");
  kv_.EvictSession("unknown");
  EXPECT_EQ(kv_.Get("ending", "g", "k"), std::nullopt);
  EXPECT_EQ(kv_.Get("staying", "g", "k"), "v");
  // A later Set starts an empty session.
  ASSERT_TRUE(kv_.Set("ending", "g", "other", "v"));
  EXPECT_EQ(Sorted(kv_.Keys("ending", "g")), std::vector<std::string>{"other"});
}

// The sweep runs every 300 s and drops sessions whose last Set, Get or Delete
// (of any outcome) lies more than 1800 s back; Exists and Keys are not uses.
TEST_F(SessionKVTest, ReaperDropsSessionsIdleForMoreThan1800s) {
  using Use = std::function<void(SessionKVStore&, const std::string&)>;
  struct Case {
    std::string name;
    int use_at;  // seconds after the session was made; -1: no later operation
    Use use;
    int gone_by;  // the sweep (seconds from the start) that drops it
  };
  const Case cases[] = {
      // Idle exactly 1800 s at the 1800 s sweep is not more than 1800 s.
      {"untouched", -1, nullptr, 2100},
      {"get", 600, [](auto& kv, auto& s) { EXPECT_TRUE(kv.Get(s, "g", "k")); }, 2700},
      {"get-miss", 600, [](auto& kv, auto& s) { EXPECT_FALSE(kv.Get(s, "g", "absent")); }, 2700},
      {"delete-miss", 900, [](auto& kv, auto& s) { EXPECT_FALSE(kv.Delete(s, "g", "absent")); },
       3000},
      {"set", 300, [](auto& kv, auto& s) { EXPECT_TRUE(kv.Set(s, "g", "k", "w")); }, 2400},
      // Refused for its size before the session is even looked at.
      {"set-too-long", 300,
       [](auto& kv, auto& s) { EXPECT_FALSE(kv.Set(s, "g", "k", std::string(65537, 'x'))); }, 2100},
      {"exists", 1200, [](auto& kv, auto& s) { EXPECT_TRUE(kv.Exists(s, "g", "k")); }, 2100},
      {"keys", 1200, [](auto& kv, auto& s) { EXPECT_EQ(kv.Keys(s, "g").size(), 1u); }, 2100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualTimers timers;
    SessionKVStore kv(timers);
    ASSERT_TRUE(kv.Set(c.name, "g", "k", "v"));
    int now = 0;
    if (c.use) {
      timers.Advance(seconds(c.use_at));
      now = c.use_at;
      c.use(kv, c.name);
    }
    // Up to the sweep before the one that drops it, the value is there.
    timers.Advance(seconds(c.gone_by - 300 - now));
    EXPECT_EQ(kv.SessionCount(), 1u) << "dropped too early";
    timers.Advance(seconds(300));
    EXPECT_EQ(kv.SessionCount(), 0u) << "kept too long";
  }
}

TEST_F(SessionKVTest, RacingFirstWritersShareOneSession) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        start.arrive_and_wait();
        EXPECT_TRUE(kv_.Set("s", "g", "k" + std::to_string(t), "v"));
      });
    }
  }
  EXPECT_EQ(kv_.SessionCount(), 1u);
  EXPECT_EQ(kv_.Keys("s", "g").size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace genemanager
