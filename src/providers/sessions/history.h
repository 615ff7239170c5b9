// The history policies: how a stored conversation is cut and repaired into
// what the next turn sends. None changes what it is given; the store keeps
// the whole conversation however the window is cut.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "schemas/chat.h"

namespace sessions {

using Messages = std::vector<schemas::ChatMessage>;
// Turns the older messages of a long session into one text.
using Summarizer = std::function<std::string(const Messages&)>;

// A leading "system" message and the repaired last n other messages; the
// system message alone for n <= 0.
Messages KeepSystemPlusLastN(const Messages& messages, int n);
// For n > 0 and more than n other messages: the older ones go to the
// summariser once, and a non-empty summary is added to the leading system
// message, the one place every later cut and repair keeps. Then as
// KeepSystemPlusLastN. Fewer than n other messages come back unchanged.
Messages SummarizeWhenLonger(const Messages& messages, int n, const Summarizer& summarizer);
// A leading "system" message and the repaired rest; the same for every dialect.
Messages NormalizeForProvider(const Messages& messages);
// Image and audio parts removed from every user message older than the
// latest user message that has any.
Messages StripMediaFromOlderMessages(const Messages& messages);

// The history settings of one session; all unset when the session starts.
struct HistoryPolicy {
  std::optional<int> keep_last_n;
  std::optional<int> summarize_n;
  Summarizer summarizer;
};

// The most other messages a turn sends when no keep-last count is set.
inline constexpr int kDefaultHistoryCap = 100;

// The one shaping of a turn's history, in this order: summarise (with a
// summariser and a count above 0), keep the last n (a count of 0 or more) or
// else cap a history longer than kDefaultHistoryCap messages, repair, strip
// older media.
Messages ShapeHistory(Messages messages, const HistoryPolicy& policy);

}  // namespace sessions
