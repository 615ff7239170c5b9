// What a window that chats with a flow says about the models it talks to, read from the flow
// as it will run (the tools they are offered are counted by flowmanager/tool_offer.h).
#pragma once

#include <string>
#include <vector>

#include "flowmanager/flow.h"

namespace workbench {

// "provider / model" of every block with a client ("provider" alone when it names no
// model), sorted and without duplicates.
std::vector<std::string> ProviderModelPairs(const flowmanager::Flow& flow);

}  // namespace workbench
