// Opening flows: from the native dialog, a path or a gene's registry entry, through one
// import that refuses clashing names, warns about missing providers and tools, and merges
// into the current flow.
#include <algorithm>
#include <mutex>

#include "base/path.h"
#include "base/utf8.h"
#include "flowmanager/flow_folder.h"
#include "registrymanager/registries.h"
#include "serviceStudio/import.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names)
    out += (out.empty() ? "" : ", ") + name;
  return out;
}

std::vector<std::string> BlockNames(const flowmanager::FlowStorageFormat& stored) {
  std::vector<std::string> names;
  for (const auto& block : stored.blocks)
    names.push_back(block.name);
  return names;
}

}  // namespace

base::OrderedJson RegistryFlowListItem::ToJson() const {
  return {{"name", name}, {"description", description}};
}

std::vector<RegistryFlowListItem> StudioService::ListRegistryFlows() const {
  return registries().flow_registry.With([](const auto& flows) {
    std::vector<std::pair<std::string, RegistryFlowListItem>> keyed;
    for (const auto& [name, flow] : flows)
      keyed.push_back({LowerKey(flow.name), {flow.name, flow.description}});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RegistryFlowListItem> out;
    for (auto& [key, item] : keyed)
      out.push_back(std::move(item));
    return out;
  });
}

base::Result<std::optional<FlowCanvasPayload>> StudioService::ImportFile(const CurrentFlow& current,
                                                                         const std::string& path) {
  auto data = flowmanager::ReadFlowFile(path);
  if (!data.ok()) return base::Error::Wrap("failed to read flow file " + path, data.error());
  return ImportFlow(current, *data, "flow file " + path);
}

base::Result<std::optional<FlowCanvasPayload>> StudioService::OpenFlow(const std::string&) {
  const CurrentFlow current = Current();
  const std::string path = DialogOpenFlow();
  if (base::TrimSpace(path).empty()) return std::optional<FlowCanvasPayload>();
  return ImportFile(current, path);
}

base::Result<std::optional<FlowCanvasPayload>> StudioService::OpenFlowFromPath(
    const std::string& file_path) {
  const CurrentFlow current = Current();
  if (base::TrimSpace(file_path).empty()) return base::Error("empty file path");
  return ImportFile(current, file_path);
}

base::Result<std::optional<FlowCanvasPayload>> StudioService::OpenRegistryFlow(
    const std::string& flow_name) {
  const CurrentFlow current = Current();
  const std::string name(base::TrimSpace(flow_name));
  if (name.empty()) return base::Error("empty flow name");
  auto entry =
      registries().flow_registry.With([&](const auto& flows) -> std::optional<schemas::MCPFlow> {
        const auto it = flows.find(name);
        if (it == flows.end()) return std::nullopt;
        return it->second;
      });
  if (!entry) return base::Error("flow not found in registry: " + name);
  if (base::TrimSpace(entry->flow_data).empty()) {
    return base::Error("registry flow has empty flow data: " + name);
  }
  return ImportFlow(current, entry->flow_data, "gene flow " + name);
}

base::Error StudioService::Refuse(const std::string& shown, base::Error error) {
  dialogs_.Error(shown);
  return error;
}

base::Result<std::optional<FlowCanvasPayload>> StudioService::ImportFlow(const CurrentFlow& current,
                                                                         std::string_view data,
                                                                         std::string_view source) {
  flowmanager::LoadServices services = load_services();
  // A provider this build cannot register is reported with the missing ones below, so
  // the flow that needs another provider can be opened to get one.
  services.skip_unregistrable_providers = true;
  const flowmanager::FlowStorageFormat storage = TRY(ReadFlowStorage(data, source));
  const auto layout = LayoutStateOf(storage);
  CanvasRecords canvas = BuildCanvasPayloadFromStorage(storage, layout ? &*layout : nullptr);

  // Refused before the flow is built: building would register the file's providers, and
  // would fail on a repeated block name without saying so to the person.
  if (auto names = DetectDuplicateNodeNames(canvas.nodes, BlockNames(storage)); !names.empty()) {
    return Refuse("Duplicate node names detected: " + Joined(names) +
                      ". Ensure every node has a unique name before loading the flow.",
                  base::Error("duplicate node names detected: " + Joined(names)));
  }
  if (auto names = DetectNodeNameOverlap(canvas.nodes, current.flow.get()); !names.empty()) {
    return Refuse("Node names already exist in the current flow: " + Joined(names) +
                      ". Rename them before importing.",
                  base::Error("node name overlap with existing flow: " + Joined(names)));
  }
  if (auto ids = DetectDuplicateNodeIDs(canvas.nodes); !ids.empty()) {
    return Refuse("Duplicate node IDs detected: " + Joined(ids) +
                      ". Ensure every node has a unique ID before loading the flow.",
                  base::Error("duplicate node ids detected: " + Joined(ids)));
  }

  // The flow is loaded once: merged into the current one when there is one (a flow of
  // thousands of blocks takes seconds to load), else alone. A file that cannot be loaded
  // alone is told as such, before any failure of the merge.
  std::shared_ptr<flowmanager::Flow> next;
  base::Result<std::shared_ptr<flowmanager::Flow>> merged = base::Error("no current flow");
  if (current.flow != nullptr) {
    merged = MergeFlowStorage(*current.flow, storage, services);
    if (merged.ok()) next = *merged;
  }
  if (next == nullptr) {
    next = TRY(BuildFlow(data, services));
    if (current.flow == nullptr && layout && !layout->node_positions.empty())
      SetFlowLayout(*next, layout->ToMap());
  }
  FlowCanvasPayload payload{
      .name = storage.name,
      .description = storage.description,
      .version = storage.version,
      .nodes = std::move(canvas.nodes),
      .connections = std::move(canvas.connections),
      .default_tool_permission = storage.default_tool_permission,
  };

  // One notice for both kinds: a second one would cover the first on the page.
  const std::string providers_text =
      FormatWarningMessage("Provider availability issues",
                           CollectProviderModelWarnings(payload.nodes, *services.registry));
  const std::string tools_text = FormatWarningMessage(
      "Tool availability issues", CollectToolAvailabilityWarnings(payload.nodes, tools()));
  if (!providers_text.empty() || !tools_text.empty()) {
    dialogs_.Info(providers_text + (providers_text.empty() || tools_text.empty() ? "" : "\n\n") +
                  tools_text);
  }

  if (current.flow != nullptr) {
    if (!merged.ok()) {
      return Refuse("Failed to merge imported flow: " + merged.error().message(),
                    base::Error::Wrap("merge imported flow", merged.error()));
    }
    if (layout) MergeStudioLayout(*next, *layout);
  }
  {
    std::unique_lock lock(mu_);
    // Another call replaced the flow this import merged into, or changed its settings in
    // place: its work must not be lost.
    if (revision_ != current.revision) {
      lock.unlock();
      const std::string message =
          "The Studio flow changed while the flow was being imported; import it again.";
      return Refuse(message, base::Error("current flow changed during import"));
    }
    flow_ = next;
    ++revision_;
  }
  return std::optional<FlowCanvasPayload>(std::move(payload));
}

}  // namespace serviceStudio
