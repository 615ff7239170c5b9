/*
 * Keeps the tasks of all sessions in memory, in maps guarded by mu_ that must change together:
 * tasks_ holds the entries, order_ and position_ map creation order to id and back, and
 * per_session_ counts what each session keeps. Create adds a task, Finish or Cancel ends it
 * through EndLocked, which starts its time-to-live, and Expire or DropSession removes it. Cancel
 * functions and waiters are collected under the lock and called after it is released, because they
 * may call back into the store and mu_ is not recursive.
 */
#include "platform/mcp/tasks.h"

#include <algorithm>
#include <ctime>

#include "platform/mcp/catalog.h"
#include "platform/mcp/ids.h"

namespace platform::mcp {
namespace {

// UTC with milliseconds. strftime has no field for fractions, so the remainder is appended by
// hand: 1700000002000 ms splits into 1700000002 s and 0 ms and gives 2023-11-14T22:13:22.000Z.
std::string Iso8601(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms.count() % 1000));
  return out;
}

}  // namespace

std::string_view TaskStatusName(TaskStatus status) {
  switch (status) {
    case TaskStatus::kWorking:
      return "working";
    case TaskStatus::kInputRequired:
      return "input_required";
    case TaskStatus::kCompleted:
      return "completed";
    case TaskStatus::kFailed:
      return "failed";
    case TaskStatus::kCancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new status is not handled.
  return "working";
}

bool IsTerminal(TaskStatus status) {
  return status == TaskStatus::kCompleted || status == TaskStatus::kFailed ||
         status == TaskStatus::kCancelled;
}

Json TaskRecord::ToJson() const {
  Json out = {{"taskId", id},
              {"status", TaskStatusName(status)},
              {"createdAt", Iso8601(created_at)},
              {"lastUpdatedAt", Iso8601(last_updated_at)}};
  // The ttl key is written even without a limit, as null, whereas an unset poll interval or
  // message leaves its key out.
  out["ttl"] = ttl_ms ? Json(*ttl_ms) : Json(nullptr);
  if (poll_interval_ms > 0) out["pollInterval"] = poll_interval_ms;
  if (!status_message.empty()) out["statusMessage"] = status_message;
  return out;
}

TaskStore::TaskStore(base::Timers& timers, TaskStoreOptions options, Clock clock)
    : timers_(timers), options_(options), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

TaskStore::~TaskStore() {
  std::lock_guard lock(mu_);
  for (auto& [id, entry] : tasks_) {
    if (entry.expiry) timers_.Cancel(*entry.expiry);
  }
}

base::Result<TaskRecord> TaskStore::Create(const std::string& session,
                                           std::optional<std::int64_t> ttl_ms,
                                           std::function<void()> cancel) {
  auto id = RandomUuid();
  if (!id.ok()) return id.error();
  Entry entry;
  entry.session = session;
  entry.record.id = *id;
  entry.record.created_at = entry.record.last_updated_at = clock_();
  // An absent, zero or negative request takes the default, and the cap then applies to the default
  // as well. With a default of 1000 and a cap of 5000, a request for 60000 gives 5000 and one for
  // -3 gives 1000.
  std::int64_t ttl = ttl_ms && *ttl_ms > 0 ? *ttl_ms : options_.default_ttl_ms;
  entry.record.ttl_ms = std::min(ttl, options_.max_ttl_ms);
  entry.record.poll_interval_ms = options_.poll_interval_ms;
  entry.cancel = std::move(cancel);
  // Copied now because the entry is moved into the map below.
  TaskRecord record = entry.record;
  std::lock_guard lock(mu_);
  std::size_t& kept = per_session_[session];
  if (kept >= options_.max_per_session) {
    return base::Error("Too many tasks: at most " + std::to_string(options_.max_per_session) +
                       " per session are kept");
  }
  ++kept;
  // Positions start at 1 and are not reused, so 0 can mean "before the first task" in List, and a
  // cursor still works after the task it points at has gone.
  const std::uint64_t position = ++last_position_;
  order_.emplace(position, *id);
  position_.emplace(*id, position);
  tasks_.emplace(*id, std::move(entry));
  return record;
}

std::optional<TaskRecord> TaskStore::Get(const std::string& session, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second.session != session) return std::nullopt;
  return it->second.record;
}

base::Result<TaskStore::Page> TaskStore::List(const std::string& session, std::string_view cursor,
                                              std::size_t page_size) const {
  std::uint64_t after = 0;
  if (!cursor.empty()) {
    auto decoded = DecodeCursor(cursor);
    if (!decoded) return base::Error("Invalid cursor");
    after = *decoded;
  }
  std::lock_guard lock(mu_);
  Page page;
  // Resumes strictly after the last task of the previous page, even if that task has been removed
  // since.
  auto it = order_.upper_bound(after);
  std::uint64_t last = 0;
  for (; it != order_.end(); ++it) {
    const Entry& entry = tasks_.at(it->second);
    if (entry.session != session) continue;
    // The cursor is set only when one more matching task turns up, so a last page that is exactly
    // full has none. With page size 2 and a session's tasks at positions 1, 3 and 5, the first
    // page lists 1 and 3, and meeting 5 stores a cursor for 3.
    if (page.tasks.size() == page_size) {
      page.next_cursor = EncodeCursor(last);
      break;
    }
    page.tasks.push_back(entry.record);
    last = it->first;
  }
  return page;
}

// The caller has checked that the task has not ended; a second call would schedule a second
// expiry. An empty message keeps the one set earlier.
TaskStore::Waiters TaskStore::EndLocked(Entry& entry, TaskStatus status, std::string message) {
  entry.record.status = status;
  if (!message.empty()) entry.record.status_message = std::move(message);
  entry.record.last_updated_at = clock_();
  if (entry.record.ttl_ms) {
    const std::string id = entry.record.id;
    // The time-to-live counts from the end of the task, not from its creation. The timer captures
    // a copy of the id rather than the entry, which DropSession may erase first.
    entry.expiry = timers_.Schedule(timers_.Now() + std::chrono::milliseconds(*entry.record.ttl_ms),
                                    [this, id] { Expire(id); });
  }
  Waiters waiters;
  // The swap empties the entry's list, so no waiter is called twice.
  waiters.swap(entry.waiters);
  return waiters;
}

base::Result<TaskRecord> TaskStore::Cancel(const std::string& session, const std::string& id) {
  std::function<void()> cancel;
  Waiters waiters;
  TaskRecord record;
  // Stays empty: waiters of a cancelled task get neither result nor error.
  TaskOutcome outcome;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.session != session) {
      return base::Error("Task not found: " + id);
    }
    Entry& entry = it->second;
    // Checked under the same lock that changes the status, so when Cancel and Finish race, one
    // wins and the other is refused.
    if (IsTerminal(entry.record.status)) {
      return base::Error("Cannot cancel task in terminal status: " +
                         std::string(TaskStatusName(entry.record.status)));
    }
    waiters = EndLocked(entry, TaskStatus::kCancelled, "Client cancelled task execution.");
    cancel = std::move(entry.cancel);
    record = entry.record;
  }
  // If the stopped work reports back through Finish, it finds the task already cancelled and its
  // outcome is dropped.
  if (cancel) cancel();
  for (auto& w : waiters)
    w(record, outcome);
  return record;
}

bool TaskStore::SetStatusMessage(const std::string& id, std::string message) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || IsTerminal(it->second.record.status)) return false;
  // Unlike in EndLocked, an empty message here clears the old one.
  it->second.record.status_message = std::move(message);
  it->second.record.last_updated_at = clock_();
  return true;
}

bool TaskStore::Finish(const std::string& id, TaskStatus status, std::string message,
                       TaskOutcome outcome) {
  // A status that is not terminal would give a task that still runs an expiry.
  if (!IsTerminal(status)) return false;
  Waiters waiters;
  TaskRecord record;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end() || IsTerminal(it->second.record.status)) return false;
    Entry& entry = it->second;
    entry.outcome = std::move(outcome);
    // The work is over, so a later DropSession must find nothing to cancel here.
    entry.cancel = nullptr;
    waiters = EndLocked(entry, status, std::move(message));
    record = entry.record;
    // Copied back out, since the entry may be erased as soon as the lock is released.
    outcome = entry.outcome;
  }
  for (auto& w : waiters)
    w(record, outcome);
  return true;
}

bool TaskStore::AwaitOutcome(const std::string& session, const std::string& id,
                             std::function<void(const TaskRecord&, const TaskOutcome&)> done) {
  TaskRecord record;
  TaskOutcome outcome;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.session != session) return false;
    if (!IsTerminal(it->second.record.status)) {
      // Checking the status and adding the waiter happen under one lock, so the task cannot end in
      // between and leave `done` uncalled. It later runs on the thread that ends the task.
      it->second.waiters.push_back(std::move(done));
      return true;
    }
    record = it->second.record;
    outcome = it->second.outcome;
  }
  done(record, outcome);
  return true;
}

void TaskStore::DropSession(const std::string& session) {
  std::vector<std::function<void()>> cancels;
  std::vector<std::pair<TaskRecord, Waiters>> waiting;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.session != session) {
        ++it;
        continue;
      }
      if (it->second.expiry) timers_.Cancel(*it->second.expiry);
      if (it->second.cancel) cancels.push_back(std::move(it->second.cancel));
      if (!it->second.waiters.empty()) {
        waiting.emplace_back(it->second.record, std::move(it->second.waiters));
      }
      // The position is needed to erase from order_, so it is looked up before position_ loses it;
      // tasks_ goes last because it owns the key used here.
      order_.erase(position_.at(it->first));
      position_.erase(it->first);
      Uncount(session);
      it = tasks_.erase(it);
    }
  }
  for (auto& c : cancels)
    c();
  // Waiters exist only on tasks that had not ended, so the record passed along still shows a
  // status such as working, and the error is what tells them it is over.
  const TaskOutcome ended{std::nullopt,
                          RpcError{errc::kInternalError, "session ended", std::nullopt}};
  for (auto& [record, waiters] : waiting) {
    for (auto& w : waiters)
      w(record, ended);
  }
}

void TaskStore::Expire(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  // DropSession may have removed the task before the timer got the lock.
  if (it == tasks_.end()) return;
  order_.erase(position_.at(id));
  position_.erase(id);
  // Must come before the erase, as the session name lives in the entry.
  Uncount(it->second.session);
  tasks_.erase(it);
}

void TaskStore::Uncount(const std::string& session) {
  auto it = per_session_.find(session);
  // Dropping the entry at zero keeps the map from growing with sessions that no longer hold tasks.
  if (it != per_session_.end() && --it->second == 0) per_session_.erase(it);
}

std::size_t TaskStore::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace platform::mcp
