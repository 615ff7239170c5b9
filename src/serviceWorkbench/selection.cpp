// Which flow is current, the provider, model and tool selections, the tool inventory and
// where the page was opened from.
#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "registrymanager/registries.h"
#include "serviceWorkbench/workbench_service.h"
#include "toolmanager/toolmanager.h"
#include "workbench/flow_context.h"

namespace serviceWorkbench {
namespace {

// Names the page cannot show as one selectable tool.
constexpr std::string_view kUnlistedNameCharacters = " !@#$%^&*()\"`'|\\/?<>";

std::vector<std::string> SanitizeToolSelection(const std::vector<std::string>& names,
                                               const std::map<std::string, schemas::Tool>& lookup) {
  std::set<std::string> clean;
  for (const auto& name : names) {
    std::string trimmed(base::TrimSpace(name));
    if (!trimmed.empty() && lookup.contains(trimmed)) clean.insert(std::move(trimmed));
  }
  return {clean.begin(), clean.end()};
}

// The host-function permission categories the gene of the tool `label` needs.
std::vector<std::string> PermissionCategories(const schemas::WASMGenePtr& gene) {
  std::vector<std::string> categories;
  if (gene == nullptr) return categories;
  for (const auto& [category, letters] : gene->permissions_needed) {
    if (!base::TrimSpace(category).empty()) categories.push_back(category);
  }
  return categories;  // a std::map walks its keys in byte order already
}

}  // namespace

std::string WorkbenchService::SetFlow(std::shared_ptr<flowmanager::Flow> flow) {
  std::lock_guard change(change_mu_);
  Watched watched;
  if (flow) {
    (void)flow->SetTimeout(std::chrono::hours(100));
    watched = Watch(std::move(flow));
  }
  std::lock_guard lock(mu_);
  TeardownCurrentFlowLocked();
  custom_flow_ = watched.flow != nullptr;
  if (custom_flow_) ++hand_overs_;
  flow_ = std::move(watched);
  return "Flow set successfully";
}

base::Status WorkbenchService::SetProviderModel(const std::string& provider_name,
                                                const std::string& provider_model) {
  const std::string provider(base::TrimSpace(provider_name));
  const std::string model(base::TrimSpace(provider_model));
  if (provider.empty() || model.empty()) return base::Error("provider and model are required");
  std::lock_guard change(change_mu_);
  {
    std::lock_guard lock(mu_);
    TeardownCurrentFlowLocked();
    provider_ = provider;
    model_ = model;
  }
  BuildDefaultFlow(provider, model);
  // The conversation goes into the new flow before it becomes current: no input can run
  // on it yet (inputs without a current flow wait for this change), so the replay never
  // waits for a run.
  Watched built;
  std::vector<ConversationEntry> history;
  {
    std::lock_guard lock(mu_);
    built = default_flow_;
    history = history_;
  }
  auto applied = workbench::ApplyConversation(built.flow.get(), history);
  {
    std::lock_guard lock(mu_);
    flow_ = std::move(built);
    custom_flow_ = false;
    entry_source_ = "dashboard";
  }
  if (!applied.ok()) {
    return base::Error::Wrap("failed to apply restored conversation history", applied.error());
  }
  PersistProviderSelection(provider, model);
  return base::Ok();
}

ProviderSelection WorkbenchService::GetProviderSelection() const {
  ProviderSelection current;
  {
    std::lock_guard lock(mu_);
    current = {provider_, model_};
  }
  if (!current.provider.empty() && !current.model.empty()) return current;
  const ProviderSelection stored = LoadProviderSelection();
  if (current.provider.empty()) current.provider = stored.provider;
  if (current.model.empty()) current.model = stored.model;
  return current;
}

std::map<std::string, schemas::Tool> WorkbenchService::AvailableToolLookup() const {
  std::map<std::string, schemas::Tool> lookup;
  for (auto& tool : tools().GetTools())
    lookup.emplace(tool.function.name, std::move(tool));
  return lookup;
}

std::string WorkbenchService::SetToolSelection(const std::vector<std::string>& names) {
  const auto lookup = AvailableToolLookup();
  const auto clean = SanitizeToolSelection(names, lookup);
  ToolSelection selection;
  if (!lookup.empty() && clean.size() == lookup.size()) {
    selection.pinned = false;
  } else {
    selection.names = clean;
  }
  std::lock_guard change(change_mu_);
  std::string provider, model;
  bool rebuild = false;
  {
    std::lock_guard lock(mu_);
    tool_selection_ = selection;
    provider = provider_;
    model = model_;
    rebuild = !provider.empty() && !model.empty() && !custom_flow_;
  }
  if (rebuild) {
    BuildDefaultFlow(provider, model);
    std::lock_guard lock(mu_);
    // A Studio flow handed over meanwhile stays current.
    if (!custom_flow_) flow_ = default_flow_;
  }
  PersistToolSelection(selection);
  const std::size_t active = selection.pinned ? clean.size() : lookup.size();
  return "Tool selection updated (" + std::to_string(active) + " active)";
}

std::vector<ToolInfo> WorkbenchService::GetToolInventory() const {
  ToolSelection selection;
  {
    std::lock_guard lock(mu_);
    selection = tool_selection_;
  }
  const std::set<std::string> selected(selection.names.begin(), selection.names.end());
  std::vector<ToolInfo> rows;
  for (const auto& tool : tools().GetTools()) {
    const std::string& name = tool.function.name;
    auto [provider, label] = SplitToolName(name);
    if (base::EqualFoldASCII(provider, "internal") ||
        name.find_first_of(kUnlistedNameCharacters) != std::string::npos) {
      continue;
    }
    auto [entry, found] = registries().GetMCPTool(label);
    if (!found) std::tie(entry, found) = registries().GetMCPTool(name);
    const schemas::WASMGenePtr gene = found ? entry.org_gene : nullptr;
    ToolInfo row;
    row.name = name;
    row.gene_name = gene ? gene->name : "";
    row.description = tool.function.description;
    // Categories follow the label's own entry only: a tool found under its full name
    // is not the gene tool of that label.
    if (!label.empty()) {
      auto [by_label, has_label] = registries().GetMCPTool(label);
      if (has_label) row.categories = PermissionCategories(by_label.org_gene);
    }
    row.selected = !selection.pinned || selected.contains(name);
    row.label = std::move(label);
    row.provider = std::move(provider);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ToolInfo& a, const ToolInfo& b) {
    return std::tie(a.provider, a.label) < std::tie(b.provider, b.label);
  });
  return rows;
}

std::string WorkbenchService::SetEntrySource(const std::string& source) {
  std::lock_guard lock(mu_);
  entry_source_ = NormalizeEntrySource(source);
  if (entry_source_ == "dashboard") {
    // A Studio flow stops being current even when no default flow stands ready: the next
    // message must go where the pickers say, never to the flow they no longer show.
    custom_flow_ = false;
    flow_ = default_flow_;
  }
  return entry_source_;
}

void WorkbenchService::TakeStudioFlow(std::shared_ptr<flowmanager::Flow> flow) {
  (void)SetFlow(std::move(flow));
  (void)SetEntrySource("studio");
}

EntryContext WorkbenchService::GetEntryContext() const {
  std::lock_guard lock(mu_);
  return {entry_source_, EntryBackURL(entry_source_), custom_flow_};
}

FlowContext WorkbenchService::GetFlowContext() const {
  std::shared_ptr<flowmanager::Flow> flow;
  FlowContext out;
  {
    std::lock_guard lock(mu_);
    flow = flow_.flow ? flow_.flow : (custom_flow_ ? nullptr : default_flow_.flow);
    out.studio = custom_flow_;
    if (custom_flow_) out.hand_over = hand_overs_;
  }
  if (!flow) return out;
  out.name = flow->GetName();
  out.provider_model_pairs = workbench::ProviderModelPairs(*flow);
  // Counted from the records the flow was built from, as every page counts a flow's offer.
  out.tools = flowmanager::FlowToolOffer(flow->GetStoredForm(), tools());
  return out;
}

std::shared_ptr<flowmanager::Flow> WorkbenchService::CurrentFlow() const {
  std::lock_guard lock(mu_);
  return flow_.flow;
}

std::shared_ptr<flowmanager::Flow> WorkbenchService::DefaultFlow() const {
  std::lock_guard lock(mu_);
  return default_flow_.flow;
}

}  // namespace serviceWorkbench
