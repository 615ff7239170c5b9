// The Expression, Emit and Undo blocks in a flow loaded from its file, as a
// run walks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/loader.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// Joins the parts without escaping. The parameters must already be JSON text, and "null" stands
// for a block without any.
std::string Block(const std::string& name, const std::string& type, const std::string& params) {
  return R"({"name": ")" + name + R"(", "type": ")" + type + R"(", "parameters": )" + params + "}";
}

// One edge has one target, so a block with two followers gets two edges, as "hide" does below.
std::string Edge(const std::string& from, const std::string& to) {
  return R"({"from_block": ")" + from + R"(", "to_blocks": [")" + to + R"("], "type": 20007})";
}

// The flow forks after "hide". One branch goes through "reply", "back" and "show", the other
// through "thanks", and both end in the output channel, which gives two answers. The step back has
// to undo the "reply: " text without losing the redaction map, or "show" could not restore the
// address.
TEST(ExpressionFlow, RedactStepBackAndRestoreAcrossBlocks) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  const std::string blocks =
      "[" + Block("in", "Input Channel Block", "null") + "," +
      Block("hide", "Expression Block", R"j({"expression": "redact(messageText, 'email')"})j") +
      "," + Block("reply", "Expression Block", R"({"expression": "'reply: ' + messageText"})") +
      "," +
      // Numbers arrive from the file as floats: 0 is the newest history entry.
      Block("back", "Undo Block", R"({"undo_level": 0, "strict": true})") + "," +
      Block("show", "Expression Block",
            R"j({"expression": "'[' + messageText + '] ' + unredact(messageText)"})j") +
      "," + Block("thanks", "Emit Block", R"({"emit_message": "Thanks"})") + "," +
      Block("out", "Output Channel Block", "null") + "]";
  const std::string connections = "[" + Edge("in", "hide") + "," + Edge("hide", "reply") + "," +
                                  Edge("reply", "back") + "," + Edge("back", "show") + "," +
                                  Edge("show", "out") + "," + Edge("hide", "thanks") + "," +
                                  Edge("thanks", "out") + "]";
  auto flow = LoadFlowFromString(R"({"name": "F", "description": "", "version": "1", "blocks": )" +
                                 blocks + R"(, "connections": )" + connections + "}");
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // A generous limit, so that a slow machine does not end the run before its answers arrive.
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());

  auto answers = (*flow)->Input(Value("Mail ann@example.com"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 2u);
  std::vector<std::pair<std::string, MessagePtr>> by_text;
  for (const MessagePtr& m : *answers)
    by_text.emplace_back(std::get<const LLMFlowMessagePayload*>(m->GetPayload())->message, m);
  // The test does not rely on which branch answers first. Sorted by text, "Thanks" comes before
  // the other answer because "T" has a lower code than "[".
  std::sort(by_text.begin(), by_text.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(by_text[0].first, "Thanks");
  // There is no "reply: " in front, so the undo took effect; the part after the bracket shows that
  // the map was still there for unredact.
  EXPECT_EQ(by_text[1].first, "[Mail <<<REDACTED-EMAIL-1>>>] Mail ann@example.com");
  // Only "hide" writes the map, yet both branches have to carry it to the end.
  for (const auto& [text, m] : by_text) {
    EXPECT_EQ(m->KVGet(std::string(kRedactionMapKey)),
              Value(TextMap{{"email-1", "ann@example.com"}}))
        << text;
  }
}

// The block compiles its expression when it is built, so the load reports the error and no flow
// comes into being. The comparison gives a bool whatever the message size.
TEST(ExpressionFlow, AnExpressionThatCannotGiveATextStopsTheLoad) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  auto flow =
      LoadFlowFromString(R"({"name": "F", "description": "", "version": "1", "blocks": [)" +
                         Block("e", "Expression Block", R"({"expression": "messageSize > 1000"})") +
                         R"(], "connections": []})");
  ASSERT_FALSE(flow.ok());
  EXPECT_NE(flow.error().message().find("failed to compile expression: expected string, but got "
                                        "bool (1:"),
            std::string::npos)
      << flow.error().message();
}

// A long sleep holds the flow thread: cancelling the run must end it, and with
// it the evaluation, instead of leaving the run waiting out the five minutes.
TEST(ExpressionFlow, CancellingTheRunEndsASleep) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  // The tool tells the test that the evaluation has begun, so the cancel
  // reaches the run while its Expression block is inside the sleep or about
  // to enter it, not before the block runs.
  std::promise<void> started;
  // Fulfils the promise when the expression calls the tool. A promise can be set only once, so the
  // expression must not call it twice.
  std::function<base::Result<std::string>(const toolmanager::Metadata&)> signal =
      [&started](const toolmanager::Metadata&) -> base::Result<std::string> {
    started.set_value();
    return std::string("ok");
  };
  // The tool is registered without the "internal_" prefix, but the expression has to call it with
  // that prefix.
  ASSERT_TRUE(AddInternalToolWithOptions(toolmanager::DefaultToolManager(),
                                         "expression_flow_started", "", signal, {}, std::nullopt)
                  .ok());
  const std::string blocks =
      "[" + Block("in", "Input Channel Block", "null") + "," +
      Block(
          "wait", "Expression Block",
          R"j({"expression": "toJSON(toolcall('internal_expression_flow_started')) + sleep(300)"})j") +
      "," + Block("out", "Output Channel Block", "null") + "]";
  const std::string connections = "[" + Edge("in", "wait") + "," + Edge("wait", "out") + "]";
  auto flow = LoadFlowFromString(R"({"name": "F", "description": "", "version": "1", "blocks": )" +
                                 blocks + R"(, "connections": )" + connections + "}");
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // An hour is far beyond the 300 seconds of sleep, so the time limit cannot be what ends the run.
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());

  // Written by the run thread and read here only after the join, so it needs no lock.
  base::Result<std::vector<MessagePtr>> answers = std::vector<MessagePtr>{};
  // Input returns only when the run is over, so it needs its own thread while this one cancels.
  std::thread run([&] { answers = (*flow)->Input(Value("go")); });
  started.get_future().wait();
  (*flow)->CancelExecution();
  // Returns early only if the cancel reaches the sleep; otherwise the test would hang here for the
  // full five minutes.
  run.join();
  ASSERT_FALSE(answers.ok());
  // The run has to name the cancel as its cause, not an error from the expression.
  EXPECT_TRUE(answers.error().Is(ErrFlowCanceled)) << answers.error().message();
}

}  // namespace
}  // namespace flowmanager::blocks
