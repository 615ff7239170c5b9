// Between the shared chat records and the wire records: the request
// template, the merge of a request's parameters into it and the message
// transformer.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "providers/mistral/wire.h"
#include "schemas/chat.h"

namespace mistral {

// The request parameters of the dialect; a default reaches the template only
// under one of these names.
const std::set<std::string>& SupportedParams();

// The model and the config's defaults. A default of zero stays out, so the
// service's own default applies.
ChatRequest NewChatRequestFromConfig(const Config& config);

// Puts the messages, the tools and every parameter that `params` sets onto
// the request; a set parameter is sent, zero included. Messages that do not
// transform fail the request before anything is sent.
base::Status ApplyParams(ChatRequest& request, const schemas::ChatParams& params);

// "failed to transform message: ..." for the first message that the service
// cannot take (audio, documents, a part of an unknown type, an image without
// a URL or data).
base::Result<std::vector<MultimodalMessage>> TransformMessages(
    const std::vector<schemas::ChatMessage>& messages);

}  // namespace mistral
