#include "mcpservermanager/session_ids.h"

#include <gtest/gtest.h>

namespace mcpservermanager {
namespace {

class SessionIdsTest : public ::testing::Test {
 protected:
  base::ManualTimers clock;
  cachemanager::ExpiringCache cache{clock};
};

TEST_F(SessionIdsTest, IssuedIdsLiveOneDayWithoutRenewal) {
  OrluneSessionIDManager ids(false, cache);
  auto id = ids.Generate();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ((*id)[14], '4');
  EXPECT_TRUE(cache.Get(std::string(kSessionKeyPrefix) + *id).has_value());
  clock.Advance(std::chrono::hours(23));
  EXPECT_FALSE(*ids.Validate(*id));  // a use, which does not renew the day
  clock.Advance(std::chrono::hours(2));
  EXPECT_TRUE(*ids.Validate(*id));
  EXPECT_TRUE(*ids.Validate("never-issued"));
  EXPECT_NE(*ids.Generate(), *id);
}

TEST_F(SessionIdsTest, TheEmptyIdPassesUnlessTheManagerKeepsState) {
  EXPECT_FALSE(*OrluneSessionIDManager(false, cache).Validate(""));
  auto stateful = OrluneSessionIDManager(true, cache).Validate("");
  ASSERT_FALSE(stateful.ok());
  EXPECT_EQ(stateful.error().message(), "session ID is empty");
}

TEST_F(SessionIdsTest, TerminatingRunsTheHooksOnceForKnownIds) {
  OrluneSessionIDManager ids(false, cache);
  std::vector<std::string> ended;
  const auto first =
      AddSessionEndedHook([&](const std::string& id) { ended.push_back("kv:" + id); });
  const auto second =
      AddSessionEndedHook([&](const std::string& id) { ended.push_back("ws:" + id); });
  const std::string id = *ids.Generate();
  EXPECT_FALSE(*ids.Terminate(id));
  EXPECT_EQ(ended, (std::vector<std::string>{"kv:" + id, "ws:" + id}));
  EXPECT_TRUE(*ids.Validate(id));
  // Unknown, already ended and empty ids change nothing and still succeed.
  EXPECT_FALSE(*ids.Terminate(id));
  EXPECT_FALSE(*ids.Terminate("unknown"));
  EXPECT_FALSE(*ids.Terminate(""));
  EXPECT_EQ(ended.size(), 2u);
  RemoveSessionEndedHook(first);
  RemoveSessionEndedHook(second);
  EXPECT_FALSE(*ids.Terminate(*ids.Generate()));
  EXPECT_EQ(ended.size(), 2u);
}

// The shared cache would drop the least recently used id once 10 000 are kept, ending a
// session in use; the ids' own cache lets none go for room.
TEST(SessionIdCacheTest, ManyNewIdsEndNoEarlierOne) {
  OrluneSessionIDManager ids;
  const std::string first = *ids.Generate();
  std::vector<std::string> flood;
  for (std::size_t i = 0; i < cachemanager::kMaxEntries + 200; ++i)
    flood.push_back(*ids.Generate());
  EXPECT_FALSE(*ids.Validate(first));
  for (const auto& id : flood)
    (void)ids.Terminate(id);
  (void)ids.Terminate(first);
  EXPECT_TRUE(*ids.Validate(first));
}

}  // namespace
}  // namespace mcpservermanager
