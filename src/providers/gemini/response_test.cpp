// How the service's answers read: error answers, finish reasons, candidates
// with media and calls, and the addresses requests go to.
#include <gtest/gtest.h>

#include "providers/clients/clients.h"
#include "providers/gemini/gemini.h"

namespace gemini {
namespace {

// The JSON literals passed in must be well formed, since the parse result is unwrapped without a
// check.
base::Json J(const char* text) {
  return base::ParseJson(text).value();
}

// The rows show that the status alone does not settle the error: a 500 whose body says
// RESOURCE_EXHAUSTED is handled like a 429, and the message then decides between spent quota
// ("Quota exceeded", "check billing") and a rate limit ("slow down"). Blanks around the service's
// status and the letter case of "NOT FOUND" make no difference.
TEST(Response, ErrorTable) {
  const struct {
    int status;
    const char* retry_after;
    const char* body;
    std::string want;
    // With no Retry-After header the expected wait is 60 seconds, as in the "slow down" row and
    // the second 503 row; a header of "3" or "7" is taken as that many seconds, even beside a body
    // that is not JSON.
    std::int64_t wait_s;  // of a rate-limit or unavailable error, else 0
  } cases[] = {
      {403, "", R"({"error":{"message":"denied"}})", "API key is wrong or not set", 0},
      {401, "", "", "API key is wrong or not set", 0},
      {400, "", R"({"error":{"message":"Model gemini-x is NOT FOUND for API version"}})",
       "model not found or unavailable", 0},
      {400, "", R"({"error":{"message":"bad field","status":"INVALID_ARGUMENT"}})",
       R"(gemini provider error: status=400 body={"error":{"message":"bad field","status":"INVALID_ARGUMENT"}})",
       0},
      {404, "", "", "model not found or unavailable", 0},
      {413, "", "", "input too large or context window exceeded", 0},
      {500, "", R"({"error":{"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}})",
       "insufficient quota: check your plan and billing details", 0},
      {500, "", R"({"error":{"message":"slow down","status":" RESOURCE_EXHAUSTED "}})",
       "rate limit reached, please wait 1m0s", 60},
      {500, "", R"({"error":{"message":"boom","status":"INTERNAL"}})",
       R"(gemini provider error: status=500 body={"error":{"message":"boom","status":"INTERNAL"}})",
       0},
      {429, "", R"({"error":{"message":"check billing"}})",
       "insufficient quota: check your plan and billing details", 0},
      {429, "3", "not json", "rate limit reached, please wait 3s", 3},
      {503, "7", "", "service unavailable, please wait 7s", 7},
      {503, "", "", "service unavailable, please wait 1m0s", 60},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the trace is what tells which status and body failed.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    platform::http::ResponseHead head{.status = c.status};
    // An empty string in the table means the header is absent, not that it is sent without a
    // value.
    if (*c.retry_after) head.headers.emplace_back("Retry-After", c.retry_after);
    const base::Error e = MapError(head, c.body);
    EXPECT_EQ(e.message(), c.want);
    // The wait stays zero unless the error is one of the two kinds that carry a delay, so a row
    // expecting 0 also fails if its error unexpectedly brings a wait.
    std::chrono::nanoseconds wait{0};
    if (auto* r = clients::AsRateLimitError(e)) wait = r->UntilReset();
    if (auto* u = clients::AsServiceUnavailableError(e)) wait = u->UntilReset();
    EXPECT_EQ(wait, std::chrono::seconds(c.wait_s));
  }
}

// An empty or unspecified reason gives no value at all, which is different from "other". Blanks
// are trimmed but case counts: " STOP " is "complete" while "stop" is "other". RECITATION is
// expected among the others, not among the filtered ones.
TEST(Response, FinishReasons) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"FINISH_REASON_UNSPECIFIED", std::nullopt},
      {" STOP ", "complete"},
      {"MAX_TOKENS", "max_tokens"},
      {"SPII", "content_filtered"},
      {"IMAGE_PROHIBITED_CONTENT", "content_filtered"},
      {"MALFORMED_FUNCTION_CALL", "error"},
      {"MISSING_THOUGHT_SIGNATURE", "error"},
      {"stop", "other"},
      {"RECITATION", "other"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(MapFinishReason(in), want) << in;
}

// One answer mixes texts, an image, a sound and two documents, and has a second candidate whose
// text must not show up in the message.
TEST(Response, MediaPartsAndText) {
  auto r = ToChatResponse(J(R"({"responseId":"r1","modelVersion":"models/gemini-x",
    "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":7},
    "candidates":[{"finishReason":"STOP","content":{"role":"model","parts":[
      {"text":"A"},{"inlineData":{"mimeType":"image/png","data":"aGkh"}},{"text":"B"},
      {"inlineData":{"mimeType":"audio/wav","data":"AAEC"}},
      {"inlineData":{"mimeType":"application/pdf","data":"JVBE"}},
      {"inlineData":{"data":"JVBE"}}]}},
      {"content":{"parts":[{"text":"second candidate"}]}}]})"),
                          "models/configured");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, "r1");
  EXPECT_EQ(r->provider, "gemini");
  // The name in the response wins over the configured one and loses its "models/" prefix.
  EXPECT_EQ(r->model_name, "gemini-x");
  EXPECT_EQ(r->model_response.finish_reason, "complete");
  EXPECT_EQ(r->model_response.token_usage.total_tokens, 7);
  EXPECT_EQ(r->model_response.token_usage.response_tokens, 4);
  const auto& m = r->model_response.message;
  EXPECT_EQ(m.role, "assistant");
  // The two texts join with nothing between them, although an image stood between them in the
  // answer.
  EXPECT_EQ(m.content, "AB");
  // Two texts, one image, one sound and two documents make six parts, in the order the service
  // sent them.
  ASSERT_EQ(m.content_parts.size(), 6u);
  EXPECT_EQ(m.content_parts[0].text, "AB");
  EXPECT_TRUE(m.content_parts[1].image->is_generated);
  // The bytes are decoded from base64: "aGkh" is the three bytes of "hi!".
  EXPECT_EQ(m.content_parts[1].image->data, (schemas::Bytes{'h', 'i', '!'}));
  EXPECT_EQ(m.content_parts[2].text, "B");
  EXPECT_EQ(m.content_parts[3].audio->format, "wav");
  // A type that is neither image nor audio makes a document.
  EXPECT_EQ(m.content_parts[4].document->mime_type, "application/pdf");
  // The last part names no type, so the general binary type stands in and the data is still kept.
  EXPECT_EQ(m.content_parts[5].document->mime_type, "application/octet-stream");
}

TEST(Response, CallsKeepTheirPartAndIDs) {
  auto r = ToChatResponse(J(R"({"responseId":"r1","candidates":[{"content":{"parts":[
      {"functionCall":{"name":"f"},"thoughtSignature":"c2ln"},
      {"functionCall":{"name":"g","args":{"a":1},"callId":"own"}}]}}]})"),
                          "models/configured");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // This response has no modelVersion, so the name given by the caller is used, again without its
  // prefix.
  EXPECT_EQ(r->model_name, "configured");
  // The metadata key is expected even when the service sent no version; at() would throw if it
  // were left out.
  EXPECT_EQ(r->model_response.metadata.at("model_version"), "");
  const auto& calls = r->model_response.message.tool_calls;
  ASSERT_EQ(calls.size(), 2u);
  // The first call has no id of its own, so one is built from response id "r1" and part index 0.
  EXPECT_EQ(calls[0].id, "gemini-call-r1-0");
  // A call without "args" still gets an empty object, so the arguments can be parsed as JSON.
  EXPECT_EQ(calls[0].function.arguments, "{}");
  // The signature sits beside "functionCall", not inside it, so keeping just the call would lose
  // it.
  EXPECT_EQ(calls[0].extra_content,
            J(R"({"functionCall":{"name":"f"},"thoughtSignature":"c2ln"})"));
  EXPECT_EQ(calls[1].id, "own");
  EXPECT_EQ(calls[1].function.arguments, R"({"a":1})");
  // With neither a call nor a response id the pattern still holds, with nothing between the two
  // dashes.
  EXPECT_EQ(ToolCallID(nullptr, "", 0), "gemini-call--0");
}

// Each of these bodies must fail: a block reason is trimmed before it is reported, a text of
// blanks counts as no answer, JSON null is treated like an empty response, and "%%" is not base64.
TEST(Response, EmptyAndBlockedAnswers) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"promptFeedback":{"blockReason":" SAFETY "}})", "gemini prompt blocked: SAFETY"},
      {R"({"candidates":[]})", "empty model response"},
      {R"({"candidates":[{"content":{"parts":[{"text":"  "}]}}]})", "empty model response"},
      {"null", "empty model response"},
      {R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"%%"}}]}}]})",
       "failed to decode Gemini inline data"},
  };
  for (const auto& [body, want] : cases) {
    auto r = ToChatResponse(J(body), "m");
    ASSERT_FALSE(r.ok()) << body;
    // Comparing just the start leaves room for details after the fixed wording.
    EXPECT_TRUE(r.error().message().starts_with(want)) << r.error().message();
  }
}

TEST(Response, AddressesCarryNoKey) {
  // A trailing slash on the base is not doubled, a "models/" prefix is not repeated, and the blank
  // in the name is escaped as %20.
  EXPECT_EQ(GenerateContentURL("http://h/v1beta/", "models/gemini 2"),
            "http://h/v1beta/models/gemini%202:generateContent");
  // The "alt=sse" query asks the service for server-sent events.
  EXPECT_EQ(StreamGenerateContentURL("http://h/v1beta", "gemini-x"),
            "http://h/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
  EXPECT_EQ(NormalizeModelName(" models/gemini-x "), "gemini-x");
}

}  // namespace
}  // namespace gemini
