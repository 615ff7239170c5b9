#include "coreTools/genebuilder/sessions.h"

#include <gtest/gtest.h>

namespace genebuilder {
namespace {

using std::chrono::seconds;

TEST(Sessions, AFolderIsHeldByOneSessionAtATime) {
  base::ManualTimers timers;
  Sessions sessions(timers);
  sessions.Set("a", std::make_shared<GeneProject>("/w/p", timers.Now()));
  EXPECT_EQ(sessions.HeldByOther("/w/p", "b"), "a");
  EXPECT_EQ(sessions.HeldByOther("/w/p", "a"), std::nullopt);
  EXPECT_EQ(sessions.Reserve("/w/p", "b"), "a");

  // A second project for the same key releases the first folder.
  sessions.Set("a", std::make_shared<GeneProject>("/w/q", timers.Now()));
  EXPECT_EQ(sessions.Holder("/w/p"), std::nullopt);
  EXPECT_EQ(sessions.Holder("/w/q"), "a");

  // A folder being opened is held against others until it is set or released.
  EXPECT_EQ(sessions.Reserve("/w/p", "b"), std::nullopt);
  EXPECT_EQ(sessions.Reserve("/w/p", "c"), "b");
  sessions.Release("/w/p", "b");
  EXPECT_EQ(sessions.Reserve("/w/p", "c"), std::nullopt);
  sessions.Set("c", std::make_shared<GeneProject>("/w/p", timers.Now()));
  EXPECT_EQ(sessions.HeldByOther("/w/p", "b"), "c");

  sessions.Close("a");
  EXPECT_EQ(sessions.Get("a"), nullptr);
  EXPECT_EQ(sessions.Holder("/w/q"), std::nullopt);
  sessions.Close("nobody");
}

TEST(Sessions, TheSweepClosesProjectsIdleForMoreThan900Seconds) {
  base::ManualTimers timers;
  Sessions sessions(timers);
  sessions.StartSweeper();
  sessions.StartSweeper();  // one sweep only
  // Sweeps fall at 300 s, 600 s, 900 s, 1200 s.
  timers.Advance(seconds(299));
  sessions.Set("idle-901", std::make_shared<GeneProject>("/w/a", timers.Now()));
  timers.Advance(seconds(1));
  sessions.Set("idle-900", std::make_shared<GeneProject>("/w/b", timers.Now()));
  sessions.Set("touched", std::make_shared<GeneProject>("/w/c", timers.Now()));
  timers.Advance(seconds(600));
  ASSERT_NE(sessions.Get("touched"), nullptr);  // a call in between keeps it open

  timers.Advance(seconds(300));  // the sweep at 1200 s
  EXPECT_EQ(sessions.Holder("/w/a"), std::nullopt);
  EXPECT_EQ(sessions.Holder("/w/b"), "idle-900");
  EXPECT_EQ(sessions.Holder("/w/c"), "touched");
  EXPECT_EQ(timers.pending(), 1u);
}

}  // namespace
}  // namespace genebuilder
