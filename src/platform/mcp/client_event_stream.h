// The event-stream framing of the client's streamable-HTTP transport: a POST's answer as a
// sequence of events, of which only "message" events with data are the server's messages.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::mcp {

class EventStreamParser {
 public:
  using OnEvent = std::function<base::Status(std::string_view data)>;

  // An event longer than `max_event_bytes` fails the stream.
  explicit EventStreamParser(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

  // Feeds bytes; `on_event` gets the data of each complete event that carries any. An event
  // whose data is empty (a server's priming event, which only hands out an id to resume
  // from) is not dispatched, as the event-stream rules say.
  base::Status Feed(std::string_view bytes, const OnEvent& on_event);

  // The id of the latest event that named one; empty when none did.
  const std::string& last_event_id() const { return last_event_id_; }

 private:
  base::Status Line(std::string_view line, const OnEvent& on_event);

  const std::size_t max_event_bytes_;
  std::string buffer_;
  // How much of `buffer_` is known to hold no line end.
  std::size_t scanned_ = 0;
  std::string data_;
  std::string event_;
  std::string last_event_id_;
  bool has_data_ = false;
};

}  // namespace platform::mcp
