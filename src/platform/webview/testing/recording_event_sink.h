// An EventSink for tests: keeps every event it is given, in order.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/event_sink.h"

namespace platform::webview::testing {

struct RecordedEvent {
  std::string name;
  base::Json data;
};

class RecordingEventSink final : public EventSink {
 public:
  void Emit(std::string_view name, const base::Json& data) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), data});
  }
  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of the events called `name`, in order.
  std::vector<base::Json> Named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.data);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

}  // namespace platform::webview::testing
