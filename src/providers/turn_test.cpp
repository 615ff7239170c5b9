// The shared turn over streams in memory: what a dialect's data changes in a
// turn's outcome and metadata, and many threads on one client at once.
#include "providers/turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace providers {
namespace {

// A stream that opens with `open` and then hands out `chunks`.
class MemoryStream final : public clients::ChatStream, public StreamUsage {
 public:
  // A failed `open` makes SendMessage stop at Open, so the chunks are never read.
  MemoryStream(base::Status open, std::vector<schemas::ChatStreamChunk> chunks,
               std::map<std::string, std::vector<std::string>> headers,
               std::optional<schemas::TokenUsage> usage)
      : open_(std::move(open)),
        chunks_(std::move(chunks)),
        headers_(std::move(headers)),
        usage_(usage) {}
  base::Status Close() override { return base::Ok(); }
  std::map<std::string, std::vector<std::string>> Headers() const override { return headers_; }
  base::Status Open() override { return open_; }
  // ErrEOF is the regular end of a stream, which Consume turns into a finished answer. next_ stays
  // at the end, so a further call gives ErrEOF again.
  base::Result<std::optional<schemas::ChatStreamChunk>> Recv() override {
    if (next_ == chunks_.size()) return base::Error(clients::ErrEOF);
    return std::optional(chunks_[next_++]);
  }
  std::optional<schemas::TokenUsage> Usage() const override { return usage_; }

 private:
  base::Status open_;
  std::vector<schemas::ChatStreamChunk> chunks_;
  std::map<std::string, std::vector<std::string>> headers_;
  std::optional<schemas::TokenUsage> usage_;
  std::size_t next_ = 0;
};

schemas::ChatStreamChunk Text(std::string text) {
  schemas::ChatStreamChunk chunk;
  chunk.model_response.message.content = std::move(text);
  return chunk;
}

// Everything is captured by value because the function outlives this call. Each open builds a new
// stream with its own position, so one OpenStream can serve many turns and threads.
OpenStream Streams(base::Status open, std::map<std::string, std::vector<std::string>> headers = {},
                   std::optional<schemas::TokenUsage> usage = schemas::TokenUsage{1, 2, 3}) {
  return [=](const base::ContextPtr&, const schemas::ChatParams&) {
    return base::Result<std::unique_ptr<clients::ChatStream>>(
        std::make_unique<MemoryStream>(open, std::vector{Text("ok")}, headers, usage));
  };
}

const base::ContextPtr ctx = base::Background();

TEST(Turn, TheDialectsDataDecidesReasonsAndMetadata) {
  // The keys are in canonical form while the dialect below asks for "request-id", so the lookup
  // has to convert the name. Limit-A is present but empty, which rate_limit_needs_value makes
  // count as absent.
  const std::map<std::string, std::vector<std::string>> headers = {
      {"Request-Id", {"r1"}}, {"Limit-A", {""}}, {"Limit-B", {"12"}}};
  TurnDialect quiet{.provider = "quiet",
                    .request_id_header = "request-id",
                    .rate_limit_headers = {{"Limit-A", "a"}, {"Limit-B", "b"}},
                    .rate_limit_needs_value = true,
                    .response_key = false,
                    .failed_open_reasons = false,
                    .usage = TurnDialect::Usage::kNone};
  // The initial metadata names another provider than the dialect, which shows where each value
  // comes from: "registered-name" before the first turn, "quiet" after it.
  ChatTurns turns(quiet, "m", {{"provider", "registered-name"}, {"model", "m"}},
                  Streams(base::Ok(), headers));
  ChatSession session = *turns.NewSession("sys");
  EXPECT_EQ(session.metadata(), (Metadata{{"provider", "registered-name"}, {"model", "m"}}));
  SendMessageResult done = turns.SendMessage(ctx, session, "user", "hi", {});
  ASSERT_TRUE(done.status.ok()) << done.status.error().message();
  Metadata meta = session.metadata();
  EXPECT_EQ(meta.at("provider"), "quiet");
  EXPECT_EQ(meta.at("request_id"), "r1");
  EXPECT_EQ(meta.at("ratelimit"), (base::Json{{"b", 12}})) << "an empty header counts as absent";
  EXPECT_FALSE(meta.contains("response"));
  EXPECT_FALSE(meta.contains("usage"));

  // The refusal happens in Open. This dialect has failed_open_reasons off, so the finish reason is
  // plain "error", while the metadata still tells the kind.
  ChatTurns refused(quiet, "m", {}, Streams(clients::NewRateLimitError(std::chrono::seconds(5))));
  ChatSession s2 = *refused.NewSession("sys");
  EXPECT_EQ(refused.SendMessage(ctx, s2, "user", "hi", {}).finish_reason, "error");
  EXPECT_EQ(s2.metadata().at("error").at("kind"), "rate_limit");

  TurnDialect loud{.provider = "loud"};
  // The same refusal with the default dialect data: now the reason is read from the error's text
  // and becomes "rate_limited".
  ChatTurns limited(loud, "m", {}, Streams(clients::NewRateLimitError(std::chrono::seconds(5))));
  ChatSession s3 = *limited.NewSession("sys");
  EXPECT_EQ(limited.SendMessage(ctx, s3, "user", "hi", {}).finish_reason, "rate_limited");
  ChatTurns counted(loud, "m", {}, Streams(base::Ok()));
  ChatSession s4 = *counted.NewSession("sys");
  ASSERT_TRUE(counted.SendMessage(ctx, s4, "user", "hi", {}).status.ok());
  EXPECT_EQ(s4.metadata().at("usage"),
            (base::Json{{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}));
  EXPECT_EQ(s4.metadata().at("response"), base::Json::object());
}

// Threads that share one client each turn their own session: one's history
// window and metadata never reach another's.
TEST(TurnConcurrency, SessionsOfOneClientKeepToThemselves) {
  ChatTurns turns(TurnDialect{.provider = "p"}, "m", {}, Streams(base::Ok()));
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the thread runs. The
    // other captures are references, which hold because the threads are joined before the test
    // returns.
    workers.emplace_back([&, t] {
      ChatSession session = *turns.NewSession("sys");
      session.SetKeepLastN(t);
      for (int i = 0; i < 50; ++i) {
        // The question is the thread's own number, so a message that strayed in from another
        // session is found by the check at the end. Failures are counted and asserted after the
        // join.
        if (!turns.SendMessage(ctx, session, "user", std::to_string(t), {}).status.ok()) ++failed;
        const Metadata& meta = session.metadata();
        if (!meta.at("latency").contains("avg_ttft_ms")) ++failed;
        // The window is this session's own: the system message and the last t others.
        if (ChatTurns::NextRequest(session).messages.size() > static_cast<std::size_t>(t) + 1)
          ++failed;
      }
      // One system message and 50 turns of a question and an answer: 1 + 50 * 2 = 101. The window
      // limits only what a request carries, not what the session stores, even for the thread that
      // keeps 0.
      if (session.messages().size() != 101u) ++failed;
      for (const auto& m : session.messages())
        if (m.role == "user" && m.content != std::to_string(t)) ++failed;
    });
  }
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(failed, 0);
}

// A turn whose caller goes away ends at once, whatever the turn's own deadlines.
TEST(Turn, ACancelledCallerEndsTheTurn) {
  auto [ctx_cancel, cancel] = base::WithCancel(base::Background());
  // The stream keeps the context that SendMessage gives to open_, not the caller's own, so the
  // test passes only if a cancel travels down to it.
  OpenStream stalls = [](const base::ContextPtr& turn, const schemas::ChatParams&) {
    struct Stalled final : clients::ChatStream {
      explicit Stalled(base::ContextPtr c) : ctx(std::move(c)) {}
      base::ContextPtr ctx;
      base::Status Close() override { return base::Ok(); }
      std::map<std::string, std::vector<std::string>> Headers() const override { return {}; }
      base::Status Open() override { return base::Ok(); }
      base::Result<std::optional<schemas::ChatStreamChunk>> Recv() override {
        // Returns only once the context has ended, which is why Err() can be read on the next
        // line.
        ctx->Wait();  // a service that sends nothing more
        return base::Error("stream ended: " + ctx->Err()->message());
      }
    };
    return base::Result<std::unique_ptr<clients::ChatStream>>(std::make_unique<Stalled>(turn));
  };
  // The limits are the defaults, 600 s for the turn and 120 s idle. A cancel that did not get
  // through would leave the test hanging until the idle window closed.
  ChatTurns turns(TurnDialect{.provider = "p"}, "m", {}, stalls);
  ChatSession session = *turns.NewSession("sys");
  // The cancel may come before SendMessage starts or while it waits in Recv. Both must end in a
  // failed turn: an already cancelled context makes Wait return at once.
  std::thread canceller([&] { cancel(); });
  SendMessageResult turn = turns.SendMessage(ctx_cancel, session, "user", "hi", {});
  // Joined before the check, as a thread that is still joinable when it is destroyed ends the
  // program.
  canceller.join();
  EXPECT_FALSE(turn.status.ok());
}

}  // namespace
}  // namespace providers
