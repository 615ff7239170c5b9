// Between the shared chat records and the wire records: the request template,
// the merge of a request's parameters into it, the message transformer and
// the way back from an answer's message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "providers/openai/wire.h"
#include "schemas/chat.h"

namespace openai {

// The request every request of a client starts from: the model and the
// config's default parameters. A default of zero stays out, so the service's
// own default applies.
ChatRequest NewChatRequestFromConfig(const Config& config);

// Puts the messages, tools and every parameter that `params` sets onto the
// request. Messages that do not transform fail the request before anything is
// sent ("failed to transform message: ...").
base::Status ApplyParams(ChatRequest& request, const schemas::ChatParams& params);

// Audio in a format the chat endpoint cannot hear fails in the turn's own
// (latest) user message and is left out of older messages.
base::Result<std::vector<MultimodalMessage>> TransformMessages(
    const std::vector<schemas::ChatMessage>& messages);

// "audio/wav" for "wav", "audio/mpeg" for "mp3", ... and "audio/<format>" past the table.
std::string AudioFormatToMimeType(std::string_view format);

schemas::ChatMessage ToChatMessage(const ResponseMessage& message);

// Standard base64 with padding, else the URL-safe alphabet with padding.
base::Result<schemas::Bytes> Base64Decode(std::string_view text);

}  // namespace openai
