// RunTable — flows run in the background: start, stop, the table of runs under way and
// lately finished, and each run's log. It runs with no page open; whoever shows the runs
// hears of each log entry through the sink it gives.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/wait_group.h"
#include "flowmanager/loader.h"

namespace registrymanager {
class Registries;
}

namespace flowruns {

// Entries a run keeps; the oldest go first.
inline constexpr std::size_t kMaxLogEntries = 2048;
// Finished runs the table keeps beside the runs under way; the oldest go first.
inline constexpr std::size_t kMaxFinishedRuns = 200;

struct RunSummary {
  std::string run_id;
  std::string name;
  std::string path;
  std::string started;
  std::string finished;
  bool done = false;
  bool stopped = false;  // ended by a stop, not by itself
  std::string error;
  base::Json ToJson() const;
};

struct RunLogEntry {
  std::string time, kind, html, text;
  base::Json ToJson() const;
};

struct StartFlowResult {
  std::string run_id;
  base::Json ToJson() const;
};

// 32 lower-case hexadecimal digits from 16 secure random bytes; the time in nanoseconds
// since 1970 when the random source fails.
std::string NewRunID();

// What a run started in the background tells the one who started it.
struct RunHooks {
  // The run is in the table and counts as under way; it has not begun.
  std::function<void(const std::string& run_id)> registered;
  // Exactly once: the run's task is over, or its start failed.
  std::function<void()> ended;
};

struct RunTableOptions {
  registrymanager::Registries* registries = nullptr;  // the process's when null
  // Services that loaded flows reach; the process's when not set.
  std::optional<flowmanager::LoadServices> load;
  std::chrono::nanoseconds run_timeout = std::chrono::hours(100);
  // Each log entry as it is written, as the pages' event carries it; called from the
  // run's own threads.
  std::function<void(const base::Json& entry)> on_log;
};

class RunInstance;

class RunTable {
 public:
  explicit RunTable(RunTableOptions options = {});
  // Stops the runs under way and waits for their tasks.
  ~RunTable();
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // No run starts from now on; the runs under way are asked to stop.
  void Close();
  // Waits until the task of every run started so far has ended.
  void WaitIdle();

  // "gene:<name>" or a flow file. Loads the flow in the caller's thread, then runs it in
  // a task of its own.
  base::Result<StartFlowResult> Start(const std::string& path, const std::string& input);
  // Loads and runs the flow in a task of its own; a start that fails is kept as a
  // finished run carrying the error.
  void StartInBackground(std::string path, std::string input, RunHooks hooks);
  base::Status Stop(const std::string& run_id);
  // Newest first.
  std::vector<RunSummary> List() const;
  base::Result<std::vector<RunLogEntry>> Log(const std::string& run_id) const;
  int CountActive(const std::string& path) const;

  const flowmanager::LoadServices& load_services() const { return load_; }
  registrymanager::Registries& registries() const;

 private:
  struct Loaded;
  base::Result<Loaded> LoadGeneFlow(const std::string& name) const;
  base::Result<Loaded> LoadFileFlow(const std::string& path) const;
  base::Result<StartFlowResult> Launch(Loaded loaded, const std::string& input,
                                       const RunHooks& hooks);
  base::Result<StartFlowResult> StartWith(const std::string& path, const std::string& input,
                                          const RunHooks& hooks);
  // A run that could not start, kept as a finished run that carries the error.
  void RecordFailedStart(const std::string& path, const base::Error& error);
  std::shared_ptr<RunInstance> Find(const std::string& run_id) const;
  std::shared_ptr<RunInstance> NewRun(std::shared_ptr<flowmanager::Flow> flow, RunSummary summary,
                                      std::chrono::system_clock::time_point started_at);
  // Called by a run once it has ended.
  void Retire(const std::string& run_id);
  void Spawn(std::function<void()> fn);

  RunTableOptions options_;
  flowmanager::LoadServices load_;

  mutable std::shared_mutex mu_;  // taken before a run's own lock
  std::map<std::string, std::shared_ptr<RunInstance>> runs_;
  std::deque<std::string> finished_;  // ids of finished runs, oldest first
  bool closing_ = false;              // no run starts after it

  base::WaitGroup tasks_;
};

}  // namespace flowruns
