// The trace of a gene's test run: a time-stamped log, the gene's HTTP, file and
// SQL operations, its own profile checkpoints, the size of its memory after the
// call and why a call ended abnormally.
//
// The gene builder makes one per project and registration puts it under the
// text key "debugger" of the gene's context (call_context.h), so every call of
// the test gene writes to it. Host functions of one call may write from several
// threads at once (parallel HTTP requests), so every operation takes the
// trace's own lock and each line or record goes in whole.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/timers.h"

namespace genemanager {

struct HTTPCallRecord {
  std::string method;
  std::string url;
  int status = 0;
  base::Nanos duration{0};
  std::string error;
};

struct FileIOCallRecord {
  std::string op;
  std::string path;
  std::int64_t bytes = 0;
};

struct SQLCallRecord {
  std::string op;
  std::string query;  // at most kMaxQueryBytes and an ellipsis
  base::Nanos duration{0};
  std::int64_t rows_affected = 0;
  int row_count = 0;
  std::string error;
};

struct ProfileRecord {
  std::string label;
  base::Nanos elapsed{0};  // since the run's start
  base::Nanos delta{0};    // since the previous checkpoint
  std::uint32_t mem_bytes = 0;
  int http_count = 0;
  int io_count = 0;
  int sql_count = 0;
};

class DebugObject {
 public:
  static constexpr int kMaxLogLines = 512;
  static constexpr std::size_t kMaxRecords = 100;
  static constexpr std::size_t kMaxQueryBytes = 120;

  // `timers` gives the clock of the time stamps; it must outlive the trace.
  explicit DebugObject(base::Timers& timers = base::SystemTimers());
  DebugObject(const DebugObject&) = delete;
  DebugObject& operator=(const DebugObject&) = delete;

  // Empties the log, the abort message and the four lists and starts counting
  // log lines again; the start time and the memory size stay.
  void ClearLog();
  // Appends "[<time since start>] <message>"; the line past the cap becomes one
  // truncation notice, and later ones are dropped until ClearLog.
  void LogMessage(std::string_view message);
  void RecordFileIOCall(std::string_view op, std::string_view path, std::int64_t bytes);
  void RecordHTTPCall(std::string_view method, std::string_view url, int status,
                      base::Nanos duration, std::string_view error);
  void RecordProfile(std::string_view label, std::uint32_t mem_bytes);
  void RecordSQLCall(std::string_view op, std::string_view query, base::Nanos duration,
                     std::int64_t rows_affected, int row_count, std::string_view error);
  // Takes now as the start of the run.
  void Start();

  void SetMemUsedBytes(std::uint32_t bytes);
  void SetAbortMessage(std::string message);

  base::TimePoint StartTime() const;
  std::string Log() const;
  std::uint32_t MemUsedBytes() const;
  std::string AbortMessage() const;
  std::vector<HTTPCallRecord> HTTPCalls() const;
  std::vector<FileIOCallRecord> FileIOCalls() const;
  std::vector<SQLCallRecord> SQLCalls() const;
  std::vector<ProfileRecord> ProfileCheckpoints() const;
  int LogLines() const;
  bool LogTruncated() const;

 private:
  base::Nanos SinceStartLocked() const;

  base::Timers& timers_;
  mutable std::mutex mu_;
  base::TimePoint start_time_;
  std::string log_;
  std::uint32_t mem_used_bytes_ = 0;
  std::string abort_message_;
  std::deque<HTTPCallRecord> http_calls_;
  std::deque<FileIOCallRecord> file_io_calls_;
  std::deque<SQLCallRecord> sql_calls_;
  std::deque<ProfileRecord> profile_checkpoints_;
  int log_lines_ = 0;
  bool log_truncated_ = false;
};

}  // namespace genemanager
