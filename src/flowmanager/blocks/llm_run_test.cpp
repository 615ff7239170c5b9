// Runs of the LLM block against the scripted client: session, user turn,
// finish-reason routing, tool rounds and the one-at-a-time rule.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/testing/llm_fixture.h"
#include "flowmanager/blocks/tool_labels.h"

namespace flowmanager::blocks {
namespace {

using toolmanager::Metadata;

// Only for messages with an LLM payload: std::get throws if the variant holds another kind.
std::string TextOf(const MessagePtr& message) {
  return std::get<const LLMFlowMessagePayload*>(message->GetPayload())->message;
}

// Follows one successful run through everything it leaves behind: the answer, its labels and
// history, the token counts, the records and the send itself.
TEST_F(LLMBlockTest, CompletedRunAnswersOnACopy) {
  FakeTurn answer = Reply("short");
  answer.usage = {7, 3, 10};
  script->Add(answer);
  auto block = Block({{"systemmessage", "You write."}});
  auto input = Message("Write");
  ExecuteResult result = block->Execute(input);

  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(result.connection, ConnectionTypeLLMComplete);
  // A completed run answers on a new message, which keeps the input as its history entry; the
  // input's own text must stay as it was.
  ASSERT_NE(result.message, input);
  EXPECT_EQ(TextOf(result.message), "short");
  EXPECT_EQ(TextOf(input), "Write");
  // Both the block's finish reason and the provider's are kept as labels; here they are the same
  // word.
  EXPECT_EQ(result.message->GetLabels(),
            (TextMap{{"finish_reason", "complete"}, {"provider_finish_reason", "complete"}}));
  ASSERT_EQ(result.message->GetHistory().size(), 1u);
  EXPECT_EQ(result.message->GetHistory()[0], input);
  EXPECT_EQ(result.message->GetTokenUsage().total_tokens, 10);
  // Usage is recorded twice, on the answer and in the flow's running total.
  EXPECT_EQ(flow->GetTotalTokenUsage().prompt_tokens, 7);
  // The preview always ends in "...", also for a short reply.
  const auto traces = Traces(*result.message);
  EXPECT_NE(std::find(traces.begin(), traces.end(),
                      "LLM completed with response: short... (finish reason: complete)"),
            traces.end());
  EXPECT_EQ(Texts("execute").size(), 1u);
  EXPECT_EQ(Texts("finish").size(), 1u);

  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 1u);
  // With plain text the first send carries the user turn itself, and the system message leads the
  // request that results from it.
  EXPECT_EQ(sends[0].role, "user");
  EXPECT_EQ(sends[0].content, "Write");
  EXPECT_EQ(sends[0].request.front().content, "You write.");

  // The next run continues the same session.
  script->Add(Reply("again"));
  block->Execute(Message("More"));
  EXPECT_EQ(script->Sends()[1].session_id, sends[0].session_id);
}

// The first run sends an image alone and the second an image with a caption, to show that a text
// part is added only when there is text.
TEST_F(LLMBlockTest, ContentPartsGoAheadOfTheText) {
  auto block = Block();
  const auto image = schemas::NewImagePartFromData(Bytes{1, 2, 3}, "image/png");
  script->Add(Reply("a"));
  block->Execute(Message("", {image}));
  script->Add(Reply("b"));
  block->Execute(Message("caption", {image}));

  auto history = block->CurrentSession()->messages();
  // The opening message, then a user turn and a reply for each of the two runs; the user turns are
  // therefore at 1 and 3.
  ASSERT_EQ(history.size(), 5u);
  ASSERT_EQ(history[1].content_parts.size(), 1u);
  EXPECT_EQ(history[1].content_parts[0].type, "image");
  // The image comes first and the caption last.
  ASSERT_EQ(history[3].content_parts.size(), 2u);
  EXPECT_EQ(history[3].content_parts[1].text, "caption");
  // The user turn was appended before the send, which only continues the session.
  EXPECT_EQ(script->Sends()[1].role, "");
}

// Two ways to end before any send. A block without a client answers with an explanation on the
// default connection, so the flow goes on; a cancelled flow gets its input back unchanged, with
// not even an "execute" record.
TEST_F(LLMBlockTest, WithoutClientOrAfterCancelNothingIsSent) {
  auto bare = NewLLMBlockFromParams("Bare", "", nullptr).value();
  auto input = Message("hi");
  ExecuteResult unconfigured = bare->Execute(input);
  EXPECT_EQ(unconfigured.connection, ConnectionTypeDefault);
  EXPECT_EQ(TextOf(unconfigured.message),
            "LLM client not configured for block Bare. Please configure the LLM provider for "
            "this block to use it.");

  auto block = Block();
  flow->CancelExecution();
  ExecuteResult canceled = block->Execute(input);
  EXPECT_EQ(canceled.message, input);
  EXPECT_EQ(canceled.connection, ConnectionTypeDefault);
  EXPECT_TRUE(Texts("execute").empty());
  EXPECT_TRUE(script->Sends().empty());
}

// Each finish reason leads to a connection and, unless the run counts as complete, to an
// error_type label on the input. Only a reason the block does not know also gives an error status.
TEST_F(LLMBlockTest, FinishReasonsRoute) {
  struct Case {
    const char* reason;
    base::Json metadata;
    TypeConnection connection;
    std::string error_type;
    bool error;
  };
  // The last three "error" rows show how metadata refines a bare error: alone it is generic, with
  // no requests remaining it is a rate limit, and a quota kind outranks the rate limit when both
  // are present.
  const std::vector<Case> cases{
      {"other", base::Json::object(), ConnectionTypeLLMComplete, "", false},
      {"max_tokens", base::Json::object(), ConnectionTypeErrorLLMMaxTokens, "max_tokens", false},
      {"content_filtered", base::Json::object(), ConnectionTypeErrorLLMContentFilter,
       "content_filter", false},
      {"rate_limited", base::Json::object(), ConnectionTypeErrorRateLimit, "rate_limit", false},
      {"insufficient_quota", base::Json::object(), ConnectionTypeErrorInsufficientQuota,
       "insufficient_quota", false},
      {"error", base::Json::object(), ConnectionTypeErrorLLMGeneric, "generic", false},
      {"error",
       {{"ratelimit", {{"requests_remaining", 0}}}},
       ConnectionTypeErrorRateLimit,
       "rate_limit",
       false},
      {"error",
       {{"ratelimit", {{"requests_remaining", 0}}},
        {"error", {{"kind", "insufficient_quota"}, {"message", "pay"}}}},
       ConnectionTypeErrorInsufficientQuota,
       "insufficient_quota",
       false},
      {"sideways", base::Json::object(), ConnectionTypeErrorLLMGeneric, "unknown", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Records gather over the loop, so they are cleared to let the count of error records below
    // stand for one case.
    records.clear();
    FakeTurn turn = Reply("r", c.reason);
    turn.metadata = c.metadata;
    script->Add(turn);
    auto input = Message("go");
    ExecuteResult result = Block()->Execute(input);
    EXPECT_EQ(result.connection, c.connection);
    EXPECT_EQ(result.status.ok(), !c.error);
    // The complete case answers on a copy and has no error label, so the checks that follow do not
    // apply to it.
    if (c.error_type.empty()) continue;
    EXPECT_EQ(result.message, input);
    EXPECT_EQ(input->GetLabels()["error_type"], c.error_type);
    if (c.error) {
      EXPECT_EQ(result.status.error().message(), "BlockLLM: reached unexpected end of Execute");
      EXPECT_EQ(Texts("error").size(), 2u);
    }
  }
}

// The refusal is visible in three places: the connection, the error that names the message's type,
// and the label on the input.
TEST_F(LLMBlockTest, OtherMessageKindsAreRefused) {
  auto image = NewDefaultFlowMessage(MessageTypeImage, Value(Bytes{1}));
  image->SetFlow(flow);
  ExecuteResult result = Block()->Execute(image);
  EXPECT_EQ(result.connection, ConnectionTypeErrorLLMWrongMessageType);
  EXPECT_EQ(result.status.error().message(),
            "BlockLLM: unsupported message type *flowmanager.DefaultFlowMessage");
  EXPECT_EQ(image->GetLabels()["error_type"], "unsupported_message_type");
}

// Registers two tools for the tests below. One notes the metadata it was called with and sets a
// label; the other returns token counts as an agent does. They are registered as run_note and
// run_agent but offered and called with the prefix "internal_".
class ToolRounds : public LLMBlockTest {
 protected:
  void SetUp() override {
    LLMBlockTest::SetUp();
    std::function<base::Result<std::string>(std::string, const Metadata&)> note =
        [this](std::string value, const Metadata& meta) -> base::Result<std::string> {
      // Calls of one round may run on several threads, so the list of seen metadata is guarded.
      std::lock_guard guard(mu);
      seen.push_back(meta);
      if (auto labels = ToolLabelsFromMetadata(base::Json(meta))) labels->Set("noted", value);
      return "noted " + value;
    };
    ASSERT_TRUE(AddInternalToolWithOptions(tools, "run_note", "Notes a value", note,
                                           {{"value", "the value", {}}}, std::nullopt)
                    .ok());
    std::function<base::Result<std::map<std::string, int>>(const Metadata&)> agent =
        [](const Metadata&) -> base::Result<std::map<std::string, int>> {
      // The key with the leading underscore is meant for the block, which takes it out before the
      // model sees the result; "answer" is the part that must get through.
      return std::map<std::string, int>{{"_agent_prompt_tokens", 120}, {"answer", 1}};
    };
    ASSERT_TRUE(
        AddInternalToolWithOptions(tools, "run_agent", "An agent", agent, {}, std::nullopt).ok());
  }

  ToolList Offered(std::vector<std::string> names) {
    ToolList out;
    for (const auto& name : names)
      out.push_back(tools.GetTool(name).value());
    return out;
  }

  std::vector<Metadata> seen;
};

// One round with four calls: a good one, one whose arguments are not an object, one with empty
// arguments and one to an unknown tool. Each must be answered, in the order of the calls, because
// a failure in one must not cost the others their results.
TEST_F(ToolRounds, CallsRunAndEveryCallGetsOneResult) {
  script->Add(Calls({{"internal_run_note", R"({"value":"x"})"},
                     {"internal_run_note", "[1]"},
                     {"internal_run_agent", ""},
                     {"internal_missing", "{}"}}));
  script->Add(Reply("done"));
  auto permission = std::make_shared<ToolPermission>();
  permission->approval_policy = "allow";
  // Two entries for the same tool, each with a setting the other lacks or contradicts, show how
  // entries for one name are combined.
  ToolConfigList configs{
      {.name = "internal_run_note", .settings_variant = "first"},
      {.name = "internal_run_note", .permission = permission, .settings_variant = "second"}};
  auto block = Block(
      {}, {.tools = Offered({"internal_run_note", "internal_run_agent"}), .tool_configs = configs});
  auto input = Message("note it");
  // A value stored on the message has to reach the tool through the call's metadata.
  input->KVSet("_agent_depth", Value(std::int64_t{2}));
  ExecuteResult result = block->Execute(input);

  ASSERT_EQ(result.connection, ConnectionTypeLLMComplete);
  // A label a tool set reaches the answer.
  EXPECT_EQ(result.message->GetLabels()["noted"], "x");
  // The agent's tokens go to the flow, not to the model.
  EXPECT_EQ(flow->GetTotalTokenUsage().prompt_tokens, 120);

  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 2u);
  const auto& results = sends[1].tool_results;
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].result["result"], "noted x");
  // "[1]" is valid JSON but not an object, so it is refused before the tool runs and handed back
  // in the answer for the model to correct.
  EXPECT_EQ(results[1].result["error_code"], "invalid_tool_arguments_json");
  EXPECT_EQ(results[1].result["provided_arguments"], "[1]");
  // Empty arguments are accepted for a tool that needs none, and the agent's token count is gone
  // from its result.
  EXPECT_EQ(results[2].result["result"], base::Json({{"answer", 1}}));
  EXPECT_TRUE(results[3].result.contains("error"));

  // Only the decodable note call ran, with the block's metadata.
  ASSERT_EQ(seen.size(), 1u);
  const Metadata& meta = seen[0];
  EXPECT_EQ(meta.at("block_name"), "Writer");
  EXPECT_EQ(meta.at("block_type"), 10001);
  EXPECT_EQ(meta.at("session_id"), block->SessionID());
  EXPECT_EQ(meta.at("_agent_depth"), 2);
  EXPECT_EQ(meta.at("tool_call_id"), "call_1");
  // The permission of the later config, the variant of the earlier one.
  EXPECT_EQ(meta.at("permissions")["approval_policy"], "allow");
  EXPECT_EQ(meta.at("settings_variant"), "first");
}

// The model leaves out the prefix four times. Three rounds are answered with a suggestion,
// counting down 2, 1 and 0 remaining; the fourth gets a plain failure, so a model that ignores the
// hints cannot go on receiving them.
TEST_F(ToolRounds, UnknownNamesGetThreeRoundsOfSuggestions) {
  for (int i = 0; i < 4; ++i)
    script->Add(Calls({{"run_note", "{}"}}));
  script->Add(Reply("gave up"));
  auto block = Block({}, {.tools = Offered({"internal_run_note"})});
  block->Execute(Message("go"));

  const auto sends = script->Sends();
  // The first send and one for the results of each of the four rounds.
  ASSERT_EQ(sends.size(), 5u);
  for (int round = 1; round <= 3; ++round) {
    const auto& fix = sends[round].tool_results[0].result["auto_fix"];
    EXPECT_EQ(fix["attempt"], round);
    EXPECT_EQ(fix["remaining"], 3 - round);
    EXPECT_EQ(fix["suggestions"][0]["tool"], "internal_run_note");
  }
  EXPECT_EQ(sends[4].tool_results[0].result["success"], false);
  // Only the plain failure is recorded as an error; the rounds with a suggestion are not.
  EXPECT_EQ(Texts("error").size(), 1u);
}

// run_note exists in the tool manager, but the block offers only run_agent. Suggesting it would
// point the model to a tool that it may not run, so the answer carries no auto_fix.
TEST_F(ToolRounds, SuggestionsOutsideTheBlocksToolsAreDropped) {
  script->Add(Calls({{"run_note", "{}"}}));
  script->Add(Reply("ok"));
  Block({}, {.tools = Offered({"internal_run_agent"})})->Execute(Message("go"));
  EXPECT_FALSE(script->Sends()[1].tool_results[0].result.contains("auto_fix"));
}

// Existing in the tool manager is not enough to run: the block must offer the tool, and neither
// the tool's own permission nor the block's default may deny it. The model gets the reason as the
// result and the run goes on.
TEST_F(ToolRounds, ToolsTheBlockDoesNotOfferOrMayNotUseNeverRun) {
  auto denied = std::make_shared<ToolPermission>();
  denied->approval_policy = "deny";
  const struct {
    const char* name;
    BlockServices services;
    std::string error;
  } cases[] = {
      {"no tools offered", {}, "tool internal_run_note is not offered by block Writer"},
      {"another tool offered",
       {.tools = Offered({"internal_run_agent"})},
       "tool internal_run_note is not offered by block Writer"},
      {"offered but denied",
       {.tools = Offered({"internal_run_note"}),
        .tool_configs = ToolConfigList{{.name = "internal_run_note", .permission = denied}}},
       "tool internal_run_note is denied by the tool permission of block Writer"},
      {"denied by the block",
       {.tools = Offered({"internal_run_note"}), .default_tool_permission = denied},
       "tool internal_run_note is denied by the tool permission of block Writer"},
  };
  for (const auto& c : cases) {
    script->Add(Calls({{"internal_run_note", R"({"value":"x"})"}}));
    script->Add(Reply("ok"));
    // The script is shared by the four cases, so sends are counted from here: one that brings the
    // call and one that returns its refusal.
    const std::size_t before = script->SendCount();
    Block({}, c.services)->Execute(Message("go"));
    const auto sends = script->Sends();
    ASSERT_EQ(sends.size(), before + 2) << c.name;
    const base::Json& answer = sends.back().tool_results.at(0).result;
    EXPECT_EQ(answer["error"], c.error) << c.name;
    EXPECT_FALSE(answer.contains("result")) << c.name;
  }
  EXPECT_TRUE(seen.empty()) << "a tool ran that the block may not run";
}

// Measures the width of the pool from inside the tool. Calls block until eight are in flight at
// once, which proves that the pool gets that wide, and the highest count seen proves that it gets
// no wider.
TEST_F(ToolRounds, AtMostEightCallsOfARoundRunAtOnce) {
  constexpr int kCalls = 200;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  int inflight = 0;
  int widest = 0;
  bool open = false;
  std::set<std::thread::id> threads;
  std::function<base::Result<std::string>(const Metadata&)> wide =
      [&](const Metadata&) -> base::Result<std::string> {
    // Guards the counters and the set of threads. Waiting on the condition releases it, so that
    // other calls can enter and be counted.
    std::unique_lock guard(gate_mu);
    threads.insert(std::this_thread::get_id());
    widest = std::max(widest, ++inflight);
    // The first calls wait until the pool is full, so the test sees its width.
    if (inflight == static_cast<int>(kMaxParallelToolCalls)) open = true;
    gate_cv.notify_all();
    // The time limit lets a narrower pool fail the width check below instead of hanging the test.
    // Once open, the gate stays open and later calls pass straight through.
    gate_cv.wait_for(guard, std::chrono::seconds(30), [&] { return open; });
    --inflight;
    return std::string("ok");
  };
  ASSERT_TRUE(AddInternalToolWithOptions(tools, "run_wide", "Waits", wide, {}, std::nullopt).ok());
  script->Add(
      Calls(std::vector<std::pair<std::string, std::string>>(kCalls, {"internal_run_wide", "{}"})));
  script->Add(Reply("done"));
  auto result = Block({}, {.tools = Offered({"internal_run_wide"})})->Execute(Message("go"));
  ASSERT_EQ(result.connection, ConnectionTypeLLMComplete);
  const auto sends = script->Sends();
  ASSERT_EQ(sends.back().tool_results.size(), static_cast<std::size_t>(kCalls));
  for (const auto& answer : sends.back().tool_results)
    EXPECT_EQ(answer.result["result"], "ok");
  // An exact match, so both a pool that is too narrow and one that is too wide fail.
  EXPECT_EQ(widest, static_cast<int>(kMaxParallelToolCalls));
  // 200 calls on at most eight threads means that the threads are reused and not started per call.
  EXPECT_LE(threads.size(), kMaxParallelToolCalls);
}

// 100000 nested brackets are far beyond the 256 levels the parser accepts. The call must come back
// as an ordinary argument error that the model can read, with the tool not run.
TEST_F(ToolRounds, ArgumentsNestedTooDeepAreAFailedCall) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  script->Add(Calls({{"internal_run_note", deep}}));
  script->Add(Reply("ok"));
  Block({}, {.tools = Offered({"internal_run_note"})})->Execute(Message("go"));
  const base::Json answer = script->Sends().back().tool_results.at(0).result;
  EXPECT_EQ(answer["error_code"], "invalid_tool_arguments_json");
  EXPECT_EQ(answer["error"],
            "invalid JSON arguments for tool internal_run_note: invalid JSON: nesting deeper "
            "than 256 levels");
  EXPECT_TRUE(seen.empty());
}

// Activity records are shown as HTML: what a model, a service or a tool wrote
// reaches them escaped.
TEST_F(ToolRounds, OutsideTextInActivityRecordsIsEscaped) {
  // Two texts that the block did not write: a tool name made up by the model, and below it a
  // finish reason from the provider.
  script->Add(Calls({{"<img src=x onerror=alert(1)>", "{}"}}));
  FakeTurn odd = Reply("?", "<b>odd</b>");
  script->Add(odd);
  Block({}, {.tools = Offered({"internal_run_note"})})->Execute(Message("go"));
  // The same mutex guards the records, which are filled in by the flow's callbacks.
  std::lock_guard guard(mu);
  ASSERT_FALSE(records.empty());
  bool escaped_name = false, escaped_reason = false;
  for (const auto& r : records) {
    if (r.event_type != BlockCallbackActivity) continue;
    const std::string shown = flowactivity::ActivityHTML(r.activity);
    // Holds for every activity record of the run, not only for the two that carry the marked
    // texts.
    EXPECT_EQ(shown.find('<'), std::string::npos) << shown;
    // Without these flags the test would also pass if the texts were simply left out; they show
    // that both arrived, in escaped form.
    escaped_name |= shown.find("&lt;img src=x") != std::string::npos;
    escaped_reason |= shown.find("&lt;b&gt;odd") != std::string::npos;
  }
  EXPECT_TRUE(escaped_name);
  EXPECT_TRUE(escaped_reason);
}

// One more round is scripted than the limit allows. The turn that exceeds it is not answered with
// tool results but taken as the final reply, so the run ends as complete instead of looping or
// failing.
TEST_F(ToolRounds, FiftyRoundsThenCompletionIsForced) {
  for (int i = 0; i < kMaxToolCallRounds + 1; ++i) {
    FakeTurn round = Calls({});
    round.finish_reason = "tool_calls";
    script->Add(round);
  }
  auto input = Message("loop");
  ExecuteResult result = Block()->Execute(input);
  ASSERT_EQ(result.connection, ConnectionTypeLLMComplete);
  // The payload gives the round limit as the reason, while the label keeps what the provider said.
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(result.message->GetPayload())->reason,
            "max_tool_call_rounds");
  EXPECT_EQ(result.message->GetLabels()["provider_finish_reason"], "tool_calls");
  // A round without calls still sends its (empty) results.
  EXPECT_EQ(script->Sends().size(), 51u);
  EXPECT_EQ(script->TurnsLeft(), 0u);
}

// Runs of one block take turns: without that, runs that meet at a fresh block
// would each open a session and write the session id over the other's.
TEST_F(LLMBlockTest, RunsOfOneBlockTakeTurns) {
  // The more runs meet at the fresh block, the likelier an overlap would be to show.
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i)
    script->Add(Reply("r"));
  auto block = Block();
  std::vector<std::future<ExecuteResult>> runs;
  // Holds the threads back until all have been created, so that they reach Execute close together.
  std::atomic<bool> go{false};
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      while (!go.load())
        std::this_thread::yield();
      return block->Execute(Message("m"));
    }));
  }
  go.store(true);
  for (auto& run : runs)
    EXPECT_EQ(run.get().connection, ConnectionTypeLLMComplete);
  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), static_cast<std::size_t>(kRuns));
  // One session id in every send, equal to the block's own, shows that only one session was
  // opened.
  for (const auto& send : sends)
    EXPECT_EQ(send.session_id, block->SessionID());
  // The opening message and a user turn with its reply for each run: 1 + 2 * 8 = 17. A lost or
  // doubled turn would change the count.
  EXPECT_EQ(block->CurrentSession()->messages().size(), 1u + 2 * kRuns);
}

}  // namespace
}  // namespace flowmanager::blocks
