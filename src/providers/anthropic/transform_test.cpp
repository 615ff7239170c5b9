// The adapter's records and transformer, without a service: the bodies a
// conversation becomes, the parts that are refused, the parameters a request
// carries and how an answer's blocks read.
#include <gtest/gtest.h>

#include "providers/anthropic/anthropic.h"
#include "schemas/json_fields.h"

namespace anthropic {
namespace {

template <typename T>
T From(const char* json) {
  auto v = schemas::FromJsonText<T>(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? *v : T{};
}

base::Json Body(const MessageRequest& r) {
  return base::ParseJson(base::ToJsonText(ToJson(r))).value();
}

Config ConfigWith(Params p) {
  Config c = DefaultConfig();
  c.model_name = "claude-test";
  c.default_params = std::make_shared<const Params>(std::move(p));
  return c;
}

base::Result<base::Json> Built(const schemas::ChatParams& params, Params defaults = DefaultParams(),
                               std::optional<std::vector<std::string>> stop = std::nullopt) {
  MessageRequest r = NewMessageRequestFromConfig(ConfigWith(std::move(defaults)));
  TRY(ApplyParams(r, params, stop));
  return Body(r);
}

TEST(Request, AToolCycleBecomesTheServicesBlocks) {
  schemas::ChatParams params;
  params.messages = {
      From<schemas::ChatMessage>(R"({"role":"system","content":"A"})"),
      From<schemas::ChatMessage>(R"({"role":"user","content":"Say hi, then add."})"),
      From<schemas::ChatMessage>(R"({"role":"system","content":"B"})"),
      From<schemas::ChatMessage>(R"({"role":"assistant","content":"On it.","tool_calls":[
        {"id":"toolu_1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"hi\"}"}},
        {"id":"toolu_2","type":"function","function":{"name":"now","arguments":""}}]})"),
      From<schemas::ChatMessage>(R"({"role":"tool","content":"\"hi\"","tool_call_id":"toolu_1"})"),
      From<schemas::ChatMessage>(R"({"role":"tool","content":"noon","tool_call_id":"toolu_2"})"),
      From<schemas::ChatMessage>(R"({"role":"user","content":"And later?"})"),
      From<schemas::ChatMessage>(R"({"role":"assistant","content":"","tool_calls":[
        {"id":"toolu_3","type":"function","function":{"name":"now","arguments":"{}"}}]})"),
      From<schemas::ChatMessage>(R"({"role":"tool","content":"dusk","tool_call_id":"toolu_3"})"),
  };
  params.tools = {From<schemas::Tool>(R"({"type":"function","function":{"name":"echo",
      "description":"Echoes a text","parameters":{"type":"object",
      "properties":{"text":{"type":"string"}},"required":["text"]}}})")};
  params.tool_choice = "required";
  const auto body = Built(params);
  ASSERT_TRUE(body.ok()) << body.error().message();
  const base::Json want = base::ParseJson(R"({
    "model": "claude-test",
    "messages": [
      {"role": "user", "content": "Say hi, then add."},
      {"role": "assistant", "content": [
        {"type": "text", "text": "On it."},
        {"type": "tool_use", "id": "toolu_1", "name": "echo", "input": {"text": "hi"}},
        {"type": "tool_use", "id": "toolu_2", "name": "now", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "toolu_1", "content": "\"hi\""},
        {"type": "tool_result", "tool_use_id": "toolu_2", "content": "noon"}]},
      {"role": "user", "content": "And later?"},
      {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_3", "name": "now", "input": {}}]},
      {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_3", "content": "dusk"}]}],
    "max_tokens": 8192,
    "system": "AB",
    "tools": [{"name": "echo", "description": "Echoes a text", "input_schema":
      {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]}}],
    "tool_choice": {"type": "any"}})")
                              .value();
  EXPECT_EQ(*body, want);
}

TEST(Request, MediaBecomesSourcesAndWhatCannotBeSentFailsTheRequest) {
  const struct {
    const char* part;
    const char* block;  // the block sent, or null when refused
    const char* error;  // the refusal, wrapped once
  } cases[] = {
      {R"({"type":"image","image":{"data":"iVBORw==","url":"http://x/a.png"}})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})"},
      {R"({"type":"image","image":{"url":"http://x/a.jpg","mime_type":"image/jpeg"}})",
       R"({"type":"image","source":{"type":"url","media_type":"image/jpeg","url":"http://x/a.jpg"}})"},
      {R"({"type":"image","image":{"mime_type":"image/png"}})", nullptr,
       "image must have either URL or Data"},
      {R"({"type":"document","document":{"data":"JVBERg=="}})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERg=="}})"},
      {R"({"type":"document","document":{"mime_type":"text/plain"}})", nullptr,
       "document must have Data"},
      {R"({"type":"audio","audio":{"data":"AAAA","format":"wav"}})", nullptr,
       "audio content type not supported by Anthropic"},
      {R"({"type":"video"})", nullptr, "unsupported content type: video"},
      // Stored arguments that are no object go as the empty one, so the session lives on.
      {R"({"type":"tool_use","tool_use":{"id":"t","name":"n","arguments":"[1]"}})",
       R"({"type":"tool_use","id":"t","name":"n","input":{}})"},
      {R"({"type":"tool_use","tool_use":{"id":"t","name":"n","arguments":"{\"a\":"}})",
       R"({"type":"tool_use","id":"t","name":"n","input":{}})"},
  };
  for (const auto& c : cases) {
    schemas::ChatParams params;
    schemas::ChatMessage m;
    m.role = "user";
    m.content = "ignored beside parts";
    m.content_parts = {From<schemas::ContentPart>(c.part)};
    params.messages = {m};
    const auto body = Built(params);
    if (c.block == nullptr) {
      ASSERT_FALSE(body.ok()) << c.part;
      EXPECT_EQ(body.error().message(), std::string("failed to transform message: ") + c.error);
      continue;
    }
    ASSERT_TRUE(body.ok()) << c.part << ": " << body.error().message();
    EXPECT_EQ(body->at("messages")[0].at("content")[0], base::ParseJson(c.block).value()) << c.part;
  }
}

TEST(Request, StoredCallWithArgumentsThatAreNoObjectGoesAsTheEmptyObject) {
  schemas::ChatParams params;
  params.messages = {
      From<schemas::ChatMessage>(R"({"role":"user","content":"go"})"),
      From<schemas::ChatMessage>(R"({"role":"assistant","tool_calls":[
        {"id":"a","type":"function","function":{"name":"echo","arguments":"[\"x\"]"}}]})"),
      From<schemas::ChatMessage>(R"({"role":"tool","tool_call_id":"a","content":"bad arguments"})"),
  };
  const auto body = Built(params);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(body->at("messages")[1].at("content")[0],
            base::ParseJson(R"({"type":"tool_use","id":"a","name":"echo","input":{}})").value());
}

TEST(Request, DefaultsZerosAndStopLists) {
  Params zeros;
  zeros.stop_words = {"END"};
  schemas::ChatParams none;
  auto plain = Built(none, zeros);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->at("max_tokens"), 8192) << "the service needs a maximum";
  EXPECT_FALSE(plain->contains("temperature"));
  EXPECT_FALSE(plain->contains("top_p"));
  EXPECT_FALSE(plain->contains("system"));
  EXPECT_EQ(plain->at("stop_sequences"), base::Json::array({"END"}));

  schemas::ChatParams asked;
  asked.temperature = 0;
  asked.top_p = 0;
  asked.max_tokens = 100;
  auto explicit_zeros = Built(asked, zeros, std::vector<std::string>{});
  ASSERT_TRUE(explicit_zeros.ok());
  EXPECT_EQ(explicit_zeros->at("temperature"), 0) << "a zero the caller sets is sent";
  EXPECT_EQ(explicit_zeros->at("top_p"), 0);
  EXPECT_EQ(explicit_zeros->at("max_tokens"), 100);
  EXPECT_FALSE(explicit_zeros->contains("stop_sequences")) << "an empty list clears the default";

  asked.stop_sequences = {"STOP"};
  EXPECT_EQ(Built(asked, zeros)->at("stop_sequences"), base::Json::array({"STOP"}));

  // Current models refuse temperature and top-p together: the defaults send
  // neither, and a caller's temperature goes alone.
  schemas::ChatParams warm;
  warm.temperature = 0.3;
  auto defaults = Built(none);
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->contains("temperature"));
  EXPECT_FALSE(defaults->contains("top_p"));
  auto alone = Built(warm);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->at("temperature"), 0.3);
  EXPECT_FALSE(alone->contains("top_p"));
}

TEST(Request, ToolChoices) {
  const struct {
    base::Json given;
    const char* sent;  // null when refused
  } cases[] = {
      {"auto", R"({"type":"auto"})"},
      {"any", R"({"type":"any"})"},
      {"required", R"({"type":"any"})"},
      {"none", R"({"type":"none"})"},
      {base::Json{{"type", "tool"}, {"name", "echo"}}, R"({"type":"tool","name":"echo"})"},
      {"sometimes", nullptr},
  };
  for (const auto& c : cases) {
    auto sent = ToolChoice(c.given);
    if (c.sent == nullptr) {
      EXPECT_FALSE(sent.ok()) << c.given;
      continue;
    }
    ASSERT_TRUE(sent.ok()) << c.given;
    EXPECT_EQ(*sent, base::ParseJson(c.sent).value());
  }
}

TEST(Response, TextBlocksJoinAndToolUseInputStaysRaw) {
  auto answer = ParseMessageResponse(R"({"id":"msg_1","model":"claude-test","role":"assistant",
    "content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"toolu_9","name":"add",
    "input":{"a":2,"b":3}},{"type":"text","text":"lo"}],"stop_reason":"tool_use"})");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(GetTextContent(*answer), "Hello");
  const auto calls = GetToolCalls(*answer);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, "toolu_9");
  EXPECT_EQ(calls[0].type, "function");
  EXPECT_EQ(calls[0].function.name, "add");
  EXPECT_EQ(calls[0].function.arguments, R"({"a":2,"b":3})");
}

TEST(Config, TheJSONFormKeepsTheKeyOut) {
  Config c = DefaultConfig();
  c.model_name = "claude-test";
  c.api_key = "sk-ant-secret";
  const base::OrderedJson j = ConfigToJson(c);
  EXPECT_EQ(base::ParseJson(base::ToJsonText(j)).value(), base::ParseJson(R"({
    "base_url": "https://api.anthropic.com", "messages_path": "/v1/messages",
    "models_url": "/v1/models", "model": "claude-test", "api_version": "2023-06-01",
    "default_params": {"temperature": 0, "top_p": 0, "max_tokens": 8192, "stop_sequences": []}})")
                                                              .value());
  base::Json stored = base::ParseJson(base::ToJsonText(j)).value();
  stored["api_key"] = "sk-ant-stored";
  auto back = ConfigFromJson(stored);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->api_key, "sk-ant-stored");
  EXPECT_EQ(back->default_params->max_tokens, 8192);
  EXPECT_FALSE(ConfigFromJson(base::Json{{"default_params", {{"top_p", "high"}}}}).ok());
}

TEST(Config, TheYAMLFormLeavesOutZerosAndNeverWritesTheKey) {
  Config c = DefaultConfig();
  c.model_name = "claude-test";
  c.api_key = "sk-ant-secret";
  Params p;
  p.temperature = 0.5;
  c.default_params = std::make_shared<const Params>(p);
  const std::string yaml = ConfigToYAML(c);
  EXPECT_EQ(yaml.find("sk-ant-secret"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("top_p"), std::string::npos) << yaml;
  auto back = ConfigFromYAML(yaml + "\napi_key: sk-ant-file\n");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->api_key, "sk-ant-file");
  EXPECT_EQ(back->base_url, "https://api.anthropic.com");
  EXPECT_EQ(back->default_params->temperature, 0.5);
  EXPECT_EQ(back->default_params->max_tokens, 0);

  auto params = ParamsFromYAML("max_tokens: 100\nstop_sequences: [END]\n");
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params->max_tokens, 100);
  EXPECT_EQ(params->stop_words, std::vector<std::string>{"END"});
  EXPECT_EQ(ParamsToYAML(*params), "max_tokens: 100\nstop_sequences: [END]");
  EXPECT_FALSE(ParamsFromYAML("[1, 2]").ok());
  EXPECT_FALSE(ConfigFromYAML("default_params: 3").ok());
}

}  // namespace
}  // namespace anthropic
