// The default flow: "User Input" → "LLM Block" → "User Output" over the chosen provider,
// model and tools. It is built whole before it is published, so an input that arrives
// during a rebuild runs the previous flow or the new one, never a half-built one.
#include <chrono>
#include <set>

#include "flowmanager/block_factory.h"
#include "flowmanager/kinds.h"
#include "providers/registry.h"
#include "secretsmanager/provider_vault.h"
#include "serviceWorkbench/workbench_service.h"
#include "toolmanager/toolmanager.h"

namespace serviceWorkbench {

const std::string kDefaultSystemMessage =
    "You are the assistant in theworkbench environment. \n\tAnswer concisely. Be friendly and "
    "helpful.\n\tMake use of available tools when needed or asked.";

namespace {

using flowmanager::ParamsPtr;
using flowmanager::ValueMap;

constexpr std::int64_t kMaxTextBytes = 131072;
constexpr auto kDefaultFlowTimeout = std::chrono::hours(2000);

ParamsPtr Params(ValueMap values) {
  return std::make_shared<ValueMap>(std::move(values));
}

void AddBlock(flowmanager::Flow& flow, const std::string& name, const std::string& description,
              flowmanager::TypeBlock kind, ValueMap parameters,
              const flowmanager::BlockServices& services = {}) {
  auto block =
      flowmanager::NewBlock(name, description, kind, Params(std::move(parameters)), services);
  if (block.ok()) (void)flow.AddBlock(*block);
}

}  // namespace

void WorkbenchService::LookupProviderAPIKey(const std::string& provider) {
  auto key = vault().GetAPIKey(provider);
  if (key && !key->empty()) (void)providers().SetProviderAPIKey(provider, *key);
}

std::shared_ptr<flowmanager::Flow> WorkbenchService::NewDefaultFlow(const std::string& provider,
                                                                    const std::string& model) {
  auto flow = flowmanager::NewFlow("Workbench Flow", "", "0.0.0");
  LookupProviderAPIKey(provider);
  auto client = providers().NewClient(provider, model);
  if (!client.ok()) {
    dialogs_.Error("Failed to initialize " + provider + " / " + model + ": " +
                   client.error().message());
    return flow;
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

void WorkbenchService::BuildDefaultFlow(const std::string& provider, const std::string& model) {
  if (provider.empty() || model.empty()) {
    CallbackOutput("Cannot build flow without a provider and model selection.");
    return;
  }
  auto flow = NewDefaultFlow(provider, model);
  (void)flow->SetTimeout(kDefaultFlowTimeout);
  Watched watched = Watch(std::move(flow));
  std::lock_guard lock(mu_);
  default_flow_ = std::move(watched);
}

WorkbenchService::Watched WorkbenchService::Watch(std::shared_ptr<flowmanager::Flow> flow) {
  auto owner = std::make_shared<flowactivity::Owner>(
      flowactivity::LineStyle::kSession, [this](const std::string& html) { CallbackOutput(html); });
  flowactivity::InstallFlowCallbacks(flow.get(), owner);
  return {std::move(flow), std::move(owner)};
}

void WorkbenchService::TeardownCurrentFlowLocked() {
  for (Watched* watched : {&flow_, &default_flow_}) {
    if (watched->owner) watched->owner->Mute();
    if (watched->flow) {
      watched->flow->CancelExecution();
      KeepRunFlowLocked(watched->flow);
    }
  }
  flow_ = {};
}

void WorkbenchService::KeepRunFlowLocked(const std::shared_ptr<flowmanager::Flow>& flow) {
  std::erase_if(run_flows_, [&](const std::weak_ptr<flowmanager::Flow>& kept) {
    const auto live = kept.lock();
    return live == nullptr || live == flow;
  });
  run_flows_.push_back(flow);
}

std::vector<schemas::Tool> WorkbenchService::ResolveToolset(const ToolSelection& selection) const {
  auto all = tools().GetTools();
  if (!selection.pinned) return all;
  const std::set<std::string> names(selection.names.begin(), selection.names.end());
  std::vector<schemas::Tool> chosen;
  for (auto& tool : all) {
    if (names.contains(tool.function.name)) chosen.push_back(std::move(tool));
  }
  return chosen;
}

}  // namespace serviceWorkbench
