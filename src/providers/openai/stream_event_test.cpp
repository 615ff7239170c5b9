// Events of a streamed answer read straight from their text, as a record's JSON form reads them:
// keys exactly or ignoring case (the exact one wins), null as absent, kinds checked.
#include <gtest/gtest.h>

#include "providers/openai/wire.h"

namespace openai {
namespace {

// One event with nested records, a key in another case, an escape and a null, so that the readers
// are exercised together on a single text.
TEST(StreamEvent, ReadsAChunkAsItsRecordsWould) {
  auto e = ParseStreamEvent(
      R"({"id":"c1","object":"chat.completion.chunk","created":1.9e0,"model":"m",)"
      R"("choices":[{"index":0,"delta":{"role":"assistant","Content":"Hi \u00e9","tool_calls":)"
      R"([{"index":1,"id":"call_1","type":"function","function":{"name":"f","arguments":"{}"},)"
      R"("extra_content":{"sig":[1]}}]},"finish_reason":null}],"usage":{"prompt_tokens":3}})");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->decode_error, "");
  EXPECT_FALSE(e->error);
  const ChatCompletionChunk& c = e->chunk;
  EXPECT_EQ(c.id, "c1");
  // 1.9e0 loses its fraction; it is not rounded to 2.
  EXPECT_EQ(c.created, 1);
  ASSERT_EQ(c.choices.size(), 1u);
  EXPECT_EQ(c.choices[0].delta.content, "Hi \xC3\xA9");
  EXPECT_EQ(c.choices[0].finish_reason, "");
  ASSERT_EQ(c.choices[0].delta.tool_calls.size(), 1u);
  const StreamToolCall& call = c.choices[0].delta.tool_calls[0];
  EXPECT_EQ(call.index, 1);
  EXPECT_EQ(call.function.arguments, "{}");
  EXPECT_EQ(call.extra_content, base::Json::parse(R"({"sig":[1]})"));
  ASSERT_TRUE(c.usage.has_value());
  // The event names just prompt_tokens: the usage is present, and the count it did not name stays
  // 0.
  EXPECT_EQ(c.usage->prompt_tokens, 3);
  EXPECT_EQ(c.usage->total_tokens, 0);
}

TEST(StreamEvent, KeysKindsAndErrorEvents) {
  struct Case {
    const char* name;
    const char* text;
    // Passed to ParseStreamEvent; it lets "content" be a list of chunks as well as a text.
    bool content_lists;
    const char* content;       // of the first choice, when there is one
    const char* decode_error;  // "" for none
  };
  // Each row pairs a text with the content and the decode error it must give. Rows for a wrong
  // kind still expect the fields around it to be read.
  const Case cases[] = {
      {"the exact key wins, before or after",
       R"({"choices":[{"delta":{"content":"a","CONTENT":"b"}}]})", false, "a", ""},
      {"the last of equal keys", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false,
       "b", ""},
      {"null is absent", R"({"choices":[{"delta":{"content":"a","content":null}}]})", false, "",
       ""},
      {"a number for a text", R"({"choices":[{"delta":{"content":5}}]})", false, "",
       R"(cannot decode number into field "content")"},
      {"an object for a list", R"({"choices":{}})", false, nullptr,
       R"(cannot decode object into field "choices")"},
      {"a text for a record", R"({"choices":["x"]})", false, "",
       "cannot decode string into a record"},
      {"a list for the chunk", R"([1])", false, nullptr, "cannot decode array into a record"},
      {"the first error is kept", R"({"created":"x","choices":[{"index":"y"}]})", false, "",
       R"(cannot decode string into field "created")"},
      {"content chunks, where the dialect sends them",
       R"({"choices":[{"delta":{"content":[{"type":"text","text":"a"},{"type":"thinking","text":"x"},{"type":"text","text":"b"}]}}]})",
       true, "ab", ""},
      {"content chunks elsewhere", R"({"choices":[{"delta":{"content":[{"type":"text"}]}}]})",
       false, "", R"(cannot decode array into field "content")"},
      {"a list of anything but chunks", R"({"choices":[{"delta":{"content":["a"]}}]})", true, "",
       R"(cannot decode array into field "content")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = ParseStreamEvent(c.text, c.content_lists);
    // A wrong kind is no parse failure, so the rows that expect a decode error must pass this too.
    ASSERT_TRUE(e.ok()) << e.error().message();
    EXPECT_EQ(e->decode_error, c.decode_error);
    // Null marks the rows where no choice can exist, because "choices" or the chunk itself is of
    // the wrong kind. For ["x"] a choice does exist, with empty content.
    if (c.content != nullptr) {
      ASSERT_FALSE(e->chunk.choices.empty());
      EXPECT_EQ(e->chunk.choices[0].delta.content, c.content);
    }
  }

  // The number is kept as its JSON text, "Type" matches ignoring case, and the null message reads
  // as empty.
  auto refused = ParseStreamEvent(R"({"error":{"code":429,"Type":"rate","message":null}})");
  ASSERT_TRUE(refused.ok());
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code, "429");
  EXPECT_EQ(refused->error->type, "rate");
  EXPECT_EQ(refused->error->message, "");
  // An "error" that is not an object is passed over without failing the event.
  auto not_an_error = ParseStreamEvent(R"({"error":"text"})");
  ASSERT_TRUE(not_an_error.ok());
  EXPECT_FALSE(not_an_error->error.has_value());

  // Four texts that are not JSON: brackets closed in the wrong order, a UTF-8 sequence cut after
  // its first byte, nothing at all, and a value with more text behind it. These fail the status
  // itself, unlike a wrong kind.
  for (const char* text : {R"({"choices":[}])", "{\"id\":\"\xC3\"}", "", "{} x"}) {
    auto bad = ParseStreamEvent(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_EQ(bad.error().message(), "invalid JSON");
  }
}

}  // namespace
}  // namespace openai
