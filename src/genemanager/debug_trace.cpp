/*
 * Collects what a gene does during a test run into one capped text log and four capped record
 * lists, all guarded by a single mutex. Writers append under the lock, and the accessors return
 * copies taken under it, so a caller can inspect a result while other threads go on recording. Log
 * stamps and checkpoint times are measured from the start time, which Start resets without
 * clearing what was recorded.
 */
#include "genemanager/debug_trace.h"

#include <utility>

#include "base/text.h"

namespace genemanager {
namespace {

// Drops the oldest record once the list holds 100, so the latest ones survive. The caller holds
// the trace's lock.
template <typename T>
void PushCapped(std::deque<T>& list, T record) {
  if (list.size() >= DebugObject::kMaxRecords) list.pop_front();
  list.push_back(std::move(record));
}

}  // namespace

DebugObject::DebugObject(base::Timers& timers) : timers_(timers), start_time_(timers.Now()) {}

// The caller must already hold mu_. The lock is not recursive, so a locked method that called
// StartTime() instead would block on itself.
base::Nanos DebugObject::SinceStartLocked() const {
  return timers_.Now() - start_time_;
}

void DebugObject::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
  abort_message_.clear();
  http_calls_.clear();
  file_io_calls_.clear();
  sql_calls_.clear();
  profile_checkpoints_.clear();
  log_lines_ = 0;
  log_truncated_ = false;
}

void DebugObject::LogMessage(std::string_view message) {
  std::lock_guard lock(mu_);
  if (log_truncated_) return;
  ++log_lines_;
  // The stamp is taken under the lock, so lines stand in the log in the order of their stamps as
  // long as the clock and start time do not go back.
  std::string stamp = "[" + base::FormatDuration(SinceStartLocked()) + "] ";
  if (log_lines_ > kMaxLogLines) {
    log_ +=
        stamp + "[LOG TRUNCATED — trace capped at " + std::to_string(kMaxLogLines) + " lines]\n";
    log_truncated_ = true;
    return;
  }
  log_ += stamp;
  log_ += message;
  log_ += '\n';
}

void DebugObject::RecordFileIOCall(std::string_view op, std::string_view path, std::int64_t bytes) {
  std::lock_guard lock(mu_);
  PushCapped(file_io_calls_, FileIOCallRecord{std::string(op), std::string(path), bytes});
}

void DebugObject::RecordHTTPCall(std::string_view method, std::string_view url, int status,
                                 base::Nanos duration, std::string_view error) {
  std::lock_guard lock(mu_);
  PushCapped(http_calls_, HTTPCallRecord{std::string(method), std::string(url), status, duration,
                                         std::string(error)});
}

void DebugObject::RecordProfile(std::string_view label, std::uint32_t mem_bytes) {
  std::lock_guard lock(mu_);
  base::Nanos elapsed = SinceStartLocked();
  // Must be worked out before the push, which changes back(). Checkpoints at 3 ms and 5 ms get
  // deltas of 3 ms and 2 ms; the first one after ClearLog again measures from the start.
  base::Nanos delta =
      profile_checkpoints_.empty() ? elapsed : elapsed - profile_checkpoints_.back().elapsed;
  // The three counts are the current list sizes, so they stop rising at 100 and fall back to 0
  // after ClearLog.
  PushCapped(profile_checkpoints_, ProfileRecord{std::string(label), elapsed, delta, mem_bytes,
                                                 static_cast<int>(http_calls_.size()),
                                                 static_cast<int>(file_io_calls_.size()),
                                                 static_cast<int>(sql_calls_.size())});
}

void DebugObject::RecordSQLCall(std::string_view op, std::string_view query, base::Nanos duration,
                                std::int64_t rows_affected, int row_count, std::string_view error) {
  // The text is cut and copied before the lock is taken, which keeps other writers waiting less.
  std::string stored(query.substr(0, kMaxQueryBytes));
  if (query.size() > kMaxQueryBytes) stored += "…";
  std::lock_guard lock(mu_);
  PushCapped(sql_calls_, SQLCallRecord{std::string(op), std::move(stored), duration, rows_affected,
                                       row_count, std::string(error)});
}

void DebugObject::Start() {
  std::lock_guard lock(mu_);
  start_time_ = timers_.Now();
}

void DebugObject::SetMemUsedBytes(std::uint32_t bytes) {
  std::lock_guard lock(mu_);
  mem_used_bytes_ = bytes;
}

void DebugObject::SetAbortMessage(std::string message) {
  std::lock_guard lock(mu_);
  abort_message_ = std::move(message);
}

base::TimePoint DebugObject::StartTime() const {
  std::lock_guard lock(mu_);
  return start_time_;
}
std::string DebugObject::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}
std::uint32_t DebugObject::MemUsedBytes() const {
  std::lock_guard lock(mu_);
  return mem_used_bytes_;
}
std::string DebugObject::AbortMessage() const {
  std::lock_guard lock(mu_);
  return abort_message_;
}
std::vector<HTTPCallRecord> DebugObject::HTTPCalls() const {
  std::lock_guard lock(mu_);
  return {http_calls_.begin(), http_calls_.end()};
}
std::vector<FileIOCallRecord> DebugObject::FileIOCalls() const {
  std::lock_guard lock(mu_);
  return {file_io_calls_.begin(), file_io_calls_.end()};
}
std::vector<SQLCallRecord> DebugObject::SQLCalls() const {
  std::lock_guard lock(mu_);
  return {sql_calls_.begin(), sql_calls_.end()};
}
std::vector<ProfileRecord> DebugObject::ProfileCheckpoints() const {
  std::lock_guard lock(mu_);
  return {profile_checkpoints_.begin(), profile_checkpoints_.end()};
}
int DebugObject::LogLines() const {
  std::lock_guard lock(mu_);
  return log_lines_;
}
bool DebugObject::LogTruncated() const {
  std::lock_guard lock(mu_);
  return log_truncated_;
}

}  // namespace genemanager
