// What a block's "activity" record says, as values rather than markup: the engine
// reports each step once, and flowactivity writes it (the pages' feed as HTML, with
// every value from outside escaped; a log or a test as plain text).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace flowmanager {

// A value from outside the engine inside a note: a tool's or a model's words, a
// payload, an error text. Never markup, whatever it holds.
struct Quoted {
  std::string text;
};

// A sentence of the engine's own words with values from outside kept apart.
struct ActivityNote {
  struct Part {
    std::string text;
    bool quoted = false;
  };
  std::vector<Part> parts;
};

// The LLM block waits for a service that refused with a rate limit or as unavailable:
// the pages count the wait down.
struct ServiceWait {
  std::int64_t seconds = 0;
  std::int64_t attempt = 0;
  std::int64_t of = 0;
};

using ActivityEvent = std::variant<ActivityNote, ServiceWait>;

namespace detail {
inline void AddPart(ActivityNote& note, Quoted value) {
  note.parts.push_back({std::move(value.text), true});
}
inline void AddPart(ActivityNote& note, std::string words) {
  note.parts.push_back({std::move(words), false});
}
}  // namespace detail

// Note("Tool ", Quoted{name}, " completed"): texts are the engine's words, Quoted
// parts values from outside.
template <typename... Parts>
ActivityNote Note(Parts&&... parts) {
  ActivityNote note;
  (detail::AddPart(note, std::forward<Parts>(parts)), ...);
  return note;
}

}  // namespace flowmanager
