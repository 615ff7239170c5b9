// The text an LLM message carries, as the block tests compare it.
#pragma once

#include <string>
#include <variant>

#include "flowmanager/message.h"

namespace flowmanager::blocks::testing {

// The message's text; "<none>" where a block sent no message on.
inline std::string TextOf(const MessagePtr& m) {
  return m ? std::get<const LLMFlowMessagePayload*>(m->GetPayload())->message : "<none>";
}

}  // namespace flowmanager::blocks::testing
