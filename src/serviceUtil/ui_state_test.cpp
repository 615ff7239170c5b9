/*
 * Checks the UI state store through its public calls, mostly against the in-memory SQLite database
 * it opens by default. Each store test builds its own store, so no state passes from one test to
 * the next. The threaded tests let calls overlap and look at the outcome after joining. Two tests
 * pass their own opener so that they can count how often the database is opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

TEST(UIStateScope, Normalises) {
  for (const auto& [in, want] :
       std::vector<std::pair<std::string, std::string>>{{"local", "local"},
                                                        {"session", "session"},
                                                        {"Session ", "session"},
                                                        {" LOCAL", "local"},
                                                        {"tab", "local"},
                                                        {"", "local"}}) {
    EXPECT_EQ(normalizeUIStateScope(in), want) << "'" << in << "'";
  }
}

TEST(UIStateStoreTest, ScopesKeysAndValues) {
  UIStateStore store;
  ASSERT_TRUE(store.Set("Session ", " a ", " x ").ok());
  // An unknown scope such as "tab" falls back to "local", so key "a" now exists once in each scope
  // and the two must not overwrite each other.
  ASSERT_TRUE(store.Set("tab", "a", "local one").ok());
  EXPECT_EQ(store.Get("session", "a")->value, " x ");  // key trimmed, value kept
  EXPECT_EQ(store.Get("local", " a")->value, "local one");
  EXPECT_EQ(*store.List("session"), (std::map<std::string, std::string>{{"a", " x "}}));
  EXPECT_TRUE(store.List("nothing-here").ok());

  ASSERT_TRUE(store.Set("local", "a", "replaced").ok());
  EXPECT_EQ(store.Get("local", "a")->value, "replaced");

  ASSERT_TRUE(store.Delete("local", "a").ok());
  EXPECT_FALSE(store.Get("local", "a")->found);
  EXPECT_TRUE(store.Get("session", "a")->found);

  ASSERT_TRUE(store.Clear("session").ok());
  EXPECT_TRUE(store.List("session")->empty());
}

// Blank keys are refused for writing only: Get and Consume answer "not found" and Delete succeeds,
// so a reader needs no check of its own.
TEST(UIStateStoreTest, EmptyKeys) {
  UIStateStore store;
  const auto set = store.Set("local", "  ", "v");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "ui state key is empty");
  EXPECT_FALSE(store.Get("local", "")->found);
  EXPECT_FALSE(store.Consume("local", " ")->found);
  EXPECT_TRUE(store.Delete("local", "").ok());
}

TEST(UIStateStoreTest, KeysAndValuesAreBoundNotSpliced) {
  UIStateStore store;
  // Spliced into the SQL text, the quote would end the literal and the rest would run as a
  // statement.
  const std::string key = "k'); DROP TABLE ui_state; --";
  ASSERT_TRUE(store.Set("local", key, "it's \"quoted\"").ok());
  EXPECT_EQ(store.Get("local", key)->value, "it's \"quoted\"");
  EXPECT_EQ(store.List("local")->size(), 1u);
}

TEST(UIStateStoreTest, ConsumedValueReachesOneOfTwoThreads) {
  UIStateStore store;
  // One round may not make the two calls overlap, so the race is run fifty times. If reading and
  // deleting were separate steps, both threads could find the value.
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(store.Set("session", "orlune:workbenchEntry", "dashboard").ok());
    std::atomic<int> found{0};
    std::atomic<int> failed{0};
    auto consume = [&] {
      auto got = store.Consume("session", "orlune:workbenchEntry");
      // Errors are counted apart from misses, so a failing call cannot pass for the thread that
      // came second.
      if (!got.ok())
        ++failed;
      else if (got->found && got->value == "dashboard")
        ++found;
    };
    std::thread a(consume), b(consume);
    a.join();
    b.join();
    EXPECT_EQ(found.load(), 1);
    EXPECT_EQ(failed.load(), 0);
  }
}

TEST(UIStateStoreTest, FailedOpenIsRememberedAndNeverRetried) {
  int opens = 0;
  UIStateStore store([&]() -> base::Result<std::unique_ptr<platform::sql::Connection>> {
    ++opens;
    return base::Error("no memory for you");
  });
  for (int i = 0; i < 3; ++i) {
    const auto set = store.Set("local", "k", "v");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "no memory for you");
    ASSERT_FALSE(store.List("local").ok());
  }
  // Six calls were made, three Set and three List, yet the opener ran once.
  EXPECT_EQ(opens, 1);
}

TEST(UIStateStoreTest, ConcurrentFirstCallsOpenOnce) {
  std::atomic<int> opens{0};
  UIStateStore store([&] {
    ++opens;
    return platform::sql::OpenSQLite(":memory:");
  });
  std::vector<std::thread> threads;
  // Keys "0" to "7" differ, so eight rows at the end show that no write was lost.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ASSERT_TRUE(store.Set("local", std::to_string(i), "v").ok()); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(store.List("local")->size(), 8u);
}

}  // namespace
}  // namespace serviceUtil
