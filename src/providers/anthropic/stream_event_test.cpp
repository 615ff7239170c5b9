// Events of a streamed answer read straight from their text, as the adapter reads them: what is
// not of its kind counts as absent.
#include <gtest/gtest.h>

#include "providers/anthropic/wire.h"

namespace anthropic {
namespace {

TEST(StreamEvent, ReadsEachMemberAsTheAdapterWould) {
  auto start = ParseStreamEvent(
      R"({"type":"message_start","message":{"id":"msg_1","MODEL":"claude","role":"assistant",)"
      R"("usage":{"input_tokens":25,"output_tokens":1}},"index":"0"})");
  ASSERT_TRUE(start.ok()) << start.error().message();
  EXPECT_EQ(start->type, "message_start");
  ASSERT_TRUE(start->message.has_value());
  EXPECT_EQ(start->message->model, "claude");
  ASSERT_TRUE(start->message->usage.has_value());
  EXPECT_EQ(start->message->usage->input_tokens, 25);
  EXPECT_EQ(start->index, 0);

  auto delta = ParseStreamEvent(
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta",)"
      R"("partial_json":"{\"q\":","text":7},"usage":{"input_tokens":1.5,"output_tokens":9},)"
      R"("content_block":"text","message":null})");
  ASSERT_TRUE(delta.ok()) << delta.error().message();
  EXPECT_EQ(delta->index, 2);
  ASSERT_TRUE(delta->delta.has_value());
  EXPECT_EQ(delta->delta->partial_json, R"({"q":)");
  EXPECT_EQ(delta->delta->text, "");
  ASSERT_TRUE(delta->usage.has_value());
  EXPECT_FALSE(delta->usage->input_tokens.has_value());
  EXPECT_EQ(delta->usage->output_tokens, 9);
  EXPECT_FALSE(delta->content_block.has_value());
  EXPECT_FALSE(delta->message.has_value());

  auto error = ParseStreamEvent(R"({"type":"error","error":{"type":"overloaded_error"}})");
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(error->error_type, "overloaded_error");

  struct Refused {
    const char* text;
    const char* message;
  };
  for (const Refused& r :
       {Refused{"[1]", "its data is JSON array"}, Refused{"\"ping\"", "its data is JSON string"},
        Refused{"{\"type\":", "invalid JSON"}, Refused{"", "invalid JSON"}}) {
    auto refused = ParseStreamEvent(r.text);
    ASSERT_FALSE(refused.ok()) << r.text;
    EXPECT_EQ(refused.error().message(), r.message);
  }
}

}  // namespace
}  // namespace anthropic
