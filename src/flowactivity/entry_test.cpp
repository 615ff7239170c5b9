/*
 * Checks that the ring drops its oldest lines once full, reads oldest first and starts over after
 * Clear, and that the JSON form has no extraClass key when the class is empty.
 */
#include "flowactivity/entry.h"

#include <gtest/gtest.h>

#include <string>

namespace flowactivity {
namespace {

ActivityEntry Line(int i) {
  return {"line " + std::to_string(i), "", "t"};
}

TEST(ActivityRing, KeepsTheNewestEntriesOldestFirst) {
  ActivityRing ring(kRingCapacity);
  EXPECT_TRUE(ring.Snapshot().empty());
  for (int i = 1; i <= 500; ++i)
    ring.Append(Line(i));
  EXPECT_EQ(ring.Snapshot().front().html, "line 1");
  ring.Append(Line(501));
  auto snapshot = ring.Snapshot();
  ASSERT_EQ(snapshot.size(), 500u);
  EXPECT_EQ(snapshot.front().html, "line 2");
  EXPECT_EQ(snapshot.back().html, "line 501");
  for (int i = 502; i <= 1234; ++i)
    ring.Append(Line(i));
  snapshot = ring.Snapshot();
  ASSERT_EQ(snapshot.size(), 500u);
  // 1234 - 500 + 1 = 735 is the oldest line still held.
  EXPECT_EQ(snapshot.front().html, "line 735");
  EXPECT_EQ(snapshot.back().html, "line 1234");

  // 734 overwrites have left head_ at 234 (734 % 500); Clear sets it back to 0.
  ring.Clear();
  EXPECT_TRUE(ring.Snapshot().empty());
  ring.Append(Line(1));
  ASSERT_EQ(ring.Snapshot().size(), 1u);
}

TEST(ActivityEntry, JsonLeavesOutAnEmptyExtraClass) {
  EXPECT_EQ((ActivityEntry{"<b>x</b>", "", "2026-01-01T00:00:00Z"}.ToJson().dump()),
            R"({"html":"<b>x</b>","timestamp":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ((ActivityEntry{"x", "warn", "t"}.ToJson().dump()),
            R"({"html":"x","extraClass":"warn","timestamp":"t"})");
}

}  // namespace
}  // namespace flowactivity
