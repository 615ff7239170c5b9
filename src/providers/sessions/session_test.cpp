/*
 * Checks a session as a plain value: what Start puts in it, that a copy and its origin develop
 * apart, and which messages ForgetOlder leaves. The sessions are built with the public calls
 * alone, and the trimming test compares message contents in order, so a wrong cut shows exactly
 * which messages stayed.
 */
#include "providers/sessions/session.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace sessions {
namespace {

using schemas::ChatMessage;

TEST(Session, StartsWithTheSystemPromptUnderARandomIDAndNoPolicy) {
  const auto first = Session::Start("");
  const auto second = Session::Start("be brief");
  ASSERT_TRUE(first.ok() && second.ok());
  const std::regex form("session_[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(first->id(), form)) << first->id();
  EXPECT_TRUE(std::regex_match(second->id(), form)) << second->id();
  EXPECT_NE(first->id(), second->id());

  ASSERT_EQ(first->messages().size(), 1u);
  EXPECT_EQ(first->messages().front().role, "system");
  EXPECT_EQ(first->messages().front().content, "");
  EXPECT_EQ(second->messages().front().content, "be brief");
  EXPECT_TRUE(second->tools().empty());
  EXPECT_FALSE(second->overrides().has_value());
  EXPECT_FALSE(second->policy().keep_last_n.has_value());
  EXPECT_FALSE(second->policy().summarize_n.has_value());
  EXPECT_FALSE(second->policy().summarizer);
}

// Two holders never share a conversation: a copy is a conversation of its own.
TEST(Session, ACopyGoesItsOwnWay) {
  Session one = *Session::Start("s");
  one.Append(ChatMessage{.role = "user", .content = "hi"});
  one.SetKeepLastN(4);
  // Copied after a message and a policy are set, so there is state that a shared copy would let
  // the later changes overwrite.
  Session two = one;
  two.Append(ChatMessage{.role = "assistant", .content = "hello"});
  two.SetKeepLastN(1);
  two.SetTools({{.type = "function", .function = {.name = "t"}}});
  two.SetSummarizer(2, [](const std::vector<ChatMessage>&) { return std::string("sum"); });

  EXPECT_EQ(one.messages().size(), 2u);
  EXPECT_EQ(one.policy().keep_last_n, 4);
  EXPECT_TRUE(one.tools().empty());
  EXPECT_FALSE(one.policy().summarizer);
  EXPECT_EQ(two.messages().size(), 3u);
  EXPECT_EQ(two.policy().keep_last_n, 1);

  // A null function converts to an empty summariser, which must replace the one set above.
  two.SetSummarizer(0, nullptr);
  EXPECT_FALSE(two.policy().summarizer);
}

// The contents of the stored messages, in order.
std::vector<std::string> Contents(const Session& session) {
  std::vector<std::string> out;
  for (const ChatMessage& m : session.messages())
    out.push_back(m.content);
  return out;
}

TEST(Session, ForgetOlderKeepsTheSystemMessageAndTheNewestTurnsFromAUserMessage) {
  using Texts = std::vector<std::string>;
  // Builds a fresh conversation for each case, because ForgetOlder erases in place. The tool
  // message answers call c1 of the assistant message before it, so a cut between those two would
  // leave a result without its call.
  const auto conversation = [] {
    Session s = *Session::Start("sys");
    s.Append({.role = "user", .content = "u1"});
    s.Append({.role = "assistant", .content = "a1"});
    s.Append({.role = "user", .content = "u2"});
    s.Append({.role = "assistant", .content = "calls", .tool_calls = {{.id = "c1"}}});
    s.Append({.role = "tool", .content = "r1", .tool_call_id = "c1"});
    s.Append({.role = "assistant", .content = "a2"});
    return s;
  };
  // Six messages follow the system message, so 6 is the exact limit and 9 lies beyond it. With 4
  // the cut lands right on u2. With 3 the newest are calls, r1 and a2, none from the user, so only
  // the system message remains.
  const struct {
    std::size_t others;
    Texts want;
  } cases[] = {
      {6, {"sys", "u1", "a1", "u2", "calls", "r1", "a2"}},
      {9, {"sys", "u1", "a1", "u2", "calls", "r1", "a2"}},
      // Cut inside a turn: the rest of that turn goes too, never a lone answer.
      {5, {"sys", "u2", "calls", "r1", "a2"}},
      {4, {"sys", "u2", "calls", "r1", "a2"}},
      {3, {"sys"}},
      {0, {"sys"}},
  };
  for (const auto& c : cases) {
    Session s = conversation();
    s.ForgetOlder(c.others);
    EXPECT_EQ(Contents(s), c.want) << c.others;
  }
}

}  // namespace
}  // namespace sessions
