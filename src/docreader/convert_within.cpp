#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "docreader/docreader.h"

namespace docreader {

base::Result<std::string> ConvertWithin(const base::ContextPtr& ctx, const Reader& reader,
                                        std::string content) {
  if (auto err = ctx->Err()) return *err;
  // Shared with the conversion's thread, which may outlive this call.
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Result<std::string>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::uint64_t wake = ctx->OnDone([outcome] {
    std::lock_guard lock(outcome->mu);
    outcome->cv.notify_all();
  });
  // Readers live as long as the program, so a thread left running may keep its one.
  std::thread([outcome, ctx, &reader, content = std::move(content)]() mutable {
    std::istringstream in(std::move(content));
    auto markdown = reader.ReadToMarkdown(ctx, in);
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(markdown);
    outcome->cv.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mu);
  outcome->cv.wait(lock, [&] { return outcome->result.has_value() || ctx->Done(); });
  std::optional<base::Result<std::string>> result = std::move(outcome->result);
  lock.unlock();
  ctx->RemoveOnDone(wake);
  if (result) return std::move(*result);
  return *ctx->Err();
}

}  // namespace docreader
