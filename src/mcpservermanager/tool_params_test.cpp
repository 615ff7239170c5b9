// The parameter check, its payloads, the defaults and the text forms of arguments.
#include "mcpservermanager/tool_params.h"

#include <gtest/gtest.h>

#include "mcpservermanager/arg_text.h"
#include "mcpservermanager/testing/items_test_support.h"
#include "mcpservermanager/tool_answer.h"

namespace mcpservermanager {
namespace {

using base::Json;
using schemas::MCPToolParam;
using schemas::MCPToolParamType;
using testing::Str;

// Fixes where numbers change to exponent form: 123456 keeps its digits while 1000000 becomes
// "1e+06", and 0.0001 stays while 0.00001 becomes "1e-05". Null turns into an empty text, strings
// keep their blanks, and objects become compact JSON with ascending keys and <, > and & escaped.
TEST(ArgumentTextTest, NumbersFlagsAndObjectsTakeTheirTextForm) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse("1000000"), "1e+06"},
      {Json::parse("42"), "42"},
      {Json::parse("-42"), "-42"},
      {0.5, "0.5"},
      {123456.0, "123456"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5, "2.5"},
      {0.0, "0"},
      {Json::parse("1e21"), "1e+21"},
      {true, "true"},
      {false, "false"},
      {nullptr, ""},
      {"  text  ", "  text  "},
      {Json::parse(R"({"b":1,"a":"<&>"})"), R"({"a":"\u003c\u0026\u003e","b":1})"},
      {Json::parse("[1,\"x\"]"), "[1,\"x\"]"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(ArgumentText(value), text) << value.dump();
  // Values a built-in tool returns keep whole numbers as digits.
  EXPECT_EQ(ArgumentText(Json(1000000), true), "1000000");
  // A fraction reads the same with or without the flag; only the whole number above differs.
  EXPECT_EQ(ArgumentText(Json(0.5), true), "0.5");
}

TEST(RequestToToolInputTest, ArgumentsBecomeTexts) {
  EXPECT_EQ(requestToToolInput(nullptr), schemas::CallParams{});
  // The array and the string below are valid JSON but not objects, so they give no arguments
  // instead of an error.
  EXPECT_EQ(requestToToolInput(Json::array({1, 2})), schemas::CallParams{});
  EXPECT_EQ(requestToToolInput("text"), schemas::CallParams{});
  // The nested object under "o" arrives as one JSON text and is not split into further arguments.
  EXPECT_EQ(
      requestToToolInput(Json::parse(R"({"n":1000000,"f":true,"o":{"k":[1]},"s":"v"})")),
      (schemas::CallParams{{"n", "1e+06"}, {"f", "true"}, {"o", R"({"k":[1]})"}, {"s", "v"}}));
}

// Compares whole schemas, so a keyword written for the wrong type fails the test just as a missing
// one does.
TEST(InputSchemaTest, EachTypeWritesItsKeywords) {
  MCPToolParam flag{.type = MCPToolParamType::MCPBool, .name = "flag", .description = "a flag"};
  flag.has_default = true;
  flag.bool_default = true;
  MCPToolParam num{.type = MCPToolParamType::MCPNumber, .name = "num", .required = true};
  // The bounds differ from 0 because a 0 would write no keyword.
  num.number_min = 1;
  num.number_max = 10;
  num.number_multiple_of = 0.5;
  MCPToolParam text = Str("text");
  text.string_enum = {"a", "b"};
  text.string_min_length = 1;
  text.string_max_length = 5;
  text.string_regex = "^[ab]$";
  text.has_default = true;
  text.string_default = "a";
  // A type value of 7 reaches the default branch of the switch, and the schema is expected to call
  // it "string".
  MCPToolParam odd{.type = static_cast<MCPToolParamType>(7), .name = "odd"};
  MCPToolParam obj{.type = MCPToolParamType::MCPObject, .name = "obj"};
  obj.has_default = true;  // objects and arrays take no keywords
  // Required but without a name: it must appear neither among the properties nor in the "required"
  // list.
  MCPToolParam nameless = Str("", true);
  EXPECT_EQ(toolToToolInputSchema({flag, num, text, odd, obj, nameless}), Json::parse(R"({
    "type": "object",
    "properties": {
      "flag": {"type": "boolean", "description": "a flag", "default": true},
      "num": {"type": "number", "minimum": 1.0, "maximum": 10.0, "multipleOf": 0.5},
      "text": {"type": "string", "default": "a", "enum": ["a", "b"], "minLength": 1,
               "maxLength": 5, "pattern": "^[ab]$"},
      "odd": {"type": "string"},
      "obj": {"type": "object"}
    },
    "required": ["num"]})"));
  // With no parameters "properties" remains as an empty object, while "required" disappears.
  EXPECT_EQ(toolToToolInputSchema({}), Json::parse(R"({"type":"object","properties":{}})"));
}

// One row: the declared parameters, the arguments, and the violations they give.
struct ViolationCase {
  // Printed when the row fails, as the rows share one assertion.
  std::string what;
  std::vector<MCPToolParam> params;
  schemas::CallParams args;
  // Compared as a whole and in order, so an extra, a missing or a swapped finding fails the row.
  std::vector<toolParamViolation> violations;
};

// Each row isolates one rule of the check; the parameters declared first are shared between rows.
std::vector<ViolationCase> ViolationCases() {
  MCPToolParam speed = Str("speed");
  speed.string_enum = {"fast", "slow"};
  MCPToolParam code = Str("code");
  // With limits of 3 and 4, "ab" is one short and "abcde" one over. "äöü" passes only when
  // characters are counted, since its 6 bytes would exceed the maximum.
  code.string_min_length = 3;
  code.string_max_length = 4;
  MCPToolParam pattern = Str("id");
  pattern.string_regex = "^[0-9]+$";
  MCPToolParam unanchored = Str("id");
  // Matches inside "abc"; a match of the whole value would refuse it.
  unanchored.string_regex = "b";
  MCPToolParam broken = Str("id");
  // An unclosed group, which RE2 cannot compile.
  broken.string_regex = "(";
  MCPToolParam count{.type = MCPToolParamType::MCPNumber, .name = "count"};
  // The argument "1e+06" lies far above the maximum of 10 and still gives no violation, because
  // number bounds appear in the schema but are not enforced on the texts.
  count.number_min = 1;
  count.number_max = 10;
  MCPToolParam both = Str("both");
  // "abcd" is not an allowed value and is one character too long, so a single argument yields two
  // findings in the order of the checks.
  both.string_enum = {"abcdef"};
  both.string_max_length = 3;
  const std::string unknown_expected = "parameter is not declared for this tool; remove it";
  return {
      {"unknown parameter",
       {Str("a")},
       {{"zzz", "1"}},
       {{"zzz", "unknown_parameter", unknown_expected, "1"}}},
      {"missing required",
       {Str("a", true)},
       {},
       {{"a", "required", "non-empty value is required", ""}}},
      {"blank required keeps its blanks",
       {Str("a", true)},
       {{"a", "   "}},
       {{"a", "required", "non-empty value is required", "   "}}},
      {"unknown comes before required",
       {Str("a", true)},
       {{"b", "x"}},
       {{"b", "unknown_parameter", unknown_expected, "x"},
        {"a", "required", "non-empty value is required", ""}}},
      {"enum is exact, case included",
       {speed},
       {{"speed", "Fast"}},
       {{"speed", "enum", "one of: fast, slow", "Fast"}}},
      {"enum accepts its values", {speed}, {{"speed", "slow"}}, {}},
      {"too short", {code}, {{"code", "ab"}}, {{"code", "min_length", "length >= 3", "ab"}}},
      {"too long", {code}, {{"code", "abcde"}}, {{"code", "max_length", "length <= 4", "abcde"}}},
      {"length counts characters", {code}, {{"code", "äöü"}}, {}},
      {"pattern",
       {pattern},
       {{"id", "12a"}},
       {{"id", "regex", "must match regex: ^[0-9]+$", "12a"}}},
      {"pattern matches anywhere", {unanchored}, {{"id", "abc"}}, {}},
      {"broken pattern refuses nothing", {broken}, {{"id", "abc"}}, {}},
      {"number range is not checked", {count}, {{"count", "1e+06"}}, {}},
      {"optional empty is not checked", {code}, {{"code", ""}}, {}},
      {"every check adds its finding",
       {both},
       {{"both", "abcd"}},
       {{"both", "enum", "one of: abcdef", "abcd"}, {"both", "max_length", "length <= 3", "abcd"}}},
  };
}

// Runs each row with unknown names refused; rows without undeclared arguments are not affected by
// that setting.
TEST(ValidateTest, ViolationTable) {
  for (const auto& c : ViolationCases())
    EXPECT_EQ(validateStringToolParams(c.params, c.args, true), c.violations) << c.what;
  // Without refusing unknown names they pass.
  EXPECT_TRUE(validateStringToolParams({Str("a")}, {{"zzz", "1"}}, false).empty());
}

// Compares the complete answer text, which pins down key order, escaping and wording at once. A
// change to any message or key of the tool payload has to be made here too.
TEST(ValidateTest, ToolPayloadIsExact) {
  MCPToolParam speed = Str("speed", true);
  speed.string_enum = {"fast", "slow"};
  MCPToolParam note = Str("note");
  note.has_default = true;
  note.string_default = "none";
  MCPToolParam who = Str("who", true);
  schemas::MCPTool tool;
  tool.name = "drive";
  tool.params = {speed, note, who};
  // Gives three findings: "extra" is undeclared, "Fast" differs from "fast" in case, and "who" is
  // missing. "note" is absent too, but it is optional, so it shows up only in the example, with
  // its default "none".
  const schemas::CallParams args = {{"speed", "Fast"}, {"extra", "<x>"}};
  auto violations = validateStringToolParams(tool.params, args, true);
  // Mode 0 puts the payload into a single text item.
  const auto result =
      makeToolCallResult(0, buildToolParamValidationPayload(args, violations, tool), true);
  EXPECT_TRUE(result.is_error);
  ASSERT_EQ(result.content.size(), 1u);
  // The raw strings use the delimiter j because the text itself contains a parenthesis followed by
  // a quote, which would end a plain raw string. Top-level keys and those of each schema entry are
  // ascending, while the violations keep field, issue, expected, provided.
  EXPECT_EQ(
      result.content[0]["text"],
      R"j({"argument_typing_status":"string-only validation active (numeric/boolean/object strict typing deferred)",)j"
      R"j("corrected_example":{"note":"none","speed":"Fast","who":"\u003cwho\u003e"},"data":"",)j"
      R"j("error_code":"invalid_tool_arguments","expected_schema":[)j"
      R"j({"enum":["fast","slow"],"name":"speed","required":true,"type":"string"},)j"
      R"j({"default":"none","name":"note","required":false,"type":"string"},)j"
      R"j({"name":"who","required":true,"type":"string"}],)j"
      R"j("instruction_to_model":"Call the same tool again with corrected JSON arguments only.",)j"
      R"j("result":"Invalid arguments for tool drive. Fix fields and retry the same tool call.",)j"
      R"j("retryable":true,"success":false,"tool_name":"drive","validation_layer":"pre_wasm_handler",)j"
      R"j("violations":[)j"
      R"j({"field":"extra","issue":"unknown_parameter","expected":"parameter is not declared for this tool; remove it","provided":"\u003cx\u003e"},)j"
      R"j({"field":"speed","issue":"enum","expected":"one of: fast, slow","provided":"Fast"},)j"
      R"j({"field":"who","issue":"required","expected":"non-empty value is required","provided":""}]})j");
}

// Tool, task and prompt payloads share their builder code, so this checks the parts that differ:
// the error code, the name key, the instruction and the number of keys.
TEST(ValidateTest, TaskAndPromptPayloadsNameTheirItem) {
  schemas::MCPTask task;
  task.name = "crunch";
  task.params = {Str("a", true)};
  auto violations = validateStringToolParams(task.params, {}, true);
  auto p = Json(buildTaskParamValidationPayload({}, violations, task));
  EXPECT_EQ(p["result"], "Invalid arguments for task crunch. Fix fields and retry.");
  EXPECT_EQ(p["error_code"], "invalid_task_arguments");
  EXPECT_EQ(p["task_name"], "crunch");
  EXPECT_FALSE(p.contains("tool_name"));
  EXPECT_EQ(p["instruction_to_model"],
            "Call the same task again with corrected JSON arguments only.");
  // Six shared keys plus success, result, data, error_code, task_name and instruction_to_model.
  EXPECT_EQ(p.size(), 12u);

  schemas::MCPPrompt prompt;
  prompt.name = "ask";
  prompt.parameters = {Str("a", true)};
  // The task's violations serve again, as both items declare the same required parameter "a".
  auto q = Json(buildPromptParamValidationPayload({}, violations, prompt));
  // Six shared keys plus error_code, prompt_name and instruction_to_model.
  EXPECT_EQ(q.size(), 9u);
  EXPECT_EQ(q["error_code"], "invalid_prompt_arguments");
  EXPECT_EQ(q["prompt_name"], "ask");
  EXPECT_FALSE(q.contains("success"));
}

TEST(PrefillTest, AbsentOptionalParametersGetTheirDefaultOrEmptyText) {
  // Only has_default is set, so the expected "false" comes from the flag's initial value.
  MCPToolParam flag{.type = MCPToolParamType::MCPBool, .name = "flag", .has_default = true};
  MCPToolParam ratio{.type = MCPToolParamType::MCPNumber,
                     .name = "ratio",
                     .has_default = true,
                     .number_default = 2.5};
  // Its default must take the exponent form "1e+06", whereas 2.5 above stays as it is.
  MCPToolParam big{.type = MCPToolParamType::MCPNumber,
                   .name = "big",
                   .has_default = true,
                   .number_default = 1e6};
  MCPToolParam mode = Str("mode");
  mode.has_default = true;
  mode.string_default = "auto";
  // Has no default, so an empty text is expected rather than no entry.
  MCPToolParam note = Str("note");
  // Sent as an empty text, which counts as present: the default "unused" must not replace it.
  MCPToolParam given = Str("given");
  given.has_default = true;
  given.string_default = "unused";
  // Required and absent, so the expected result has no entry for it.
  MCPToolParam needed = Str("needed", true);
  EXPECT_EQ(
      prefillOptionalStringParams({flag, ratio, big, mode, note, given, needed}, {{"given", ""}}),
      (schemas::CallParams{{"flag", "false"},
                           {"ratio", "2.5"},
                           {"big", "1e+06"},
                           {"mode", "auto"},
                           {"note", ""},
                           {"given", ""}}));
}

// Goes through modes 0, 1, 2 and an unknown one, checking which of text and structured content
// each fills.
TEST(ToolAnswerTest, ModesShapeTheAnswer) {
  auto text = makeToolCallResult(0, ToolAnswer(true, "done", "x"), false);
  EXPECT_FALSE(text.is_error);
  EXPECT_EQ(text.content[0]["text"], R"({"data":"x","result":"done","success":true})");
  EXPECT_FALSE(text.structured_content);

  // An empty object also shows the three missing keys being added, with "success" as false.
  auto structured = makeToolCallResult(1, base::OrderedJson::object(), true);
  EXPECT_TRUE(structured.content.empty());
  EXPECT_EQ(*structured.structured_content,
            Json::parse(R"({"data":"","result":"","success":false})"));

  auto both = makeToolCallResult(2, ToolAnswer(false, "a<b", ""), true);
  EXPECT_EQ(both.content[0]["text"], R"({"data":"","result":"a\u003cb","success":false})");
  EXPECT_EQ((*both.structured_content)["result"], "a<b");
  // Mode 9 is unknown and falls back to a single text item, as mode 0 does.
  EXPECT_EQ(makeToolCallResult(9, ToolAnswer(true, "", ""), false).content.size(), 1u);

  // Keys given in another order (a validation payload) are listed in ascending order all the same.
  auto payload = makeToolCallResult(
      0, base::OrderedJson{{"success", false}, {"zeta", {{"b", 1}, {"a", 2}}}, {"data", "d"}},
      true);
  // "result" was missing and is added before sorting, so it lands between "data" and "success".
  // Inside "zeta", "b" stays ahead of "a" because nested objects are not sorted.
  EXPECT_EQ(payload.content[0]["text"],
            R"({"data":"d","result":"","success":false,"zeta":{"b":1,"a":2}})");
}

}  // namespace
}  // namespace mcpservermanager
