/*
 * Exercises one Expression block at a time: the factory builds it from stored parameters and
 * Execute runs on a hand-made message, with no flow walking the blocks. Build supplies the block
 * and Input the usual message, while a Recorder attached before Execute collects what the block
 * reports to observers. The cases check the output message, the trace and the reported events
 * against each other, since the three show the same result in different forms. Refusals at build
 * time are kept apart from failures at evaluation time, which leave a usable block behind.
 */
#include <gtest/gtest.h>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/block_recorder_test.h"
#include "flowmanager/blocks/testing/message_text_test.h"
#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace {

using testing::Recorder;
using testing::TextOf;

class ExpressionBlock : public ::testing::Test {
 protected:
  // NewBlock finds a block type only once it is registered. This runs before each test, so
  // registration has to succeed again when repeated in one process.
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }
};

// Goes through the factory, as stored flows do, so the reading of "expression" from the parameters
// is tested too. A refused expression records a test failure and gives null.
BlockPtr Build(const std::string& expression) {
  auto block = NewBlock("expr", "d", BlockTypeExpression,
                        std::make_shared<ValueMap>(ValueMap{{"expression", expression}}));
  EXPECT_TRUE(block.ok()) << (block.ok() ? "" : block.error().message());
  return block.ok() ? *block : nullptr;
}

// "hello" with labels, token counts and one extraction.
std::shared_ptr<LLMFlowMessage> Input() {
  auto m = NewLLMFlowMessage("src", "hello", "complete", {});
  m->labels = {{"route", "billing"}, {"lang", "de"}};
  // Prompt, response and total tokens of this message; they differ from the flow totals used
  // below, so a mix-up of the two would show.
  m->usage = {10, 20, 30};
  // Class, text, offset, length and attributes. The rank is a float on purpose: 2.0 has to appear
  // as "2" in a text.
  m->extractions.push_back({"city", "Paris", 3, 5, {{"country", "FR"}, {"rank", 2.0}}});
  return m;
}

// Follows one successful run through every place it leaves a mark: the output message, its history
// and trace, the flow's tracer and the observer.
TEST_F(ExpressionBlock, TheResultBecomesTheTextOfACopy) {
  auto block = Build("messageText");
  Recorder events(*block);
  auto flow = NewFlow("F", "", "1");
  std::vector<std::string> traced;
  flow->SetTracer([&](auto, std::string_view source, const std::string& text) {
    traced.push_back(std::string(source) + ": " + text);
  });
  auto in = Input();
  // A key set on the input has to reach the output, because later blocks read what earlier ones
  // stored.
  in->KVSet("keep", "me");
  in->SetFlow(flow);

  auto [out, conn, status] = block->Execute(in);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(conn, ConnectionTypeDefault);
  // Compares pointers: the block has to hand on another message object, even though the text
  // happens to be equal.
  ASSERT_NE(out, in);
  EXPECT_EQ(TextOf(out), "hello");
  const auto* payload = std::get<const LLMFlowMessagePayload*>(out->GetPayload());
  EXPECT_EQ(payload->reason, "Expression Evaluated");
  EXPECT_EQ(out->GetLabels(), in->labels);
  EXPECT_EQ(out->KVGet("keep"), Value("me"));
  EXPECT_EQ(std::static_pointer_cast<LLMFlowMessage>(out)->extractions.size(), 1u);
  ASSERT_FALSE(out->GetHistory().empty());
  // The working copy, with the input's own text, is the newest history entry.
  EXPECT_EQ(TextOf(out->GetHistory().back()), "hello");
  EXPECT_NE(out->GetHistory().back(), in);
  ASSERT_FALSE(out->GetTrace().empty());
  EXPECT_EQ(out->GetTrace().back().detail.info, "Expression evaluated: hello");
  // The input keeps its text, as another branch of a flow may hold the same message.
  EXPECT_EQ(TextOf(in), "hello");
  EXPECT_EQ(traced, std::vector<std::string>{"expr: Executing EXPRESSION block expr"});

  EXPECT_EQ(events.kinds(), (std::vector<std::string>{"activity:Execute", "finish"}));
  EXPECT_EQ(events.Shown(0), "Expression executed successfully, evaluated to: hello");
  // The observer hears of LLM Complete although the block goes on along Default.
  EXPECT_EQ(events.events()[1].conn_type, ConnectionTypeLLMComplete);
  // The observer gets the very message that Execute returned, not a further copy.
  EXPECT_EQ(events.events()[1].output_msg, out);
}

// Each case reads one part of the environment, and the wanted text follows from Input: "hello" has
// 5 bytes, so the text followed by both sizes gives "hello55", and 10 + 20 prompt and response
// tokens give the 30 before the slash.
TEST_F(ExpressionBlock, TheEnvironment) {
  auto flow = NewFlow("F", "", "1");
  // The flow total is 600 while the message's own total is 30, so TotalTokenUsage and TokenUsage
  // cannot be confused.
  flow->AddTokenUsage({400, 200, 600});
  const struct {
    const char* expression;
    const char* want;
  } cases[] = {
      {"Label.route", "billing"},
      {"Label['lang'] + '-' + Message.ContentType", "de-text/plain"},
      {"Message.Text + string(Message.Size) + string(messageSize)", "hello55"},
      {"string(TokenUsage.PromptTokens + TokenUsage.ResponseTokens) + '/' + "
       "string(TokenUsage.TotalTokens)",
       "30/30"},
      {"string(TotalTokenUsage.TotalTokens)", "600"},
      {"Extractions[0].Class + ':' + Extractions[0].Text + '@' + string(Extractions[0].Offset) + "
       "'+' + string(Extractions[0].Length)",
       "city:Paris@3+5"},
      {"Extractions[0].Attributes.country + string(Extractions[0].Attributes.rank)", "FR2"},
      {"string(len(Extractions))", "1"},
      {"nothingDefinesThis ?? 'fallback'", "fallback"},
      // Results that are not texts take the language's text form.
      {"messageSize", "5"},
      {R"(fromJSON('{"b":1,"a":[2.5,null]}'))", R"({"a":[2.5,null],"b":1})"},
      {"nothingDefinesThis", ""},
      {"Message", R"({"ContentType":"text/plain","Size":5,"Text":"hello"})"},
  };
  for (const auto& c : cases) {
    auto block = Build(c.expression);
    ASSERT_NE(block, nullptr) << c.expression;
    // A new message for each case keeps the history and stored keys of one run out of the next.
    auto in = Input();
    in->SetFlow(flow);
    auto [out, conn, status] = block->Execute(in);
    ASSERT_TRUE(status.ok()) << c.expression << ": " << status.error().message();
    EXPECT_EQ(TextOf(out), c.want) << c.expression;
  }
  // Without a flow the totals are zeros.
  auto no_flow = Build("string(TotalTokenUsage.TotalTokens)")->Execute(Input());
  EXPECT_EQ(TextOf(no_flow.message), "0");
}

// The first three are known to give a bool or a number before any message exists, and the last is
// incomplete. All are refused when the block is built, so a flow cannot start with them.
TEST_F(ExpressionBlock, ExpressionsThatCannotGiveATextAreRefusedAtOnce) {
  for (const char* expression : {"messageSize > 1000", "42", "true && false", "messageText +"}) {
    auto block = NewBlock("expr", "", BlockTypeExpression,
                          std::make_shared<ValueMap>(ValueMap{{"expression", expression}}));
    ASSERT_FALSE(block.ok()) << expression;
    EXPECT_TRUE(block.error().message().starts_with("failed to compile expression: "))
        << block.error().message();
    EXPECT_NE(block.error().message().find("(1:"), std::string::npos) << block.error().message();
  }
  // Pins the whole message once, including the position, where the loop checks only its start.
  auto typed = NewBlock("expr", "", BlockTypeExpression,
                        std::make_shared<ValueMap>(ValueMap{{"expression", "7 > 3"}}));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message(),
            "failed to compile expression: expected string, but got bool (1:1)");
}

// These expressions all build and fail only when evaluated. The first divides by zero because
// "hello" has size 5 and 5 - 5 is 0; toJSON takes exactly one argument, but a second one is
// noticed only at the call.
TEST_F(ExpressionBlock, FailuresComeBackOnDefaultWithoutAMessage) {
  const struct {
    const char* expression;
    const char* want;
  } cases[] = {
      {"string(messageSize / (messageSize - 5))",
       "error executing expression in block expr: integer division by zero (1:"},
      {"toJSON(1, 2)", "error executing expression in block expr: "},
      {"Label.route.deeper.still", "error executing expression in block expr: "},
      {"", "error executing expression in block expr: program is nil"},
  };
  for (const auto& c : cases) {
    auto block = Build(c.expression);
    Recorder events(*block);
    auto [out, conn, status] = block->Execute(Input());
    ASSERT_FALSE(status.ok()) << c.expression;
    EXPECT_TRUE(status.error().message().starts_with(c.want)) << status.error().message();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(conn, ConnectionTypeDefault);
    // A failed evaluation reports a single error event, with neither the activity nor the finish
    // event of a successful run.
    ASSERT_EQ(events.kinds(), std::vector<std::string>{"error"}) << c.expression;
    ASSERT_NE(status.error().cause(), nullptr);
    // The observer gets the inner error's text, while the returned status wraps it with the
    // block's name.
    EXPECT_EQ(events.events()[0].message, status.error().cause()->message());
  }

  auto block = Build("messageText");
  Recorder events(*block);
  // A message of another kind is turned away before evaluation, so not even an error event is
  // reported.
  auto image = NewDefaultFlowMessage(MessageTypeImage, Bytes{1, 2});
  auto [out, conn, status] = block->Execute(image);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "invalid message type for LLM Expression block: *flowmanager.DefaultFlowMessage");
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ExpressionBlock, LongResultsAreCutInReportsOnly) {
  auto block = Build("messageText + messageText");
  Recorder events(*block);
  // The input has 55 + 1 + 4 = 60 characters and the result 120, longer than both report limits.
  // The event keeps the first 50, all of them "a"; the trace keeps 100, which is the first copy
  // and 40 characters of the second.
  auto in = NewLLMFlowMessage("", std::string(55, 'a') + "<" + std::string(4, 'b'), "", {});
  auto [out, conn, status] = block->Execute(in);
  ASSERT_TRUE(status.ok());
  const std::string once = std::string(55, 'a') + "<" + std::string(4, 'b');
  EXPECT_EQ(TextOf(out), once + once);
  EXPECT_EQ(events.Shown(0),
            "Expression executed successfully, evaluated to: " + std::string(50, 'a'));
  EXPECT_EQ(out->GetTrace().back().detail.info,
            "Expression evaluated: " + (once + once).substr(0, 100));

  // The event text is escaped for HTML, whereas the trace above shows its "<" as it is.
  auto markup = Build("'<b>' + messageText");
  Recorder markup_events(*markup);
  (void)markup->Execute(NewLLMFlowMessage("", "&", "", {}));
  EXPECT_EQ(markup_events.Shown(0),
            "Expression executed successfully, evaluated to: &lt;b&gt;&amp;");
}

TEST_F(ExpressionBlock, CancelledFlowsPassAndTheRecordIsKept) {
  auto block = Build("missing");
  Recorder events(*block);
  auto flow = NewFlow("F", "", "1");
  // Cancelled before Execute: the block evaluates nothing, reports nothing and returns the input
  // itself with a good status.
  flow->CancelExecution();
  auto in = Input();
  in->SetFlow(flow);
  auto [out, conn, status] = block->Execute(in);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(out, in);
  EXPECT_EQ(conn, ConnectionTypeDefault);
  EXPECT_TRUE(events.events().empty());

  block->SetAvatar("owl");
  EXPECT_EQ(*block->Serialize(),
            R"({"name":"expr","description":"d","type":10007,"block_definition":)"
            R"({"parameters_definition":{"expression":"missing"}},"expression":"missing",)"
            R"("avatar":"owl"})");
  // A number under "expression" counts as an empty expression. That still builds, and fails only
  // when executed.
  auto not_text = NewBlock("e", "", BlockTypeExpression,
                           std::make_shared<ValueMap>(ValueMap{{"expression", 5.0}}));
  ASSERT_TRUE(not_text.ok());
  EXPECT_EQ(std::dynamic_pointer_cast<BlockExpression>(*not_text)->Expression(), "");
  EXPECT_FALSE(block->IsTriggerBlock());
  // Even a code that no connection type uses is accepted; the list of allowed inputs below does
  // not restrict the check.
  EXPECT_TRUE(block->ValidOutputConnection(TypeConnection{12345}));
  std::vector<std::int64_t> codes;
  for (auto k : block->GetAllowedInputConnections())
    codes.push_back(Code(k));
  // The comparison covers the order of the codes as well as their values.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{20007, 20008, 20009, 20012, 20014, 20015}));
}

}  // namespace
}  // namespace flowmanager::blocks
