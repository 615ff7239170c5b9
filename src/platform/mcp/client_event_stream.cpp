#include "platform/mcp/client_event_stream.h"

namespace platform::mcp {

base::Status EventStreamParser::Feed(std::string_view bytes, const OnEvent& on_event) {
  buffer_.append(bytes);
  std::size_t start = 0;
  // What an earlier piece left holds no line end before `scanned_`: one long line that comes in
  // many pieces is looked through once, not again from its start with every piece.
  std::size_t from = scanned_;
  for (;;) {
    const std::size_t end = buffer_.find_first_of("\r\n", from);
    if (end == std::string::npos) {
      from = buffer_.size();
      break;
    }
    // "\r\n" is one line end; a lone "\r" at the end of the buffer may be half of one.
    std::size_t next = end + 1;
    if (buffer_[end] == '\r') {
      if (end + 1 == buffer_.size()) {
        from = end;
        break;
      }
      if (buffer_[end + 1] == '\n') ++next;
    }
    TRY(Line(std::string_view(buffer_).substr(start, end - start), on_event));
    start = next;
    from = next;
  }
  buffer_.erase(0, start);
  scanned_ = from - start;
  if (buffer_.size() + data_.size() > max_event_bytes_) {
    return base::Error("the server sent an event longer than " + std::to_string(max_event_bytes_) +
                       " bytes");
  }
  return base::Ok();
}

base::Status EventStreamParser::Line(std::string_view line, const OnEvent& on_event) {
  if (line.empty()) {
    base::Status status = base::Ok();
    if (has_data_ && !data_.empty() && (event_.empty() || event_ == "message")) {
      status = on_event(data_);
    }
    data_.clear();
    event_.clear();
    has_data_ = false;
    return status;
  }
  if (line.front() == ':') return base::Ok();
  const std::size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = std::string(value);
  } else if (field == "id" && value.find('\0') == std::string_view::npos) {
    last_event_id_ = std::string(value);
  }
  return base::Ok();
}

}  // namespace platform::mcp
