/*
 * Exercises the session store through its public calls and checks four promises: what a fresh
 * session holds, the exact error for ids that are unknown or ended, full separation between stored
 * data and what a caller holds, and sound locking with eight threads on one manager. Every test
 * builds its own Manager, so no state passes from one to the next. Stored state is read back
 * through History and Snapshot, so a failure may lie in those reads as well as in the call under
 * test.
 */
#include "providers/sessions/manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sessions {
namespace {

using schemas::ChatMessage;

TEST(Manager, CreateStoresTheSystemPromptUnderARandomID) {
  Manager manager;
  const auto first = manager.Create("");
  const auto second = manager.Create("be brief");
  ASSERT_TRUE(first.ok() && second.ok());
  const std::regex form("session_[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_TRUE(std::regex_match(*second, form)) << *second;
  EXPECT_NE(*first, *second);

  const auto history = manager.History(*first);
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().role, "system");
  EXPECT_EQ(history->front().content, "");
  // The second session is read through Snapshot instead of History, so both ways of reading a new
  // session are covered.
  auto snapshot = manager.Snapshot(*second);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->messages.front().content, "be brief");
  EXPECT_TRUE(snapshot->tools.empty());
  EXPECT_FALSE(snapshot->overrides.has_value());
}

TEST(Manager, UnknownAndEndedSessionsAreNotFound) {
  Manager manager;
  const std::string ended = *manager.Create("s");
  ASSERT_TRUE(manager.End(ended).ok());
  // An id that was ended and one that never existed must fail with the same text.
  for (const std::string& id : {ended, std::string("session_nope")}) {
    SCOPED_TRACE(id);
    const std::string want = "session " + id + " not found";
    // A braced list is evaluated left to right, so these calls run in the order written. That
    // matters: if Append brought the missing session into being, the End after it would succeed
    // and the loop below would catch it.
    const std::vector<base::Status> statuses = {
        manager.Append(id, ChatMessage{.role = "user"}),
        manager.End(id),
        manager.SetTools(id, {}),
        manager.SetOverrides(id, std::nullopt),
    };
    for (const auto& status : statuses) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), want);
    }
    EXPECT_EQ(manager.History(id).error().message(), want);
    EXPECT_EQ(manager.Snapshot(id).error().message(), want);
  }
}

TEST(Manager, NothingACallerHoldsReachesTheStore) {
  Manager manager;
  const std::string id = *manager.Create("s");
  ChatMessage message{.role = "user", .content = "look"};
  // One part of each kind, because each keeps its bytes in a different member and a sharing bug
  // could affect just one of them.
  message.content_parts = {schemas::NewImagePartFromData({1, 2, 3}, "image/png"),
                           schemas::NewAudioPart({4, 5}, "wav"),
                           schemas::NewDocumentPart({6}, "application/pdf", "a.pdf")};
  message.content_parts.push_back({.type = std::string(schemas::ContentTypeVideo),
                                   .video = schemas::VideoContent{.data = {7}}});
  message.tool_calls = {
      {.id = "a", .type = "function", .function = {.name = "f", .arguments = "{}"}}};
  ASSERT_TRUE(manager.Append(id, message).ok());
  // Taken before the edits begin, this is the value the store must still hold at the end.
  const ChatMessage stored = message;

  // Changes to the appended message.
  message.content = "changed";
  message.content_parts[0].image->data[0] = 9;
  message.content_parts[1].audio->data[0] = 9;
  message.content_parts[2].document->data[0] = 9;
  message.content_parts[3].video->data[0] = 9;
  message.tool_calls[0].function.arguments = "{\"x\":1}";
  message.content_parts.pop_back();

  // Changes to what the store handed out.
  auto history = *manager.History(id);
  // Index 1 is the appended message, since Create put the system message at index 0.
  history[1].content_parts[0].image->data[1] = 9;
  history[1].tool_calls.clear();
  history.clear();
  auto snapshot = *manager.Snapshot(id);
  snapshot.messages[1].content_parts[1].audio->data[1] = 9;

  // Tools and overrides.
  std::vector<schemas::Tool> tools = {{.type = "function", .function = {.name = "t"}}};
  // The required list sits inside parameters inside function, so the later push_back tests a
  // nested vector and not just the tool's top level.
  tools[0].function.parameters.required = {"q"};
  schemas::ChatParamOverrides overrides;
  overrides.stop_sequences = std::vector<std::string>{"END"};
  ASSERT_TRUE(manager.SetTools(id, tools).ok());
  ASSERT_TRUE(manager.SetOverrides(id, overrides).ok());
  tools[0].function.name = "changed";
  tools[0].function.parameters.required.push_back("r");
  overrides.stop_sequences->push_back("STOP");
  auto with_tools = *manager.Snapshot(id);
  with_tools.tools[0].function.name = "changed again";
  with_tools.overrides->stop_sequences->clear();

  // Read after all the edits above, so one that leaked in either direction shows up in the checks
  // below.
  const auto after = *manager.Snapshot(id);
  ASSERT_EQ(after.messages.size(), 2u);
  EXPECT_EQ(base::OrderedJson(after.messages[1]), base::OrderedJson(stored));
  ASSERT_EQ(after.tools.size(), 1u);
  EXPECT_EQ(after.tools[0].function.name, "t");
  EXPECT_EQ(after.tools[0].function.parameters.required, std::vector<std::string>{"q"});
  EXPECT_EQ(after.overrides->stop_sequences, std::vector<std::string>{"END"});

  ASSERT_TRUE(manager.SetOverrides(id, std::nullopt).ok());
  EXPECT_FALSE(manager.Snapshot(id)->overrides.has_value());
}

// Run under ThreadSanitizer by scripts/test.d/40-tsan.
TEST(ManagerConcurrency, EightThreadsAppendAndSnapshotOneManager) {
  Manager manager;
  const std::string shared = *manager.Create("shared");
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> own(kThreads);
  {
    // The jthreads join when this block closes, so the checks after it see the finished work of
    // all eight.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop goes on changing it; the other captures
      // outlive the threads. A failing ASSERT here leaves only this lambda, not the test.
      threads.emplace_back([&manager, &shared, &own, t] {
        own[t] = *manager.Create("own");
        for (int i = 0; i < kRounds; ++i) {
          const ChatMessage message{.role = "user", .content = std::to_string(t)};
          ASSERT_TRUE(manager.Append(shared, message).ok());
          ASSERT_TRUE(manager.Append(own[t], message).ok());
          const auto snapshot = manager.Snapshot(shared);
          ASSERT_TRUE(snapshot.ok());
          // A snapshot is one consistent state: the system message first, never a torn append.
          ASSERT_EQ(snapshot->messages.front().role, "system");
          ASSERT_TRUE(manager.SetTools(own[t], {{.type = "function"}}).ok());
          ASSERT_TRUE(manager.History(own[t]).ok());
        }
        ASSERT_TRUE(manager.End(own[t]).ok());
      });
    }
  }
  const auto history = manager.History(shared);
  ASSERT_TRUE(history.ok());
  // One system message and 8 * 50 appended ones make 401; a lost append would leave fewer.
  EXPECT_EQ(history->size(), 1u + kThreads * kRounds);
  for (const auto& id : own)
    EXPECT_FALSE(manager.History(id).ok());
}

}  // namespace
}  // namespace sessions
