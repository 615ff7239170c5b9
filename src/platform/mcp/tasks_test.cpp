/*
 * Tests the task store with time under the test's control: ManualTimers drives expiry, while the
 * wall clock behind the timestamps is a plain variable. The two move independently, so a test
 * advances the one it needs. Most tests create a task, end it by Finish, Cancel or DropSession,
 * and then check what the store still reports and which callbacks ran. Callbacks run on the
 * calling thread, so their effects can be checked right after the call.
 */
#include "platform/mcp/tasks.h"

#include <gtest/gtest.h>

namespace platform::mcp {
namespace {

using std::chrono::milliseconds;

// The store is declared last, so it is built after the timers and the clock variable it refers to
// and destroyed before them; its destructor still uses the timers.
class TaskStoreTest : public ::testing::Test {
 protected:
  base::ManualTimers timers;
  // 1,700,000,000 seconds after the epoch is 2023-11-14T22:13:20 UTC, the time the tests expect in
  // the JSON.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
  TaskStore store{
      timers, TaskStoreOptions{.default_ttl_ms = 1000, .max_ttl_ms = 5000, .poll_interval_ms = 250},
      [this] { return now; }};

  TaskRecord Create(const std::string& session, std::function<void()> cancel = nullptr,
                    std::optional<std::int64_t> ttl = std::nullopt) {
    auto r = store.Create(session, ttl, std::move(cancel));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a record.
    EXPECT_TRUE(r.ok());
    return *r;
  }
};

TEST_F(TaskStoreTest, ANewTaskWorksAndReadsBackAsTheProtocolObject) {
  TaskRecord t = Create("s1");
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.status, TaskStatus::kWorking);
  Json j = t.ToJson();
  EXPECT_EQ(j["status"], "working");
  EXPECT_EQ(j["ttl"], 1000);
  EXPECT_EQ(j["pollInterval"], 250);
  EXPECT_EQ(j["createdAt"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(j["lastUpdatedAt"], j["createdAt"]);
  EXPECT_FALSE(j.contains("statusMessage"));
  // Requested lifetimes are capped; absent or non-positive ones get the default.
  EXPECT_EQ(Create("s1", nullptr, 60000).ttl_ms, 5000);
  EXPECT_EQ(Create("s1", nullptr, -3).ttl_ms, 1000);
}

TEST_F(TaskStoreTest, TasksAreVisibleOnlyToTheirSession) {
  TaskRecord t = Create("s1");
  EXPECT_TRUE(store.Get("s1", t.id));
  EXPECT_FALSE(store.Get("s2", t.id));
  // Another session's task gives the same failure as an unknown one, so ids of other sessions
  // cannot be probed.
  EXPECT_FALSE(store.Cancel("s2", t.id).ok());
  EXPECT_FALSE(store.AwaitOutcome("s2", t.id, [](const TaskRecord&, const TaskOutcome&) {}));
  // Listing is no error for a session without tasks: it succeeds with an empty page.
  auto page = store.List("s2", "", 10);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->tasks.empty());
}

TEST_F(TaskStoreTest, TerminalStatesNeverChange) {
  int cancels = 0;
  TaskRecord done = Create("s", [&] { ++cancels; });
  // Moves only the wall clock, so that the end of the task can be told from its creation; no
  // expiry timer runs.
  now += std::chrono::seconds(2);
  ASSERT_TRUE(store.Finish(done.id, TaskStatus::kCompleted, "", {Json{{"x", 1}}, std::nullopt}));
  EXPECT_FALSE(store.Finish(done.id, TaskStatus::kFailed, "late", {}));
  auto cancel = store.Cancel("s", done.id);
  ASSERT_FALSE(cancel.ok());
  EXPECT_EQ(cancel.error().message(), "Cannot cancel task in terminal status: completed");
  EXPECT_FALSE(store.SetStatusMessage(done.id, "nope"));
  EXPECT_EQ(store.Get("s", done.id)->status, TaskStatus::kCompleted);
  // Two seconds after creation at 22:13:20, the time at which Finish ran.
  EXPECT_EQ(store.Get("s", done.id)->ToJson()["lastUpdatedAt"], "2023-11-14T22:13:22.000Z");
  // A task that finished by itself must not have its cancel function called, not even by the
  // refused Cancel.
  EXPECT_EQ(cancels, 0);
  // Finishing with a status that is not terminal is refused.
  TaskRecord other = Create("s");
  EXPECT_FALSE(store.Finish(other.id, TaskStatus::kWorking, "", {}));
}

TEST_F(TaskStoreTest, CancellingStopsTheWorkOnceAndDropsALateOutcome) {
  int cancels = 0;
  TaskRecord t = Create("s", [&] { ++cancels; });
  // Cancel later replaces this message with its own.
  ASSERT_TRUE(store.SetStatusMessage(t.id, "half way"));
  auto cancelled = store.Cancel("s", t.id);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->status, TaskStatus::kCancelled);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(store.Cancel("s", t.id).ok());
  EXPECT_EQ(cancels, 1);
  // The work may still report after it was told to stop; the report is refused and the status
  // stays cancelled.
  EXPECT_FALSE(store.Finish(t.id, TaskStatus::kCompleted, "", {Json::object(), std::nullopt}));
  EXPECT_EQ(store.Get("s", t.id)->status, TaskStatus::kCancelled);
  auto unknown = store.Cancel("s", "no-such-task");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Task not found: no-such-task");
}

TEST_F(TaskStoreTest, WaitersHearTheOutcomeWhenTheTaskEnds) {
  TaskRecord t = Create("s");
  std::vector<std::string> heard;
  // Writes each call as "status:outcome", where the outcome is the result, the error message or
  // "none", so one string shows both arguments.
  auto record = [&](const TaskRecord& r, const TaskOutcome& o) {
    heard.push_back(std::string(TaskStatusName(r.status)) + ":" +
                    (o.result  ? o.result->dump()
                     : o.error ? o.error->message
                               : "none"));
  };
  ASSERT_TRUE(store.AwaitOutcome("s", t.id, record));
  // The task still runs, so the waiter is kept and not called yet.
  EXPECT_TRUE(heard.empty());
  store.Finish(t.id, TaskStatus::kFailed, "broke", {std::nullopt, RpcError{-32603, "broke", {}}});
  ASSERT_TRUE(store.AwaitOutcome("s", t.id, record));  // after the end: at once
  // One entry comes from the waiter stored before the end, the other from the call made after it,
  // which is answered from the stored outcome.
  EXPECT_EQ(heard, (std::vector<std::string>{"failed:broke", "failed:broke"}));
  EXPECT_EQ(store.Get("s", t.id)->status_message, "broke");

  TaskRecord c = Create("s");
  ASSERT_TRUE(store.AwaitOutcome("s", c.id, record));
  ASSERT_TRUE(store.Cancel("s", c.id).ok());
  // Cancelling wakes the waiter too, with an outcome that holds neither result nor error.
  EXPECT_EQ(heard.back(), "cancelled:none");
}

TEST_F(TaskStoreTest, EndedTasksExpireAfterTheirLifetimeRunningOnesDoNot) {
  TaskRecord running = Create("s");
  TaskRecord ended = Create("s");
  // Five times the default lifetime of 1000 ms. Neither task has ended, so no expiry is scheduled
  // and both remain.
  timers.Advance(milliseconds(5000));
  EXPECT_EQ(store.size(), 2u);
  store.Finish(ended.id, TaskStatus::kCompleted, "", {Json::object(), std::nullopt});
  // The lifetime starts at Finish, at 5000 ms on the timers, so the task is still there at 5999
  // and gone at 6000.
  timers.Advance(milliseconds(999));
  EXPECT_TRUE(store.Get("s", ended.id));
  timers.Advance(milliseconds(1));
  EXPECT_FALSE(store.Get("s", ended.id));
  EXPECT_TRUE(store.Get("s", running.id));
  EXPECT_EQ(store.size(), 1u);
}

// One session cannot keep results without end: past its share new tasks are refused until
// some expire or the session ends; other sessions are not affected.
TEST(TaskStoreLimitTest, ASessionKeepsAtMostItsShareOfTasks) {
  base::ManualTimers timers;
  // The unnamed options keep their defaults, and without a clock argument the store uses the
  // system clock for its timestamps.
  TaskStore store(timers, TaskStoreOptions{.default_ttl_ms = 1000, .max_per_session = 3});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(store.Create("greedy", std::nullopt, nullptr)->id);
  auto refused = store.Create("greedy", std::nullopt, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Too many tasks: at most 3 per session are kept");
  // The count is kept per session, so a full one does not block another.
  EXPECT_TRUE(store.Create("other", std::nullopt, nullptr).ok());
  store.Finish(ids[0], TaskStatus::kCompleted, "", {Json::object(), std::nullopt});
  // Ending a task does not free its place, since its result is still kept; the expiry after 1000
  // ms does.
  timers.Advance(milliseconds(1000));
  EXPECT_TRUE(store.Create("greedy", std::nullopt, nullptr).ok()) << "an expired one made room";
  // Two of the first tasks and the new one are dropped, which brings the count to zero, so three
  // more fit.
  store.DropSession("greedy");
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(store.Create("greedy", std::nullopt, nullptr).ok());
}

TEST_F(TaskStoreTest, ListingPagesThroughOneSessionInCreationOrder) {
  std::vector<std::string> mine;
  for (int i = 0; i < 5; ++i) {
    mine.push_back(Create("s").id);
    // Interleaves a second session, so the tasks of "s" sit at positions 1, 3, 5, 7 and 9 and
    // listing has to skip the ones between.
    Create("other");
  }
  std::vector<std::string> listed;
  std::string cursor;
  int pages = 0;
  do {
    auto page = store.List("s", cursor, 2);
    ASSERT_TRUE(page.ok());
    for (const auto& t : page->tasks)
      listed.push_back(t.id);
    cursor = page->next_cursor;
    ++pages;
  } while (!cursor.empty());
  EXPECT_EQ(listed, mine);
  // Five tasks at two a page make 2, 2 and 1; the last page has no cursor, which ends the loop.
  EXPECT_EQ(pages, 3);
  EXPECT_FALSE(store.List("s", "garbage", 2).ok());
}

TEST_F(TaskStoreTest, DroppingASessionStopsItsTasksAndAnswersItsWaiters) {
  int cancels = 0;
  TaskRecord t = Create("s", [&] { ++cancels; });
  // Belongs to another session and must survive the drop.
  TaskRecord kept = Create("k");
  std::string heard;
  store.AwaitOutcome("s", t.id, [&](const TaskRecord&, const TaskOutcome& o) {
    heard = o.error ? o.error->message : "";
  });
  store.DropSession("s");
  // The task was still working, so dropping its session also has to stop its work.
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(heard, "session ended");
  EXPECT_FALSE(store.Get("s", t.id));
  EXPECT_TRUE(store.Get("k", kept.id));
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace platform::mcp
