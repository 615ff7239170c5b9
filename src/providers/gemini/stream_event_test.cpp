// Events of a streamed answer read straight from their text; a part that calls a function is
// kept whole, as it goes back to the service.
#include <gtest/gtest.h>

#include "providers/gemini/response.h"

namespace gemini {
namespace {

// The event holds the awkward cases on purpose: a part that is a bare number, a token count
// written as a string, members after the call inside its part, and a second candidate.
TEST(StreamEvent, ReadsTheFirstCandidateAndKeepsCallsWhole) {
  const char* text =
      R"({"candidates":[{"content":{"parts":[{"text":"Hi"},7,)"
      R"({"functionCall":{"name":"f","args":{"q":1}},"thoughtSignature":"c2ln"},)"
      R"({"inlineData":{"mimeType":"image/png","data":"AAAA"}}],"role":"model"},)"
      R"("finishReason":"STOP"},{"content":{"parts":[{"text":"other"}]}}],)"
      R"("usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":"3","totalTokenCount":12},)"
      R"("modelVersion":"gemini-x","responseId":"r1"})";
  auto e = ParseStreamEvent(text);
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_TRUE(e->has_candidate);
  // The bare 7 is counted as an empty part, which puts the call at index 2 and the image at index
  // 3.
  EXPECT_EQ(e->part_count, 4u);
  ASSERT_EQ(e->parts.size(), 4u);
  EXPECT_EQ(e->parts[0].text, "Hi");
  EXPECT_FALSE(e->parts[0].call_part.has_value());
  ASSERT_TRUE(e->parts[2].call_part.has_value());
  // The signature after the call must be in the kept tree too.
  EXPECT_EQ(*e->parts[2].call_part,
            base::Json::parse(
                R"({"functionCall":{"name":"f","args":{"q":1}},"thoughtSignature":"c2ln"})"));
  EXPECT_EQ(e->parts[3].inline_mime, "image/png");
  EXPECT_EQ(e->finish_reason, "STOP");
  ASSERT_TRUE(e->usage.has_value());
  EXPECT_EQ(e->usage->prompt_tokens, 9);
  // The count came as the string "3", so it reads as absent and gives 0.
  EXPECT_EQ(e->usage->response_tokens, 0);
  EXPECT_EQ(e->response_id, "r1");

  // The message is the one a whole answer's candidate makes.
  auto streamed = PartsToMessage(e->response_id, e->parts, 5);
  // Both paths are told that five parts came earlier, so the call at index 2 counts as part 7 of
  // the response, and the made-up ids must agree.
  auto whole = CandidateToMessage("r1", base::Json::parse(text)["candidates"][0], 5);
  ASSERT_TRUE(streamed.ok() && whole.ok());
  EXPECT_EQ(streamed->content, whole->content);
  ASSERT_EQ(streamed->tool_calls.size(), 1u);
  EXPECT_EQ(streamed->tool_calls[0].id, whole->tool_calls[0].id);
  EXPECT_EQ(streamed->tool_calls[0].function.arguments, R"({"q":1})");
  EXPECT_EQ(streamed->tool_calls[0].extra_content, whole->tool_calls[0].extra_content);
  EXPECT_EQ(streamed->content_parts.size(), whole->content_parts.size());

  auto error = ParseStreamEvent(R"({"error":{"code":503,"status":"UNAVAILABLE"}})");
  ASSERT_TRUE(error.ok());
  // An error answer parses successfully; the caller has to look at the flag.
  EXPECT_TRUE(error->error);
  EXPECT_EQ(error->error_code, 503);
  auto blocked = ParseStreamEvent(R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[]})");
  ASSERT_TRUE(blocked.ok());
  // An empty candidate list gives no candidate, while the block reason is still read.
  EXPECT_FALSE(blocked->has_candidate);
  EXPECT_EQ(blocked->block_reason, "SAFETY");
  // The first text is valid JSON of the wrong kind, while the other two break off, one inside an
  // object and one inside a word.
  for (const char* bad : {"[]", "{\"candidates\":[", "nul"}) {
    auto refused = ParseStreamEvent(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message(),
              std::string(bad) == "[]" ? "not a response object" : "invalid JSON");
  }
}

}  // namespace
}  // namespace gemini
