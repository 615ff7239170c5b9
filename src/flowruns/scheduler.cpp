/*
 * Keeps a table of schedules, mirrors it to a file and turns those that fall due into background
 * runs. Start loads the file and arms a timer that re-arms itself after each tick. A tick moves
 * due schedules into a queue, and Pump hands queued starts to the owner's start function while
 * there is room. The hooks passed along come back as a run registers and ends, which frees its
 * reservation and its slot and pumps again. The table, the queue and the counters share mu_;
 * timers and hooks reach the scheduler through life_, as they may outlive it.
 */
#include "flowruns/scheduler.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "flowruns/trimmed.h"
#include "registrymanager/config.h"

namespace flowruns {
namespace {

bool IsOnce(const FlowScheduleRule& rule) {
  return base::ToLowerASCII(base::TrimSpace(rule.type)) == "once";
}

}  // namespace

Scheduler::Scheduler(SchedulerOptions options) : options_(std::move(options)), life_(this) {}

Scheduler::~Scheduler() {
  // Ended first and without mu_, since a callback that got through life_ may be holding or waiting
  // for that lock.
  life_.End();
  Stop();
}

WallTime Scheduler::Now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

base::Timers& Scheduler::timers() const {
  return options_.timers != nullptr ? *options_.timers : base::SystemTimers();
}

// An empty result means there is no file: Load and Save then succeed without doing anything and
// the table lives in memory only. A data_dir function that is set decides alone, even when it
// returns a blank folder.
std::string Scheduler::FilePath() const {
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
base::Status Scheduler::Load() {
  const std::string path = FilePath();
  if (path.empty()) return base::Ok();
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone goes on to the read and
  // its error instead of passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return base::Ok();
  const std::string text = TRY_WRAP("the schedule file was not read",
                                    base::ReadRegularFile(path, kMaxScheduleFileBytes));
  auto records = TRY_WRAP("the schedule file was not read", DecodeSchedules(text, kMaxSchedules));
  // The whole text is decoded by now, so a failure above leaves the table untouched. Records are
  // merged by id: one from the file replaces an entry of the same id, and other entries stay.
  for (auto& record : records) {
    if (!record || Blank(record->flow_path) || Blank(record->id)) continue;
    if (record->max_concurrent < 1) record->max_concurrent = 1;
    schedules_[record->id] = std::move(*record);
  }
  const WallTime now = Now();
  bool removed = false;
  for (auto it = schedules_.begin(); it != schedules_.end();) {
    // The stored next_run_at is not relied on but worked out again from the present. A rule with
    // no next run is dropped, even when its schedule is disabled.
    if (auto next = ComputeNextRun(now, it->second.rule)) {
      it->second.next_run_at = next;
      ++it;
    } else {
      it = schedules_.erase(it);
      removed = true;
    }
  }
  if (removed) (void)Save();
  return base::Ok();
}

base::Status Scheduler::Save() {
  const std::string path = FilePath();
  if (path.empty()) return base::Ok();
  std::vector<FlowSchedule> all;
  all.reserve(schedules_.size());
  for (const auto& [id, s] : schedules_)
    all.push_back(s);
  return base::ReplaceFile(path, EncodeSchedules(all), 0600);
}

// Adds a schedule or replaces the one with the same id. The table is changed first and put back if
// the file cannot be written. A rule with no next run removes any entry under that id, and
// kNoFutureRun is returned once that removal is saved.
base::Status Scheduler::Set(FlowSchedule schedule) {
  if (Blank(schedule.flow_path)) return base::Error("flowPath is required");
  TRY(CheckTZ(schedule.rule.timezone));
  if (schedule.max_concurrent < 1) schedule.max_concurrent = 1;
  const WallTime now = Now();
  std::unique_lock lock(mu_);
  const auto before = schedules_;
  schedule.created_at = now;
  if (Blank(schedule.id)) {
    schedule.id = NewRunID();
  } else if (auto it = schedules_.find(schedule.id); it != schedules_.end()) {
    schedule.created_at = it->second.created_at;
  }
  schedule.updated_at = now;
  schedule.next_run_at = ComputeNextRun(now, schedule.rule);
  // Kept apart because schedule is moved from before the last check needs the answer.
  const bool runs = schedule.next_run_at.has_value();
  // The bound holds for new ids only: with 4096 entries a change to one of them passes, while a
  // 4097th is refused before the table is touched.
  if (runs && !schedules_.contains(schedule.id) && schedules_.size() >= kMaxSchedules) {
    return base::Error("there are " + std::to_string(kMaxSchedules) +
                       " schedules already, the most there can be");
  }
  if (runs) {
    schedules_[schedule.id] = std::move(schedule);
  } else {
    schedules_.erase(schedule.id);
  }
  if (auto saved = Save(); !saved.ok()) {
    schedules_ = before;
    return base::Error::Wrap("the schedule could not be saved", std::move(saved).error());
  }
  if (!runs) return base::Error(std::string(kNoFutureRun));
  return base::Ok();
}

std::vector<FlowSchedule> Scheduler::ForFlow(const std::string& flow_path) const {
  std::shared_lock lock(mu_);
  std::vector<FlowSchedule> out;
  for (const auto& [id, s] : schedules_)
    if (s.flow_path == flow_path) out.push_back(s);
  return out;
}

std::vector<FlowSchedule> Scheduler::List() const {
  std::shared_lock lock(mu_);
  std::vector<FlowSchedule> out;
  out.reserve(schedules_.size());
  for (const auto& [id, s] : schedules_)
    out.push_back(s);
  return out;
}

// An unknown id is no error, though the file is still written. A start already in waiting_ is a
// copy and goes ahead after its schedule is deleted.
base::Status Scheduler::Delete(const std::string& id) {
  std::unique_lock lock(mu_);
  const auto it = schedules_.find(id);
  std::optional<FlowSchedule> removed;
  if (it != schedules_.end()) {
    removed = std::move(it->second);
    schedules_.erase(it);
  }
  if (auto saved = Save(); !saved.ok()) {
    if (removed) schedules_[id] = std::move(*removed);
    return base::Error::Wrap("the schedule could not be deleted", std::move(saved).error());
  }
  return base::Ok();
}

base::Status Scheduler::Start() {
  std::unique_lock lock(mu_);
  if (running_ticker_) return base::Ok();
  running_ticker_ = true;
  auto loaded = Load();
  ScheduleTick(++generation_, timers().Now() + kSchedulerPeriod);
  return loaded;
}

// Ends the ticker alone. Runs under way go on, and as they end their hooks still start what is
// waiting.
void Scheduler::Stop() {
  std::unique_lock lock(mu_);
  if (!running_ticker_) return;
  running_ticker_ = false;
  ++generation_;
  timers().Cancel(timer_);
  timer_ = 0;
}

// Called under mu_. Each tick is due a period after the last, whenever it ran.
void Scheduler::ScheduleTick(std::uint64_t generation, base::TimePoint due) {
  timer_ = timers().Schedule(due, [life = life_.handle(), generation, due] {
    life.IfAlive([generation, due](Scheduler& s) {
      std::unique_lock lock(s.mu_);
      // Cancel can come too late for a callback already waiting for mu_. If Start gave generation
      // 1, a Stop and a new Start make it 3, so the old callback leaves here instead of keeping a
      // second chain of ticks going.
      if (!s.running_ticker_ || s.generation_ != generation) return;
      s.Tick(s.Now());
      s.ScheduleTick(generation, due + kSchedulerPeriod);
    });
  });
}

// Called under mu_ for writing.
void Scheduler::Tick(WallTime now) {
  bool changed = false;
  for (auto it = schedules_.begin(); it != schedules_.end();) {
    FlowSchedule& s = it->second;
    if (!s.enabled || !s.next_run_at || now < *s.next_run_at) {
      ++it;
      continue;
    }
    if (PastEndDate(now, s.rule)) {
      it = schedules_.erase(it);
      changed = true;
      continue;
    }
    // Starts decided on but not yet registered count too, so two schedules of one flow
    // due in one pass cannot pass the limit together. A full queue leaves the schedule
    // due for the next tick.
    const auto starting = starting_.find(s.flow_path);
    // active_runs is called with mu_ held, so it must not call back into the scheduler.
    const int active = (options_.active_runs ? options_.active_runs(s.flow_path) : 0) +
                       (starting == starting_.end() ? 0 : starting->second);
    if (active >= std::max(s.max_concurrent, 1) || waiting_.size() >= kMaxSchedules) {
      ++it;
      continue;
    }
    ++starting_[s.flow_path];
    waiting_.push_back({{s.flow_path, s.start_prompt}, s.max_runtime_secs});
    s.last_run_at = now;
    changed = true;
    std::optional<WallTime> next;
    // A one-time rule is not asked for another run, so its entry is erased once its start is
    // queued. For others the next run is counted from now, not from the time that was due.
    if (!IsOnce(s.rule)) next = ComputeNextRun(now, s.rule);
    if (next) {
      s.next_run_at = next;
      ++it;
    } else {
      it = schedules_.erase(it);
    }
  }
  if (changed) {
    // The table is not put back when this fails: the starts are already queued, and undoing the
    // change would make them due again.
    if (auto saved = Save(); !saved.ok() && options_.report_error) {
      options_.report_error("The schedules could not be saved: " + saved.error().message());
    }
  }
  Pump();
}

// Called under mu_ for writing. A start holds its place from the moment it is handed on
// until its run is over.
void Scheduler::Pump() {
  // With room for 16 and 2000 starts queued, 16 are handed on and 1984 wait; each run that ends
  // lets one more through.
  while (running_ < std::max<std::size_t>(options_.max_running, 1) && !waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    // With no start function no hook will ever come, so the slot and the reservation are given
    // back here.
    if (!options_.start) {
      --running_;
      Release(next.start.path);
      continue;
    }
    // The reservation ends as the run registers, so the count never misses it; the watcher
    // starts before the run does.
    auto released = std::make_shared<std::atomic<bool>>(false);
    const std::string path = next.start.path;
    const long long limit = next.max_runtime_secs;
    RunHooks hooks;
    hooks.registered = [life = life_.handle(), released, path, limit](const std::string& id) {
      life.IfAlive([&](Scheduler& s) {
        std::unique_lock lock(s.mu_);
        // Whichever hook comes first gives the reservation back, as a run that fails to start may
        // only call ended. A second release would take away one held for another start of the same
        // flow.
        if (!released->exchange(true)) s.Release(path);
        lock.unlock();
        if (limit > 0) s.WatchRunTime(id, limit);
      });
    };
    hooks.ended = [life = life_.handle(), released, path] {
      life.IfAlive([&](Scheduler& s) {
        std::unique_lock lock(s.mu_);
        if (!released->exchange(true)) s.Release(path);
        --s.running_;
        s.Pump();
      });
    };
    options_.start(next.start, std::move(hooks));
  }
}

// Called under mu_ for writing.
void Scheduler::Release(const std::string& path) {
  // The count drops inside the condition: 2 becomes 1 and stays, 1 becomes 0 and the entry goes,
  // so the map holds only flows with starts pending.
  if (auto it = starting_.find(path); it != starting_.end() && --it->second <= 0) {
    starting_.erase(it);
  }
}

void Scheduler::WatchRunTime(const std::string& run_id, long long max_runtime_secs) {
  // A limit of more than ten years is none; the clock's range ends not far beyond.
  constexpr long long kLongest = 10LL * 366 * 24 * 3600;
  if (max_runtime_secs > kLongest) return;
  // The timer is not cancelled when the run ends, so stop_run must accept the id of a finished
  // run. It is called without mu_, which the ended hook needs.
  timers().Schedule(timers().Now() + std::chrono::seconds(max_runtime_secs),
                    [life = life_.handle(), run_id] {
                      life.IfAlive([&run_id](Scheduler& s) {
                        if (s.options_.stop_run) s.options_.stop_run(run_id);
                      });
                    });
}

}  // namespace flowruns
