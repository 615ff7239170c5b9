// The flow scheduler: the schedule table and its file, the 30 s ticker that starts due
// schedules as background runs, and the watchers that stop runs past their longest time.
#include <mutex>
#include <shared_mutex>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "registrymanager/config.h"
#include "serviceRunFlows/run.h"
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {
namespace {

bool Blank(std::string_view text) {
  return base::TrimSpace(text).empty();
}

// Case and outer blanks do not count, so " Once " is a "once" rule too.
bool IsOnce(const FlowScheduleRule& rule) {
  return base::ToLowerASCII(base::TrimSpace(rule.type)) == "once";
}

}  // namespace

// Gives "" when there is no folder to use, which loading and saving take as having no file. The
// configuration is read under its own lock, and only once it is initialized.
std::string RunFlowsService::ScheduleFilePath() const {
  std::string dir;
  if (options_.data_dir) {
    dir = options_.data_dir();
  } else if (registrymanager::ConfigInitialized()) {
    std::shared_lock lock(registrymanager::ConfigLock());
    dir = registrymanager::CurrentConfig().data_dir;
  }
  if (Blank(dir)) return "";
  return base::JoinPath({dir, kScheduleFileName});
}

// A file that is missing, unreadable or not a list of records changes nothing: a file that
// cannot be read is no reason to drop or move what the table holds, nor to write over a
// file someone may still mend.
void RunFlowsService::LoadSchedules() {
  // Called with sched_mu_ held for writing. The file is merged into the table by id: a record
  // replaces the one under its id, and schedules the file lacks stay.
  const std::string path = ScheduleFilePath();
  if (path.empty()) return;
  auto text = base::ReadFile(path);
  if (!text.ok()) return;
  auto records = DecodeSchedules(*text);
  if (!records.ok()) return;
  for (auto& record : *records) {
    // Null records and those without a path or an id are passed over. Being absent from the table,
    // they also go from the file at the next save.
    if (!record || Blank(record->flow_path) || Blank(record->id)) continue;
    if (record->max_concurrent < 1) record->max_concurrent = 1;
    schedules_[record->id] = std::move(*record);
  }
  const WallTime now = Now();
  bool removed = false;
  for (auto it = schedules_.begin(); it != schedules_.end();) {
    // The stored next run is replaced by one reckoned from now, so times missed before the load
    // are not made up. A rule with no time left drops its schedule.
    if (auto next = ComputeNextRun(now, it->second.rule)) {
      it->second.next_run_at = next;
      ++it;
    } else {
      it = schedules_.erase(it);
      removed = true;
    }
  }
  if (removed) (void)SaveSchedules();
}

// Writes the whole table, so the caller must hold sched_mu_. Without a file path it succeeds and
// the schedules live in memory only.
base::Status RunFlowsService::SaveSchedules() {
  const std::string path = ScheduleFilePath();
  if (path.empty()) return base::Ok();
  std::vector<FlowSchedule> all;
  all.reserve(schedules_.size());
  for (const auto& [id, s] : schedules_)
    all.push_back(s);
  return base::ReplaceFile(path, EncodeSchedules(all), 0600);
}

base::Status RunFlowsService::SetFlowSchedule(FlowSchedule schedule) {
  if (Blank(schedule.flow_path)) return base::Error("flowPath is required");
  if (schedule.max_concurrent < 1) schedule.max_concurrent = 1;
  const WallTime now = Now();
  std::unique_lock lock(sched_mu_);
  // A copy of the whole table, put back if the save fails, whether the change was an insert, a
  // replacement or a removal.
  const auto before = schedules_;
  schedule.created_at = now;
  if (Blank(schedule.id)) {
    // A blank id gets a new one. A given id that the table does not hold is kept and makes a new
    // schedule; a known one keeps its creation time.
    schedule.id = NewRunID();
  } else if (auto it = schedules_.find(schedule.id); it != schedules_.end()) {
    schedule.created_at = it->second.created_at;
  }
  schedule.updated_at = now;
  schedule.next_run_at = ComputeNextRun(now, schedule.rule);
  const bool runs = schedule.next_run_at.has_value();
  if (runs) {
    schedules_[schedule.id] = std::move(schedule);
  } else {
    // A rule without a future time also removes the schedule stored under its id. The caller gets
    // the error for that only after the removal has been saved.
    schedules_.erase(schedule.id);
  }
  if (auto saved = SaveSchedules(); !saved.ok()) {
    schedules_ = before;
    return base::Error::Wrap("the schedule could not be saved", std::move(saved).error());
  }
  if (!runs) return base::Error(std::string(kNoFutureRun));
  return base::Ok();
}

std::vector<FlowSchedule> RunFlowsService::GetFlowSchedules(const std::string& flow_path) const {
  std::shared_lock lock(sched_mu_);
  std::vector<FlowSchedule> out;
  for (const auto& [id, s] : schedules_)
    if (s.flow_path == flow_path) out.push_back(s);
  return out;
}

std::vector<FlowSchedule> RunFlowsService::ListFlowSchedules() const {
  std::shared_lock lock(sched_mu_);
  std::vector<FlowSchedule> out;
  out.reserve(schedules_.size());
  for (const auto& [id, s] : schedules_)
    out.push_back(s);
  return out;
}

base::Status RunFlowsService::DeleteFlowSchedule(const std::string& id) {
  std::unique_lock lock(sched_mu_);
  const auto it = schedules_.find(id);
  std::optional<FlowSchedule> removed;
  if (it != schedules_.end()) {
    // Held until the save succeeds, so a failed one can put the schedule back. An unknown id is no
    // error, though the file is still written.
    removed = std::move(it->second);
    schedules_.erase(it);
  }
  if (auto saved = SaveSchedules(); !saved.ok()) {
    if (removed) schedules_[id] = std::move(*removed);
    return base::Error::Wrap("the schedule could not be deleted", std::move(saved).error());
  }
  return base::Ok();
}

void RunFlowsService::StartScheduler() {
  std::unique_lock lock(sched_mu_);
  if (sched_running_) return;
  sched_running_ = true;
  LoadSchedules();
  // A new generation for each start. The first tick comes a full period later, not at once.
  ScheduleTick(++sched_generation_, timers().Now() + kSchedulerPeriod);
}

void RunFlowsService::StopScheduler() {
  std::unique_lock lock(sched_mu_);
  if (!sched_running_) return;
  sched_running_ = false;
  // A tick that has already fired may be waiting for the lock while the timer is cancelled. If the
  // scheduler is started again before it gets in, the running flag is true once more and only the
  // generation tells it to give up. Runs already started go on.
  ++sched_generation_;
  timers().Cancel(sched_timer_);
  sched_timer_ = 0;
}

// Called under sched_mu_. Each tick is due a period after the last, whenever it ran.
void RunFlowsService::ScheduleTick(std::uint64_t generation, base::TimePoint due) {
  sched_timer_ = timers().Schedule(due, [life = life_.handle(), generation, due] {
    life.IfAlive([generation, due](RunFlowsService& s) {
      std::unique_lock lock(s.sched_mu_);
      if (!s.sched_running_ || s.sched_generation_ != generation) return;
      s.TickSchedules(s.Now());
      s.ScheduleTick(generation, due + kSchedulerPeriod);
    });
  });
}

int RunFlowsService::CountActiveRunsForPath(const std::string& path) const {
  int count = 0;
  std::shared_lock lock(mu_);
  for (const auto& [id, run] : runs_) {
    // Takes mu_ while TickSchedules holds sched_mu_, so that is the order of the two locks.
    const RunSummary summary = run->Summary();
    if (summary.path == path && !summary.done) ++count;
  }
  return count;
}

// Called under sched_mu_ for writing.
void RunFlowsService::TickSchedules(WallTime now) {
  // What a start needs, copied out because its schedule may be erased in the same pass.
  struct Start {
    std::string path, prompt;
    long long max_runtime_secs;
  };
  std::vector<Start> starts;
  bool changed = false;
  for (auto it = schedules_.begin(); it != schedules_.end();) {
    FlowSchedule& s = it->second;
    if (!s.enabled || !s.next_run_at || now < *s.next_run_at) {
      ++it;
      continue;
    }
    // A due schedule past its end date goes without running. In a daily one at 09:00 ending
    // 2025-03-06, the run on the 6th still takes place and the one due on the 7th does not.
    if (PastEndDate(now, s.rule)) {
      it = schedules_.erase(it);
      changed = true;
      continue;
    }
    // Starts decided on but not yet registered count too, so two schedules of one flow
    // due in one pass cannot pass the limit together.
    const auto starting = starting_.find(s.flow_path);
    const int active =
        CountActiveRunsForPath(s.flow_path) + (starting == starting_.end() ? 0 : starting->second);
    // At the limit the schedule keeps its due time and is tried again at the next tick. With a
    // limit of 1 and two schedules of an idle flow due, the first makes the count 0 + 1 and the
    // second waits.
    if (active >= std::max(s.max_concurrent, 1)) {
      ++it;
      continue;
    }
    ++starting_[s.flow_path];
    starts.push_back({s.flow_path, s.start_prompt, s.max_runtime_secs});
    s.last_run_at = now;
    changed = true;
    std::optional<WallTime> next;
    // Reckoned from now, so several missed times give a single run: a daily 09:00 schedule first
    // reached at 10:00:30 runs then and is next due at 09:00 the following day.
    if (!IsOnce(s.rule)) next = ComputeNextRun(now, s.rule);
    if (next) {
      s.next_run_at = next;
      ++it;
    } else {
      it = schedules_.erase(it);
    }
  }
  if (changed) {
    // Saved before the starts, so the file already has the new times. A failed save is reported
    // but undoes nothing, and the runs still start.
    if (auto saved = SaveSchedules(); !saved.ok()) {
      dialogs_.Error("The schedules could not be saved: " + saved.error().message());
    }
  }
  for (Start& start : starts) {
    // Handed to tasks because RunScheduled takes sched_mu_, which is held here.
    Spawn([this, start = std::move(start)] {
      RunScheduled(start.path, start.prompt, start.max_runtime_secs);
    });
  }
}

void RunFlowsService::RunScheduled(const std::string& path, const std::string& prompt,
                                   long long max_runtime_secs) {
  bool released = false;
  const auto release = [&] {
    std::unique_lock lock(sched_mu_);
    // Starts of one flow share a counter: with two pending, the first release leaves 1 and the
    // second removes the entry.
    if (auto it = starting_.find(path); it != starting_.end() && --it->second <= 0) {
      starting_.erase(it);
    }
    released = true;
  };
  // The reservation ends as the run registers, so the count never misses it; the watcher
  // starts before the run does.
  auto started = Start(path, prompt, [&](const std::string& run_id) {
    release();
    if (max_runtime_secs > 0) WatchRunTime(run_id, max_runtime_secs);
  });
  // A start that fails before its run registers never reaches the callback; its reservation would
  // otherwise count against the flow's limit from then on.
  if (!released) release();
  if (!started.ok()) RecordFailedStart(path, started.error());
}

void RunFlowsService::WatchRunTime(const std::string& run_id, long long max_runtime_secs) {
  // A limit of more than ten years is none; the clock's range ends not far beyond.
  constexpr long long kLongest = 10LL * 366 * 24 * 3600;
  if (max_runtime_secs > kLongest) return;
  timers().Schedule(timers().Now() + std::chrono::seconds(max_runtime_secs),
                    [life = life_.handle(), run_id] {
                      life.IfAlive([&run_id](RunFlowsService& s) {
                        // Looked up by id when the time is up, as the run may have left the table
                        // by then. For a run that has ended, the timer does nothing.
                        auto run = s.Find(run_id);
                        if (run != nullptr && !run->Done()) (void)run->Stop();
                      });
                    });
}

}  // namespace serviceRunFlows
