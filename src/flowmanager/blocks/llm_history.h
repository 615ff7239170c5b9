// The arithmetic of an LLM block's context budget: a cheap token estimate of
// a conversation, the budget a model's context leaves for the prompt, and the
// summary that stands in for older turns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schemas/chat.h"

namespace flowmanager::blocks {

using ChatMessages = std::vector<schemas::ChatMessage>;

// Tokens of the prompt at pruning stage `stage` for a model of `context`
// tokens that may answer with `output` tokens (0: a fifth of the context);
// never below 512, and 0 for an unknown context.
std::int64_t ComputePromptBudget(std::int64_t context, std::int64_t output, int stage);

// About a token per four bytes of text and three bytes of media; no encoding,
// one pass over the texts.
std::int64_t EstimateMessageTokens(const ChatMessages& messages);
std::int64_t EstimateOneMessageTokens(const schemas::ChatMessage& message);

// The largest n from `max_n` down to 1 for which a leading system message and
// the last n others fit `budget` by the estimate; 1 when none fits. One pass
// over the messages, however long the session.
std::int64_t LargestKeepWithin(const ChatMessages& messages, std::int64_t max_n,
                               std::int64_t budget);

// A leading system message and the last n other messages.
ChatMessages EstimateKeepSystemPlusLastN(const ChatMessages& messages, std::int64_t n);

// The newest eight turns with text, oldest first, each cut to 160 bytes.
std::string SummarizeForContextBudget(const ChatMessages& messages);

}  // namespace flowmanager::blocks
