/*
 * Turns the bytes of an event-stream body into events in two stages. ReadEvent takes lines from
 * ReadLine and gathers the data lines of one event, prefixes and line ends kept, while its name
 * goes to event_name_. ParseSSEvent splits text of that form into fields. Buffer position and end
 * flag carry over between calls, so a reader serves one body from start to end.
 */
#include <cstring>

#include "providers/clients/clients.h"

namespace clients {

namespace {

base::Error TooLong() {
  return base::Error::Wrap(
      "server-sent event longer than " + std::to_string(kMaxEventBytes) + " bytes",
      base::Error(ErrProviderNotAvailable));
}

}  // namespace

EventStreamReader::EventStreamReader(ByteSource body, std::size_t buffer_size)
    : body_(std::move(body)), buf_(std::max<std::size_t>(buffer_size, 16), '\0') {}

// Returns one line with its '\n'. The view points into buf_ or long_line_, so it holds only until
// the next call. `collected` is the size of the event so far, and counts towards the bound while a
// long line is gathered.
base::Result<std::string_view> EventStreamReader::ReadLine(std::size_t collected) {
  long_line_.clear();
  for (;;) {
    const char* from = buf_.data() + start_;
    if (const void* nl = std::memchr(from, '\n', end_ - start_); nl != nullptr) {
      const std::size_t len = static_cast<const char*>(nl) - from + 1;
      start_ += len;
      if (long_line_.empty()) return std::string_view(from, len);
      if (long_line_.size() + len + collected > kMaxEventBytes) return TooLong();
      long_line_.append(from, len);
      return std::string_view(long_line_);
    }
    // A last line without its line end is dropped with the end of the body.
    if (eof_) return base::Error(ErrEOF);
    if (start_ == 0 && end_ == buf_.size()) {
      // A line longer than the buffer is gathered aside.
      if (long_line_.size() + end_ + collected > kMaxEventBytes) return TooLong();
      long_line_.append(buf_.data(), end_);
      start_ = end_ = 0;
    } else if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // The branches above leave at least one free byte here, so a zero count can only mean the end
    // of the body, not a full buffer.
    const std::size_t n = TRY(body_(buf_.data() + end_, buf_.size() - end_));
    if (n == 0) eof_ = true;
    end_ += n;
  }
}

base::Result<std::string> EventStreamReader::ReadEvent() {
  std::string out;
  TRY(ReadEvent(out));
  return out;
}

base::Status EventStreamReader::ReadEvent(std::string& out) {
  out.clear();
  event_name_.clear();
  for (;;) {
    auto line = ReadLine(out.size());
    if (!line.ok()) {
      // A plain end of body completes an event that has data; an ErrEOF with a cause, like other
      // errors, fails the read.
      if (line.error().Is(ErrEOF) && !out.empty() && !line.error().cause()) return base::Ok();
      return std::move(line).error();
    }
    const std::string_view l = *line;
    if (l == "\n" || l == "\r\n") {
      if (!out.empty()) return base::Ok();
      // An event without data lines is skipped whole, its name too.
      event_name_.clear();
      continue;
    }
    if (l.starts_with("data:")) {
      if (out.size() + l.size() > kMaxEventBytes) return TooLong();
      out.append(l);
    } else if (l.starts_with("event:")) {
      std::string_view name = l.substr(6);
      if (name.starts_with(' ')) name.remove_prefix(1);
      while (name.ends_with('\n') || name.ends_with('\r'))
        name.remove_suffix(1);
      event_name_.assign(name);
    }
  }
}

base::Result<Event> ParseSSEvent(std::string_view message) {
  Event ev;
  TRY(ParseSSEvent(message, ev));
  return ev;
}

base::Status ParseSSEvent(std::string_view message, Event& ev) {
  ev.id.clear();
  ev.data.clear();
  ev.event.clear();
  ev.retry.clear();
  ev.comment.clear();
  if (message.empty()) return base::Error("event message was empty");
  auto rest = [](std::string_view line, std::size_t prefix) {
    line.remove_prefix(prefix);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
  };
  // Data lines joined by newlines: the same as each line with a newline and the last one dropped,
  // without growing the text twice a line.
  bool data = false;
  auto add_data = [&](std::string_view piece) {
    if (data) ev.data += '\n';
    ev.data += piece;
    data = true;
  };
  while (!message.empty()) {
    // Lines end at either byte; each is searched for apart, with memchr.
    std::size_t cut = message.find('\n');
    // The search for '\r' stops at the '\n' already found, so the nearer of the two ends the line.
    // "a\r\nb" is cut into "a", an empty line that is skipped, and "b".
    if (const std::size_t cr = message.substr(0, cut).find('\r'); cr != std::string_view::npos)
      cut = cr;
    const std::string_view line = message.substr(0, cut);
    message.remove_prefix(cut == std::string_view::npos ? message.size() : cut + 1);
    if (line.empty()) continue;
    if (line.starts_with("id:")) {
      ev.id = rest(line, 3);
    } else if (line.starts_with("data:")) {
      add_data(rest(line, 5));
    } else if (line == "data") {
      add_data("");
    } else if (line.starts_with("event:")) {
      ev.event = rest(line, 6);
    } else if (line.starts_with("retry:")) {
      ev.retry = rest(line, 6);
    }
  }
  return base::Ok();
}

}  // namespace clients
