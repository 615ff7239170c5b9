/*
 * Builds the three-block chat flow and picks the tools to offer in it. NewDefaultFlow adds the
 * blocks first and then connects them by name, so a renamed block needs the same change in its
 * connections.
 */
#include "workbench/default_flow.h"

#include <set>

#include "flowmanager/block_factory.h"
#include "flowmanager/kinds.h"

namespace workbench {

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file. The string is built at start-up, so initialisers of globals
// elsewhere must not depend on it.
const std::string kDefaultSystemMessage =
    "You are the assistant in the workbench environment. \n\tAnswer concisely. Be friendly and "
    "helpful.\n\tMake use of available tools when needed or asked.";

namespace {

using flowmanager::ParamsPtr;
using flowmanager::ValueMap;

// 128 × 1024, shared by the input and output blocks.
constexpr std::int64_t kMaxTextBytes = 131072;

ParamsPtr Params(ValueMap values) {
  return std::make_shared<ValueMap>(std::move(values));
}

// A block the factory refuses is left out and the build goes on. Only the LLM block is given
// services; the other two use the empty default.
void AddBlock(flowmanager::Flow& flow, const std::string& name, const std::string& description,
              flowmanager::TypeBlock kind, ValueMap parameters,
              const flowmanager::BlockServices& services = {}) {
  auto block =
      flowmanager::NewBlock(name, description, kind, Params(std::move(parameters)), services);
  if (block.ok()) (void)flow.AddBlock(*block);
}

}  // namespace

std::shared_ptr<flowmanager::Flow> NewDefaultFlow(const flowmanager::BlockServices& services) {
  auto flow = flowmanager::NewFlow(std::string(kDefaultFlowName), "", "0.0.0");
  AddBlock(*flow, "LLM Block", "An LLM processing block", flowmanager::BlockTypeLLM,
           {{"retries", 1},
            {"retrywait", 60},
            {"timeout", 60},
            {"systemmessage", kDefaultSystemMessage}},
           services);
  AddBlock(*flow, "User Input", "Input from the user", flowmanager::BlockTypeInput,
           {{"input_type", "text"}, {"max_size", kMaxTextBytes}});
  AddBlock(*flow, "User Output", "Output to the user", flowmanager::BlockTypeOutput,
           {{"output_type", "text"}, {"max_size", kMaxTextBytes}});
  (void)flow->AddConnection("User Input", {"LLM Block"}, "", flowmanager::ConnectionTypeDefault);
  (void)flow->AddConnection("LLM Block", {"User Output"}, "", flowmanager::ConnectionTypeDefault);
  return flow;
}

// The result keeps the order of `all`, not of `names`: tools a, b, c with names c, a, x give a, c.
// Unknown names are ignored, and a pinned selection with no names gives no tools.
std::vector<schemas::Tool> ChooseTools(std::vector<schemas::Tool> all,
                                       const std::vector<std::string>& names, bool pinned) {
  if (!pinned) return all;
  const std::set<std::string> wanted(names.begin(), names.end());
  std::vector<schemas::Tool> chosen;
  for (auto& tool : all) {
    if (wanted.contains(tool.function.name)) chosen.push_back(std::move(tool));
  }
  return chosen;
}

}  // namespace workbench
