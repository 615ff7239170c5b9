// RunFlowsService — the Run Flows page's service: the catalogue of flow files and gene
// flows, runs in the background with their logs, and the event "runflows.log" that
// carries each log entry to the pages as it is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/loader.h"
#include "platform/webview/webview.h"
#include "registrymanager/registries.h"
#include "servicekit/servicekit.h"

namespace serviceRunFlows {

inline constexpr std::string_view kGenePrefix = "gene:";
inline constexpr std::string_view kFlowSuffix = ".orlune.gene.flow";
inline constexpr std::string_view kLogEvent = "runflows.log";
// Entries a run keeps; the oldest go first.
inline constexpr std::size_t kMaxLogEntries = 2048;
// Finished runs the table keeps beside the runs under way; the oldest go first.
inline constexpr std::size_t kMaxFinishedRuns = 200;

struct FlowListRecord {
  std::string name;
  std::string description;
  std::string path;
  std::string modified;
  bool allowed = true;
  std::string blocked_reason;
  base::Json ToJson() const;
};

struct FlowDetails {
  std::string name, description, version, path, file_name, source_type, source_label, modified;
  std::int64_t blocks = 0, connections = 0, input_blocks = 0, output_blocks = 0, trigger_blocks = 0,
               tool_count = 0;
  std::vector<std::string> providers, models, provider_models;
  base::Json ToJson() const;
};

struct RunSummary {
  std::string run_id;
  std::string name;
  std::string path;
  std::string started;
  std::string finished;
  bool done = false;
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

struct RunFlowsOptions {
  registrymanager::Registries* registries = nullptr;  // the process's when null
  // The flows folder; the configuration's when not set.
  std::function<std::string()> flows_dir;
  // Services that loaded flows reach; the process's when not set.
  std::optional<flowmanager::LoadServices> load;
  std::chrono::nanoseconds run_timeout = std::chrono::hours(100);
};

class RunInstance;

class RunFlowsService {
 public:
  explicit RunFlowsService(RunFlowsOptions options = {});
  // Stops the runs under way and waits for their tasks.
  ~RunFlowsService();
  // Waits until the task of every run started so far has ended.
  void WaitIdle();
  RunFlowsService(const RunFlowsService&) = delete;
  RunFlowsService& operator=(const RunFlowsService&) = delete;

  // The catalogue. Both lists and the details read flow files as stored and load
  // nothing, so they register no provider and resolve no tool.
  base::Result<std::vector<FlowListRecord>> ListAllFlows() const;
  std::vector<FlowListRecord> ListGeneFlows() const;
  base::Result<FlowDetails> GetFlowDetails(const std::string& path) const;

  // Loads the flow in the caller's thread, then runs it in a task of its own.
  base::Result<StartFlowResult> StartFlowFromPath(const std::string& path);
  base::Result<StartFlowResult> StartFlowFromPathWithInput(const std::string& path,
                                                           const std::string& input);
  base::Status StopRun(const std::string& run_id);
  // Newest first.
  std::vector<RunSummary> ListRuns() const;
  base::Result<std::vector<RunLogEntry>> GetRunLog(const std::string& run_id) const;

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

 private:
  friend class RunInstance;
  struct Loaded;
  base::Result<StartFlowResult> StartGeneFlowByNameWithInput(const std::string& name,
                                                             const std::string& input);
  base::Result<Loaded> LoadGeneFlow(const std::string& name) const;
  base::Result<Loaded> LoadFileFlow(const std::string& path) const;
  base::Result<StartFlowResult> Launch(Loaded loaded, const std::string& input);
  // A copy of the registry's entry, taken under the registry's lock.
  std::optional<schemas::MCPFlow> GeneFlow(const std::string& name) const;
  std::shared_ptr<RunInstance> Find(const std::string& run_id) const;
  std::string FlowsDir() const;
  registrymanager::Registries& registries() const;
  // Called by a run's task once it has ended.
  void Retire(const std::string& run_id);
  void TaskEnded();
  void Emit(const base::Json& event);

  RunFlowsOptions options_;
  flowmanager::LoadServices load_;
  servicekit::Dialogs dialogs_;

  mutable std::shared_mutex mu_;  // taken before a run's own lock
  std::map<std::string, std::shared_ptr<RunInstance>> runs_;
  std::deque<std::string> finished_;  // ids of finished runs, oldest first

  std::mutex tasks_mu_;
  std::condition_variable tasks_done_;
  int tasks_ = 0;
};

platform::webview::BoundService BindRunFlowsService(RunFlowsService& service);

}  // namespace serviceRunFlows
