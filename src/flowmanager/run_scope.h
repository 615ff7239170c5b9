// What one run of a flow shares with everything that works for it: its stop
// flags, its context, its token totals and its memory account. The messages of a run carry it, so
// a block, a tool call on a thread of its own or a thread of a run that timed
// out reaches its own run and never a later one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/memory_budget.h"
#include "flowmanager/message.h"
#include "schemas/chat.h"

namespace flowmanager {

// The bound of one run's account unless its flow sets another: an eighth of
// the machine's memory, within 256 MiB and 2 GiB.
std::uint64_t DefaultRunMemoryBound();

// A run's memory account: what the messages its threads hold and the
// conversations its blocks keep add up to, against the run's bound. Shared by
// its holders, so a block that outlives the run gives its share back later.
class RunMemory {
 public:
  explicit RunMemory(std::uint64_t bound) : budget_(bound) {}
  base::MemoryBudget& Budget() { return budget_; }
  std::uint64_t Bound() const { return budget_.limit(); }
  bool Passed() const { return passed_.load(); }
  void MarkPassed() { passed_.store(true); }

 private:
  base::MemoryBudget budget_;
  std::atomic<bool> passed_{false};
};

class RunScope {
 public:
  explicit RunScope(const base::ContextPtr& parent,
                    std::uint64_t memory_bound = DefaultRunMemoryBound())
      : memory_(std::make_shared<RunMemory>(memory_bound)) {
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
  // What the run keeps has outgrown its bound: the run stops as by Abort, and
  // its flow names the bound in the run's error.
  void PassMemoryBound() {
    memory_->MarkPassed();
    Abort();
  }
  bool PassedMemoryBound() const { return memory_->Passed(); }
  const std::shared_ptr<RunMemory>& Memory() const { return memory_; }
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

  // The words a model had streamed when the run stopped under it, in the order the
  // models were stopped; the run's owner shows them as answers cut off.
  void AddCutOff(std::string text) {
    std::lock_guard lock(cut_mu_);
    cut_offs_.push_back(std::move(text));
  }
  std::vector<std::string> CutOffs() const {
    std::lock_guard lock(cut_mu_);
    return cut_offs_;
  }

 private:
  std::shared_ptr<RunMemory> memory_;
  base::ContextPtr context_;
  base::CancelFunc end_;
  std::atomic<bool> canceled_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<std::int64_t> prompt_{0};
  std::atomic<std::int64_t> response_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> next_thread_id_{1};
  mutable std::mutex cut_mu_;
  std::vector<std::string> cut_offs_;
};

// One holder's share of a run's account, resized as what it keeps changes.
// It moves to the account of whichever run holds through it next, and its
// bytes go back when it ends. Not for concurrent use.
class MemoryCharge {
 public:
  // Holds `bytes` in `run`'s account in place of the share held so far.
  // False when the run cannot hold them: the run has then passed its bound
  // and stops.
  bool Hold(RunScope& run, std::uint64_t bytes);

 private:
  std::shared_ptr<RunMemory> memory_;
  base::MemoryLease lease_;  // on memory_, so it ends first
};

}  // namespace flowmanager
