/*
 * Keeps the Studio's current flow and finds the services that work on it. The flow and its
 * revision are shared under one lock, read together by Current and changed together by SetFlow, so
 * a caller can tell whether the flow was replaced in between. Tools, registries, providers,
 * clients, vault and folders come from the options when given there, else from the process-wide
 * defaults. The palette is built from the known block kinds and, on request, the tools on offer.
 */
#include "serviceStudio/studio_service.h"

#include <mutex>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "providers/registry.h"
#include "registrymanager/config.h"
#include "registrymanager/registries.h"
#include "secretsmanager/gene_vault.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio {

std::shared_ptr<flowmanager::Flow> NewStudioDefaultFlow() {
  return flowmanager::NewFlow(std::string(kDefaultFlowName), std::string(kDefaultFlowDescription),
                              std::string(kDefaultFlowVersion));
}

StudioService::StudioService(StudioOptions options)
    : options_(std::move(options)),
      dialogs_("studio",
               servicekit::ConfirmStyle{
                   .cancel_label = "No", .ok_label = "Yes", .attach_to_current_window = true}),
      flow_(NewStudioDefaultFlow()) {}

void StudioService::SetDebugTarget(DebugTarget target) {
  // The debug target has its own lock, so setting it does not wait for those who use the flow.
  std::lock_guard lock(debug_mu_);
  debug_target_ = std::move(target);
}

toolmanager::ToolManager& StudioService::tools() const {
  return options_.tools ? *options_.tools : toolmanager::DefaultToolManager();
}

registrymanager::Registries& StudioService::registries() const {
  return options_.registries ? *options_.registries : registrymanager::DefaultRegistries();
}

flowmanager::LoadServices StudioService::load_services() const {
  return {.registry = options_.providers ? options_.providers : &providers::DefaultRegistry(),
          .tools = &tools(),
          .clients = options_.clients ? options_.clients : &flowmanager::DefaultClientCache()};
}

namespace {

// Read under the configuration's lock: settings may change while a page calls in.
std::string ConfiguredFolder(const std::function<std::string()>& given,
                             std::string registrymanager::Configuration::*field) {
  // A folder function from the options is called without the configuration's lock. Otherwise the
  // text is copied while the lock is held, since the return value is made before the lock is
  // released.
  if (given) return std::string(base::TrimSpace(given()));
  std::shared_lock lock(registrymanager::ConfigLock());
  return std::string(base::TrimSpace(registrymanager::CurrentConfig().*field));
}

}  // namespace

std::string StudioService::FlowsDir() const {
  return ConfiguredFolder(options_.flows_dir, &registrymanager::Configuration::flows_dir);
}

std::string StudioService::DataDir() const {
  return ConfiguredFolder(options_.data_dir, &registrymanager::Configuration::data_dir);
}

secretsmanager::GeneVaultType& StudioService::gene_vault() const {
  return options_.gene_vault ? *options_.gene_vault : secretsmanager::GeneVault();
}

std::string StudioService::SetFlow(std::shared_ptr<flowmanager::Flow> flow) {
  {
    std::unique_lock lock(mu_);
    // After the swap the parameter holds the old flow and keeps it alive past the inner block.
    flow_.swap(flow);
    ++revision_;
  }
  // The previous flow, if this held the last reference, goes here, outside the lock.
  return "Flow set successfully";
}

std::shared_ptr<flowmanager::Flow> StudioService::GetFlow() const {
  std::shared_lock lock(mu_);
  // Returns a shared owner, so a caller's flow outlives its replacement by SetFlow. It is null
  // after SetFlow(nullptr).
  return flow_;
}

StudioService::CurrentFlow StudioService::Current() const {
  std::shared_lock lock(mu_);
  return {flow_, revision_};
}

void StudioService::ResetFlowState() {
  (void)SetFlow(NewStudioDefaultFlow());
}

std::vector<PaletteBlock> StudioService::GetBlockPalette() const {
  return Palette(/*with_tools=*/true);
}

std::vector<PaletteBlock> StudioService::Palette(bool with_tools) const {
  std::vector<flowmanager::StudioBlockDefinition> entries;
  for (const auto& [kind, entry] : flowmanager::StudioBlockDefinitions())
    entries.push_back(entry);
  std::function<std::vector<PaletteToolInfo>()> tool_options;
  // Left empty, the function tells BuildPalette that no tools are wanted, and the tool manager is
  // not asked.
  if (with_tools) tool_options = [this] { return BuildPaletteToolOptions(tools().GetTools()); };
  return BuildPalette(entries, tool_options);
}

}  // namespace serviceStudio
