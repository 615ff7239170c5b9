// The message transformer and the request body: what the service receives
// for each kind of message and parameter, and what it is never sent.
#include "providers/mistral/transform.h"

#include <gtest/gtest.h>

#include "schemas/json_fields.h"

namespace mistral {
namespace {

// Fixtures are written as JSON and decoded by the shared schema code, so the cases start from the
// records that real callers hand over.
schemas::ChatMessage Message(const char* json) {
  return schemas::FromJson<schemas::ChatMessage>(base::ParseJson(json).value()).value();
}

// Writes the request as text and parses it again, which yields the same base::Json type as the
// expected values. Key order is checked elsewhere, by comparing the text itself.
base::Json Body(const ChatRequest& request) {
  return base::ParseJson(base::ToJsonText(ToJson(request), base::HtmlEscape::kNo)).value();
}

TEST(TransformTest, EachMessageInTheServicesForm) {
  struct Case {
    const char* name;
    const char* message;
    const char* want;
  };
  // Each case pairs a shared message with the JSON expected for it on the wire. The cases cover
  // both forms of content, both image sources, the call fields that are left behind and the answer
  // to a call.
  const Case cases[] = {
      {"text beside parts is not sent",
       R"({"role":"user","content":"dropped","content_parts":[{"type":"text","text":"Look"},
          {"type":"image","image":{"url":"https://img.example/a.png","detail":"high"}}]})",
       R"({"role":"user","content":[{"type":"text","text":"Look"},
          {"type":"image_url","image_url":{"url":"https://img.example/a.png","detail":"high"}}]})"},
      {"image data without a type is a PNG data URL",
       R"({"role":"user","content_parts":[{"type":"image","image":{"data":"iVBORw=="}}]})",
       R"({"role":"user","content":[{"type":"image_url",
          "image_url":{"url":"data:image/png;base64,iVBORw=="}}]})"},
      {"empty content is sent as an empty text", R"({"role":"assistant"})",
       R"({"role":"assistant","content":""})"},
      {"a call keeps an empty type; its function id and extra content stay home",
       R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"id":"f1","name":"add",
          "arguments":"{}"},"extra_content":{"x":1}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"",
          "function":{"name":"add","arguments":"{}"}}]})"},
      {"a tool answer", R"({"role":"tool","content":"5","name":"add","tool_call_id":"c1"})",
       R"({"role":"tool","content":"5","name":"add","tool_call_id":"c1"})"},
  };
  for (const Case& c : cases) {
    // A fresh request for each case, so nothing carries over from the one before.
    ChatRequest request;
    request.model = "m";
    // Goes through ApplyParams and the JSON writer rather than the transformer alone, so a field
    // lost in either step shows up here.
    ASSERT_TRUE(ApplyParams(request, {.messages = {Message(c.message)}}).ok()) << c.name;
    EXPECT_EQ(Body(request).at("messages").at(0), base::ParseJson(c.want).value()) << c.name;
  }
}

TEST(TransformTest, PartsTheServiceCannotTakeFailTheConversion) {
  // One part for each refusal, the two incomplete images included: one has no image record at all,
  // the other has a record with neither a URL nor data.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"audio","audio":{"data":"AAAA","format":"wav"}})",
       "audio content type not supported by Mistral"},
      {R"({"type":"document","document":{"data":"AAAA"}})",
       "document content type not supported by Mistral"},
      {R"({"type":"tool_use","tool_use":{"id":"t"}})",
       "tool_use content type should be in ToolCalls field"},
      {R"({"type":"tool_result","tool_result":{"tool_use_id":"t"}})",
       "tool_result content type should be a separate message"},
      {R"({"type":"video","video":{"url":"https://v.example/a.mp4"}})",
       "unsupported content type: video"},
      {R"({"type":"image"})", "image content part has no image data"},
      {R"({"type":"image","image":{"detail":"low"}})", "image must have either URL or Data"},
  };
  for (const auto& [part, want] : cases) {
    const std::string json = std::string(R"({"role":"user","content_parts":[)") + part + "]}";
    // The valid system message comes first, which shows that a later failure still fails the whole
    // list.
    auto out =
        TransformMessages({Message(R"({"role":"system","content":"s"})"), Message(json.c_str())});
    // Must stop the test on success, since the next line reads the error.
    ASSERT_FALSE(out.ok()) << part;
    // The full text is compared, so both the prefix added for the list and the reason given for
    // the part are fixed by this test.
    EXPECT_EQ(out.error().message(), std::string("failed to transform message: ") + want);
  }
}

TEST(TransformTest, TheTemplateAndTheParametersMakeTheBodyInItsKeyOrder) {
  // top_p and n are left at zero on purpose: they must be missing from the first body below.
  Config config{.model_name = "mistral-small",
                .default_params = std::make_shared<const Params>(
                    Params{.temperature = 0.7, .max_tokens = 8192, .stop_words = {"END"}})};
  const ChatRequest tmpl = NewChatRequestFromConfig(config);

  // Both requests start as copies of one template, the way a client reuses it from turn to turn.
  ChatRequest plain = tmpl;
  ASSERT_TRUE(
      ApplyParams(plain, {.messages = {Message(R"({"role":"user","content":"hi"})")}}).ok());
  // Set by hand because ApplyParams does not touch the stream flag.
  plain.stream = true;
  // Compared as text because key order is part of what is checked.
  EXPECT_EQ(base::ToJsonText(ToJson(plain), base::HtmlEscape::kNo),
            R"({"model":"mistral-small","messages":[{"role":"user","content":"hi"}],)"
            R"("temperature":0.7,"max_tokens":8192,"stop":["END"],"stream":true})")
      << "no tools, no top-p (a zero default), the template's temperature";

  ChatRequest set = tmpl;
  // Every value here differs from the template's or is absent from it. The zeros are present
  // optionals, unlike the plain zeros of Params, and so they must reach the body.
  schemas::ChatParams params{
      .messages = {Message(R"({"role":"user","content":"hi"})")},
      .tools = {schemas::FromJson<schemas::Tool>(base::ParseJson(R"({"type":"function","function":
                                               {"name":"add","parameters":{"type":"object"}}})")
                                                     .value())
                    .value()},
      .tool_choice = "auto",
      .temperature = 0.0,
      .top_p = 0.0,
      .max_tokens = 0,
      .stop_sequences = {"STOP"}};
  ASSERT_TRUE(ApplyParams(set, params).ok());
  // "STOP" takes the place of "END" instead of joining it, and "stream" is missing because it is
  // false. The empty "properties" object is not in the input above; it comes from the round trip
  // through schemas::Tool.
  EXPECT_EQ(
      base::ToJsonText(ToJson(set), base::HtmlEscape::kNo),
      R"({"model":"mistral-small","messages":[{"role":"user","content":"hi"}],)"
      R"("tools":[{"type":"function","function":{"name":"add","parameters":{"properties":{},"type":"object"}}}],)"
      R"("tool_choice":"auto","temperature":0,"top_p":0,"max_tokens":0,"stop":["STOP"]})")
      << "a zero the caller sets is sent";
  EXPECT_EQ(tmpl.stop_words, std::vector<std::string>{"END"}) << "the template is untouched";

  // With no default_params the body shrinks to the two keys that are always written, an empty
  // message list included.
  const ChatRequest bare = NewChatRequestFromConfig(Config{.model_name = "m"});
  EXPECT_EQ(base::ToJsonText(ToJson(bare)), R"({"model":"m","messages":[]})");
}

TEST(TransformTest, ConfigAndParamsRoundTripWithoutTheKey) {
  Config config{.base_url = "https://api.example",
                .chat_endpoint = "/v1/chat/completions",
                .models_url = "/v1/models",
                .model_name = "m",
                .api_key = "secret",
                .default_params = std::make_shared<const Params>(Params{.temperature = 0.5})};
  const std::string text = base::ToJsonText(ConfigToJson(config));
  // Searches the whole text, so the key may not appear under any name.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // Zeros and the empty list are written here, unlike in a request body, so a stored config shows
  // each default.
  EXPECT_NE(
      text.find(R"("default_params":{"temperature":0.5,"top_p":0,"max_tokens":0,"n":0,"stop":[]})"),
      std::string::npos)
      << text;
  auto back = ConfigFromJson(base::ParseJson(text).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->model_name, "m");
  EXPECT_EQ(back->default_params->temperature, 0.5);
  // The key does not survive the round trip; whoever reloads a stored config has to supply it
  // again.
  EXPECT_EQ(back->api_key, "");
}

}  // namespace
}  // namespace mistral
