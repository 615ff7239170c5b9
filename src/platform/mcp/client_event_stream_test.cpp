/*
 * Checks that the parser gives the same events and last id however the bytes are cut. A helper
 * feeds a stream through a fresh parser and records what comes out; a table of streams runs
 * through it at several piece sizes, and one overlong line checks the size limit.
 */
#include "platform/mcp/client_event_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::mcp {
namespace {

struct Parsed {
  std::vector<std::string> events;
  std::string last_event_id;
  bool ok = true;
};

// Feeds `stream` in pieces of `piece` bytes, so that line ends split between pieces show.
Parsed Parse(std::string_view stream, std::size_t piece) {
  // Every stream in the table below is under 64 bytes, so only the overlong line can reach this
  // limit.
  EventStreamParser parser(64);
  Parsed out;
  // Stops at the first failed feed. `piece` must be above zero, or `at` would never advance.
  for (std::size_t at = 0; at < stream.size() && out.ok; at += piece) {
    out.ok = parser
                 .Feed(stream.substr(at, piece),
                       [&](std::string_view data) {
                         out.events.emplace_back(data);
                         return base::Ok();
                       })
                 .ok();
  }
  out.last_event_id = parser.last_event_id();
  return out;
}

TEST(EventStreamParser, DispatchesMessagesWithDataOnly) {
  struct Case {
    const char* name;
    std::string_view stream;
    std::vector<std::string> events;
    std::string last_event_id;
  };
  const Case cases[] = {
      {"priming event, then the answer",
       "id: s1_0\ndata: \n\nid: s1_1\ndata: {\"id\":1}\n\n",
       {"{\"id\":1}"},
       "s1_1"},
      {"priming event with a retry", "id: p\nretry: 1000\ndata:\n\n", {}, "p"},
      {"data lines joined", "data: a\ndata: b\n\n", {"a\nb"}, ""},
      {"two empty data lines are one line end", "data:\ndata:\n\n", {"\n"}, ""},
      // A CR at the end of what has come may be half of a CRLF: the comment after it settles it.
      {"CRLF and CR line ends", "data: x\r\n\r\ndata: y\r\r: more\n", {"x", "y"}, ""},
      {"comments and other event types skipped",
       ": keepalive\n\nevent: ping\ndata: p\n\nevent: message\ndata: m\n\n",
       {"m"},
       ""},
      {"an unfinished event is not dispatched", "data: x\n", {}, ""},
  };
  for (const auto& c : cases) {
    // One-byte pieces split every CRLF and field name; the last size feeds the whole stream at
    // once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Parsed got = Parse(c.stream, piece);
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.events, c.events);
      EXPECT_EQ(got.last_event_id, c.last_event_id);
    }
  }
}

TEST(EventStreamParser, AnEventPastTheBoundFailsTheStream) {
  // No line end ever comes, so the bytes pile up: the seventh piece makes 70, over 64, and that
  // feed fails.
  EXPECT_FALSE(Parse("data: " + std::string(100, 'x'), 10).ok);
}

}  // namespace
}  // namespace platform::mcp
