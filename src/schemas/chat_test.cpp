/*
 * Pins down how chat records answer questions about their content, which JSON text they produce
 * and accept, and how the base64 helpers treat good and malformed text. The writing cases compare
 * whole strings, so key order and left-out fields are part of what they fix. The reading cases
 * start from JSON text and look at single members, among them ones where an absent and an empty
 * value must stay apart. Each test builds its own records, so the order of the tests does not
 * matter.
 */
#include "schemas/chat.h"

#include <gtest/gtest.h>

#include "schemas/json_fields.h"

namespace schemas {
namespace {

TEST(ChatMessage, TextContentAndContentQuestions) {
  ChatMessage plain{.role = "user", .content = "x"};
  EXPECT_EQ(plain.GetTextContent(), "x");
  EXPECT_FALSE(plain.IsMultimodal());

  // Has both content and a part, to show which of the two wins once parts exist.
  ChatMessage with_image{
      .role = "user", .content = "x", .content_parts = {NewImagePartFromData({1}, "image/png")}};
  EXPECT_EQ(with_image.GetTextContent(), "") << "parts replace the content";
  EXPECT_TRUE(with_image.IsMultimodal());
  EXPECT_TRUE(with_image.HasImages());
  // An image made from plain data does not carry the generated mark, so having images and having
  // generated images are separate answers.
  EXPECT_FALSE(with_image.HasGeneratedImages());
  EXPECT_FALSE(with_image.HasAudio());

  ChatMessage mixed{
      .role = "assistant",
      .content_parts = {NewTextPart("a"), NewGeneratedImagePart("u1", "p1"), NewTextPart("b"),
                        NewDocumentPart({2}, "application/pdf", "f"),
                        NewAudioPartWithTranscript({3}, "wav", "t")}};
  // Text parts are joined in order with nothing between them, "a" and "b" giving "ab"; the audio
  // part's transcript "t" does not count as text.
  EXPECT_EQ(mixed.GetTextContent(), "ab");
  EXPECT_TRUE(mixed.HasDocuments());
  EXPECT_TRUE(mixed.HasAudio());
  EXPECT_FALSE(mixed.HasVideo());
  EXPECT_TRUE(mixed.HasFeature("document"));
  EXPECT_FALSE(mixed.HasFeature("Document")) << "types compare byte for byte";
}

TEST(ChatMessage, GeneratedImagesSkipAbsentAndUnmarkedImages) {
  // The type claims an image but the image itself is unset, so code that went by the type alone
  // would reach into an empty optional.
  ContentPart absent{.type = "image"};
  ChatMessage m{.content_parts = {NewGeneratedImagePart("u1", "p1"), absent,
                                  NewImagePartFromData({1}, "image/png"),
                                  NewGeneratedImagePartFromData({9}, "image/jpeg", "p2")}};
  auto images = m.GetGeneratedImages();
  // Of four parts, two remain: the absent image and the unmarked one are passed over, and the
  // order of the others is kept.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->url, "u1");
  // This image was made from bytes, so it is told apart by its prompt rather than by a URL.
  EXPECT_EQ(images[1]->revised_prompt, "p2");
  EXPECT_TRUE(m.HasGeneratedImages());
  EXPECT_TRUE(ChatMessage{}.GetGeneratedImages().empty());
}

TEST(ChatParamOverrides, IsZero) {
  EXPECT_TRUE(ChatParamOverrides{}.IsZero());
  EXPECT_FALSE(ChatParamOverrides{.stop_sequences = std::vector<std::string>{}}.IsZero())
      << "an empty but present list counts as set";
  // Zero is a value like others here; what counts is whether the member was set.
  EXPECT_FALSE(ChatParamOverrides{.max_tokens = 0}.IsZero());
  EXPECT_FALSE(ChatParamOverrides{.tool_choice = "auto"}.IsZero());
}

TEST(ChatJson, KeysAndOmittedFieldsAsWritten) {
  ToolFunction bare{.name = "f", .parameters = {.type = "object"}};
  // Fills the schema so that its key order shows: the expected text has the schema keys sorted,
  // from "$defs" to "type", while the function's own keys keep the order in which they are put.
  // The false for additional properties must appear, since only null means not set.
  ToolFunction full{.name = "g",
                    .description = "d",
                    .parameters = {.defs = {{"D", {{"type", "string"}}}},
                                   .type = "object",
                                   .properties = {{"q", {{"type", "string"}}}},
                                   .required = {"q"},
                                   .additional_properties = false}};
  // Mixes set and blank pieces: the three image bytes become "aGkh", the blank tool use keeps its
  // empty keys, and the blank function of the tool call shrinks to {}.
  ChatMessage message{
      .role = "assistant",
      .content_parts = {NewImagePartFromData({'h', 'i', '!'}, "image/png"),
                        ContentPart{.type = "tool_use", .tool_use = ToolUseContent{}}},
      .function_call = FunctionCall{.name = "f"},
      .tool_calls = {{.id = "c1", .type = "function", .function = {}}}};
  // Leaves usage, metadata and finish reason alone, to show that the first two are written when
  // blank and the last is not.
  ModelResponse response{.message = {.role = "assistant"}};
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {ToJsonText(bare), R"({"name":"f","parameters":{"properties":{},"type":"object"}})"},
      {ToJsonText(full),
       R"({"name":"g","description":"d","parameters":{"$defs":{"D":{"type":"string"}},)"
       R"("additionalProperties":false,"properties":{"q":{"type":"string"}},"required":["q"],)"
       R"("type":"object"}})"},
      {ToJsonText(Tool{.type = "function", .function = bare, .task_support = "required"}),
       R"({"type":"function","function":{"name":"f","parameters":{"properties":{},"type":"object"}}})"},
      {ToJsonText(ChatMessage{}), R"({"role":""})"},
      {ToJsonText(message),
       R"({"role":"assistant","content_parts":[{"type":"image","image":{"data":"aGkh","mime_type":"image/png"}},)"
       R"({"type":"tool_use","tool_use":{"id":"","name":"","arguments":""}}],"function_call":{"name":"f"},)"
       R"("tool_calls":[{"id":"c1","type":"function","function":{}}]})"},
      {ToJsonText(ToolResultContent{}), R"({"tool_use_id":"","content":""})"},
      {ToJsonText(ToolResult{}), R"({"tool_call_id":"","result":null})"},
      {ToJsonText(
           ChatParamOverrides{.temperature = 0, .stop_sequences = std::vector<std::string>{}}),
       R"({"temperature":0})"},
      {ToJsonText(response),
       R"({"metadata":{},"message":{"role":"assistant"},)"
       R"("token_usage":{"prompt_tokens":0,"response_tokens":0,"total_tokens":0}})"},
      {ToJsonText(ChatResponse{.model_response = {.finish_reason = ""}}),
       R"({"id":"","created_at":0,"provider_id":"","router_id":"","model_id":"","model_name":"",)"
       R"("cached":false,"model_response":{"metadata":{},"message":{"role":""},)"
       R"("token_usage":{"prompt_tokens":0,"response_tokens":0,"total_tokens":0},"finish_reason":""}})"},
      {ToJsonText(ChatStreamChunk{}),
       R"({"model_id":"","provider_id":"","model_name":"","cached":false,"model_response":{"message":{"role":""}}})"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(ChatJson, ReadsBackWhatItWrites) {
  // "Role" is capitalised on purpose: a key that differs only in case still finds its member.
  auto back = FromJsonText<ChatMessage>(
      R"({"Role":"tool","content_parts":[{"type":"audio","audio":{"data":"AAEC","format":"wav"}}],)"
      R"("tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":"{}"},)"
      R"("extra_content":{"sig":"x"}}],"tool_call_id":"1"})");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->role, "tool");
  ASSERT_TRUE(back->content_parts.at(0).audio.has_value());
  // Four base64 characters carry three bytes, so "AAEC" gives 0, 1, 2.
  EXPECT_EQ(back->content_parts[0].audio->data, (Bytes{0, 1, 2}));
  // Extra content is kept as free JSON, with its inner keys unchanged.
  EXPECT_EQ(back->tool_calls.at(0).extra_content, base::Json({{"sig", "x"}}));
  EXPECT_EQ(back->tool_calls[0].function.arguments, "{}");

  // The empty list must arrive as present, or IsZero could not tell it from a missing one.
  auto overrides = FromJsonText<ChatParamOverrides>(R"({"stop_sequences":[],"top_p":0.5})");
  ASSERT_TRUE(overrides.ok());
  EXPECT_FALSE(overrides->IsZero());
  EXPECT_EQ(overrides->top_p, 0.5);

  auto schema =
      FromJsonText<ToolFunction>(R"({"name":"f","parameters":{"type":"object","required":["a"]}})");
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(schema->parameters.required, std::vector<std::string>{"a"});

  // Malformed base64 inside a record comes back as an error result for the whole read.
  EXPECT_FALSE(FromJsonText<ImageContent>(R"({"data":"not base64!"})").ok());
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 4 cover the three padding forms: one byte over a group of three needs "==", two
  // need "=", none needs nothing. The last row also has a zero byte in the middle and the "/" of
  // the standard alphabet.
  const struct {
    Bytes data;
    const char* text;
  } cases[] = {{{}, ""},
               {{'f'}, "Zg=="},
               {{'f', 'o'}, "Zm8="},
               {{'f', 'o', 'o'}, "Zm9v"},
               {{0xff, 0xfe, 0x00, 0x01}, "//4AAQ=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.data), c.text);
    auto back = DecodeBase64(c.text);
    // Stops the test here, because the next line needs a value to be there.
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.data);
  }
  // In order: a length that is not a multiple of four, a single data character (6 bits, less than
  // a byte), a character outside the alphabet, padding before the end, and data after padding.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(DecodeBase64(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace schemas
