// The words each listener hears of a block's event: the one place where an event
// is worded. The observer's record comes as values (activity_event.h) that
// flowactivity writes as HTML or text; the tracer and the message's trace need
// their texts inside the engine, and get them here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "flowmanager/activity_event.h"
#include "flowmanager/blocks/block_events.h"
#include "schemas/chat.h"

namespace flowmanager::blocks {

// How much of a block's text its activity record quotes, in bytes.
inline constexpr std::size_t kActivityBytes = 50;

// A listener without words is not told.
struct EventWords {
  // To the tracer of the message's flow, under the block's name.
  std::string flow;
  // Trace lines on the message, without the block's name.
  std::vector<std::string> notes;
  // A "block_activity" trace event on the message, of the block and its kind.
  std::string trace;
  // An "activity" record of the category, with the token usage.
  std::string category;
  std::optional<ActivityEvent> activity;
  schemas::TokenUsage usage;
  // An "error" record.
  std::optional<base::Error> error;
};

// `block` is the name of the block that reports.
EventWords Words(const BlockEvent& event, std::string_view block);

}  // namespace flowmanager::blocks
