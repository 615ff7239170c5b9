// What one run of a flow shares with everything that works for it: its stop
// flags, its context and its token totals. The messages of a run carry it, so
// a block, a tool call on a thread of its own or a thread of a run that timed
// out reaches its own run and never a later one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>

#include "base/context.h"
#include "flowmanager/message.h"
#include "schemas/chat.h"

namespace flowmanager {

class RunScope {
 public:
  explicit RunScope(const base::ContextPtr& parent) {
    std::tie(context_, end_) = base::WithCancel(parent);
  }
  ~RunScope() { end_(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // A cancel from outside or a time-out: the run ends as cancelled or timed out.
  void Cancel() {
    canceled_.store(true);
    end_();
  }
  // A failure that stops every thread but ends the run with its error.
  void Abort() {
    aborted_.store(true);
    end_();
  }
  // Ends the context alone, so waits inside the run end (a time-out that the
  // run has not noticed yet).
  void EndContext() { end_(); }
  bool Canceled() const { return canceled_.load(); }
  bool Aborted() const { return aborted_.load(); }
  bool Stopping() const { return Canceled() || Aborted(); }
  // Ends with a cancel, an abort or the time-out, so whatever waits inside
  // the run (a retry wait, a model's stream, a tool call) ends with it.
  const base::ContextPtr& Context() const { return context_; }

  void AddTokenUsage(const schemas::TokenUsage& usage) {
    prompt_.fetch_add(usage.prompt_tokens);
    response_.fetch_add(usage.response_tokens);
    total_.fetch_add(usage.total_tokens);
  }
  schemas::TokenUsage TokenUsage() const {
    return {prompt_.load(), response_.load(), total_.load()};
  }
  void ResetTokenUsage() {
    prompt_.store(0);
    response_.store(0);
    total_.store(0);
  }

  // Ids of the run's threads: 0 is the first, forks count on from 1, so no
  // two threads of a run share an id however wide or deep the run forks.
  std::int64_t NextThreadId() { return next_thread_id_.fetch_add(1); }

 private:
  base::ContextPtr context_;
  base::CancelFunc end_;
  std::atomic<bool> canceled_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<std::int64_t> prompt_{0};
  std::atomic<std::int64_t> response_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> next_thread_id_{1};
};

}  // namespace flowmanager
