/*
 * Calls the functions directly, without evaluating any expression text, and checks what they
 * return and what they leave behind. The simple tests need just a fresh working message and a
 * block whose listener collects the reported activity. The tool tests add a protocol engine owned
 * by the fixture and registered with the process-wide tool manager, so a call runs from the
 * function through the manager to a handler that notes the metadata and arguments it received.
 * Failures are expected as ordinary return values, which is why the helpers treat a failed
 * evaluation as a test failure.
 */
#include "flowmanager/blocks/expression_functions.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "flowactivity/render.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/expression_block.h"
#include "flowmanager/flow.h"
#include "flowmanager/tool_permission.h"
#include "platform/mcp/server.h"
#include "toolmanager/testing/served_engine_test.h"

namespace flowmanager::blocks {
namespace {

namespace expr = platform::expr;
namespace mcp = platform::mcp;
using base::Json;

// The nine functions over a fresh working copy, with what "toolcall" reports.
struct Functions {
  // Shared with the functions and with Report, so a test can read the trace a tool call leaves or
  // attach a flow before calling.
  std::shared_ptr<LLMFlowMessage> working = NewLLMFlowMessage("", "text", "", {});
  std::vector<std::pair<std::string, std::string>> activity;
  std::map<std::string, expr::Value> by_name;

  // The block whose listeners hear what "toolcall" reports.
  BlockExpression block{"expr", "", nullptr, "", std::nullopt};

  // The listener and the report callback both capture this object, so it has to stay where it was
  // constructed for as long as the functions are used.
  Functions() {
    // Only activity events are kept, already rendered to HTML, so a test can also see whether text
    // from a tool was escaped.
    block.SetCallback([this](const BlockActivityCallbackData& data) {
      if (data.event_type == BlockCallbackActivity)
        activity.emplace_back(data.type, flowactivity::ActivityHTML(data.activity));
    });
    // The functions are moved into a map for lookup by name. That loses their order, which is why
    // the table test builds the list again.
    for (auto& [name, fn] : ExpressionFunctions(
             [this](const BlockEvent& event) { Report(block, working, event); }, working))
      by_name.emplace(name, std::move(fn));
  }
  // Goes straight to the function's body, so a test can pass argument lists of its choice. A
  // failed result marks the test as failed and yields null, which lets the remaining checks run.
  expr::Value Call(const std::string& name, std::vector<expr::Value> args) {
    auto result = by_name.at(name).as_func().body(args);
    EXPECT_TRUE(result.ok()) << name;
    return result.ok() ? *result : expr::Value();
  }
  // Checks the kind before reading the text. A wrong kind is reported with its type name and
  // becomes an empty string, so as_string is not called on another kind.
  std::string Text(const std::string& name, std::vector<expr::Value> args) {
    expr::Value v = Call(name, std::move(args));
    EXPECT_EQ(v.kind(), expr::Kind::kString) << name << " gave " << expr::TypeName(v);
    return v.kind() == expr::Kind::kString ? v.as_string() : "";
  }
};

// Builds a new set of functions for each text; the returned value is used after that set is gone.
expr::Value Parse(const char* json) {
  Functions f;
  return f.Call("fromJSON", {json});
}

// Names, order and arities are what an expression depends on; a new function has to be added here
// at its place in the list.
TEST(ExpressionFunctions, TheTableAndItsArities) {
  Functions f;
  std::vector<std::string> names;
  for (const auto& [name, fn] : ExpressionFunctions([](const BlockEvent&) {}, f.working))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"debugPrint", "toJSON", "fromJSON", "toolcall",
                                             "redact", "unredact", "sysinfo", "systime", "sleep"}));
  for (const char* one : {"debugPrint", "toJSON", "fromJSON"}) {
    EXPECT_EQ(f.by_name.at(one).as_func().arity, 1) << one;
    EXPECT_FALSE(f.by_name.at(one).as_func().variadic) << one;
  }
  // Variadic functions have to judge their own arguments, which is why sleep and toolcall have
  // messages for an empty argument list.
  for (const char* any : {"toolcall", "redact", "unredact", "sysinfo", "systime", "sleep"})
    EXPECT_TRUE(f.by_name.at(any).as_func().variadic) << any;
  // A map is accepted as well as text, and the result is an empty text, not the printed value.
  EXPECT_EQ(f.Text("debugPrint", {expr::Map{{"a", 1}}}), "");
}

// An unencodable value does not fail the call: the result is itself JSON, an object with an
// "error" key.
TEST(ExpressionFunctions, ToJSONWritesSortedKeysFlowNumbersAndSafeTexts) {
  Functions f;
  // Total comes before Prompt on purpose: the expected text has them the other way round, which
  // shows that fields are sorted. Prompt is 1.0 and must come out as 1.
  auto record = expr::MakeRecord("Usage", {{"Total", 3}, {"Prompt", 1.0}});
  const struct {
    expr::Value value;
    const char* want;
  } cases[] = {
      {expr::Map{{"b", 1}, {"a", expr::List{2.0, 2.5, nullptr, true}}},
       R"({"a":[2,2.5,null,true],"b":1})"},
      {"x<y & \"z\">", R"("x\u003cy \u0026 \"z\"\u003e")"},
      {record, R"({"Prompt":1,"Total":3})"},
      {1e21, "1e+21"},
      {f.by_name.at("sleep"), R"({"error":"unsupported type: func"})"},
      {expr::List{std::numeric_limits<double>::infinity()},
       R"({"error":"unsupported value: +Inf"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.Text("toJSON", {c.value}), c.want);
}

TEST(ExpressionFunctions, FromJSONReadsNumbersAsFloatsAndFallsBackToAnEmptyMap) {
  const expr::Value list = Parse("[1,2]");
  ASSERT_EQ(list.kind(), expr::Kind::kList);
  ASSERT_EQ(list.as_list().size(), 2u);
  EXPECT_EQ(list.as_list()[0].kind(), expr::Kind::kFloat);
  EXPECT_EQ(list.as_list()[1].as_float(), 2.0);
  const expr::Value object = Parse(R"({"a":{"b":"c"},"n":7})");
  // The text form writes the float 7.0 as 7, so it cannot tell an int from a float; the next line
  // checks the kind separately.
  EXPECT_EQ(*expr::TextForm(object), R"({"a":{"b":"c"},"n":7})");
  EXPECT_EQ(object.as_map().at("n").kind(), expr::Kind::kFloat);
  EXPECT_EQ(Parse("\"text\"").as_string(), "text");
  // Empty text, a JSON null, malformed text and truncated text give the same empty map, so an
  // expression cannot tell them apart by the result.
  for (const char* empty : {"", "null", "{bad", "[1,"}) {
    const expr::Value v = Parse(empty);
    ASSERT_EQ(v.kind(), expr::Kind::kMap) << empty;
    EXPECT_TRUE(v.as_map().empty()) << empty;
  }
  Functions f;
  // Other values go through their JSON: an int comes back as a float.
  const expr::Value round = f.Call("fromJSON", {expr::Map{{"k", 3}}});
  EXPECT_EQ(round.as_map().at("k").kind(), expr::Kind::kFloat);
  EXPECT_TRUE(f.Call("fromJSON", {nullptr}).as_map().empty());
  // A function has no JSON form, so the conversion fails on the way in and the fallback applies.
  EXPECT_TRUE(f.Call("fromJSON", {f.by_name.at("toJSON")}).as_map().empty());
}

TEST(ExpressionFunctions, TheSystemToolFunctions) {
  Functions f;
  // No case makes the test wait: the numbers come to zero or are refused, and the times are
  // unreadable or past. -1.5 is cut to -1 and refused as negative, while 1e30 is echoed with the
  // exact digits of the double.
  const struct {
    std::vector<expr::Value> args;
    std::string want_prefix;
  } sleeps[] = {
      {{}, "Error: sleep requires seconds or until time"},
      {{true}, "Error: sleep parameter must be int (seconds) or string (until time), got bool"},
      {{expr::List{}},
       "Error: sleep parameter must be int (seconds) or string (until time), got list"},
      // Truncated toward zero: 0.9 waits nothing.
      {{0.9}, "Slept for 0 seconds"},
      {{0}, "Slept for 0 seconds"},
      {{-1.5}, "Seconds must be a non-negative integer"},
      {{1e30}, "Invalid 'seconds' parameter: 1000000000000000019884624838656"},
      {{std::numeric_limits<double>::quiet_NaN()}, "Invalid 'seconds' parameter"},
      {{"not a time"}, "Could not parse time 'not a time'"},
      {{"2001-01-01T00:00:00Z"}, "Target time '2001-01-01T00:00:00"},
  };
  // Only the beginning is compared, which leaves the rest of each message free to change.
  for (const auto& s : sleeps) {
    const std::string got = f.Text("sleep", s.args);
    EXPECT_TRUE(got.starts_with(s.want_prefix)) << got;
  }
  const std::string unix_time = f.Text("systime", {"unix"});
  EXPECT_FALSE(unix_time.empty());
  // Digits only: no sign, fraction or line end, so an expression can convert the text to a number
  // directly.
  EXPECT_EQ(unix_time.find_first_not_of("0123456789"), std::string::npos) << unix_time;
  // A first argument that is not text asks for every form.
  EXPECT_TRUE(f.Text("systime", {5}).starts_with("Current Time:\n")) << f.Text("systime", {5});
  EXPECT_TRUE(f.Text("systime", {}).starts_with("Current Time:\n"));
  // The argument has no say in the result; a line break is enough to show that a report came back
  // and not a one-line error.
  EXPECT_NE(f.Text("sysinfo", {"ignored"}).find('\n'), std::string::npos);
}

// The "job" tool below can only run as a task, so the server has to announce tasks. The short poll
// interval keeps that test quick.
mcp::ServerOptions EngineOptions() {
  mcp::ServerOptions o;
  o.info = {"expression-tools", "1", ""};
  o.capabilities.tasks = true;
  o.tasks.poll_interval_ms = 10;
  return o;
}

// A real protocol engine behind the process's tool manager, under the provider "ExprT".
class ToolCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adds a tool that records each call before answering with one text computed from the
    // arguments.
    const auto text_tool = [this](std::string name,
                                  std::function<std::string(const Json&)> answer) {
      engine_.AddTool({.name = name, .input_schema = {{"type", "object"}}},
                      [this, answer](const mcp::RequestContext& rc, const Json& args) {
                        {
                          // The lock is held only for the recording and released before the answer
                          // is computed; calls() takes the same mutex from the test's side.
                          std::lock_guard lock(mu_);
                          calls_.push_back({rc.meta(), args});
                        }
                        mcp::CallToolResult r;
                        r.content.push_back(mcp::TextContent(answer(args)));
                        return base::Result<mcp::CallToolResult>(r);
                      });
    };
    // The three answers cover the ways a text result is read: a JSON object, text that is no JSON,
    // and valid JSON that is not an object.
    text_tool("echo", [](const Json& args) { return args.dump(); });
    text_tool("plain", [](const Json&) { return "hello"; });
    text_tool("list", [](const Json&) { return "[1,2]"; });
    // Its status text contains markup, so a progress report that forgets to escape it would show a
    // raw "<". Calls to this tool are not recorded.
    engine_.AddTool({.name = "job", .task_support = mcp::TaskSupport::kRequired},
                    [](const mcp::RequestContext& rc, const Json&) {
                      rc.SetTaskStatusMessage("half <way>");
                      mcp::CallToolResult r;
                      r.content.push_back(mcp::TextContent("done"));
                      return base::Result<mcp::CallToolResult>(r);
                    });
    // The engine has its tools before it is served and registered. The provider name becomes the
    // prefix of the tool names, as in ExprT_echo.
    served_ = std::make_unique<toolmanager::testing::Served>(engine_);
    ASSERT_TRUE(toolmanager::DefaultToolManager()
                    .RegisterProvider("stdio", "ExprT", served_->Params())
                    .ok());
  }
  // The provider leaves the shared tool manager first, so that later tests can register the same
  // name, and only then is the connection behind it closed. The members the handlers use are still
  // alive at that point.
  void TearDown() override {
    (void)toolmanager::DefaultToolManager().DeleteProvider("ExprT");
    served_.reset();
  }
  // Returns a copy made under the lock, so a test can inspect it without holding the mutex.
  std::vector<std::pair<Json, Json>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  mcp::Server engine_{EngineOptions()};
  std::unique_ptr<toolmanager::testing::Served> served_;
  std::mutex mu_;
  std::vector<std::pair<Json, Json>> calls_;  // metadata, arguments
};

TEST_F(ToolCall, ArgumentsInPairsMetadataTraceAndActivity) {
  Functions f;
  // A last key without a value is dropped; a later equal key wins.
  const expr::Value got =
      f.Call("toolcall", {"ExprT_echo", "a", 1, "n", 2.0, "a", expr::List{"x"}, "dangling"});
  ASSERT_EQ(got.kind(), expr::Kind::kMap) << *expr::TextForm(got);
  // The tool answered JSON in its text: the expression gets that object.
  EXPECT_EQ(*expr::TextForm(got), R"({"a":["x"],"n":2})");
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  // The call id is made from the tool name, "expr-" plus ExprT_echo. The working message has no
  // flow here, so no permissions entry appears.
  EXPECT_EQ(seen[0].first,
            (Json{{"tool_call_id", "expr-ExprT_echo"}, {"tool_name", "ExprT_echo"}}));
  EXPECT_EQ(seen[0].second, (Json{{"a", {"x"}}, {"n", 2}}));
  ASSERT_EQ(f.activity.size(), 1u);
  EXPECT_EQ(f.activity[0], (std::pair<std::string, std::string>{
                               "ToolCalls", "Invoking tool 'ExprT_echo' from expression"}));
  ASSERT_EQ(f.working->trace.size(), 1u);
  // The trace writes maps as map[key:value] with sorted keys and lists in brackets, and shows the
  // arguments after pairing: the first value of "a" is gone.
  EXPECT_EQ(f.working->trace[0].detail.info,
            "Calling tool ExprT_echo with metadata map[tool_call_id:expr-ExprT_echo "
            "tool_name:ExprT_echo] and parameters map[a:[x] n:2]");

  // Text that is not a JSON object: the whole result.
  for (const char* tool : {"ExprT_plain", "ExprT_list"}) {
    // Without arguments the call still goes through. The result is then the tool's full answer as
    // a map, with the text inside its "content" list.
    const expr::Value whole = f.Call("toolcall", {tool});
    ASSERT_EQ(whole.kind(), expr::Kind::kMap) << tool;
    EXPECT_EQ(whole.as_map().at("content").as_list().size(), 1u) << tool;
  }
}

// A call made from an expression carries the flow's default permission, so the
// gene URL policy applies to it as to a model's calls.
TEST_F(ToolCall, TheFlowsDefaultPermissionGoesAlong) {
  Functions f;
  auto flow = NewFlow("F", "", "1");
  auto permission = std::make_shared<ToolPermission>();
  permission->approval_policy = "allow";
  // The policy is set on the flow and reaches the call only through the working message's flow, so
  // the message must be attached before calling.
  flow->SetDefaultToolPermission(permission);
  f.working->SetFlow(flow);
  ASSERT_EQ(f.Call("toolcall", {"ExprT_echo"}).kind(), expr::Kind::kMap);
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].first.contains("permissions")) << seen[0].first.dump();
  EXPECT_EQ(seen[0].first["permissions"]["approval_policy"], "allow");
}

TEST_F(ToolCall, FailuresAreTexts) {
  Functions f;
  // The index in a key error counts the whole argument list with the tool name at 0: in
  // "ExprT_echo", "a", 1, 7, 2 the bad key 7 stands at 3.
  const struct {
    std::vector<expr::Value> args;
    const char* want;
  } cases[] = {
      {{}, "Error: toolcall has no arguments"},
      {{1.5}, "Error: toolcall for '1.5' failed: first argument must be tool name string"},
      {{"echo"},
       "Error: toolcall for 'echo' failed: tool not found (hint: you must add the provider name)"},
      {{"ExprT_echo", "a", 1, 7, 2},
       "Error: toolcall for 'ExprT_echo' failed: parameter key at index 3 is not a string"},
      {{"ExprT_echo", "f", f.by_name.at("sleep")},
       "Error: toolcall for 'ExprT_echo' failed: unsupported type: func"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.Text("toolcall", c.args), c.want);
  // These calls are refused before anything goes out, so neither the server nor the block's
  // listeners may have noticed them.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(f.activity.empty());
}

TEST_F(ToolCall, TaskProgressIsReported) {
  Functions f;
  const expr::Value got = f.Call("toolcall", {"ExprT_job"});
  ASSERT_EQ(got.kind(), expr::Kind::kMap);
  EXPECT_EQ(got.as_map().at("content").as_list()[0].as_map().at("text").as_string(), "done");
  // The invocation, then at least one status of the task; what the status
  // says depends on when the server was asked.
  ASSERT_GE(f.activity.size(), 2u);
  EXPECT_EQ(f.activity[0].second, "Invoking tool 'ExprT_job' from expression");
  // Starts at 1 because entry 0 is the invocation itself; the number of status reports after it is
  // left open.
  for (std::size_t i = 1; i < f.activity.size(); ++i) {
    const auto& [type, html] = f.activity[i];
    EXPECT_EQ(type, "ToolCalls");
    EXPECT_TRUE(html.starts_with("Tool ExprT_job task ")) << html;
    // Holds for whichever status was caught, including "half <way>", which must arrive escaped.
    EXPECT_EQ(html.find('<'), std::string::npos) << html;
  }
}

}  // namespace
}  // namespace flowmanager::blocks
