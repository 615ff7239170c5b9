// Send recovery of the LLM block: retry waits, pruning stages, give-ups, the
// context budget, and waits that end with their run.
#include "flowmanager/blocks/llm_recovery.h"

#include <gtest/gtest.h>

#include <future>

#include "flowmanager/blocks/llm_history.h"
#include "flowmanager/blocks/testing/llm_fixture.h"
#include "providers/capability_registry.h"
#include "providers/clients/clients.h"

namespace flowmanager::blocks {
namespace {

using std::chrono::seconds;

// Covers both readings of the text. "20s." and "2.5s" parse as whole durations, while "2 minutes
// and 30 seconds" and the bare 7 need the scan for numbers. Where the text has two keywords, only
// what follows the later one counts, so 1m30s is ignored in favour of 2.5s. Without a keyword,
// even a plain "42s" gives 0.
TEST(ExtractDurationFromText, ReadsTheWaitAfterTheLastKeyword) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;
  };
  const std::vector<Case> cases{
      {"Rate limited, please try again in 20s.", seconds(20)},
      {"retry after 2 minutes and 30 seconds", seconds(150)},
      // The digit runs 1 and 5 count apart: 1 s and 5 min.
      {"retry after 1.5 minutes", seconds(301)},
      {"Wait (1m30s) then retry in 2.5s", std::chrono::milliseconds(2500)},
      {"quota resets at 3h", std::chrono::hours(3)},
      {"try again in 0s", seconds(0)},
      {"server exploded after 7", seconds(7)},
      {"no hint at all 42s", seconds(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractDurationFromText(c.text), c.want) << c.text;
  }
}

// Each case removes one source of the wait, so that the next one in line has to answer; the outer
// cases check both ends of the range.
TEST(ParseRetryWait, ServiceWaitThenTextThenSetting) {
  struct Case {
    const char* name;
    base::Error error;
    std::int64_t retry_wait;
    std::chrono::nanoseconds want;
  };
  // The first two cases are clamped service waits. The two 60 s cases differ in their text: one
  // names a wait and the other, "busy", does not, so only the latter reaches the setting of 7.
  const std::vector<Case> cases{
      {"long service wait", clients::NewRateLimitError(seconds(500)), 10, seconds(300)},
      {"short service wait", clients::NewRateLimitError(std::chrono::milliseconds(200)), 10,
       seconds(1)},
      // 60 s means "unknown": the error's own text says "wait 1m0s".
      {"unknown service wait", clients::NewRateLimitError(seconds(60)), 10, seconds(60)},
      {"unknown wait, silent text",
       base::Error("busy").WithDetail(clients::ServiceUnavailableError{seconds(60)}), 7,
       seconds(7)},
      {"wait in the text", base::Error("please try again in 20s."), 10, seconds(20)},
      {"setting", base::Error("boom"), 10, seconds(10)},
      {"setting of zero", base::Error("boom"), 0, seconds(1)},
      {"setting too large", base::Error("boom"), 1000, seconds(300)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRetryWait(c.error, c.retry_wait), c.want) << c.name;
  }
}

// Three sources can each report an overflow alone: the error's identity, its message and the
// metadata.
TEST(ContextWindowErrors, FromTheErrorOrTheMetadata) {
  const base::Error plain("boom");
  EXPECT_TRUE(IsContextWindowError(base::Error(clients::ErrInputTooLarge), {}));
  EXPECT_TRUE(IsContextWindowError(base::Error("maximum context length exceeded"), {}));
  EXPECT_TRUE(IsContextWindowError(
      plain, {{"error", {{"kind", "x"}, {"message", "context_length_exceeded"}}}}));
  // The same words as a plain string under "error" are not enough; the entry has to be an object
  // with a kind or message.
  EXPECT_FALSE(IsContextWindowError(plain, {{"error", "context_length_exceeded"}}));
  EXPECT_EQ(ConnectionTypeForExecutionError(plain, {}), ConnectionTypeErrorLLMGeneric);
  EXPECT_EQ(ConnectionTypeForExecutionError(clients::NewServiceUnavailableError(seconds(1)), {}),
            ConnectionTypeErrorRateLimit);
  EXPECT_EQ(ConnectionTypeForExecutionError(base::Error(clients::ErrInsufficientQuota), {}),
            ConnectionTypeErrorInsufficientQuota);
}

TEST(PromptBudget, Arithmetic) {
  // A small window without a stated output limit still gets a budget of 512, while an unknown
  // window of 0 gives 0, on which the policy stops without touching the session.
  EXPECT_EQ(ComputePromptBudget(1000, 0, 0), 512);
  EXPECT_EQ(ComputePromptBudget(0, 4096, 2), 0);
  // The output limit and a further 6400, a twentieth of the window, are taken off: 117504 tokens
  // remain. Stage 1 leaves four fifths of that, 94003 after integer division.
  EXPECT_EQ(ComputePromptBudget(128000, 4096, 0), 128000 - 4096 - 6400);
  EXPECT_EQ(ComputePromptBudget(128000, 4096, 1), (128000 - 4096 - 6400) * 4 / 5);

  const ChatMessages messages{{.role = "system", .content = "s"},
                              {.role = "user", .content = "12345678"},
                              {.role = "tool", .content = "t"},
                              {.role = "assistant", .content = "a"}};
  EXPECT_EQ(EstimateMessageTokens({{.role = "user", .content = "12345678"}}), 8 + 2 + 3);
  // System messages come on top of the count: keeping 2 gives the system, tool and assistant
  // messages, keeping 0 leaves the system message alone, and 9 is simply more than there is.
  EXPECT_EQ(EstimateKeepSystemPlusLastN(messages, 2).size(), 3u);
  EXPECT_EQ(EstimateKeepSystemPlusLastN(messages, 0).size(), 1u);
  EXPECT_EQ(EstimateKeepSystemPlusLastN(messages, 9).size(), 4u);

  // The one-pass keep search agrees with estimating every cut.
  ChatMessages session{{.role = "system", .content = std::string(40, 's')}};
  // One of the thirty is a second system message in the middle, so 29 turns count towards the
  // keep. Contents grow by 13 bytes per step, so that each cut has a different cost.
  for (int i = 0; i < 30; ++i) {
    session.push_back({.role = i == 7 ? "system" : "user", .content = std::string(i * 13, 'x')});
  }
  for (std::int64_t budget : {0, 20, 100, 400, 1000, 3000, 100000}) {
    // 1 is the answer when not even a single turn fits the budget, as with a budget of 0.
    std::int64_t slow = 1;
    // Goes from the largest cut down, so the first one that fits is the largest that fits.
    for (std::int64_t n = 29; n >= 1; --n) {
      if (EstimateMessageTokens(EstimateKeepSystemPlusLastN(session, n)) <= budget) {
        slow = n;
        break;
      }
    }
    EXPECT_EQ(LargestKeepWithin(session, 29, budget), slow) << budget;
  }

  // System and tool messages add nothing to a summary, so these two alone produce the fixed
  // sentence; with the whole list, only the user and assistant lines appear, in their order.
  EXPECT_EQ(SummarizeForContextBudget({messages[0], messages[2]}),
            "Conversation summary: prior turns contained little reusable text context.");
  EXPECT_EQ(SummarizeForContextBudget(messages),
            "Conversation summary:\nuser: 12345678\nassistant: a");
}

class Recovery : public LLMBlockTest {
 protected:
  // Forty earlier turns in the block's session.
  void LongSession(BlockLLMDefault& block, std::size_t bytes = 10) {
    // Roles alternate from user to assistant, so the history ends on an assistant turn and the
    // test's own message becomes the 41st.
    std::vector<schemas::ChatMessage> turns;
    for (int i = 0; i < 40; ++i) {
      turns.push_back(
          {.role = i % 2 == 0 ? "user" : "assistant", .content = std::string(bytes, 'a' + i % 26)});
    }
    // A fatal assertion in a helper ends only the helper, not the test that called it.
    ASSERT_TRUE(block.ReplaceSessionHistory(turns).ok());
  }
};

// Two retries mean three sends, so the script holds three failures. The wait is 10 seconds because
// neither the errors nor the block's parameters name another. The last failure is the one that is
// returned, on the input message itself.
TEST_F(Recovery, OrdinaryFailuresAreRetriedThenRoutedAsGeneric) {
  for (const char* text : {"boom 1", "boom 2", "boom 3"})
    script->Add(Failure(text));
  WaitSkipper skipper(timers, 0);
  auto input = Message("go");
  ExecuteResult result = Block({{"retries", 2.0}})->Execute(input);
  EXPECT_EQ(result.connection, ConnectionTypeErrorLLMGeneric);
  EXPECT_EQ(result.status.error().message(), "boom 3");
  EXPECT_EQ(result.message, input);
  const auto texts = Texts("activity", "Execute");
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Error sending message to LLM: boom 1. Retrying attempt 1 of 2 after "
                      "waiting 10 seconds"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Error sending message to LLM: boom 2. Retrying attempt 2 of 2 after "
                      "waiting 10 seconds"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Giving up after 2 retries: boom 3"),
            texts.end());
  // Later attempts continue the session, which holds the user turn once.
  const auto sends = script->Sends();
  // An empty role marks a send that only continues the session. The third request holds the
  // opening message and one user turn; appending the turn for each attempt would have made it 4
  // messages long.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[1].role, "");
  EXPECT_EQ(sends[2].request.size(), 2u);
}

// No retry count is set here, yet the record says "1/50": rate limits have an allowance of their
// own. The service's 500 seconds are shown as 300, the longest wait allowed.
TEST_F(Recovery, RateLimitsAreWaitedOutAtLeastFiftyTimes) {
  script->Add(Failure("slow down", "rate_limit", seconds(500)));
  script->Add(Reply("finally"));
  WaitSkipper skipper(timers, 0);
  ExecuteResult result = Block()->Execute(Message("go"));
  EXPECT_EQ(result.connection, ConnectionTypeLLMComplete);
  const auto texts = Texts("activity", "Execute");
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "<span data-rate-limit-countdown='300'>Service temporarily unavailable, "
                      "retrying in 300 seconds (attempt 1/50)</span>"),
            texts.end());

  // The first send and fifty retries use up exactly 51 failures, after which the run takes the
  // rate-limit connection.
  for (int i = 0; i < 51; ++i)
    script->Add(Failure("slow down", "rate_limit", seconds(2)));
  ExecuteResult exhausted = Block()->Execute(Message("go"));
  EXPECT_EQ(exhausted.connection, ConnectionTypeErrorRateLimit);
  EXPECT_EQ(script->TurnsLeft(), 0u);
}

// Five retries are allowed, but the scripted reply stays unused, which shows that the quota error
// ended the run after one send.
TEST_F(Recovery, ExhaustedQuotaIsNeverRetried) {
  script->Add(Failure("no credit", "insufficient_quota"));
  script->Add(Reply("unused"));
  ExecuteResult result = Block({{"retries", 5.0}})->Execute(Message("go"));
  EXPECT_EQ(result.connection, ConnectionTypeErrorInsufficientQuota);
  EXPECT_EQ(script->TurnsLeft(), 1u);
}

// Four failures cover the first send and one more for each of the three stages.
TEST_F(Recovery, OverflowsPruneInThreeStagesThenGiveUp) {
  for (int i = 0; i < 4; ++i)
    script->Add(Failure("too long", "context_too_large"));
  auto block = Block();
  LongSession(*block);
  auto input = Message("go");
  ExecuteResult result = block->Execute(input);
  EXPECT_EQ(result.connection, ConnectionTypeErrorLLMMaxTokens);
  // The two labels differ on purpose: error_type names the cause, while finish_reason matches the
  // max-tokens connection. Both are set on the input message.
  EXPECT_EQ(input->GetLabels()["error_type"], "context_too_large");
  EXPECT_EQ(input->GetLabels()["finish_reason"], "max_tokens");
  // Without a known context size each stage halves what is kept: 41 turns
  // (the forty and the new one) give 20, 10 and 5.
  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[1].keep_last_n, 20);
  EXPECT_EQ(sends[2].keep_last_n, 10);
  EXPECT_EQ(sends[3].keep_last_n, 5);
}

// Overflow stages and rate-limit retries are counted apart. The fourth send follows a rate limit
// and must still keep 10 turns, because going back to stage 0 would send the oversized history
// again.
TEST_F(Recovery, ARateLimitAfterTwoStagesKeepsTheStage) {
  script->Add(Failure("too long", "context_too_large"));
  script->Add(Failure("too long", "context_too_large"));
  script->Add(Failure("slow down", "rate_limit", seconds(3)));
  script->Add(Reply("ok"));
  auto block = Block();
  LongSession(*block);
  WaitSkipper skipper(timers, 0);
  auto input = Message("go");
  EXPECT_EQ(block->Execute(input).connection, ConnectionTypeLLMComplete);
  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[3].keep_last_n, 10);
  const auto texts = Texts("activity", "ToolCalls");
  // The stage 2 prune runs before the third send and again before the fourth. A blind prune is
  // reported each time, unlike the adaptive policy, which drops a repeated report.
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Blind history prune (stage 2, no known context limit): non_system=41, "
                       "keep_last=10"),
            2);
}

// Calls the policy directly, without a run, and reads its effect from the session's own settings.
TEST_F(Recovery, KnownContextSizesSetKeepAndSummariser) {
  client = std::make_shared<FakeClient>(script, "Local", "gpt-4o");
  // Without known capabilities the block would take the blind path and the checks below would test
  // something else.
  ASSERT_NE(providers::GetProviderModelCapabilities("Local", "gpt-4o"), nullptr);
  auto block = Block();
  // About 10,000 tokens a turn: far beyond the budget at forty turns.
  LongSession(*block, 40000);
  const auto policy = [](const BlockLLMDefault& b) { return b.CurrentSession()->policy(); };

  auto first = block->ApplyAdaptiveHistoryPolicy(0);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->message.starts_with("Adaptive history policy applied (stage 0)"));
  // Stage 0 never keeps fewer than 24 turns.
  EXPECT_EQ(policy(*block).keep_last_n, 24);
  // Forty turns are more than 24 + 8, so the summariser is set with the threshold 32.
  EXPECT_NE(first->message.find("keep_last=24, summarize_when>=32"), std::string::npos);
  EXPECT_TRUE(policy(*block).summarizer);
  // The same policy again is not reported again.
  EXPECT_FALSE(block->ApplyAdaptiveHistoryPolicy(0));

  // Stage 1 has a smaller budget and no floor of 24, so the numbers change and the policy is
  // reported again.
  auto tighter = block->ApplyAdaptiveHistoryPolicy(1);
  ASSERT_TRUE(tighter);
  EXPECT_LT(policy(*block).keep_last_n.value(), 24);

  // A short conversation is left alone, with room beyond its length; the
  // other block's tighter window, on the same client, is not its own.
  auto small = Block();
  ASSERT_TRUE(small->ReplaceSessionHistory({{.role = "user", .content = "hi"}}).ok());
  EXPECT_FALSE(small->ApplyAdaptiveHistoryPolicy(0));
  // One turn gives max(1 + 8, 32) = 32. No decision is returned, although the session was set.
  EXPECT_EQ(policy(*small).keep_last_n, 32);
  EXPECT_FALSE(policy(*small).summarizer);
  EXPECT_LT(policy(*block).keep_last_n.value(), 24);
}

// A run whose block waits between retries, on the manual clock.
class WaitingRun : public LLMBlockTest {
 protected:
  void SetUp() override {
    LLMBlockTest::SetUp();
    // Enough for the first send and all five retries, so a wait that did not end early would show
    // up as further sends.
    for (int i = 0; i < 6; ++i)
      script->Add(Failure("boom"));
    ASSERT_TRUE(flow->AddBlock(NewInputBlockFromParams("in", "", nullptr).value()).ok());
    // The 100 s retry wait is longer than the 50 s limit used below, so the limit is reached
    // first.
    ASSERT_TRUE(flow->AddBlock(Block({{"retries", 5.0}, {"retrywait", 100.0}})).ok());
    ASSERT_TRUE(flow->AddBlock(NewOutputBlockFromParams("out", "", nullptr).value()).ok());
    ASSERT_TRUE(flow->AddConnection("in", {"Writer"}, "", ConnectionTypeDefault).ok());
    ASSERT_TRUE(flow->AddConnection("Writer", {"out"}, "", ConnectionTypeLLMComplete).ok());
  }

  // Runs the flow on another thread and returns once both timers are pending. From then on the
  // block has made its first send and is waiting, so a test can cancel or advance the clock
  // without racing the start.
  std::future<base::Result<std::vector<MessagePtr>>> Start(std::chrono::nanoseconds limit) {
    auto run = std::async(std::launch::async, [this, limit] {
      return flow->Execute("in", NewLLMFlowMessage("", "go", "", {}), limit);
    });
    // The run's time limit and the block's first retry wait.
    while (timers.pending() < 2)
      std::this_thread::yield();
    return run;
  }
};

// The clock is not advanced here, so neither the hour's limit nor the retry wait can end the run;
// only the cancel can.
TEST_F(WaitingRun, CancelEndsARetryWait) {
  auto run = Start(std::chrono::hours(1));
  flow->CancelExecution();
  auto result = run.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrFlowCanceled));
  // The run's result may be there before its threads have ended, so the sends are counted only
  // after them.
  flow->WaitForThreads();
  EXPECT_EQ(script->Sends().size(), 1u);
}

TEST_F(WaitingRun, TimeOutEndsARetryWait) {
  auto run = Start(seconds(50));
  // Reaches the run's limit exactly, with half of the 100 s retry wait still to go.
  timers.Advance(seconds(50));
  auto result = run.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "flow execution timed out after 50s");
  flow->WaitForThreads();
  EXPECT_EQ(script->Sends().size(), 1u);
}

}  // namespace
}  // namespace flowmanager::blocks
