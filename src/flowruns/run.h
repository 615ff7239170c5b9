// One background run: its flow, summary and log, and the task that runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "flowactivity/install.h"
#include "flowmanager/flow.h"
#include "flowruns/run_table.h"

namespace flowruns {

class RunInstance {
 public:
  // Where a run reports: each log entry as the pages' event carries it, and its end.
  struct Sink {
    std::function<void(const base::Json& entry)> log;
    std::function<void(const std::string& run_id)> retire;
  };
  RunInstance(Sink sink, std::shared_ptr<flowmanager::Flow> flow, RunSummary summary,
              std::chrono::system_clock::time_point started_at);

  // Stores one entry (texts in their stored form) and reports it to the pages. A
  // "response" whose html and text are blank is dropped, and so is a line of the flow's own
  // activity once the run is done: its last entry says how it ended.
  void Append(std::string_view kind, const std::string& html, const std::string& text,
              bool only_while_running = false);
  // The run's task: runs the flow with `input` and ends the run exactly once.
  void Execute(const std::string& input, std::chrono::nanoseconds timeout);
  // Asks a run under way to stop; a finished run is left as it is.
  base::Status Stop();

  RunSummary Summary() const;
  std::chrono::system_clock::time_point started_at() const { return started_at_; }
  bool Done() const;
  std::vector<RunLogEntry> Log() const;

 private:
  struct CompressedLogEntry {
    std::string time, kind, html, text;
  };
  // The sink of the run's activity lines.
  void Report(const std::string& html);
  void ExecuteFlow(const std::string& input, std::chrono::nanoseconds timeout);
  // The flow's answers as "response" entries, each LLM answer followed by its labels.
  void AppendAnswers(const std::vector<flowmanager::MessagePtr>& answers);
  void Finish(std::optional<base::Error> error);

  const Sink sink_;
  const std::shared_ptr<flowmanager::Flow> flow_;
  const std::chrono::system_clock::time_point started_at_;
  const flowactivity::OwnerPtr owner_;
  mutable std::shared_mutex mu_;
  // Held from a line's place in the log to its event, so that the page hears the lines of
  // blocks that report at once in the order the log keeps (and shows after a reload).
  std::mutex log_order_mu_;
  RunSummary summary_;
  std::deque<CompressedLogEntry> logs_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace flowruns
