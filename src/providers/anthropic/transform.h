// Between the shared chat records and the wire records: the request template,
// the merge of a request's parameters into it and the message transformer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "providers/anthropic/wire.h"
#include "schemas/chat.h"

namespace anthropic {

// The model and the config's default sampling values; a maximum of 0 becomes
// kFallbackMaxTokens.
MessageRequest NewMessageRequestFromConfig(const Config& config);

// Puts the messages, system text, tools and every parameter that `params`
// sets onto the request. Messages that do not transform fail the request
// before anything is sent ("failed to transform message: ..."). `stop`, when
// present, replaces the stop list, an empty one clearing the defaults;
// otherwise a non-empty list of `params` does.
base::Status ApplyParams(MessageRequest& request, const schemas::ChatParams& params,
                         const std::optional<std::vector<std::string>>& stop = std::nullopt);

struct Transformed {
  std::vector<Message> messages;
  // Every system message's text, joined with nothing between them.
  std::string system;
};
base::Result<Transformed> TransformMessages(const std::vector<schemas::ChatMessage>& messages);

// "auto", "none" and "any" (also as "required") as {"type": ...}; an object
// as it is; anything else is refused.
base::Result<base::Json> ToolChoice(const base::Json& choice);

}  // namespace anthropic
