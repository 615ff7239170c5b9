// The internal event log: components record events by facility; each facility
// keeps its latest 100 in memory, and a drain hands queued events to the sink
// registered for their facility.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_loop.h"
#include "base/json.h"
#include "base/result.h"

namespace auditmanager {

using SystemTime = std::chrono::system_clock::time_point;

struct AuditEvent {
  SystemTime timestamp;
  std::string level;    // "info", "warn", "error" by convention
  std::string message;  // stored as given, never formatted
  std::map<std::string, base::Json> metadata;
  std::string source;  // "file:line" of the statement that logged it
};

// A consumer of one facility's events.
class AuditSinkDrain {
 public:
  virtual ~AuditSinkDrain() = default;
  virtual void Close() = 0;
  virtual void Drain(const AuditEvent& event) = 0;
  virtual std::string GetFacility() const = 0;
};

inline constexpr std::size_t kQueueCapacity = 100;

class EventLog {
 public:
  using Clock = std::function<SystemTime()>;

  explicit EventLog(Clock clock = [] { return std::chrono::system_clock::now(); });
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Records an event. `metadata` alternates keys (texts) and values; a key
  // given twice keeps its later value. Fails, recording nothing, with
  // "metadata length must be even" or "metadata keys must be strings". A
  // full queue drops its oldest event.
  base::Status LogEvent(std::string_view facility, std::string_view level, std::string_view message,
                        std::vector<base::Json> metadata = {},
                        std::source_location where = std::source_location::current());

  // Attaches the consumer of a facility's events (none by default).
  void SetSink(const std::string& facility, std::shared_ptr<AuditSinkDrain> sink);

  // A copy of the events waiting in a facility's queue, oldest first.
  std::vector<AuditEvent> Queued(std::string_view facility) const;

  // One drain pass: hands the oldest queued event of every facility that has
  // a sink to that sink. Returns how many were handed over.
  std::size_t DrainOnce();

  // Runs drain passes on a background thread, waiting 10 ms after a pass
  // that found nothing, until StopDrain or destruction. Starting twice is a
  // no-op.
  void StartDrain();
  void StopDrain();

 private:
  Clock clock_;
  // Guards both tables.
  mutable std::shared_mutex mu_;
  std::map<std::string, std::deque<AuditEvent>, std::less<>> queues_;
  std::map<std::string, std::shared_ptr<AuditSinkDrain>, std::less<>> sinks_;

  base::BackgroundLoop drain_;
};

// The process's event log. Its drain does not run until start-up calls
// DefaultEventLog().StartDrain().
EventLog& DefaultEventLog();

// Records into the process's event log.
base::Status LogEvent(std::string_view facility, std::string_view level, std::string_view message,
                      std::vector<base::Json> metadata = {},
                      std::source_location where = std::source_location::current());

}  // namespace auditmanager
