/*
 * Supplies the functions an expression can call on top of the language itself. Their bodies report
 * trouble as a value, mostly a text starting with "Error: ", so the evaluation goes on and the
 * expression can inspect it. Functions without state are made once and shared, while those that
 * need the message are bound to the working copy for each execution. Redact and unredact work
 * together through the map kept in that message's key-value store, which also carries it to later
 * blocks.
 */
#include "flowmanager/blocks/expression_functions.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <shared_mutex>

#include "base/json.h"
#include "base/text.h"
#include "coreTools/system/system.h"
#include "filtermanager/filter_result.h"
#include "flowmanager/blocks/expression_values.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/blocks/run_wait.h"
#include "flowmanager/flow.h"
#include "flowmanager/tool_permission.h"
#include "registrymanager/config.h"
#include "toolmanager/task_progress.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace expr = platform::expr;

namespace {

using Args = std::span<const expr::Value>;

// Wraps a body that needs no message. Only a function pointer is captured, so the value holds no
// state and can serve many executions.
expr::Value Shared(int arity, bool variadic, expr::Value (*body)(Args)) {
  return expr::MakeFunction(arity, variadic,
                            [body](Args args) -> base::Result<expr::Value> { return body(args); });
}

// For use inside error texts: a value without a text form becomes an empty text instead of a
// second error.
std::string TextOf(const expr::Value& value) {
  auto text = expr::TextForm(value);
  return text.ok() ? std::move(text).value() : "";
}

// Ignores its argument and gives an empty text, so it can be added to a text without changing it.
expr::Value DebugPrint(Args) {
  return "";
}

// The fixed arity of 1 guarantees args[0]. A value that cannot be converted gives a JSON text with
// an "error" member, so the result still parses as JSON.
expr::Value ToJSON(Args args) {
  auto json = ExprToJson(args[0]);
  if (!json.ok()) return base::ToJsonText(base::Json{{"error", json.error().message()}});
  return base::ToJsonText(*json);
}

// A text is parsed; any other value goes through JSON and back. Null, an empty text, broken JSON
// and the JSON text "null" all give an empty map, so a member read after it finds a map and not
// null.
expr::Value FromJSON(Args args) {
  const expr::Value& value = args[0];
  std::string text;
  if (value.kind() == expr::Kind::kString) {
    text = value.as_string();
  } else if (!value.is_null()) {
    auto json = ExprToJson(value);
    if (!json.ok()) return expr::Map{};
    text = base::ToJsonText(*json);
  }
  if (text.empty()) return expr::Map{};
  auto parsed = base::ParseJson(text);
  if (!parsed.ok() || parsed->is_null()) return expr::Map{};
  return ExprFromJson(*parsed);
}

expr::Value ToolText(const schemas::MCPToolResult& result) {
  return schemas::ValueText(result.val);
}

expr::Value SysInfo(Args) {
  return ToolText(systemtool::SubtoolSysInfo(""));
}

// Only a text as first argument counts as a format. With anything else the tool gets empty
// parameters.
expr::Value SysTime(Args args) {
  std::string params;
  // The time tool looks for its form names anywhere in the text.
  if (!args.empty() && args[0].kind() == expr::Kind::kString) {
    params = base::ToJsonText(base::Json{{"format", args[0].as_string()}});
  }
  return ToolText(systemtool::SubtoolTime(params));
}

// A float's whole part in decimal; beyond the integer range written out in
// full, which the sleep tool refuses as it does any number it cannot hold.
std::string WholePart(double x) {
  const double whole = std::trunc(x);
  // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. Truncation goes
  // toward zero: 2.9 gives "2" and -2.9 gives "-2".
  if (std::isfinite(whole) && std::fabs(whole) < 9.2e18) {
    return std::to_string(static_cast<std::int64_t>(whole));
  }
  // The largest double has 309 digits before the point, so the buffer has room for it and a sign.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

// The kind of the argument decides its meaning: a number is a span in seconds, a text is a time to
// wait for. So sleep(5) waits five seconds, but sleep('5') passes "5" as the time.
expr::Value Sleep(const MessagePtr& working, Args args) {
  if (args.empty()) return "Error: sleep requires seconds or until time";
  const expr::Value& value = args[0];
  std::string params;
  switch (value.kind()) {
    case expr::Kind::kInt:
      params = base::ToJsonText(base::Json{{"seconds", std::to_string(value.as_int())}});
      break;
    case expr::Kind::kFloat:
      params = base::ToJsonText(base::Json{{"seconds", WholePart(value.as_float())}});
      break;
    case expr::Kind::kString:
      params = base::ToJsonText(base::Json{{"until", value.as_string()}});
      break;
    default:
      return "Error: sleep parameter must be int (seconds) or string (until time), got " +
             std::string(expr::TypeName(value));
  }
  // The wait holds the flow thread, so it ends with the run.
  return ToolText(systemtool::SubtoolSleep(RunContextOf(working), params));
}

// The message's redaction map; none when the key is absent or holds
// anything else.
std::optional<filtermanager::RedactionMap> StoredRedactionMap(const FlowMessageType& message) {
  const auto stored = message.KVGet(std::string(kRedactionMapKey));
  if (!stored) return std::nullopt;
  if (const auto* texts = stored->get_if<TextMap>()) return *texts;
  // A map read back from JSON holds loose values.
  const auto* loose = stored->get_if<ValueMap>();
  if (loose == nullptr) return std::nullopt;
  filtermanager::RedactionMap map;
  for (const auto& [id, value] : *loose) {
    const auto* text = value.get_if<std::string>();
    // One entry that is not a text makes the whole map count as absent; a partly read map is never
    // returned.
    if (text == nullptr) return std::nullopt;
    map.emplace(id, *text);
  }
  return map;
}

// The path is built as a value while the shared lock is held, so the caller needs no lock to use
// it.
std::filesystem::path ReferenceFolder() {
  std::shared_lock lock(registrymanager::ConfigLock());
  return std::filesystem::path(registrymanager::CurrentConfig().data_dir) / "Reference";
}

// The map is read from the message at each call, so a second redact in the same expression knows
// the entries of the first. Without arguments the result is an empty text.
expr::Value RedactFunction(const MessagePtr& working, Args args) {
  if (args.empty()) return "";
  auto text = expr::TextForm(args[0]);
  if (!text.ok()) return "Error: redaction failed: " + text.error().message();
  filtermanager::RedactionMap known = StoredRedactionMap(*working).value_or(TextMap{});
  // The first argument is the text; the ones after it go to Redact as they are.
  auto redacted = Redact(*text, args.subspan(1), known, ReferenceFolder());
  if (!redacted.ok()) return "Error: redaction failed: " + redacted.error().message();
  // When nothing new was redacted, the stored key stays untouched. Otherwise the new entries join
  // the known ones and the full map is written back, since KVSet puts one value under the key.
  if (!redacted->added.empty()) {
    for (auto& [id, original] : redacted->added)
      known[id] = std::move(original);
    working->KVSet(std::string(kRedactionMapKey), TextMap(std::move(known)));
  }
  return std::move(redacted->text);
}

expr::Value UnredactFunction(const MessagePtr& working, Args args) {
  if (args.empty()) return "";
  auto text = expr::TextForm(args[0]);
  if (!text.ok()) return "Error: " + text.error().message();
  filtermanager::FilterResult result;
  auto stored = StoredRedactionMap(*working);
  // Without a map there is nothing to restore, so the text comes back unchanged.
  if (!stored) return std::move(*text);
  result.redaction_map = std::move(*stored);
  return result.Unredact(*text);
}

// A tool that answers with a JSON object in its first text item gives the
// expression that object.
std::optional<base::Json> JsonTextContent(const base::Json& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return std::nullopt;
  const base::Json& first = content->front();
  if (!first.is_object()) return std::nullopt;
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string() || text->get_ref<const std::string&>().empty())
    return std::nullopt;
  auto parsed = base::ParseJson(text->get_ref<const std::string&>());
  // Only an object counts. If the text holds a list, a number or plain prose, the caller falls
  // back to the whole tool result.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// After the name come keys and values in turn: toolcall('t', 'city', 'Paris', 'days', 3) sends
// {"city":"Paris","days":3}. Each failure gives a text, and once the name is known that text
// contains it.
expr::Value ToolCall(const EventReport& report, const MessagePtr& working, Args args) {
  if (args.empty()) return "Error: toolcall has no arguments";
  if (args[0].kind() != expr::Kind::kString) {
    return "Error: toolcall for '" + TextOf(args[0]) +
           "' failed: first argument must be tool name string";
  }
  const std::string& name = args[0].as_string();
  const std::string failed = "Error: toolcall for '" + name + "' failed: ";
  toolmanager::ToolManager& tools = toolmanager::DefaultToolManager();
  if (!tools.GetTool(name)) {
    return failed + "tool not found (hint: you must add the provider name)";
  }
  expr::Map params;
  // A pair is taken only if its value exists, so a last key without a value is left out: with four
  // arguments, i = 1 is taken and i = 3 ends the loop.
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i].kind() != expr::Kind::kString) {
      return failed + "parameter key at index " + std::to_string(i) + " is not a string";
    }
    // If a key comes twice, the later value wins.
    params.insert_or_assign(args[i].as_string(), args[i + 1]);
  }
  auto arguments = ExprToJson(params);
  if (!arguments.ok()) return failed + arguments.error().message();
  base::Json metadata = {{"tool_call_id", "expr-" + name}, {"tool_name", name}};
  // The flow's default permission goes along, so the gene URL policy applies to
  // calls made from expressions as it does to a model's calls.
  if (const FlowPtr flow = working->GetFlow()) {
    if (const PermissionPtr permission = flow->GetDefaultToolPermission())
      metadata["permissions"] = base::Json::parse(ToJson(*permission).dump());
  }
  const base::Json call_arguments(*arguments);

  // Reported before the call, so observers hear of a call that then fails. An unknown tool or a
  // bad key has returned earlier and is not reported.
  report(ExpressionToolCalled{.tool = name, .metadata = metadata, .arguments = call_arguments});
  // The sink holds copies: the context that carries it may outlive this call.
  const base::ContextPtr ctx = toolmanager::WithTaskProgressSink(
      RunContextOf(working), [report, name](const toolmanager::TaskProgressUpdate& update) {
        report(ToolProgress{.tool = name, .status = update.Status, .message = update.Message});
      });
  auto result = tools.CallToolWithContext(ctx, name, metadata, call_arguments);
  if (!result.ok()) return failed + result.error().message();
  // A result that is not an object gives an empty map, so member reads on it still work.
  if (!result->is_object()) return expr::Map{};
  // The object inside the first text item takes precedence; otherwise the expression sees the
  // complete result with its "content" list.
  if (auto object = JsonTextContent(*result)) return ExprFromJson(*object);
  return ExprFromJson(*result);
}

}  // namespace

// Called with the working copy of one execution. The returned functions share ownership of that
// message, so it lives at least as long as they do.
std::vector<std::pair<std::string, expr::Value>> ExpressionFunctions(EventReport report,
                                                                     MessagePtr working) {
  // These values are made at the first call, which C++ guards against concurrent threads, and then
  // copied into each table.
  static const expr::Value debug_print = Shared(1, false, DebugPrint);
  static const expr::Value to_json = Shared(1, false, ToJSON);
  static const expr::Value from_json = Shared(1, false, FromJSON);
  static const expr::Value sys_info = Shared(0, true, SysInfo);
  static const expr::Value sys_time = Shared(0, true, SysTime);
  // The outer lambda refers to the parameter and is used only within this call, while the function
  // it makes keeps its own copy of the pointer. With a minimum of 0 arguments, each body has to
  // check for an empty list itself.
  const auto bound = [&working](expr::Value (*body)(const MessagePtr&, Args)) {
    return expr::MakeFunction(0, true, [working, body](Args args) -> base::Result<expr::Value> {
      return body(working, args);
    });
  };
  // The tool call alone needs the event report, so the report moves into it and must not be used
  // after this point.
  expr::Value tool_call = expr::MakeFunction(
      0, true, [report = std::move(report), working](Args args) -> base::Result<expr::Value> {
        return ToolCall(report, working, args);
      });
  return {
      {"debugPrint", debug_print},
      {"toJSON", to_json},
      {"fromJSON", from_json},
      {"toolcall", std::move(tool_call)},
      {"redact", bound(RedactFunction)},
      {"unredact", bound(UnredactFunction)},
      {"sysinfo", sys_info},
      {"systime", sys_time},
      {"sleep", bound(Sleep)},
  };
}

}  // namespace flowmanager::blocks
