// The variables an Expression block's expression sees, made from the working
// copy of the message for each execution. Texts are seen in place through
// host records, not copied into the environment.
#pragma once

#include <memory>

#include "flowmanager/message.h"
#include "platform/expr/expr.h"

namespace flowmanager::blocks {

// "Label", "Extractions", "TokenUsage", "TotalTokenUsage", "messageText",
// "messageSize" and "Message". The environment holds `working`, which must not
// change its text or extractions while the environment is in use.
platform::expr::Environment ExpressionEnvironment(const std::shared_ptr<LLMFlowMessage>& working);

}  // namespace flowmanager::blocks
