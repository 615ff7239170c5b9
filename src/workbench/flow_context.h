// What a window that chats with a flow says about the flow: the models it talks to and the
// tools those models are offered, read from the flow as it will run.
#pragma once

#include <string>
#include <vector>

#include "flowmanager/flow.h"

namespace workbench {

// "provider / model" of every block with a client ("provider" alone when it names no
// model), sorted and without duplicates.
std::vector<std::string> ProviderModelPairs(const flowmanager::Flow& flow);

// The tools the flow's blocks offer their models, sorted and without duplicates.
std::vector<std::string> OfferedTools(const flowmanager::Flow& flow);

}  // namespace workbench
