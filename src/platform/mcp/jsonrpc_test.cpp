/*
 * Feeds raw JSON text to ParseIncoming and checks what comes out: the kind and id of each message,
 * and whether a frame is refused whole or only in part. Error objects are taken through
 * MakeErrorResponse and back through Classify, and the version rules of protocol.h are checked
 * against a table. The tests share no state and may run in any order.
 */
#include "platform/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "platform/mcp/protocol.h"

namespace platform::mcp {
namespace {

using Kind = Message::Kind;

TEST(JsonRpcTest, MessagesAreClassified) {
  struct Case {
    const char* text;
    Kind kind;
    Json id;
  };
  // The id column holds for refused messages too: a readable id survives, as in the row with
  // version 1.0, which keeps 1, while a fractional id such as 1.5 comes back as null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::kRequest, 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", Kind::kRequest, "a"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::kNotification, nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", Kind::kResponse, 3},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"x"}})", Kind::kErrorResponse, 3},
      // Refused: wrong version, null or fractional ids, params that are not an object.
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Kind::kInvalid, 1},
      {R"({"id":1,"method":"ping"})", Kind::kInvalid, 1},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::kInvalid, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[1]})", Kind::kInvalid, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", Kind::kInvalid, 1},
      {R"({"jsonrpc":"2.0","id":1})", Kind::kInvalid, 1},
      {R"([1])", Kind::kInvalid, nullptr},
  };
  for (const auto& c : cases) {
    Incoming in = ParseIncoming(c.text);
    ASSERT_FALSE(in.frame_error) << c.text;
    ASSERT_EQ(in.messages.size(), 1u) << c.text;
    // Of the rows only [1] is an array. Its one element is no object, yet the frame itself is
    // accepted: a batch with one invalid message and no frame_error.
    if (std::string(c.text).front() == '[') {
      EXPECT_TRUE(in.batch);
    }
    EXPECT_EQ(in.messages[0].kind, c.kind) << c.text;
    EXPECT_EQ(in.messages[0].id, c.id) << c.text;
  }
}

TEST(JsonRpcTest, FramesThatCannotBeReadAreRefusedWhole) {
  Incoming bad = ParseIncoming("{not json");
  ASSERT_TRUE(bad.frame_error);
  EXPECT_EQ(bad.frame_error->code, errc::kParseError);

  Incoming empty = ParseIncoming("[]");
  ASSERT_TRUE(empty.frame_error);
  EXPECT_EQ(empty.frame_error->code, errc::kInvalidRequest);

  // One bad element does not spoil its batch: the request and the notification before it are still
  // classified, and the messages keep the order of the array.
  Incoming batch = ParseIncoming(
      R"([{"jsonrpc":"2.0","id":1,"method":"a"},{"jsonrpc":"2.0","method":"b"},{"x":1}])");
  ASSERT_FALSE(batch.frame_error);
  ASSERT_EQ(batch.messages.size(), 3u);
  EXPECT_EQ(batch.messages[0].kind, Kind::kRequest);
  EXPECT_EQ(batch.messages[1].kind, Kind::kNotification);
  EXPECT_EQ(batch.messages[2].kind, Kind::kInvalid);
}

TEST(JsonRpcTest, ErrorsRoundTrip) {
  RpcError e{errc::kResourceNotFound, "Resource not found", Json{{"uri", "x"}}};
  // The response goes straight to Classify as a Json value, so this checks the fields of the
  // error, not the parsing of text.
  Json response = MakeErrorResponse(7, e);
  Message m = Classify(response);
  ASSERT_EQ(m.kind, Kind::kErrorResponse);
  EXPECT_EQ(m.error.code, errc::kResourceNotFound);
  EXPECT_EQ(m.error.message, "Resource not found");
  EXPECT_EQ(m.error.data, (Json{{"uri", "x"}}));
  EXPECT_EQ(RpcErrorToError(m.error).message(), "Resource not found (code -32002)");
}

TEST(ProtocolVersionTest, NegotiationAndBatchingFollowTheRevision) {
  struct Case {
    const char* version;
    bool supported;
    const char* negotiated;
    bool batches;
  };
  // An unsupported version negotiates to the latest one and allows no batches. The rows for
  // 2023-01-01 and the empty string matter because both sort before 2025-03-26, so the date
  // comparison alone would allow batches for them.
  const Case cases[] = {
      {"2025-11-25", true, "2025-11-25", false}, {"2025-06-18", true, "2025-06-18", false},
      {"2025-03-26", true, "2025-03-26", true},  {"2024-11-05", true, "2024-11-05", true},
      {"2024-10-07", true, "2024-10-07", true},  {"2023-01-01", false, "2025-11-25", false},
      {"", false, "2025-11-25", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSupportedProtocolVersion(c.version), c.supported) << c.version;
    EXPECT_EQ(NegotiateProtocolVersion(c.version), c.negotiated) << c.version;
    EXPECT_EQ(AllowsBatching(c.version), c.batches) << c.version;
  }
}

}  // namespace
}  // namespace platform::mcp
