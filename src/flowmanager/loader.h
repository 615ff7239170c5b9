// Between a flow file's text and a runnable flow: loading gives blocks their
// clients, tools and typed parameters; saving writes the stored form back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/flow.h"
#include "flowmanager/stored_block.h"

namespace providers {
class Registry;
}
namespace toolmanager {
class ToolManager;
}

namespace flowmanager {

class LLMClientCache;

// The services a load reaches; the process's own unless a test gives others.
// They must outlive the flows loaded with them: blocks turn to them when they run.
struct LoadServices {
  providers::Registry* registry = nullptr;
  toolmanager::ToolManager* tools = nullptr;
  LLMClientCache* clients = nullptr;
  // A provider of the file that cannot be registered is left out, as one that is not
  // there, instead of refusing the flow: for an editor, where the person picks another.
  bool skip_unregistrable_providers = false;
};
LoadServices DefaultLoadServices();

// `dir` is the folder against which blocks resolve relative flow paths; may be empty.
// Block names compare exactly, case included; a file that repeats one fails to load.
base::Result<std::shared_ptr<Flow>> LoadFlowFromStringWithDir(
    std::string_view text, const std::string& dir,
    const LoadServices& services = DefaultLoadServices());
base::Result<std::shared_ptr<Flow>> LoadFlowFromString(std::string_view text);

// The flow file's text, after listing the registered provider of every block's
// client in the stored form. Takes none of the flow's locks: save while the
// flow is neither edited nor run.
base::Result<std::string> SaveToString(Flow& flow, const providers::Registry& registry);
base::Result<std::string> SaveToString(Flow& flow);
// The text of a stored form made without a live flow, listing the registered provider
// of every block that names a model, as SaveToString lists those of the blocks' clients.
std::string WriteStoredFlow(FlowStorageFormat stored, const providers::Registry& registry);

}  // namespace flowmanager
