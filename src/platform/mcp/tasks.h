// Tasks: requests that answer at once with a task id and run on; clients poll their status,
// fetch their outcome and may cancel them. Each task belongs to the session that made it and
// is visible to that session only.
//
// States: working (or input_required) until one of the terminal states completed, failed
// or cancelled; a terminal state never changes. A terminal task is forgotten when its
// time-to-live has passed since it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "platform/mcp/jsonrpc.h"

namespace platform::mcp {

enum class TaskStatus { kWorking, kInputRequired, kCompleted, kFailed, kCancelled };
std::string_view TaskStatusName(TaskStatus status);
bool IsTerminal(TaskStatus status);

struct TaskRecord {
  std::string id;
  TaskStatus status = TaskStatus::kWorking;
  std::string status_message;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point last_updated_at;
  // Milliseconds; none means kept until its session ends.
  std::optional<std::int64_t> ttl_ms;
  std::int64_t poll_interval_ms = 0;

  // The protocol's Task object.
  Json ToJson() const;
};

// What a finished task hands to tasks/result: the request's result or its error.
struct TaskOutcome {
  std::optional<Json> result;
  std::optional<RpcError> error;
};

struct TaskStoreOptions {
  std::int64_t default_ttl_ms = 60 * 60 * 1000;
  std::int64_t max_ttl_ms = 24 * 60 * 60 * 1000;
  std::int64_t poll_interval_ms = 500;
  // Tasks one session keeps at once (working, or ended and not yet expired); a client that
  // asks for more is refused rather than filling the memory with results for a day.
  std::size_t max_per_session = 1000;
};

class TaskStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `timers` runs the expiry of finished tasks and must outlive the store.
  TaskStore(base::Timers& timers, TaskStoreOptions options, Clock clock = nullptr);
  ~TaskStore();
  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  // A new working task; `cancel` stops its work and is called at most once.
  base::Result<TaskRecord> Create(const std::string& session, std::optional<std::int64_t> ttl_ms,
                                  std::function<void()> cancel);
  std::optional<TaskRecord> Get(const std::string& session, const std::string& id) const;

  struct Page {
    std::vector<TaskRecord> tasks;
    std::string next_cursor;
  };
  base::Result<Page> List(const std::string& session, std::string_view cursor,
                          std::size_t page_size) const;

  // Moves a task that has not ended to cancelled and stops its work. Fails for an unknown
  // task ("Task not found: ID") and for one that has ended.
  base::Result<TaskRecord> Cancel(const std::string& session, const std::string& id);
  // Sets the status message of a task that has not ended; false otherwise.
  bool SetStatusMessage(const std::string& id, std::string message);
  // Ends a task with a terminal status and its outcome; false when it had ended already
  // (a cancelled task keeps its state and the late outcome is dropped).
  bool Finish(const std::string& id, TaskStatus status, std::string message, TaskOutcome outcome);
  // Calls `done` once the task has ended, at once when it has; false for an unknown task.
  // A cancelled task gives an outcome without result or error.
  bool AwaitOutcome(const std::string& session, const std::string& id,
                    std::function<void(const TaskRecord&, const TaskOutcome&)> done);
  // Stops and forgets every task of a session; waiting callers get the error "session ended".
  void DropSession(const std::string& session);

  std::size_t size() const;

 private:
  struct Entry {
    std::string session;
    TaskRecord record;
    TaskOutcome outcome;
    std::function<void()> cancel;
    std::vector<std::function<void(const TaskRecord&, const TaskOutcome&)>> waiters;
    std::optional<base::Timers::Id> expiry;
  };
  using Waiters = std::vector<std::function<void(const TaskRecord&, const TaskOutcome&)>>;

  // Called with mu_ held; returns the waiters to call after unlocking.
  Waiters EndLocked(Entry& entry, TaskStatus status, std::string message);
  void Expire(const std::string& id);

  base::Timers& timers_;
  TaskStoreOptions options_;
  Clock clock_;
  mutable std::mutex mu_;
  std::uint64_t last_position_ = 0;
  std::map<std::string, Entry> tasks_;
  // Creation order, for listing.
  std::map<std::uint64_t, std::string> order_;
  std::map<std::string, std::uint64_t> position_;
  // How many tasks each session keeps.
  std::map<std::string, std::size_t> per_session_;
  // Under mu_: takes one task off its session's count.
  void Uncount(const std::string& session);
};

}  // namespace platform::mcp
