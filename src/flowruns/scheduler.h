// Scheduler — the schedule table and its file, and the ticker that starts due schedules as
// background runs. It runs with no page open: the one who owns the runs hands it a
// function that starts one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/lifeline.h"
#include "base/result.h"
#include "base/timers.h"
#include "flowruns/run_table.h"
#include "flowruns/schedule.h"

namespace flowruns {

inline constexpr std::chrono::seconds kSchedulerPeriod{30};
inline constexpr std::string_view kNoFutureRun =
    "the configured schedule has no future run times and has not been saved";
// The schedule file is read only when it is a regular file of at most this size, as flow
// files are: a pipe or a device in its place must not hold up the start of the app.
inline constexpr std::size_t kMaxScheduleFileBytes = 64u << 20;
// Far more than anyone schedules by hand; the table, the file and the list the pages get
// stay within it.
inline constexpr std::size_t kMaxSchedules = 4096;
// Scheduled runs under way at once; schedules due beyond it wait their turn, so many due
// together do not start as many flows with their threads at once.
inline constexpr std::size_t kMaxScheduledRunsAtOnce = 16;

// A due schedule's run.
struct ScheduledStart {
  std::string path;
  std::string prompt;
};

struct SchedulerOptions {
  // The ticker and the watchers of run time; must outlive the scheduler. The process's
  // when null.
  base::Timers* timers = nullptr;
  // The wall clock schedules are read against; the system's when not set.
  std::function<WallTime()> now;
  // The folder of the schedule file, empty for none; the configuration's data folder
  // when not set.
  std::function<std::string()> data_dir;
  // Starts the run in the background: calls `hooks.registered` once the run counts as
  // under way for its flow, and `hooks.ended` exactly once when it is over or failed to
  // start. It is called under the scheduler's lock, so the hooks come from another thread.
  std::function<void(const ScheduledStart& start, RunHooks hooks)> start;
  // Runs of the flow under way.
  std::function<int(const std::string& path)> active_runs;
  // Stops a run past its longest time, if it is still under way.
  std::function<void(const std::string& run_id)> stop_run;
  // A failure nobody asked for, such as a file a tick cannot write.
  std::function<void(const std::string& message)> report_error;
  std::size_t max_running = kMaxScheduledRunsAtOnce;
};

class Scheduler {
 public:
  explicit Scheduler(SchedulerOptions options);
  // Stops the ticker; starts still waiting for their turn are dropped.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A change is in the schedule file before it is reported done; one that cannot be
  // written fails and leaves the table as it was.
  base::Status Set(FlowSchedule schedule);
  std::vector<FlowSchedule> ForFlow(const std::string& flow_path) const;
  // At most kMaxSchedules.
  std::vector<FlowSchedule> List() const;
  base::Status Delete(const std::string& id);

  // Loads the schedule file and starts the ticker; nothing while it runs. The ticker
  // starts whatever the file held: the error says why it was not read, and the table
  // keeps what it had.
  base::Status Start();
  void Stop();

 private:
  std::string FilePath() const;
  WallTime Now() const;
  base::Timers& timers() const;
  // The callers of load, save, tick and pump hold mu_ for writing.
  base::Status Load();
  base::Status Save();
  void ScheduleTick(std::uint64_t generation, base::TimePoint due);
  void Tick(WallTime now);
  // Starts waiting starts while there is room.
  void Pump();
  void Release(const std::string& path);
  void WatchRunTime(const std::string& run_id, long long max_runtime_secs);

  struct Waiting {
    ScheduledStart start;
    long long max_runtime_secs = 0;
  };

  SchedulerOptions options_;
  mutable std::shared_mutex mu_;
  std::map<std::string, FlowSchedule> schedules_;
  // Starts decided on whose runs have not registered yet, by flow path.
  std::map<std::string, int> starting_;
  std::deque<Waiting> waiting_;
  std::size_t running_ = 0;
  bool running_ticker_ = false;
  std::uint64_t generation_ = 0;  // a stopped ticker's timer finds it changed
  base::Timers::Id timer_ = 0;
  // What timers and runs call back through, as they may outlive the scheduler.
  base::Lifeline<Scheduler> life_;
};

}  // namespace flowruns
