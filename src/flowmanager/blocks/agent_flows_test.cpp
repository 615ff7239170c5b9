// The agent fixture flows end to end: agent-outer hands its question to
// agent-inner, which may hand it on to a deeper copy of itself. Agent flows
// are built with the process's services, so every level here plays the
// process's scripted client, one turn after the other.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/path.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/agent_test_support.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"

namespace flowmanager::blocks {
namespace {

const std::string kFlowsDir = std::string(ORLUNE_SOURCE_DIR) + "/src/flowmanager/testdata/flows";

base::Json Usage(int prompt) {
  return {{"prompt_tokens", prompt}, {"completion_tokens", 1}, {"total_tokens", prompt + 1}};
}

// A turn that asks `tool` with the input `input`.
base::Json Ask(const std::string& tool, const std::string& input, int prompt) {
  return {{"tool_calls",
           {{{"id", "call_" + tool},
             {"name", tool},
             {"arguments", base::Json{{"input", input}}.dump()}}}},
          {"finish_reason", "tool_calls"},
          {"usage", Usage(prompt)}};
}

base::Json Say(const std::string& text, int prompt) {
  return {{"text", text}, {"usage", Usage(prompt)}};
}

constexpr const char* kHelper = "internal_agent_planner_helper";
constexpr const char* kDeeper = "internal_agent_helper_deeper";

class AgentFixtureFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    script_ = flowmanager::testing::ProcessScript();
    ASSERT_EQ(script_->TurnsLeft(), 0u);
    sends_before_ = script_->Sends().size();
  }
  void TearDown() override { EXPECT_EQ(script_->TurnsLeft(), 0u); }

  void Play(const base::Json& script_json) {
    auto parsed = flowmanager::testing::ParseFakeScript(script_json);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    while ((*parsed)->TurnsLeft() > 0)
      script_->Add((*parsed)->Next());
  }

  std::shared_ptr<Flow> Outer() {
    auto flow = LoadFlowFromStringWithDir(
        base::ReadFile(kFlowsDir + "/agent-outer.orlune.gene.flow").value(), kFlowsDir);
    EXPECT_TRUE(flow.ok()) << flow.error().message();
    EXPECT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
    return *flow;
  }

  // What this test's turns were sent.
  std::vector<flowmanager::testing::FakeSend> Sends() const {
    auto all = script_->Sends();
    return {all.begin() + static_cast<std::ptrdiff_t>(sends_before_), all.end()};
  }

  static std::string Text(const MessagePtr& message) {
    return std::get<const LLMFlowMessagePayload*>(message->GetPayload())->message;
  }

  flowmanager::testing::FakeScriptPtr script_;
  std::size_t sends_before_ = 0;
};

TEST_F(AgentFixtureFlows, OuterGetsTheInnerAnswerAndCountsItsTokens) {
  Play(base::Json::parse(base::ReadFile(std::string(ORLUNE_SOURCE_DIR) +
                                        "/src/flowmanager/testdata/fake/agent-outer.json")
                             .value()));
  auto flow = Outer();
  auto answers = flow->Input(Value("Where is Lisbon?"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()), "The helper says: Lisbon lies in Portugal.");

  // The outer turns (10 + 20 prompt, 2 + 5 response) and the inner one (7, 3).
  const schemas::TokenUsage totals = flow->GetTotalTokenUsage();
  EXPECT_EQ(totals.prompt_tokens, 37);
  EXPECT_EQ(totals.response_tokens, 10);
  EXPECT_EQ(totals.total_tokens, 47);
  // The message counts only its own block's turns.
  EXPECT_EQ(answers->front()->GetTokenUsage().total_tokens, 37);

  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  ASSERT_EQ(sends[0].tools.size(), 1u);
  EXPECT_EQ(sends[0].tools[0].function.name, kHelper);
  EXPECT_EQ(sends[0].tools[0].function.description, "Answers questions about places");
  // The inner flow's own model, in a session of its own, with its own agent.
  EXPECT_EQ(sends[1].content, "Where is Lisbon?");
  EXPECT_NE(sends[1].session_id, sends[0].session_id);
  ASSERT_FALSE(sends[1].request.empty());
  EXPECT_EQ(sends[1].request.front().content,
            "Answer the question; ask the deeper helper when you cannot.");
  ASSERT_EQ(sends[1].tools.size(), 1u);
  EXPECT_EQ(sends[1].tools[0].function.name, kDeeper);
  // The outer model sees the answer without the token counts.
  ASSERT_EQ(sends[2].tool_results.size(), 1u);
  EXPECT_EQ(sends[2].tool_results[0].result,
            (base::Json{{"result", {{"result", "Lisbon lies in Portugal."}}}}));
}

TEST_F(AgentFixtureFlows, TheInnerFlowCallsADeeperCopyOfItself) {
  // Agent flows have no folder: the nested reference is found in the flows folder.
  testing::FlowsDirScope flows(kFlowsDir);
  Play({{"turns",
         {Ask(kHelper, "Where is Porto?", 1), Ask(kDeeper, "Where is Porto?", 2),
          Say("Porto lies in Portugal.", 4), Say("Deeper says: Porto lies in Portugal.", 8),
          Say("Done.", 16)}}});
  auto flow = Outer();
  auto answers = flow->Input(Value("Where is Porto?"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()), "Done.");
  // Every level's tokens reach the outer flow.
  EXPECT_EQ(flow->GetTotalTokenUsage().prompt_tokens, 1 + 2 + 4 + 8 + 16);
  EXPECT_EQ(flow->GetTotalTokenUsage().response_tokens, 5);

  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 5u);
  EXPECT_EQ(sends[2].content, "Where is Porto?");
  EXPECT_EQ(sends[3].tool_results.at(0).result,
            (base::Json{{"result", {{"result", "Porto lies in Portugal."}}}}));
  EXPECT_EQ(sends[4].tool_results.at(0).result,
            (base::Json{{"result", {{"result", "Deeper says: Porto lies in Portugal."}}}}));
}

TEST_F(AgentFixtureFlows, ACallAtDepthTenIsRefused) {
  // Entered at depth 8: the outer call runs the helper at 9, whose call is
  // still allowed and runs a helper at 10, whose own call is refused.
  testing::FlowsDirScope flows(kFlowsDir);
  Play({{"turns",
         {Ask(kHelper, "Go deep.", 1), Ask(kDeeper, "Go deeper.", 1),
          Ask(kDeeper, "Deeper still.", 1), Say("Too deep.", 1), Say("They went too deep.", 1),
          Say("Gave up.", 1)}}});
  auto flow = Outer();
  auto start = NewLLMFlowMessage("question", "Go deep.", "", {});
  start->KVSet("_agent_depth", Value(std::int64_t{8}));
  auto answers = flow->InputMessage(start, "text");
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()), "Gave up.");

  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 6u);
  EXPECT_EQ(sends[2].content, "Go deeper.");  // the helper at depth 10 ran
  EXPECT_EQ(sends[3].tool_results.at(0).result,
            (base::Json{{"error", "agent nesting depth limit (10) exceeded"}, {"success", false}}));
  EXPECT_EQ(sends[4].tool_results.at(0).result,
            (base::Json{{"result", {{"result", "Too deep."}}}}));
  EXPECT_EQ(sends[5].tool_results.at(0).result,
            (base::Json{{"result", {{"result", "They went too deep."}}}}));
}

}  // namespace
}  // namespace flowmanager::blocks
