/*
 * Keeps a bounded queue of events per facility and passes them on to the sinks. Logging builds the
 * event first, queues it under the lock and then wakes the drain loop, whose rounds are DrainOnce
 * calls. One mutex guards queues and sinks, and it is never held while a sink runs.
 */
#include <utility>

#include "auditmanager/auditmanager.h"

namespace auditmanager {

EventLog::EventLog(Clock clock) : clock_(std::move(clock)) {}

EventLog::~EventLog() {
  // Joins the drain thread while the queues and sinks its rounds use still exist.
  StopDrain();
}

base::Status EventLog::LogEvent(std::string_view facility, std::string_view level,
                                std::string_view message, std::vector<base::Json> metadata,
                                std::source_location where) {
  if (metadata.size() % 2 != 0) return base::Error("metadata length must be even");
  AuditEvent event;
  for (std::size_t i = 0; i < metadata.size(); i += 2) {
    // The event is still local here, so a bad key in a later pair leaves the queue untouched.
    if (!metadata[i].is_string()) return base::Error("metadata keys must be strings");
    event.metadata[metadata[i].get<std::string>()] = std::move(metadata[i + 1]);
  }
  event.timestamp = clock_();
  event.level = level;
  event.message = message;
  event.source = std::string(where.file_name()) + ":" + std::to_string(where.line());

  std::unique_lock lock(mu_);
  auto it = queues_.find(facility);
  if (it == queues_.end())
    it = queues_.emplace(std::string(facility), std::deque<AuditEvent>{}).first;
  // With 100 events waiting, the 101st pushes out the first.
  if (it->second.size() >= kQueueCapacity) it->second.pop_front();
  it->second.push_back(std::move(event));
  // Released before the wake, so the drain thread does not run straight into a held lock.
  lock.unlock();
  drain_.Wake();
  return base::Ok();
}

void EventLog::SetSink(const std::string& facility, std::shared_ptr<AuditSinkDrain> sink) {
  {
    std::unique_lock lock(mu_);
    sinks_[facility] = std::move(sink);
  }
  drain_.Wake();  // events may wait for this sink
}

std::vector<AuditEvent> EventLog::Queued(std::string_view facility) const {
  std::shared_lock lock(mu_);
  auto it = queues_.find(facility);
  if (it == queues_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Takes at most one event per facility: with sinks on queues of 5, 1 and 0 events, a pass returns
// 2.
std::size_t EventLog::DrainOnce() {
  std::vector<std::pair<std::shared_ptr<AuditSinkDrain>, AuditEvent>> batch;
  {
    std::unique_lock lock(mu_);
    for (auto& [facility, queue] : queues_) {
      auto sink = sinks_.find(facility);
      if (sink == sinks_.end() || !sink->second || queue.empty()) continue;
      // The copied pointer keeps the sink alive if SetSink replaces it during the pass.
      batch.emplace_back(sink->second, std::move(queue.front()));
      queue.pop_front();
    }
  }
  // Sinks run without the lock, so a sink may log events of its own.
  for (auto& [sink, event] : batch)
    sink->Drain(event);
  return batch.size();
}

void EventLog::StartDrain() {
  // Woken by each event and each new sink, so an idle app does not poll its log; the long
  // pause is only a backstop.
  drain_.Start([this] { return DrainOnce() > 0; }, std::chrono::hours(1));
}

void EventLog::StopDrain() {
  drain_.Stop();
}

EventLog& DefaultEventLog() {
  static EventLog log;
  return log;
}

base::Status LogEvent(std::string_view facility, std::string_view level, std::string_view message,
                      std::vector<base::Json> metadata, std::source_location where) {
  // Passing where on keeps the caller's position; the default argument would record this line.
  return DefaultEventLog().LogEvent(facility, level, message, std::move(metadata), where);
}

}  // namespace auditmanager
