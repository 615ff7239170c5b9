// The bodies a conversation becomes, read from a table of golden cases, and
// the small mappings the bodies are made of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/gemini/gemini.h"
#include "providers/testing/fixture.h"
#include "schemas/json_fields.h"

namespace gemini {
namespace {

using providers::testing::ReadFixture;

// Gives the list under a key as typed records, each item going through its JSON text. A missing
// key gives an empty vector, so a case need not name "tools". An item that does not convert marks
// the test failed but is skipped, so the rest of the case still runs.
template <typename T>
std::vector<T> Records(const base::Json& c, const char* key) {
  std::vector<T> out;
  if (const base::Json* list = base::FindKey(c, key))
    for (const auto& item : *list) {
      auto v = schemas::FromJsonText<T>(item.dump());
      EXPECT_TRUE(v.ok()) << item.dump();
      if (v.ok()) out.push_back(*v);
    }
  return out;
}

// Each case builds a ChatParams from its own keys and holds either the expected "body" or the
// expected "error" text.
TEST(Request, GoldenBodies) {
  for (const base::Json& c : ReadFixture("gemini", "requests.json")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    Config config{.model_name = "gemini-test"};
    // Without "defaults" the pointer stays null, which selects the built-in sampling defaults.
    if (const base::Json* d = base::FindKey(c, "defaults")) {
      auto params = openai::ParamsFromJson(*d);
      ASSERT_TRUE(params.ok()) << params.error().message();
      config.default_params = std::make_shared<const openai::Params>(*params);
    }
    schemas::ChatParams params;
    params.messages = Records<schemas::ChatMessage>(c, "messages");
    params.tools = Records<schemas::Tool>(c, "tools");
    params.tool_choice = c.value("tool_choice", base::Json());
    // Set only when the key is present, so that a case can tell an explicit zero from a value
    // never given; the two lead to different bodies.
    if (c.contains("temperature")) params.temperature = c.at("temperature").get<double>();
    if (c.contains("top_p")) params.top_p = c.at("top_p").get<double>();
    if (c.contains("max_tokens")) params.max_tokens = c.at("max_tokens").get<std::int64_t>();
    params.stop_sequences = c.value("stop_sequences", std::vector<std::string>{});

    auto body = BuildGenerateContentRequest(config, params);
    // The message is compared whole, and the case ends here because a failed request has no body
    // to compare.
    if (const base::Json* want = base::FindKey(c, "error")) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().message(), want->get<std::string>());
      continue;
    }
    ASSERT_TRUE(body.ok()) << body.error().message();
    base::Json want = c.at("body");
    // A case may leave out "generationConfig" when it is not its subject; the body must then carry
    // exactly these four values. A case that states its own gets nothing filled in.
    if (!want.contains("generationConfig"))
      want["generationConfig"] = {
          {"candidateCount", 1}, {"maxOutputTokens", 8192}, {"temperature", 0.8}, {"topP", 1.0}};
    // The body is written and parsed again so that both sides are base::Json; the indented dump is
    // shown only on a mismatch.
    EXPECT_EQ(base::ParseJson(body->dump()).value(), want) << body->dump(2);
  }
}

TEST(Request, ToolChoiceTable) {
  const struct {
    const char* choice;
    const char* config;  // "null" for no tool config
  } cases[] = {
      {"null", "null"},
      {R"("")", R"({"mode":"AUTO"})"},
      {R"(" auto ")", R"({"mode":"AUTO"})"},
      {R"("none")", R"({"mode":"NONE"})"},
      {R"("any")", R"({"mode":"ANY"})"},
      {R"("REQUIRED")", R"({"mode":"ANY"})"},
      {R"("sometimes")", "null"},
      {R"({"type":"function","function":{"name":"f"}})",
       R"({"mode":"ANY","allowedFunctionNames":["f"]})"},
      {R"({"function":{"name":" "},"name":"g"})", R"({"mode":"ANY","allowedFunctionNames":["g"]})"},
      {R"({"function":{"name":" "}})", "null"},
      {R"({"name":""})", "null"},
      {"7", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    // The choice is parsed, mapped and compared as JSON. A blank nested name falls back to the
    // outer one: {"function":{"name":" "},"name":"g"} allows "g", while the same choice without
    // the outer name gives null.
    EXPECT_EQ(base::ParseJson(ToolChoice(base::ParseJson(c.choice).value()).dump()).value(),
              base::ParseJson(c.config).value());
  }
}

TEST(Request, SmallMappings) {
  const std::pair<const char*, const char*> audio[] = {
      {"", "audio/wav"},    {"MP3", "audio/mpeg"}, {"m4a", "audio/mp4"},
      {"mp4", "audio/mp4"}, {"wave", "audio/wav"}, {" FLAC ", "audio/flac"},
      {"ogg", "audio/ogg"}, {"aac", "audio/aac"},  {"AMR", "audio/amr"},
  };
  for (const auto& [format, mime] : audio)
    EXPECT_EQ(AudioMimeType(format), mime) << format;

  // Compared as text, so blanks count: the ones around {"a":1} are gone. Valid JSON stays even
  // when it is no object, as with 3 or null, while a=1 and {bad come back as quoted strings.
  const std::pair<const char*, const char*> args[] = {
      {"", "{}"},           {" \n", "{}"},       {R"( {"a":1} )", R"({"a":1})"},
      {"[1]", "[1]"},       {"3", "3"},          {"null", "null"},
      {R"("s")", R"("s")"}, {"a=1", R"("a=1")"}, {"{bad", R"("{bad")"},
  };
  for (const auto& [in, out] : args)
    EXPECT_EQ(NormalizeJSONBytes(in), out) << in;
}

}  // namespace
}  // namespace gemini
