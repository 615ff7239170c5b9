#include "flowmanager/blocks/llm_block.h"

#include <gtest/gtest.h>

#include "flowmanager/blocks/params.h"
#include "flowmanager/blocks/testing/llm_fixture.h"

namespace flowmanager::blocks {
namespace {

// A flow file stores every number as a float; integral floats must count, or
// every saved retry setting would fall back to its default.
TEST(ReadIntegral, TakesIntegersAndWholeFloatsOnly) {
  struct Case {
    Value value;
    std::int64_t want;
  };
  const std::vector<Case> cases{
      {Value(std::int64_t{4}), 4}, {Value(3.0), 3}, {Value(-2.0), -2}, {Value(3.5), 7},
      {Value(1e300), 7},           {Value("3"), 7}, {Value(true), 7},  {Value(nullptr), 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadIntegral(&c.value, 7), c.want) << FormatValue(c.value);
  }
  EXPECT_EQ(ReadIntegral(nullptr, 7), 7);
}

TEST_F(LLMBlockTest, SavedNumbersReachTheBlock) {
  auto block = Block({{"retries", 3.0},
                      {"timeout", 60.0},
                      {"retrywait", 2.0},
                      {"max_history", 3.0},
                      {"systemmessage", "Be brief"}});
  EXPECT_EQ(block->Retries(), 3);
  EXPECT_EQ(block->Timeout(), 60);
  EXPECT_EQ(block->RetryWait(), 2);
  EXPECT_EQ(block->MaxHistory(), 3);
  EXPECT_EQ(block->SystemMessage(), "Be brief");
  // A cap on the history is the keep-last-N of every session the block starts.
  ASSERT_TRUE(block->ReplaceSessionHistory({}).ok());
  EXPECT_EQ(block->CurrentSession()->policy().keep_last_n, 3);

  auto defaults = Block({{"retries", 3.5}, {"timeout", "60"}, {"max_history", "x"}});
  EXPECT_EQ(defaults->Retries(), 0);
  EXPECT_EQ(defaults->Timeout(), 300);
  EXPECT_EQ(defaults->RetryWait(), 10);
  EXPECT_EQ(defaults->MaxHistory(), 0);
  EXPECT_EQ(Block({{"max_history", -5.0}})->MaxHistory(), 0);
  EXPECT_EQ(Block({{"max_history", 4.9}})->MaxHistory(), 4);
}

TEST(LLMRequestOverrides, ReadFromTheParameterTable) {
  const auto read = [](ValueMap params) { return LLMRequestOverridesFromParams(&params); };
  EXPECT_FALSE(read({}));
  EXPECT_FALSE(LLMRequestOverridesFromParams(nullptr));
  EXPECT_FALSE(read({{"temperature", 2.5}, {"top_p", 1.01}, {"max_tokens", 0.0}}));

  auto set = read({{"temperature", "0.7"}, {"top_p", 1.0}, {"max_tokens", 12.9}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->temperature, 0.7);
  EXPECT_EQ(set->top_p, 1.0);
  EXPECT_EQ(set->max_tokens, 12);
  EXPECT_TRUE(set->tool_choice.is_null());

  auto stops = read({{"stop_sequences", ValueList{" a ", "a", "", "b"}}});
  ASSERT_TRUE(stops);
  EXPECT_EQ(stops->stop_sequences, (std::vector<std::string>{"a", "b"}));
  // An empty text under "stop_sequences" still counts as given, so "stop" is not read.
  EXPECT_FALSE(read({{"stop_sequences", ""}, {"stop", "x"}}));
  auto fallback = read({{"stop_sequences", 5.0}, {"stop", "x"}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->stop_sequences, (std::vector<std::string>{"x"}));

  auto choice = read({{"tool_choice", "auto"}});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tool_choice, "auto");
  EXPECT_FALSE(choice->temperature);
}

TEST_F(LLMBlockTest, ReplaceSessionHistoryKeepsUserAndAssistantTurns) {
  auto block = Block({{"systemmessage", "S"}, {"temperature", 0.5}});
  ASSERT_TRUE(block
                  ->ReplaceSessionHistory({{.role = "system", .content = "x"},
                                           {.role = "tool", .content = "y"},
                                           {.role = " User ", .content = "hello"},
                                           {.role = "assistant", .content = "  "},
                                           {.role = "assistant", .content = "hi"}})
                  .ok());
  const std::string id = block->SessionID();
  auto history = block->CurrentSession()->messages();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].content, "S");
  EXPECT_EQ(history[1].role, " User ");
  EXPECT_EQ(history[2].content, "hi");

  // The next run continues that conversation with the block's overrides.
  script->Add(Reply("ok"));
  block->Execute(Message("more"));
  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].session_id, id);
  EXPECT_EQ(block->CurrentSession()->messages().size(), 5u);
  ASSERT_TRUE(sends[0].overrides);
  EXPECT_EQ(sends[0].overrides->temperature, 0.5);

  // A replaced history is a new conversation; a cleared one leaves none until
  // the next run starts one.
  ASSERT_TRUE(block->ReplaceSessionHistory({}).ok());
  EXPECT_NE(block->SessionID(), id);
  EXPECT_EQ(block->CurrentSession()->messages().size(), 1u);
  block->ClearSessionHistory();
  EXPECT_EQ(block->SessionID(), "");
  EXPECT_FALSE(block->CurrentSession());
  script->Add(Reply("again"));
  block->Execute(Message("again"));
  EXPECT_EQ(block->CurrentSession()->messages().size(), 3u);
  auto unconfigured =
      std::dynamic_pointer_cast<BlockLLMDefault>(NewLLMBlockFromParams("x", "", nullptr).value());
  EXPECT_EQ(unconfigured->ReplaceSessionHistory({}).error().message(), "llm client not configured");
}

TEST_F(LLMBlockTest, TokenUsageCountsIntegersOnly) {
  auto message = Message("m");
  AccumulateTokenUsage(
      *message,
      {{"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}});
  AccumulateTokenUsage(*message, {{"usage", {{"prompt_tokens", 1.5}}}});
  AccumulateTokenUsage(*message, {});
  EXPECT_EQ(message->GetTokenUsage().prompt_tokens, 10);
  EXPECT_EQ(message->GetTokenUsage().response_tokens, 5);
  EXPECT_EQ(message->GetTokenUsage().total_tokens, 15);
  EXPECT_EQ(flow->GetTotalTokenUsage().total_tokens, 15);
}

// The block's conversation counts in the account of the run it answers in:
// a run whose conversation outgrows the bound stops, and the next run takes
// the share over, giving the earlier run its bytes back.
TEST_F(LLMBlockTest, TheConversationCountsInTheRunsMemoryAccount) {
  auto block = Block();
  for (int i = 0; i < 8; ++i)
    script->Add(Reply(std::string(300 << 10, 'x')));
  auto first = std::make_shared<RunScope>(base::Background(), std::uint64_t{1} << 20);
  int turns = 0;
  while (!first->Stopping() && turns < 8) {
    auto message = Message("go on");
    message->SetRun(first);
    (void)block->Execute(message);
    ++turns;
  }
  EXPECT_TRUE(first->PassedMemoryBound());
  EXPECT_TRUE(first->Aborted());
  EXPECT_EQ(turns, 4) << "three answers of 300 KiB fit in 1 MiB, the fourth does not";

  auto second = std::make_shared<RunScope>(base::Background(), std::uint64_t{64} << 20);
  auto message = Message("once more");
  message->SetRun(second);
  (void)block->Execute(message);
  EXPECT_FALSE(second->Stopping());
  EXPECT_EQ(first->Memory()->Budget().used(), 0u);
  EXPECT_GT(second->Memory()->Budget().used(), std::uint64_t{1} << 20);
}

TEST_F(LLMBlockTest, SerializedRecord) {
  auto block = Block({{"retries", 2.0}, {"systemmessage", "S"}});
  block->SetAvatar("a");
  const auto json = base::Json::parse(block->Serialize().value());
  EXPECT_EQ(json["type"], 10001);
  EXPECT_EQ(json["retries"], 2);
  EXPECT_EQ(json["timeout"], 300);
  EXPECT_EQ(json["retrywait"], 10);
  EXPECT_EQ(json["systemmessage"], "S");
  EXPECT_EQ(json["Avatar"], "a");
  // The client stays beside the stored table: the written parameters hold
  // what the flow file gave, and no handle.
  EXPECT_EQ(json["block_definition"]["parameters_definition"],
            (base::Json{{"retries", 2.0}, {"systemmessage", "S"}}));
  EXPECT_TRUE(block->ValidOutputConnection(ConnectionTypeErrorLLMWrongMessageType));
  EXPECT_FALSE(block->ValidInputConnection(ConnectionTypeErrorLLMWrongMessageType));
}

}  // namespace
}  // namespace flowmanager::blocks
