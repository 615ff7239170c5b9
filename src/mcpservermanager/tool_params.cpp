/*
 * Offers declared parameters as a JSON schema and checks a call's arguments against them as plain
 * texts. requestToToolInput turns the JSON arguments into texts, validateStringToolParams lists
 * what is wrong with them, and the payload builders join that list with a summary of the
 * declarations and an example to retry with. prefillOptionalStringParams works on the same texts
 * and gives absent optional parameters a value. The functions share no state: each reads its
 * inputs and returns a new value, so the arguments and violations handed to a payload builder have
 * to belong together.
 */
#include "mcpservermanager/tool_params.h"

#include <re2/re2.h>

#include <map>

#include "base/utf8.h"
#include "mcpservermanager/arg_text.h"

namespace mcpservermanager {
namespace {

using base::Json;
using base::OrderedJson;
using schemas::CallParams;
using schemas::MCPToolParam;
using schemas::MCPToolParamType;

constexpr const char* kInstructionTool =
    "Call the same tool again with corrected JSON arguments only.";
constexpr const char* kInstructionTask =
    "Call the same task again with corrected JSON arguments only.";
constexpr const char* kInstructionPrompt =
    "Call the same prompt again with corrected JSON arguments only.";
constexpr const char* kValidationLayer = "pre_wasm_handler";
// Numbers, flags and objects are checked as texts only, so a number beyond its declared maximum
// yields no violation.
constexpr const char* kTypingStatus =
    "string-only validation active (numeric/boolean/object strict typing deferred)";

// The check, the summary and the suggested retry all skip parameters by this test, so they agree
// on which ones exist.
bool HasName(const MCPToolParam& p) {
  return !IsBlank(p.name);
}

// Length limits count code points, not bytes: "äöü" is 3 here although it takes 6 bytes in UTF-8.
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    auto [cp, len] = base::DecodeUtf8(text);
    // A decoded length of 0 still drops one byte; otherwise the loop would not end.
    text.remove_prefix(len == 0 ? 1 : len);
    ++n;
  }
  return n;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Searches for the pattern anywhere in the value, so "b" matches "abc"; a pattern has to carry ^
// and $ to cover the whole value. `compiled` lets the caller tell a value that does not match from
// a pattern that RE2 cannot read, since both return false.
bool MatchesSomewhere(const std::string& pattern, const std::string& value, bool* compiled) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  *compiled = re.ok();
  return re.ok() && RE2::PartialMatch(value, re);
}

// Expects a value that is not blank. The checks do not stop at the first finding: "abcd" against
// the single allowed value "abcdef" and a maximum length of 3 gives both an enum and a max_length
// violation.
void CheckValue(const MCPToolParam& p, const std::string& v, std::vector<toolParamViolation>& out) {
  if (!p.string_enum.empty() &&
      std::find(p.string_enum.begin(), p.string_enum.end(), v) == p.string_enum.end()) {
    out.push_back({p.name, "enum", "one of: " + Join(p.string_enum, ", "), v});
  }
  const auto length = static_cast<std::int64_t>(CodePoints(v));
  // A limit of 0 or less means that none is declared, here and for the maximum below.
  if (p.string_min_length > 0 && length < p.string_min_length) {
    out.push_back({p.name, "min_length", "length >= " + std::to_string(p.string_min_length), v});
  }
  if (p.string_max_length > 0 && length > p.string_max_length) {
    out.push_back({p.name, "max_length", "length <= " + std::to_string(p.string_max_length), v});
  }
  if (!IsBlank(p.string_regex)) {
    bool compiled = false;
    const bool matched = MatchesSomewhere(p.string_regex, v, &compiled);
    // A pattern that does not compile adds no finding, so an error in the declaration does not
    // refuse the call.
    if (compiled && !matched) {
      out.push_back({p.name, "regex", "must match regex: " + p.string_regex, v});
    }
  }
}

// The keys stay in the order written here, because ToolAnswerText sorts only the top level of an
// answer.
OrderedJson ViolationsJson(const std::vector<toolParamViolation>& violations) {
  OrderedJson out = OrderedJson::array();
  for (const auto& v : violations) {
    out.push_back(OrderedJson{{"field", v.field},
                              {"issue", v.issue},
                              {"expected", v.expected},
                              {"provided", v.provided}});
  }
  return out;
}

// The keys every validation payload shares.
OrderedJson CommonPayload(const ToolParams& params, const CallParams& args,
                          const std::vector<toolParamViolation>& violations) {
  // These six keys are joined by three more for a prompt and by six for a tool or task, giving
  // payloads of 9 and 12 keys.
  OrderedJson p = OrderedJson::object();
  p["retryable"] = true;
  p["violations"] = ViolationsJson(violations);
  p["expected_schema"] = summarizeToolParamSpec(params);
  p["corrected_example"] = suggestedToolParamRetry(params, args);
  p["validation_layer"] = kValidationLayer;
  p["argument_typing_status"] = kTypingStatus;
  return p;
}

// The payload of a refused tool or task call, which is also its answer.
OrderedJson CallPayload(const ToolParams& params, const CallParams& args,
                        const std::vector<toolParamViolation>& violations, std::string result,
                        const char* error_code, const char* name_key, const std::string& name,
                        const char* instruction) {
  OrderedJson p = CommonPayload(params, args, violations);
  // With "success", "result" and "data" set here, makeToolCallResult finds them present and does
  // not put its empty defaults in their place.
  p["success"] = false;
  p["result"] = std::move(result);
  p["data"] = "";
  p["error_code"] = error_code;
  // The key itself varies, "tool_name" or "task_name", so a payload names its item under just one
  // of them.
  p[name_key] = name;
  p["instruction_to_model"] = instruction;
  return p;
}

}  // namespace

Json toolToToolInputSchema(const ToolParams& params) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& p : params) {
    if (p.name.empty()) continue;
    Json prop = {{"type", schemas::JsonSchemaType(p.type)}};
    if (!p.description.empty()) prop["description"] = p.description;
    switch (p.type) {
      case MCPToolParamType::MCPBool:
        if (p.has_default) prop["default"] = p.bool_default;
        break;
      case MCPToolParamType::MCPNumber:
        if (p.has_default) prop["default"] = p.number_default;
        // Zero stands for no bound, so only bounds other than 0 are written.
        if (p.number_min != 0) prop["minimum"] = p.number_min;
        if (p.number_max != 0) prop["maximum"] = p.number_max;
        if (p.number_multiple_of != 0) prop["multipleOf"] = p.number_multiple_of;
        break;
      case MCPToolParamType::MCPString:
        if (p.has_default) prop["default"] = p.string_default;
        if (!p.string_enum.empty()) prop["enum"] = p.string_enum;
        if (p.string_min_length > 0) prop["minLength"] = p.string_min_length;
        if (p.string_max_length > 0) prop["maxLength"] = p.string_max_length;
        if (!p.string_regex.empty()) prop["pattern"] = p.string_regex;
        break;
      // The remaining types get no keywords beyond type and description.
      default:
        break;
    }
    properties[p.name] = std::move(prop);
    if (p.required) required.push_back(p.name);
  }
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // Without required parameters the key is left out rather than written as an empty list.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

CallParams requestToToolInput(const Json& arguments) {
  CallParams out;
  const Json* object = &arguments;
  // Declared outside the block because `object` may point to it until the loop below has finished.
  Json converted;
  if (!arguments.is_object()) {
    if (arguments.is_null()) return out;
    // A value such as [1,2] or "text" reads back as something other than an object and so gives no
    // arguments.
    auto reread = base::ParseJson(base::ToJsonText(arguments));
    if (!reread.ok() || !reread->is_object()) return out;
    converted = std::move(*reread);
    object = &converted;
  }
  // The checks later see these texts, not the JSON values: 1000000 becomes "1e+06", which counts
  // as 5 characters against a length limit.
  for (const auto& [key, value] : object->items())
    out[key] = ArgumentText(value);
  return out;
}

std::vector<toolParamViolation> validateStringToolParams(const ToolParams& params,
                                                         const CallParams& args,
                                                         bool refuse_unknown) {
  // Used only to look up names; the pointers refer to elements of `params`, which must outlive the
  // map.
  std::map<std::string, const MCPToolParam*> declared;
  for (const auto& p : params) {
    if (HasName(p)) declared[p.name] = &p;
  }
  std::vector<toolParamViolation> out;
  if (refuse_unknown) {
    for (const auto& [name, value] : args) {
      if (!declared.count(name)) {
        out.push_back({name, "unknown_parameter",
                       "parameter is not declared for this tool; remove it", value});
      }
    }
  }
  for (const auto& p : params) {
    if (!HasName(p)) continue;
    auto it = args.find(p.name);
    // An absent argument is treated as an empty text, so both give the same "required" violation
    // with nothing provided.
    const std::string v = it == args.end() ? std::string() : it->second;
    const bool blank = IsBlank(v);
    if (p.required && blank) {
      out.push_back({p.name, "required", "non-empty value is required", v});
      continue;
    }
    // A blank optional value passes even where a minimum length, an enum or a pattern is declared.
    if (!blank) CheckValue(p, v, out);
  }
  return out;
}

OrderedJson summarizeToolParamSpec(const ToolParams& params) {
  OrderedJson out = OrderedJson::array();
  for (const auto& p : params) {
    if (!HasName(p)) continue;
    // The type is "string" whatever the parameter declares, matching how the check treats values.
    Json spec = {{"name", p.name}, {"required", p.required}, {"type", "string"}};
    if (!p.string_enum.empty()) spec["enum"] = p.string_enum;
    if (p.string_min_length > 0) spec["minLength"] = p.string_min_length;
    if (p.string_max_length > 0) spec["maxLength"] = p.string_max_length;
    if (!p.string_regex.empty()) spec["pattern"] = p.string_regex;
    if (p.has_default) spec["default"] = p.string_default;
    // Built as Json first so that the keys come out ascending ("enum" before "name");
    // ToolAnswerText would not sort them at this depth.
    out.push_back(OrderedJson(spec));
  }
  return out;
}

OrderedJson suggestedToolParamRetry(const ToolParams& params, const CallParams& args) {
  Json out = Json::object();
  for (const auto& p : params) {
    if (!HasName(p)) continue;
    // The value given is repeated without another check. Arguments that no parameter declares drop
    // out, since the loop walks the declarations.
    if (auto it = args.find(p.name); it != args.end() && !IsBlank(it->second)) {
      out[p.name] = it->second;
    } else if (p.has_default) {
      out[p.name] = p.string_default;
    } else if (!p.string_enum.empty()) {
      out[p.name] = p.string_enum.front();
    } else if (p.required) {
      // A required "who" with nothing to offer becomes "<who>"; an optional parameter in that
      // position is left out.
      out[p.name] = "<" + p.name + ">";
    }
  }
  return OrderedJson(out);
}

OrderedJson buildToolParamValidationPayload(const CallParams& args,
                                            const std::vector<toolParamViolation>& violations,
                                            const schemas::MCPTool& tool) {
  return CallPayload(
      tool.params, args, violations,
      "Invalid arguments for tool " + tool.name + ". Fix fields and retry the same tool call.",
      "invalid_tool_arguments", "tool_name", tool.name, kInstructionTool);
}

OrderedJson buildTaskParamValidationPayload(const CallParams& args,
                                            const std::vector<toolParamViolation>& violations,
                                            const schemas::MCPTask& task) {
  return CallPayload(task.params, args, violations,
                     "Invalid arguments for task " + task.name + ". Fix fields and retry.",
                     "invalid_task_arguments", "task_name", task.name, kInstructionTask);
}

OrderedJson buildPromptParamValidationPayload(const CallParams& args,
                                              const std::vector<toolParamViolation>& violations,
                                              const schemas::MCPPrompt& prompt) {
  // Unlike a tool or task payload, this one has no "success", "result" or "data".
  OrderedJson p = CommonPayload(prompt.parameters, args, violations);
  p["error_code"] = "invalid_prompt_arguments";
  p["prompt_name"] = prompt.name;
  p["instruction_to_model"] = kInstructionPrompt;
  return p;
}

CallParams prefillOptionalStringParams(const ToolParams& params, const CallParams& args) {
  CallParams out = args;
  for (const auto& p : params) {
    // An argument that is present is kept even when it is empty, and a required one is not filled
    // in. Because `out` is searched as it grows, the first of two parameters with the same name
    // decides the value.
    if (p.name.empty() || p.required || out.count(p.name)) continue;
    std::string value;
    if (p.has_default) {
      switch (p.type) {
        case MCPToolParamType::MCPBool:
          value = p.bool_default ? "true" : "false";
          break;
        case MCPToolParamType::MCPNumber:
          // The same text form as a number sent in a call: a default of 1e6 becomes "1e+06".
          value = FormatNumber(p.number_default);
          break;
        default:
          value = p.string_default;
      }
    }
    // Without a default the value is still empty here, so each named optional parameter ends up
    // with an entry.
    out[p.name] = std::move(value);
  }
  return out;
}

}  // namespace mcpservermanager
