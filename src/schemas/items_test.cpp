/*
 * Fixes the JSON form of parameters, tools, tasks, prompts, resources and flows, and the rules
 * that turn built-in tool results into answers. Writing is compared as whole strings, so order and
 * omission count; reading is checked for key matching, for a full round trip and for errors on
 * wrong kinds. The rule tests run tables that include values outside the known sets, to hold the
 * fallbacks in place.
 */
#include "schemas/items.h"

#include <gtest/gtest.h>

#include "schemas/input_schema.h"
#include "schemas/json_fields.h"

namespace schemas {
namespace {

// Gives each listed member a value that must be written, so that the writing case shows the full
// set of keys and the round trip would notice a member lost on the way. A new member belongs here
// too, or neither check covers it.
MCPToolParam FullParam() {
  return {.type = MCPToolParamType::MCPNumber,
          .name = "n",
          .description = "d",
          .required = true,
          .has_default = true,
          .string_default = "s",
          .string_enum = {"a", "b"},
          .string_max_length = 9,
          .string_min_length = 1,
          .string_regex = "^x$",
          .number_default = 2,
          .number_max = 10.5,
          .number_min = -1,
          .number_multiple_of = 0.5,
          .bool_default = true};
}

TEST(ItemJson, KeysAndOmittedFieldsAsWritten) {
  // Sets an item index as well, which must leave no trace in the expected text.
  MCPTool tool{.name = "t",
               .title = "T",
               .description = "D",
               .version = "1",
               .read_only = true,
               .destructive = true,
               .idempotent = true,
               .cacheable = true,
               .open_world = true,
               .task_support = "optional",
               .icons = {{.src = "data:x", .mime_type = "image/png", .sizes = {"48x48"}}},
               .params = {{.type = MCPToolParamType::MCPString, .name = "p"}},
               .gene_file = "/g.orlune.gene",
               .wasm_tool_idx = 3};
  // The parameter has no type set, and its expected text is {"name":"p"}: a type of zero is left
  // out, and JsonSchemaType maps zero to "boolean".
  MCPTask task{.name = "k",
               .read_only = true,
               .params = {{.name = "p"}},
               .gene_file = "f",
               .wasm_task_idx = 2};
  // The gene file is set to text that would stand out if it were written; prompts, resources and
  // flows leave it out, while tools and tasks write it.
  MCPPrompt prompt{.name = "p",
                   .version = "v",
                   .title = "T",
                   .description = "D",
                   .arguments = {{"a", {.name = "a"}}},
                   .parameters = {{.name = "x", .required = true}},
                   .prompts = {"one"},
                   .gene_file = "never written"};
  MCPResource resource{.name = "r",
                       .description = "D",
                       .uri = "orlune-resource:///r",
                       .template_uri = "t",
                       .mime_type = "text/plain",
                       .gene_file = "never written"};
  MCPFlow flow{
      .name = "f", .description = "D", .version = "1", .flow_data = "{}", .gene_file = "x"};

  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {ToJsonText(FullParam()),
       R"({"type":1,"name":"n","description":"d","required":true,"has_default":true,)"
       R"("string_default":"s","string_enum":["a","b"],"string_max_length":9,"string_min_length":1,)"
       R"("string_regex":"^x$","number_default":2,"number_max":10.5,"number_min":-1,)"
       R"("number_multiple_of":0.5,"bool_default":true})"},
      {ToJsonText(MCPToolParam{}), "{}"},
      {ToJsonText(tool),
       R"({"name":"t","title":"T","description":"D","version":"1","read_only":true,)"
       R"("destructive":true,"idempotent":true,"cacheable":true,"open_world":true,)"
       R"("task_support":"optional","icons":[{"src":"data:x","mimeType":"image/png","sizes":["48x48"]}],)"
       R"("params":[{"type":2,"name":"p"}],"gene_file":"/g.orlune.gene"})"},
      {ToJsonText(MCPTool{}), "{}"},
      {ToJsonText(MCPToolIcon{}), R"({"src":""})"},
      {ToJsonText(task),
       R"({"name":"k","read_only":true,"params":[{"name":"p"}],"gene_file":"f"})"},
      {ToJsonText(prompt),
       R"({"name":"p","version":"v","title":"T","description":"D","arguments":{"a":{"name":"a"}},)"
       R"("parameters":[{"name":"x","required":true}],"prompts":["one"]})"},
      {ToJsonText(resource),
       R"({"name":"r","description":"D","uri":"orlune-resource:///r","template_uri":"t",)"
       R"("mime_type":"text/plain"})"},
      {ToJsonText(flow), R"({"name":"f","description":"D","version":"1","flow_data":"{}"})"},
      {ToJsonText(OrluneToolResponse{}), "{}"},
      {ToJsonText(OrluneToolResponse{true, "ok", "<d>"}),
       R"({"success":true,"result":"ok","data":"\u003cd\u003e"})"},
      {ToJsonText(MCPToolResult{.type = MCPToolResultType::Failure, .val = ""}),
       R"({"type":4,"val":""})"},
      {ToJsonText(MCPToolResult{}), "{}"},
      {ToJsonText(Prompt{}), R"({"name":""})"},
      {ToJsonText(Prompt{.name = "p", .parameters = MCPInputSchema{.type = "object"}}),
       R"({"name":"p","parameters":{"type":"object"}})"},
      {ToJsonText(Resource{.name = "r", .mime_type = "m", .uri_template = "u"}),
       R"({"name":"r","mime_type":"m","uri_template":"u"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(ItemJson, ReadsKeysExactlyThenIgnoringCaseAndSkipsUnknownOnes) {
  // Mixes exact keys with ones in another case, and adds an unknown key whose array value must not
  // disturb the rest.
  auto param = FromJsonText<MCPToolParam>(
      R"({"TYPE":2,"Name":"city","string_enum":["a"],"String_Max_Length":5,"number_max":1.5,)"
      R"("has_default":true,"unknown":[1,2]})");
  ASSERT_TRUE(param.ok()) << param.error().message();
  EXPECT_EQ(param->type, MCPToolParamType::MCPString);
  EXPECT_EQ(param->name, "city");
  EXPECT_EQ(param->string_enum, std::vector<std::string>{"a"});
  EXPECT_EQ(param->string_max_length, 5);
  EXPECT_EQ(param->number_max, 1.5);
  EXPECT_TRUE(param->has_default);

  // The exact key wins over a key that differs only in case.
  auto tool = FromJsonText<MCPTool>(R"({"NAME":"upper","name":"exact","params":[{"name":"p"}]})");
  ASSERT_TRUE(tool.ok());
  EXPECT_EQ(tool->name, "exact");
  ASSERT_EQ(tool->params.size(), 1u);
  EXPECT_EQ(tool->params[0].name, "p");

  // Whatever is written reads back the same.
  auto back = FromJsonText<MCPToolParam>(ToJsonText(FullParam()));
  // Comparing needs a value, so a failed read ends the test here.
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, FullParam());
}

TEST(ItemJson, WrongKindsAreErrorsNotExceptions) {
  // In order: a number for a text, a text for a flag inside a nested list, an object for a list, a
  // fraction for an integer type, and an array in place of the record itself. Each must end as an
  // error result instead of an exception leaving the call.
  for (const char* bad : {R"({"name":5})", R"({"params":[{"required":"yes"}]})", R"({"icons":{}})",
                          R"({"params":[{"type":1.5}]})", R"([])"}) {
    auto r = FromJsonText<MCPTool>(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  auto r = FromJsonText<MCPTool>(R"({"title":false})");
  ASSERT_FALSE(r.ok());
  // The message names both the JSON kind found and the key, so a wrong value can be located from
  // it.
  EXPECT_EQ(r.error().message(), R"(cannot decode bool into field "title")");
}

TEST(ItemRules, TaskSupportAndSchemaTypes) {
  // Only the two exact lowercase words pass through; other case, an empty text and unknown words
  // fall back to "forbidden".
  const struct {
    const char* task_support;
    std::string_view want;
  } modes[] = {{"optional", "optional"},  {"required", "required"}, {"Optional", "forbidden"},
               {"REQUIRED", "forbidden"}, {"", "forbidden"},        {"forbidden", "forbidden"},
               {"sometimes", "forbidden"}};
  for (const auto& m : modes) {
    EXPECT_EQ(MCPTool{.task_support = m.task_support}.TaskSupportMode(), m.want) << m.task_support;
  }
  // 7 and -1 lie outside the known types and fall back to "string".
  const struct {
    int type;
    std::string_view want;
  } types[] = {{0, "boolean"}, {1, "number"}, {2, "string"}, {3, "object"},
               {4, "array"},   {7, "string"}, {-1, "string"}};
  // The cast lets the table hold numbers that have no named type.
  for (const auto& t : types) {
    EXPECT_EQ(JsonSchemaType(static_cast<MCPToolParamType>(t.type)), t.want) << t.type;
  }
}

TEST(ItemRules, BuiltinToolResultsBecomeAnswers) {
  // A text result is handed on as it is, and 42 becomes "42". Type 2 instead answers with the
  // whole result as JSON, in which the object value is itself turned into text, hence the escaped
  // quotes. Failures put their text in the result member and leave data empty; an unknown type
  // such as 9 and an error outcome are answered as failures too.
  const struct {
    base::Result<MCPToolResult> outcome;
    OrluneToolResponse want;
  } cases[] = {
      {MCPToolResult{.val = "hello"}, {true, "ok", "hello"}},
      {MCPToolResult{.val = 42}, {true, "ok", "42"}},
      {MCPToolResult{.type = static_cast<MCPToolResultType>(2),
                     .val = {{"k", 1}},
                     .payload = "p",
                     .mime_type = "m"},
       {true, "ok", R"({"type":2,"val":"{\"k\":1}","payload":"p","mime_type":"m"})"}},
      {MCPToolResult{.type = MCPToolResultType::Failure, .val = "denied"}, {false, "denied", ""}},
      // A failure whose value is not a text answers with the value's text form.
      {MCPToolResult{.type = MCPToolResultType::Failure, .val = {1, 2}}, {false, "[1,2]", ""}},
      {MCPToolResult{.type = static_cast<MCPToolResultType>(9), .val = "x"},
       {false, "unknown result type", ""}},
      {base::Error("tool broke"), {false, "tool broke", ""}},
  };
  for (const auto& c : cases) {
    // On a mismatch the wanted answer is printed as JSON, which tells which row failed.
    EXPECT_EQ(AnswerFromToolResult(c.outcome), c.want) << ToJsonText(c.want);
  }
}

}  // namespace
}  // namespace schemas
