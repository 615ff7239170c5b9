/*
 * Checks normalisation with one mixed list: seven entries go in and four come out, in their
 * original order.
 */
#include "workbench/conversation.h"

#include <gtest/gtest.h>

namespace workbench {
namespace {

TEST(NormalizeConversationHistory, KeepsUserAndAssistantTurnsTrimmed) {
  const std::vector<ConversationEntry> given = {
      {" Flow ", "  hello there \n"}, {"USER", "question"}, {"system", "be brief"}, {"user", "   "},
      {"assistant", "answer"},        {"tool", "result"},   {"fLoW", "second"},
  };
  // The blank user entry is dropped for its text, and neighbouring assistant turns are not merged.
  const std::vector<ConversationEntry> want = {
      {"assistant", "hello there"},
      {"user", "question"},
      {"assistant", "answer"},
      {"assistant", "second"},
  };
  EXPECT_EQ(NormalizeConversationHistory(given), want);
}

}  // namespace
}  // namespace workbench
