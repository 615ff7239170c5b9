/*
 * Runs flows in the background and keeps their records. A start loads the flow from the registry
 * or a file, enters a run in the table and hands it to a detached thread; when the run finishes,
 * its sink calls Retire, which drops the oldest finished runs beyond the limit. One lock guards
 * the runs, the queue of finished ids and the closing flag, and it is released before hooks are
 * called or runs are stopped. Closing refuses new runs and asks the present ones to stop, and the
 * destructor then waits for their threads.
 */
#include "flowruns/run_table.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/utf8.h"
#include "flowactivity/entry.h"
#include "flowruns/flow_files.h"
#include "flowruns/run.h"
#include "flowruns/trimmed.h"
#include "registrymanager/registries.h"

namespace flowruns {

// A flow ready to run, with the name and path its run goes by.
struct RunTable::Loaded {
  std::shared_ptr<flowmanager::Flow> flow;
  std::string name;
  // For a gene flow this is the prefix plus the trimmed name, so "gene: news" and "gene:news" give
  // runs of one path, which CountActive depends on.
  std::string path;
};

// "finished", "error" and "stopped" are left out while they hold nothing to tell; "done" is
// present in either state.
base::Json RunSummary::ToJson() const {
  base::Json out;
  out["runId"] = run_id;
  out["name"] = name;
  out["path"] = path;
  out["started"] = started;
  if (!finished.empty()) out["finished"] = finished;
  out["done"] = done;
  if (!error.empty()) out["error"] = error;
  if (stopped) out["stopped"] = true;
  return out;
}

base::Json RunLogEntry::ToJson() const {
  base::Json out;
  out["time"] = time;
  out["kind"] = kind;
  if (!html.empty()) out["html"] = html;
  if (!text.empty()) out["text"] = text;
  return out;
}

base::Json StartFlowResult::ToJson() const {
  base::Json out;
  out["runId"] = run_id;
  return out;
}

// Sixteen random bytes written as 32 lowercase hex digits; if the system's random source fails,
// the clock's nanoseconds in decimal instead, so callers must not count on a fixed length or form.
std::string NewRunID() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // The call may deliver fewer bytes than asked, so the loop goes on from where it got to; an
    // interrupted call is simply repeated.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives 10 and then 7, written "a7".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  return id;
}

RunTable::RunTable(RunTableOptions options)
    : options_(std::move(options)),
      load_(options_.load ? *options_.load : flowmanager::DefaultLoadServices()) {}

// Running tasks reach back into this table through Retire, so its members must outlive them;
// stopping the runs first keeps the wait short.
RunTable::~RunTable() {
  Close();
  WaitIdle();
}

void RunTable::Close() {
  std::vector<std::shared_ptr<RunInstance>> runs;
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    // The runs are copied out so that Stop is called without the lock: it logs through the
    // caller's on_log, which may query the table, and a run that ends needs the lock in Retire.
    // Stop leaves finished runs as they are.
    for (const auto& [id, run] : runs_)
      runs.push_back(run);
  }
  for (const auto& run : runs)
    (void)run->Stop();
}

void RunTable::Spawn(std::function<void()> fn) {
  // The token is taken before the thread exists, so WaitIdle counts the task from here on. A
  // background start spawns its run while still holding its own token, which leaves no moment
  // between the two at which the table looks idle.
  std::thread([task = tasks_.Begin(), fn = std::move(fn)] { fn(); }).detach();
}

void RunTable::WaitIdle() {
  tasks_.Wait();
}

registrymanager::Registries& RunTable::registries() const {
  return options_.registries != nullptr ? *options_.registries
                                        : registrymanager::DefaultRegistries();
}

base::Result<RunTable::Loaded> RunTable::LoadGeneFlow(const std::string& name) const {
  const std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return base::Error("flow name is required");
  auto entry = GeneFlow(registries(), trimmed);
  if (!entry) return base::Error("flow not found in registry: " + trimmed);
  // An entry must name its gene file as well as hold flow data; blank text counts as missing for
  // both.
  if (base::TrimSpace(entry->gene_file).empty()) {
    return base::Error("flow is not a gene flow: " + trimmed);
  }
  if (base::TrimSpace(entry->flow_data).empty()) {
    return base::Error("registry flow has empty flow data: " + trimmed);
  }
  auto flow = TRY(flowmanager::LoadFlowFromStringWithDir(entry->flow_data, "", load_));
  if (flow == nullptr) return base::Error("loaded flow is nil");
  return Loaded{std::move(flow), trimmed, std::string(kGenePrefix) + trimmed};
}

base::Result<RunTable::Loaded> RunTable::LoadFileFlow(const std::string& path) const {
  if (!IsFlowFileName(path)) return base::Error("not a flow file: " + path);
  const std::string text = TRY(ReadFlowFile(path));
  auto flow = TRY(flowmanager::LoadFlowFromStringWithDir(text, "", load_));
  if (flow == nullptr) return base::Error("loaded flow is nil");
  // The run is named after the file, not after the name the flow gives itself.
  return Loaded{std::move(flow), std::filesystem::path(path).filename().string(), path};
}

base::Result<StartFlowResult> RunTable::Start(const std::string& path, const std::string& input) {
  return StartWith(path, input, {});
}

// Loading also happens on the new thread, so the caller hears of no error; a failed start becomes
// a finished run in the list instead. The ended hook is called once either way: here after a
// failure, or by the run's own task after a launch.
void RunTable::StartInBackground(std::string path, std::string input, RunHooks hooks) {
  Spawn([this, path = std::move(path), input = std::move(input), hooks = std::move(hooks)] {
    auto started = StartWith(path, input, hooks);
    if (started.ok()) return;
    RecordFailedStart(path, started.error());
    if (hooks.ended) hooks.ended();
  });
}

base::Result<StartFlowResult> RunTable::StartWith(const std::string& path, const std::string& input,
                                                  const RunHooks& hooks) {
  const std::string trimmed = Trimmed(path);
  if (trimmed.empty()) return base::Error("path is required");
  if (trimmed.starts_with(kGenePrefix)) {
    // What follows the prefix may still have blanks around it, as " news" from "gene: news";
    // LoadGeneFlow trims them.
    return Launch(TRY(LoadGeneFlow(trimmed.substr(kGenePrefix.size()))), input, hooks);
  }
  return Launch(TRY(LoadFileFlow(trimmed)), input, hooks);
}

std::shared_ptr<RunInstance> RunTable::NewRun(std::shared_ptr<flowmanager::Flow> flow,
                                              RunSummary summary,
                                              std::chrono::system_clock::time_point started_at) {
  // The sink holds a plain pointer to this table, which is valid because the destructor waits for
  // the tasks that use it.
  RunInstance::Sink sink{options_.on_log, [this](const std::string& id) { Retire(id); }};
  return std::make_shared<RunInstance>(std::move(sink), std::move(flow), std::move(summary),
                                       started_at);
}

base::Result<StartFlowResult> RunTable::Launch(Loaded loaded, const std::string& input,
                                               const RunHooks& hooks) {
  const auto now = std::chrono::system_clock::now();
  RunSummary summary{.run_id = NewRunID(),
                     .name = loaded.name,
                     .path = loaded.path,
                     .started = flowactivity::StampTime(now)};
  // Copied now, as the summary is moved away on the next line.
  const std::string id = summary.run_id;
  auto run = NewRun(std::move(loaded.flow), std::move(summary), now);
  {
    std::unique_lock lock(mu_);
    // Checked in the same lock that enters the run, so Close either sees this run and stops it or
    // has it refused here.
    if (closing_) return base::Error("the Run Flows service is closing");
    runs_[id] = run;
  }
  // Comes after the run is in the table and before its first log entry, so the hook's owner knows
  // the id before any event carries it and can already look the run up.
  if (hooks.registered) hooks.registered(id);
  run->Append("status", "", "Started " + loaded.name);
  // The task shares ownership of the run, so the run survives being dropped from the table. The
  // ended hook fires after Execute has returned, when the flow's threads have been waited for too.
  Spawn([run, input, timeout = options_.run_timeout, ended = hooks.ended] {
    run->Execute(input, timeout);
    if (ended) ended();
  });
  return StartFlowResult{id};
}

void RunTable::RecordFailedStart(const std::string& path, const base::Error& error) {
  const std::string trimmed = Trimmed(path);
  const std::string name = trimmed.starts_with(kGenePrefix)
                               ? Trimmed(std::string_view(trimmed).substr(kGenePrefix.size()))
                               : std::filesystem::path(trimmed).filename().string();
  const auto now = std::chrono::system_clock::now();
  RunSummary summary{.run_id = NewRunID(),
                     .name = name,
                     .path = path,
                     .started = flowactivity::StampTime(now),
                     .finished = flowactivity::StampTime(now),
                     .done = true,
                     .error = error.message()};
  const std::string id = summary.run_id;
  // The flow may be null because this run is never executed, and Stop returns before touching the
  // flow once a run is done.
  auto run = NewRun(nullptr, std::move(summary), now);
  {
    std::unique_lock lock(mu_);
    if (closing_) return;
    runs_[id] = run;
  }
  run->Append("error", "", error.message());
  // No Finish happens for this run, so it is retired by hand; otherwise it would never count
  // towards the limit and would stay in the table.
  Retire(id);
}

std::shared_ptr<RunInstance> RunTable::Find(const std::string& run_id) const {
  std::shared_lock lock(mu_);
  const auto found = runs_.find(run_id);
  return found == runs_.end() ? nullptr : found->second;
}

base::Status RunTable::Stop(const std::string& run_id) {
  const std::string id = Trimmed(run_id);
  if (id.empty()) return base::Error("runId is required");
  auto run = Find(id);
  if (run == nullptr) return base::Error("run not found");
  return run->Stop();
}

std::vector<RunSummary> RunTable::List() const {
  std::vector<std::pair<std::chrono::system_clock::time_point, RunSummary>> rows;
  {
    std::shared_lock lock(mu_);
    rows.reserve(runs_.size());
    for (const auto& [id, run] : runs_)
      rows.emplace_back(run->started_at(), run->Summary());
  }
  // Sorts by the start time itself, not its printed stamp, newest first: a run begun at 10:07
  // comes before one begun at 10:05. The lock is already released, as the rows are copies.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<RunSummary> out;
  out.reserve(rows.size());
  for (auto& row : rows)
    out.push_back(std::move(row.second));
  return out;
}

base::Result<std::vector<RunLogEntry>> RunTable::Log(const std::string& run_id) const {
  const std::string id = Trimmed(run_id);
  if (id.empty()) return base::Error("runId is required");
  auto run = Find(id);
  if (run == nullptr) return base::Error("run not found");
  // Entries are decompressed here under the run's own lock, with the table's already released by
  // Find.
  return run->Log();
}

// The path must match exactly. A run counts until it is marked done, so one merely asked to stop
// is still active: of three runs of "gene:news" with one done and one stopping, the answer is 2.
int RunTable::CountActive(const std::string& path) const {
  int count = 0;
  std::shared_lock lock(mu_);
  for (const auto& [id, run] : runs_) {
    const RunSummary summary = run->Summary();
    if (summary.path == path && !summary.done) ++count;
  }
  return count;
}

// Takes the table's lock itself, so a caller must not hold it. Only ended runs enter the queue, so
// a run under way is never dropped. With a limit of 3, if a, b, c and d end in that order, a goes
// when d arrives, whatever order they started in.
void RunTable::Retire(const std::string& run_id) {
  std::unique_lock lock(mu_);
  finished_.push_back(run_id);
  while (finished_.size() > kMaxFinishedRuns) {
    runs_.erase(finished_.front());
    finished_.pop_front();
  }
}

}  // namespace flowruns
