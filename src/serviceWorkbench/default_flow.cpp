// The default flow: "User Input" → "LLM Block" → "User Output" over the chosen provider,
// model and tools. It is built whole before it is published, so an input that arrives
// during a rebuild runs the previous flow or the new one, never a half-built one.
#include "providers/registry.h"
#include "secretsmanager/provider_vault.h"
#include "serviceWorkbench/workbench_service.h"
#include "toolmanager/toolmanager.h"

namespace serviceWorkbench {

// Copies the provider's key from the vault into the provider registry. A missing or empty key
// leaves the registry as it was.
void WorkbenchService::LookupProviderAPIKey(const std::string& provider) {
  auto key = vault().GetAPIKey(provider);
  if (key && !key->empty()) (void)providers().SetProviderAPIKey(provider, *key);
}

// Never returns null: when no client can be made, the error goes to a dialog and a bare flow of
// the same name comes back, which BuildDefaultFlow can still dereference. The key lookup must come
// before NewClient.
std::shared_ptr<flowmanager::Flow> WorkbenchService::NewDefaultFlow(const std::string& provider,
                                                                    const std::string& model) {
  LookupProviderAPIKey(provider);
  auto client = providers().NewClient(provider, model);
  if (!client.ok()) {
    dialogs_.Error("Failed to initialize " + provider + " / " + model + ": " +
                   client.error().message());
    return flowmanager::NewFlow(std::string(workbench::kDefaultFlowName), "", "0.0.0");
  }
  ToolSelection selection;
  {
    std::lock_guard lock(mu_);
    selection = tool_selection_;
  }
  auto toolset = ResolveToolset(selection);
  if (toolset.empty()) {
    CallbackOutput(
        "No tools selected for the default workbench flow; proceeding without MCP tools.");
  }
  flowmanager::BlockServices services;
  services.client = *client;
  services.tools = std::move(toolset);
  services.tool_manager = &tools();
  return workbench::NewDefaultFlow(services);
}

// Call without holding mu_, since NewDefaultFlow and the last step here both take it. A blank
// provider or model leaves the earlier default flow in place.
void WorkbenchService::BuildDefaultFlow(const std::string& provider, const std::string& model) {
  if (provider.empty() || model.empty()) {
    CallbackOutput("Cannot build flow without a provider and model selection.");
    return;
  }
  auto flow = NewDefaultFlow(provider, model);
  (void)flow->SetTimeout(workbench::kDefaultFlowTimeout);
  // The callbacks are installed before the flow is published, so no input can run it unwatched.
  Watched watched = Watch(std::move(flow));
  std::lock_guard lock(mu_);
  default_flow_ = std::move(watched);
}

// The owner's callback captures this service, and the owner is returned beside its flow so that a
// teardown can mute it.
WorkbenchService::Watched WorkbenchService::Watch(std::shared_ptr<flowmanager::Flow> flow) {
  auto owner = std::make_shared<flowactivity::Owner>(
      flowactivity::LineStyle::kSession, [this](const std::string& html) { CallbackOutput(html); });
  flowactivity::InstallFlowCallbacks(flow.get(), owner);
  return {std::move(flow), std::move(owner)};
}

// The caller holds mu_. Each owner is muted before its flow is cancelled, and the flow is kept in
// run_flows_ for the destructor to find.
void WorkbenchService::TeardownCurrentFlowLocked() {
  for (Watched* watched : {&flow_, &default_flow_}) {
    if (watched->owner) watched->owner->Mute();
    if (watched->flow) {
      watched->flow->CancelExecution();
      KeepRunFlowLocked(watched->flow);
    }
  }
  // Only flow_ is emptied; default_flow_ stays until BuildDefaultFlow replaces it.
  flow_ = {};
}

// Drops expired entries and any earlier entry for this flow before appending, so the list holds a
// live flow once: [expired, A, B] plus A becomes [B, A]. Teardown relies on this when flow_ and
// default_flow_ are the same flow.
void WorkbenchService::KeepRunFlowLocked(const std::shared_ptr<flowmanager::Flow>& flow) {
  std::erase_if(run_flows_, [&](const std::weak_ptr<flowmanager::Flow>& kept) {
    const auto live = kept.lock();
    return live == nullptr || live == flow;
  });
  run_flows_.push_back(flow);
}

std::vector<schemas::Tool> WorkbenchService::ResolveToolset(const ToolSelection& selection) const {
  return workbench::ChooseTools(tools().GetTools(), selection.names, selection.pinned);
}

}  // namespace serviceWorkbench
