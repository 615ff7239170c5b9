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

OpenStream Streams(base::Status open, std::map<std::string, std::vector<std::string>> headers = {},
                   std::optional<schemas::TokenUsage> usage = schemas::TokenUsage{1, 2, 3}) {
  return [=](const base::ContextPtr&, const schemas::ChatParams&) {
    return base::Result<std::unique_ptr<clients::ChatStream>>(
        std::make_unique<MemoryStream>(open, std::vector{Text("ok")}, headers, usage));
  };
}

TEST(Turn, TheDialectsDataDecidesReasonsAndMetadata) {
  const std::map<std::string, std::vector<std::string>> headers = {
      {"Request-Id", {"r1"}}, {"Limit-A", {""}}, {"Limit-B", {"12"}}};
  TurnDialect quiet{.provider = "quiet",
                    .request_id_header = "request-id",
                    .rate_limit_headers = {{"Limit-A", "a"}, {"Limit-B", "b"}},
                    .rate_limit_needs_value = true,
                    .response_key = false,
                    .failed_open_reasons = false,
                    .usage = TurnDialect::Usage::kNone};
  ChatTurns turns(quiet, "m", {{"provider", "registered-name"}, {"model", "m"}},
                  Streams(base::Ok(), headers));
  const std::string id = *turns.sessions().Create("sys");
  SendMessageResult done = turns.SendMessage(id, "user", "hi", {});
  ASSERT_TRUE(done.status.ok()) << done.status.error().message();
  Metadata meta = turns.GetMetadata();
  EXPECT_EQ(meta.at("provider"), "quiet");
  EXPECT_EQ(meta.at("request_id"), "r1");
  EXPECT_EQ(meta.at("ratelimit"), (base::Json{{"b", 12}})) << "an empty header counts as absent";
  EXPECT_FALSE(meta.contains("response"));
  EXPECT_FALSE(meta.contains("usage"));

  ChatTurns refused(quiet, "m", {}, Streams(clients::NewRateLimitError(std::chrono::seconds(5))));
  const std::string id2 = *refused.sessions().Create("sys");
  EXPECT_EQ(refused.SendMessage(id2, "user", "hi", {}).finish_reason, "error");
  EXPECT_EQ(refused.GetMetadata().at("error").at("kind"), "rate_limit");

  TurnDialect loud{.provider = "loud"};
  ChatTurns limited(loud, "m", {}, Streams(clients::NewRateLimitError(std::chrono::seconds(5))));
  const std::string id3 = *limited.sessions().Create("sys");
  EXPECT_EQ(limited.SendMessage(id3, "user", "hi", {}).finish_reason, "rate_limited");
  ChatTurns counted(loud, "m", {}, Streams(base::Ok()));
  const std::string id4 = *counted.sessions().Create("sys");
  ASSERT_TRUE(counted.SendMessage(id4, "user", "hi", {}).status.ok());
  EXPECT_EQ(counted.GetMetadata().at("usage"),
            (base::Json{{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}));
  EXPECT_EQ(counted.GetMetadata().at("response"), base::Json::object());
}

TEST(TurnConcurrency, TurnsSettingsAndMetadataReadersShareOneClient) {
  ChatTurns turns(TurnDialect{.provider = "p"}, "m", {}, Streams(base::Ok()));
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      const std::string id = *turns.sessions().Create("sys");
      for (int i = 0; i < 50; ++i)
        if (!turns.SendMessage(id, "user", "hi", {}).status.ok()) ++failed;
    });
  }
  std::thread settings([&] {
    for (int i = 0; !stop; ++i) {
      turns.SetHistoryKeepLastN(i % 7);
      turns.SetHistorySummarizer(
          i % 3, [](const std::vector<schemas::ChatMessage>&) { return std::string("summary"); });
    }
  });
  std::thread readers([&] {
    while (!stop) {
      const Metadata meta = turns.GetMetadata();
      if (meta.contains("latency") && !meta.at("latency").contains("avg_ttft_ms")) ++failed;
    }
  });
  for (auto& w : workers)
    w.join();
  stop = true;
  settings.join();
  readers.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(turns.GetMetadata().at("finish_reason"), "complete");
}

}  // namespace
}  // namespace providers
