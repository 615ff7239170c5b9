#include "serviceWorkbench/workbench_service.h"

#include "providers/registry.h"
#include "registrymanager/registries.h"
#include "secretsmanager/provider_vault.h"
#include "toolmanager/toolmanager.h"

namespace serviceWorkbench {

WorkbenchService::WorkbenchService(WorkbenchOptions options)
    : options_(std::move(options)), dialogs_("workbench", servicekit::ConfirmStyle{}) {
  tool_selection_ = LoadToolSelection();
}

WorkbenchService::~WorkbenchService() {
  std::vector<std::shared_ptr<flowmanager::Flow>> flows;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    TeardownCurrentFlowLocked();
    for (const auto& weak : run_flows_) {
      if (auto flow = weak.lock()) flows.push_back(std::move(flow));
    }
  }
  // For good: an input let in before the closing may reach its flow only now (behind
  // another run, say), and a plain cancel would not stop the run it begins then.
  for (const auto& flow : flows)
    flow->Retire();
  // A cancelled run ends at its next check; the input that ran it returns after it and may
  // still report an error or an answer through the service.
  inputs_.Wait();
  for (const auto& flow : flows)
    flow->WaitForThreads();
}

toolmanager::ToolManager& WorkbenchService::tools() const {
  return options_.tools ? *options_.tools : toolmanager::DefaultToolManager();
}

registrymanager::Registries& WorkbenchService::registries() const {
  return options_.registries ? *options_.registries : registrymanager::DefaultRegistries();
}

providers::Registry& WorkbenchService::providers() const {
  return options_.providers ? *options_.providers : providers::DefaultRegistry();
}

secretsmanager::ProviderVaultType& WorkbenchService::vault() const {
  return options_.vault ? *options_.vault : secretsmanager::ProviderVault();
}

}  // namespace serviceWorkbench
