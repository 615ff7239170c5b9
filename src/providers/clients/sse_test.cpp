// Event-stream reading, event parsing and stream draining, over bodies in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "base/timers.h"
#include "providers/clients/clients.h"

namespace clients {
namespace {

// A body handed over in the given pieces, one per read at most; then the end,
// or `fail` when set.
ByteSource Pieces(std::vector<std::string> pieces, std::optional<base::Error> fail = {}) {
  // The queue and offset are held by shared pointers, so copies of the returned function read on
  // from one common position.
  auto queue = std::make_shared<std::deque<std::string>>(pieces.begin(), pieces.end());
  auto taken = std::make_shared<std::size_t>(0);
  return [queue, taken, fail](char* buf, std::size_t size) -> base::Result<std::size_t> {
    // Used-up pieces go before reading, and empty ones with them: returning zero bytes for an
    // empty piece would look like the end of the body.
    while (!queue->empty() && queue->front().size() == *taken) {
      queue->pop_front();
      *taken = 0;
    }
    if (queue->empty()) {
      if (fail) return *fail;
      return std::size_t{0};
    }
    const std::string& front = queue->front();
    // A piece larger than the caller's buffer is handed out over several reads, with `taken`
    // marking how far it has got.
    const std::size_t n = std::min(size, front.size() - *taken);
    std::memcpy(buf, front.data() + *taken, n);
    *taken += n;
    return n;
  };
}

// Reads until the first error, which also covers the normal end of the body, and leaves that
// error's message in end_error for the caller to compare.
std::vector<std::string> AllEvents(EventStreamReader& reader, std::string* end_error) {
  std::vector<std::string> out;
  for (;;) {
    auto ev = reader.ReadEvent();
    if (!ev.ok()) {
      *end_error = ev.error().message();
      return out;
    }
    out.push_back(*ev);
  }
}

TEST(ReadEvent, HandsOverTheDataLinesOfEachEvent) {
  const struct {
    const char* name;
    std::vector<std::string> body;
    std::vector<std::string> want;
  } cases[] = {
      {"a blank line before any data does not end an event",
       {": comment\n\ndata: one\n\n"},
       {"data: one\n"}},
      {"event, id and retry lines are dropped",
       {"event: delta\nid: 7\nretry: 10\ndata: {\"a\":1}\ndata: more\r\n\r\ndata: two\n\n"},
       {"data: {\"a\":1}\ndata: more\r\n", "data: two\n"}},
      {"a last data line without its line end is lost", {"data: only"}, {}},
      {"the end of the body ends a collected event", {"data: a\ndata: b"}, {"data: a\n"}},
      {"a line shorter than the prefix is skipped", {"data\ndat\ndata:x\n\n"}, {"data:x\n"}},
      {"lines split across reads and longer than the buffer",
       {"da", "ta: ", std::string(100, 'x'), "\n", "\n", "data: y\n\n"},
       {"data: " + std::string(100, 'x') + "\n", "data: y\n"}},
  };
  for (const auto& c : cases) {
    // The 16-byte buffer makes the 107-byte line overflow it: six full buffers, 96 bytes, are set
    // aside in long_line_, and the last 11 bytes, '\n' included, are joined to them.
    EventStreamReader reader(Pieces(c.body), 16);
    std::string end;
    EXPECT_EQ(AllEvents(reader, &end), c.want) << c.name;
    EXPECT_EQ(end, "EOF") << c.name;
  }
}

TEST(ReadEvent, NamesEachEventByItsOwnEventLine) {
  EventStreamReader reader(
      Pieces({"event: ping\n\nevent: delta\r\ndata: a\n\ndata: b\n\nevent:x\ndata: c\n\n"}), 16);
  std::vector<std::string> names;
  // EventName is taken right after each successful read, since the next ReadEvent clears it. The
  // ping event has no data and so never reaches this loop.
  while (reader.ReadEvent().ok())
    names.push_back(reader.EventName());
  EXPECT_EQ(names, (std::vector<std::string>{"delta", "", "x"}))
      << "a name without data goes with its event, not the next one";
}

TEST(ReadEvent, AFailedReadDropsWhatWasCollected) {
  // The one data line is complete, but no blank line follows it before the read fails. Unlike a
  // plain end of body, this error must not let the collected part pass as an event.
  EventStreamReader reader(Pieces({"data: a\n"}, base::Error("connection reset")), 4096);
  auto ev = reader.ReadEvent();
  ASSERT_FALSE(ev.ok());
  EXPECT_EQ(ev.error().message(), "connection reset");
}

// `prefix`, `count` times `unit`, then `suffix`, made as it is read.
ByteSource Repeated(std::string prefix, std::string unit, std::size_t count, std::string suffix) {
  struct State {
    std::string prefix, unit, suffix;
    std::size_t count, part = 0, at = 0;
  };
  auto st =
      std::make_shared<State>(State{std::move(prefix), std::move(unit), std::move(suffix), count});
  return [st](char* buf, std::size_t size) -> base::Result<std::size_t> {
    // The loop steps over finished and empty pieces without returning, so an empty prefix does not
    // end the body before its first unit.
    for (;;) {
      const std::string* piece = st->part == 0               ? &st->prefix
                                 : st->part <= st->count     ? &st->unit
                                 : st->part == st->count + 1 ? &st->suffix
                                                             : nullptr;
      if (piece == nullptr) return std::size_t{0};
      if (st->at < piece->size()) {
        const std::size_t n = std::min(size, piece->size() - st->at);
        std::memcpy(buf, piece->data() + st->at, n);
        st->at += n;
        return n;
      }
      ++st->part;
      st->at = 0;
    }
  };
}

TEST(ReadEvent, AnEventPastTheBoundFailsTheStreamAsUnreadable) {
  const std::string kib(1024, 'x');
  // The bound is met in different places. Many data lines, 1031 bytes each, are stopped by
  // ReadEvent's running total; the 40 MiB single lines are stopped in ReadLine while being
  // gathered, the comment too, though its text would have been thrown away.
  const struct {
    const char* name;
    ByteSource body;
  } cases[] = {
      {"many data lines", Repeated("", "data: " + kib + "\n", kMaxEventBytes / 1024, "\n")},
      {"one endless line", Repeated("data: ", kib, 40 << 10, "\n\n")},
      {"an endless comment", Repeated(": ", kib, 40 << 10, "\n\n")},
  };
  for (const auto& c : cases) {
    EventStreamReader reader(c.body, 4096);
    auto ev = reader.ReadEvent();
    ASSERT_FALSE(ev.ok()) << c.name;
    EXPECT_TRUE(ev.error().Is(ErrProviderNotAvailable)) << ev.error().message();
    EXPECT_EQ(ev.error().message(),
              "server-sent event longer than 33554432 bytes: provider is not available")
        << c.name;
  }
  // Exactly the bound passes.
  const std::size_t rest = (kMaxEventBytes - 7) % 1024;
  EventStreamReader reader(
      Repeated("data: ", kib, (kMaxEventBytes - 7) / 1024, std::string(rest, 'z') + "\n\n"), 4096);
  auto ev = reader.ReadEvent();
  ASSERT_TRUE(ev.ok()) << ev.error().message();
  EXPECT_EQ(ev->size(), kMaxEventBytes);
}

TEST(ParseSSEvent, SplitsTheFields) {
  // Expected values start with id, data, event and retry. The cases fix that one blank at most is
  // dropped after the colon, a later id replaces an earlier one, a bare "data" line adds an empty
  // piece, and unknown fields are ignored.
  const struct {
    const char* in;
    Event want;
  } cases[] = {
      {"data: a\ndata: b\n", {"", "a\nb", "", "", ""}},
      {"data:  two blanks", {"", " two blanks", "", "", ""}},
      {"data", {"", "", "", "", ""}},
      {"\n\r\n\r", {"", "", "", "", ""}},
      {"id: 1\rid:2\nevent:x\nretry: 30\ndata:y\n: note\nother: z\n", {"2", "y", "x", "30", ""}},
      {"data: a\n\ndata\ndata: c\n", {"", "a\n\nc", "", "", ""}},
  };
  for (const auto& c : cases) {
    auto ev = ParseSSEvent(c.in);
    ASSERT_TRUE(ev.ok()) << c.in;
    EXPECT_EQ(ev->id, c.want.id) << c.in;
    EXPECT_EQ(ev->data, c.want.data) << c.in;
    EXPECT_EQ(ev->event, c.want.event) << c.in;
    EXPECT_EQ(ev->retry, c.want.retry) << c.in;
    EXPECT_EQ(ev->HasContent(), c.want.HasContent()) << c.in;
  }
  EXPECT_FALSE(ParseSSEvent("data").value().HasContent()) << "a lone newline is no content";
  // Empty input is an error, while input of line ends alone, as in the table, parses into an empty
  // event.
  auto empty = ParseSSEvent("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "event message was empty");
}

// A stream that hands over scripted chunks, then ends with `end`.
class ScriptedStream : public ChatStream {
 public:
  ScriptedStream(std::vector<std::optional<schemas::ChatStreamChunk>> chunks, base::Error end)
      : chunks_(chunks.begin(), chunks.end()), end_(std::move(end)) {}
  base::Status Close() override { return base::Ok(); }
  std::map<std::string, std::vector<std::string>> Headers() const override { return {}; }
  base::Status Open() override { return base::Ok(); }
  base::Result<std::optional<schemas::ChatStreamChunk>> Recv() override {
    // The end error is returned again on each further call, so reading past the end is harmless to
    // a test.
    if (chunks_.empty()) return end_;
    auto next = std::move(chunks_.front());
    chunks_.pop_front();
    return next;
  }

 private:
  std::deque<std::optional<schemas::ChatStreamChunk>> chunks_;
  base::Error end_;
};

// Tool calls and finish reason default to none, so plain text chunks stay short to write.
schemas::ChatStreamChunk Chunk(std::string role, std::string text,
                               std::vector<schemas::ToolCall> calls = {},
                               std::optional<std::string> finish = std::nullopt) {
  schemas::ChatStreamChunk c;
  c.model_response.message.role = std::move(role);
  c.model_response.message.content = std::move(text);
  c.model_response.message.tool_calls = std::move(calls);
  c.finish_reason = std::move(finish);
  return c;
}

schemas::ToolCall Call(std::string id, std::string type, std::string name, std::string args) {
  schemas::ToolCall call;
  call.id = std::move(id);
  call.type = std::move(type);
  call.function.name = std::move(name);
  call.function.arguments = std::move(args);
  return call;
}

TEST(Consume, GathersOneMessageFromTheChunks) {
  schemas::ChatStreamChunk with_part = Chunk("", "");
  with_part.model_response.message.content_parts = {schemas::NewTextPart("part")};
  // The pieces of call c1 are spread over three chunks: {"q": then "x" then } must join into
  // {"q":"x"}. The later type "other" and name "renamed" must not replace the first ones. The two
  // calls without an id stay apart, which makes three calls in all.
  ScriptedStream stream(
      {
          Chunk("assistant", "Hel", {Call("c1", "function", "lookup", "{\"q\":")}),
          std::nullopt,
          Chunk("user", "lo", {Call("c1", "", "", "\"x\""), Call("", "function", "a", "{}")}),
          with_part,
          Chunk("", "", {Call("c1", "other", "renamed", "}"), Call("", "function", "b", "{}")},
                "max_tokens"),
          Chunk("", "!", {}, "complete"),
      },
      base::Error(ErrEOF));
  ConsumeResult r = Consume(base::Background(), stream);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message.role, "assistant") << "later roles are ignored";
  EXPECT_EQ(r.message.content, "Hello!");
  ASSERT_EQ(r.message.content_parts.size(), 1u);
  EXPECT_EQ(r.message.content_parts[0].text, "part");
  ASSERT_EQ(r.message.tool_calls.size(), 3u);
  EXPECT_EQ(r.message.tool_calls[0].id, "c1");
  EXPECT_EQ(r.message.tool_calls[0].type, "function");
  EXPECT_EQ(r.message.tool_calls[0].function.name, "lookup");
  EXPECT_EQ(r.message.tool_calls[0].function.arguments, "{\"q\":\"x\"}");
  EXPECT_EQ(r.message.tool_calls[1].function.name, "a") << "calls without id never merge";
  EXPECT_EQ(r.message.tool_calls[2].function.name, "b");
  EXPECT_EQ(r.finish_reason, "complete") << "the last finish reason wins";
}

TEST(Consume, AnEmptyStreamAndAFailedOne) {
  // With no chunks at all the message still gets the assistant role, and the finish reason stays
  // unset.
  ScriptedStream empty({}, base::Error(ErrEOF));
  ConsumeResult r = Consume(base::Background(), empty);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message.role, "assistant");
  EXPECT_TRUE(r.message.content.empty());
  EXPECT_TRUE(r.message.tool_calls.empty());
  EXPECT_FALSE(r.finish_reason.has_value());

  // The chunk fills every part of the message, to show what outlives a failure: text, tool calls
  // and finish reason are kept, content parts are not, and the role "tool" gives way to
  // "assistant".
  schemas::ChatStreamChunk with_part =
      Chunk("tool", "partial", {Call("", "function", "f", "")}, "max_tokens");
  with_part.model_response.message.content_parts = {schemas::NewTextPart("dropped")};
  ScriptedStream broken({with_part}, base::Error("connection reset"));
  r = Consume(base::Background(), broken);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "connection reset");
  EXPECT_EQ(r.message.role, "assistant") << "a partial message is the assistant's";
  EXPECT_EQ(r.message.content, "partial");
  EXPECT_EQ(r.message.tool_calls.size(), 1u);
  EXPECT_TRUE(r.message.content_parts.empty());
  EXPECT_EQ(r.finish_reason, "max_tokens");
}

TEST(Consume, EveryChunkRestartsTheIdleWindow) {
  // Time moves only through Advance, so the test covers minutes of idle time without waiting.
  base::ManualTimers timers;
  auto [idle, cancel] =
      base::NewIdleContext(base::WithTimers(base::Background(), timers), std::chrono::seconds(120));
  // A stream whose chunks each come 100 s after the last: alive while chunks come.
  class Slow : public ScriptedStream {
   public:
    Slow(base::ManualTimers& t)
        : ScriptedStream({Chunk("", "a"), Chunk("", "b")}, base::Error(ErrEOF)), t_(t) {}
    // The clock moves before the chunk is handed over, and before the end too: two chunks and the
    // end make three steps of 100 s. Without a restart at each chunk, the 120 s window would run
    // out during the second step.
    base::Result<std::optional<schemas::ChatStreamChunk>> Recv() override {
      t_.Advance(std::chrono::seconds(100));
      return ScriptedStream::Recv();
    }
    base::ManualTimers& t_;
  } stream(timers);
  ConsumeResult r = Consume(idle, stream);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message.content, "ab");
  EXPECT_FALSE(idle->Done()) << "300 s passed, but never 120 s without a chunk";
  // With no more chunks to restart the window, a further 120 s has to end the context, and as an
  // idle timeout.
  timers.Advance(std::chrono::seconds(120));
  EXPECT_TRUE(base::IsIdleTimeout(idle));
  cancel();
}

}  // namespace
}  // namespace clients
