/*
 * Checks that one call of Report reaches the tracer, the message's trace and the block's observer,
 * each in its own wording. ReportOnce wires recorders to a fresh flow, a fresh message and the
 * block's callback, reports one event and returns what arrived as a Heard. The first test compares
 * a table of events with the Heard each should give; the second looks at the block kind written
 * into the trace.
 */
#include "flowmanager/blocks/activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowactivity/render.h"
#include "flowmanager/blocks/expression_block.h"
#include "flowmanager/blocks/own_tools.h"
#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace {

// What each listener heard of one reported event, in its own rendering.
struct Heard {
  std::vector<std::string> tracer;    // "source: text"
  std::vector<std::string> trace;     // the message's trace events, "kind|block|info"
  std::vector<std::string> activity;  // "category|HTML|text|total tokens"
  std::vector<std::string> errors;

  // Compares all four lists with order and count, so a line heard twice, or by a listener that
  // should stay silent, fails the case.
  bool operator==(const Heard&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print both sides of a failed
// EXPECT_EQ.
void PrintTo(const Heard& h, std::ostream* os) {
  const auto list = [os](const char* name, const std::vector<std::string>& lines) {
    *os << "\n  " << name << ":";
    for (const auto& line : lines)
      *os << " [" << line << "]";
  };
  list("tracer", h.tracer);
  list("trace", h.trace);
  list("activity", h.activity);
  list("errors", h.errors);
}

// Reports `event` once from `block` on a message of a flow with a tracer.
Heard ReportOnce(BlockBase& block, const BlockEvent& event) {
  Heard heard;
  auto flow = NewFlow("F", "", "1");
  flow->SetTracer([&](Clock::time_point, std::string_view source, const std::string& text) {
    heard.tracer.push_back(std::string(source) + ": " + text);
  });
  block.SetCallback([&](const BlockActivityCallbackData& data) {
    if (data.event_type == BlockCallbackActivity) {
      // Both renderings are kept because they differ: the HTML form escapes angle brackets, the
      // text form leaves them.
      heard.activity.push_back(data.type + "|" + flowactivity::ActivityHTML(data.activity) + "|" +
                               flowactivity::ActivityText(data.activity) + "|" +
                               std::to_string(data.token_usage.total_tokens));
    } else if (data.event_type == BlockCallbackError && data.error) {
      heard.errors.push_back(data.error->message());
    } else {
      // Any other record lands among the errors, where no case expects it, so the comparison
      // fails. An error record that carries no error ends up here too.
      heard.errors.push_back("unexpected record " + data.event_type);
    }
  });
  auto message = NewLLMFlowMessage("src", "hi", "", {});
  // Report finds the tracer through the message's flow; without this link the tracer list would
  // stay empty.
  message->SetFlow(flow);

  Report(block, message, event);

  // The trace is kept on the message, so it is read once Report is done, while the other lists
  // fill during the call.
  for (const TraceEvent& e : message->GetTrace()) {
    heard.trace.push_back(std::to_string(Code(e.block_type)) + "|" + e.block_name + "|" +
                          e.detail.info);
  }
  return heard;
}

std::string Kind(TypeBlock kind) {
  return std::to_string(Code(kind));
}

TEST(Report, OneEventReachesEachListenerOnceInItsOwnWords) {
  BlockExpression expression{"calc", "", nullptr, "", std::nullopt};
  // Lines added as plain notes carry the default kind and no block name, hence the empty field
  // between the bars in the expected lines; the block's own trace event has both.
  const std::string none = Kind(TypeBlock{});
  const std::string as_expression = Kind(BlockTypeExpression);
  struct Case {
    const char* name;
    BlockEvent event;
    Heard want;
  };
  // A list left out of `want` is empty, which asserts that the listener heard nothing: the failed
  // call has no activity, and the started block has only a tracer line.
  const Case cases[] = {
      {"a tool's name is markup only in the pages' HTML",
       ToolCompleted{.tool = "<b>t</b>", .result = R"({"ok":true})"},
       {.tracer = {R"(calc: Tool <b>t</b> completed with result: {"ok":true}...)"},
        .trace = {as_expression + "|calc|tool <b>t</b> completed"},
        .activity = {"ToolCalls|Tool &lt;b&gt;t&lt;/b&gt; completed|Tool <b>t</b> completed|0"}}},
      {"a failed call is an error record, not an activity",
       ToolFailed{.tool = "t", .error = base::Error("gone")},
       {.tracer = {"calc: Error calling tool t: gone"},
        .trace = {as_expression + "|calc|error calling tool t: gone"},
        .errors = {"gone"}}},
      {"a service wait is a countdown in the pages",
       SendRetrying{.service_wait = true,
                    .error = base::Error("busy"),
                    .attempt = 1,
                    .retries = 3,
                    .seconds = 5},
       {.tracer = {"calc: Error sending message to LLM: busy. Retrying attempt 1 of 3 after "
                   "waiting 5 seconds"},
        .activity = {"Execute|<span data-rate-limit-countdown='5'>Service temporarily "
                     "unavailable, retrying in 5 seconds (attempt 1/3)</span>|Service "
                     "temporarily unavailable, retrying in 5 seconds (attempt 1/3)|0"}}},
      {"an evaluated expression: a trace line and an activity, no tracer",
       ExpressionEvaluated{"<42>"},
       {.trace = {none + "||Expression evaluated: <42>"},
        .activity = {"Execute|Expression executed successfully, evaluated to: &lt;42&gt;|"
                     "Expression executed successfully, evaluated to: <42>|0"}}},
      {"a final answer: three trace lines and the token usage",
       ModelCompleted{.content = "done",
                      .finish_reason = "complete",
                      .metadata = {{"model", "m"}},
                      .provider_reason = "stop",
                      .usage = {1, 2, 3}},
       {.tracer = {"calc: Block calc completed with response: done... (finish reason: complete)"},
        .trace = {none + "||LLM completed with response: done... (finish reason: complete)",
                  none + "||final metadata: map[model:m]", none + "||provider finish reason: stop"},
        .activity = {"TokenUsage|Final token usage: {PromptTokens:1 ResponseTokens:2 "
                     "TotalTokens:3}|Final token usage: {PromptTokens:1 ResponseTokens:2 "
                     "TotalTokens:3}|3"}}},
      {"the tracer alone",
       BlockStarted{"EXPRESSION"},
       {.tracer = {"calc: Executing EXPRESSION block calc"}}},
  };
  // The cases share one block, but each call makes its own flow and message and sets its own
  // callback.
  for (const Case& c : cases) {
    EXPECT_EQ(ReportOnce(expression, c.event), c.want) << c.name;
  }
}

TEST(Report, AKindBuiltOnTheLLMBlockTracesAsOne) {
  // The block is made as BlockTypeLLMExtract, yet its trace must say BlockTypeLLM, because Report
  // takes the kind from TraceKind().
  OwnToolsBlock block{"chat", "", nullptr, {}, {}, BlockTypeLLMExtract, ""};
  const Heard heard = ReportOnce(block, ToolCallsAsked{2});
  EXPECT_EQ(heard.trace,
            std::vector<std::string>{Kind(BlockTypeLLM) + "|chat|executing 2 tool calls"});
  EXPECT_EQ(heard.tracer, std::vector<std::string>{"chat: Block chat processing 2 tool calls"});
}

}  // namespace
}  // namespace flowmanager::blocks
