// The default flow of the chat: "User Input" → "LLM Block" → "User Output" over one model
// client and the tools chosen for it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "flowmanager/block.h"
#include "flowmanager/flow.h"
#include "schemas/items.h"

namespace workbench {

// The system message of the default flow's LLM block.
extern const std::string kDefaultSystemMessage;
inline constexpr std::string_view kDefaultFlowName = "Workbench Flow";
inline constexpr auto kDefaultFlowTimeout = std::chrono::hours(2000);

// The whole flow, its LLM block over `services` (client, tools, tool manager); its timeout
// is the caller's to set.
std::shared_ptr<flowmanager::Flow> NewDefaultFlow(const flowmanager::BlockServices& services);

// The tools the default flow offers: every tool there is unless the selection is pinned,
// else those it names.
std::vector<schemas::Tool> ChooseTools(std::vector<schemas::Tool> all,
                                       const std::vector<std::string>& names, bool pinned);

}  // namespace workbench
