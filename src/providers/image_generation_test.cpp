/*
 * Pins down the three behaviours of an image request: which fault is reported first, which fields
 * the defaults fill, and what the JSON form leaves out. The request with every field set serves
 * both the defaults and the JSON test, as the value that must come through unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/providers.h"

namespace providers {
namespace {

// No field is empty or zero, so each one shows up in the JSON form. A field added to the struct
// belongs here too, or the tests below will not cover it.
ImageGenerationParams EveryField() {
  return {.prompt = "p",
          .model = "m",
          .size = "s",
          .quality = "q",
          .style = "st",
          .n = 2,
          .response_format = "b64_json",
          .user = "u"};
}

// Some cases carry two faults at once, which fixes the order of the checks: n -1 together with
// "png" must report n.
TEST(ImageGenerationParams, ValidateReportsTheFirstFault) {
  struct Case {
    const char* name;
    ImageGenerationParams params;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"prompt only", {.prompt = "a cat"}, ""},
      {"url", {.prompt = "a cat", .n = 2, .response_format = "url"}, ""},
      {"b64_json", {.prompt = "a cat", .response_format = "b64_json"}, ""},
      {"empty prompt before negative n", {.n = -1}, "prompt is required"},
      {"negative n before bad format",
       {.prompt = "a cat", .n = -1, .response_format = "png"},
       "n must be non-negative"},
      {"format compared exactly",
       {.prompt = "a cat", .response_format = "URL"},
       "response_format must be 'url' or 'b64_json'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = c.params.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().message();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), c.want);
    }
  }
}

TEST(ImageGenerationParams, WithDefaultsFillsOnlyUnsetFieldsOfACopy) {
  const ImageGenerationParams bare{.prompt = "a cat"};
  const auto filled = bare.WithDefaults();
  EXPECT_EQ(filled.n, 1);
  EXPECT_EQ(filled.size, "1024x1024");
  EXPECT_EQ(filled.response_format, "url");
  EXPECT_EQ(filled.prompt, "a cat");
  // The original is looked at again because WithDefaults must work on a copy.
  EXPECT_EQ(bare.n, 0);
  EXPECT_TRUE(bare.size.empty());
  EXPECT_TRUE(bare.response_format.empty());

  const ImageGenerationParams set = EveryField();
  const auto kept = set.WithDefaults();
  // Compared through JSON, which covers all fields at once since none is unset.
  EXPECT_EQ(base::Json(kept), base::Json(set));
}

TEST(ImageGenerationParams, JsonLeavesOutEmptyFieldsButThePrompt) {
  EXPECT_EQ(base::Json(ImageGenerationParams{}), base::Json::parse(R"({"prompt":""})"));
  const base::Json j = EveryField();
  EXPECT_EQ(j, base::Json::parse(R"({"prompt":"p","model":"m","size":"s","quality":"q",
      "style":"st","n":2,"response_format":"b64_json","user":"u"})"));
  // Reading the JSON back and writing it again must lose nothing.
  EXPECT_EQ(base::Json(j.get<ImageGenerationParams>()), j);
}

}  // namespace
}  // namespace providers
