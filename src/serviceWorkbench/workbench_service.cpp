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
  // A run still going would report into a service that is gone.
  std::lock_guard lock(mu_);
  TeardownCurrentFlowLocked();
  if (default_flow_.owner) default_flow_.owner->Mute();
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
