// The catalogue reads flow documents as stored: loading one would register the
// providers it names and resolve its tools, only to show a list.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/kinds.h"
#include "flowmanager/loader.h"
#include "flowmanager/tool_offer.h"
#include "flowruns/flow_files.h"
#include "flowruns/trimmed.h"
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {
namespace {

using flowruns::IsFlowFileName;
using flowruns::ReadFlowFile;
using flowruns::Trimmed;

namespace fs = std::filesystem;

// Whole seconds, local zone.
std::string ModifiedText(fs::file_time_type when) {
  // file_clock may count from another epoch than the system clock, so the time is converted before
  // it is formatted. The floor drops the fraction: 10:15:07.9 becomes 10:15:07, and the text then
  // carries no decimal point.
  const auto system = std::chrono::file_clock::to_sys(when);
  return base::FormatRfc3339NanoLocal(std::chrono::floor<std::chrono::seconds>(system));
}

// A gene path without a slash, such as gene:zeta, comes back whole, which is how gene flows get
// their file name.
std::string FileName(const std::string& path) {
  return fs::path(path).filename().string();
}

// Members trimmed, blanks dropped, by lower-case text.
std::vector<std::string> MapKeysSorted(const std::set<std::string>& set) {
  std::vector<std::string> out;
  for (const std::string& member : set) {
    std::string trimmed = Trimmed(member);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  // The set hands its members over in byte order and the stable sort keeps that order among names
  // that differ only in case: B, a, b becomes a, B, b.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return base::ToLowerASCII(a) < base::ToLowerASCII(b);
  });
  // Only neighbours equal byte for byte are merged, so B and b both stay. Describe trims before it
  // inserts, so its sets bring no padded twins here.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// What Describe shows when the stored name or description is blank. A file offers its file name
// and no description; a registry flow offers its registry name and description.
struct Fallback {
  std::string name;
  std::string description;
};

// The details of a stored flow. Blocks are built without services, only to ask them
// what they are; nothing is registered or resolved.
base::Result<FlowDetails> Describe(std::string_view text, const Fallback& fallback,
                                   const toolmanager::ToolManager& tools) {
  auto document = flowmanager::ParseFlowDocument(text);
  if (!document.ok()) return base::Error::Wrap("not a flow", document.error());
  FlowDetails d;
  d.name = Trimmed(document->name);
  if (d.name.empty()) d.name = fallback.name;
  d.description = Trimmed(document->description);
  if (d.description.empty()) d.description = fallback.description;
  d.version = Trimmed(document->version);

  std::set<std::string> providers, models, pairs, names;
  for (const flowmanager::StorageBlockType& stored : document->blocks) {
    // The type is looked up before the name is checked for a repeat, so an unknown type fails the
    // whole description even on a block that would be left out.
    const auto kind = flowmanager::BlockTypesByName().find(stored.type);
    if (kind == flowmanager::BlockTypesByName().end()) {
      return base::Error("block type " + stored.type + " not found in registry");
    }
    // A flow keeps the first block of a name and leaves the others out.
    if (!names.insert(stored.name).second) continue;
    // From here on only kept blocks count. Of seven stored blocks with two named emit, blocks ends
    // at 6, and the provider and model of the second emit are not collected.
    ++d.blocks;
    if (kind->second == flowmanager::BlockTypeInput) ++d.input_blocks;
    if (kind->second == flowmanager::BlockTypeOutput) ++d.output_blocks;
    // The block lives for this one pass of the loop, since whether it is a trigger is asked of a
    // built block and not of its kind. A block that can't be built fails the whole description.
    auto block = flowmanager::NewBlock(stored.name, stored.description, kind->second,
                                       flowmanager::LooseParameters(stored.parameters));
    if (!block.ok()) {
      return base::Error::Wrap("failed to create block " + stored.name, block.error());
    }
    if ((*block)->IsTriggerBlock()) ++d.trigger_blocks;

    // Providers and models are gathered separately, and a pair needs both. Provider Q with a blank
    // model adds Q to the providers, nothing to the models and no pair.
    const std::string provider = Trimmed(stored.client_provider);
    const std::string model = Trimmed(stored.client_model);
    if (!provider.empty()) providers.insert(provider);
    if (!model.empty()) models.insert(model);
    if (!provider.empty() && !model.empty()) pairs.insert(provider + "/" + model);
  }
  // Counts targets, not groups: one group leading to a and b and another leading to out make 3
  // connections.
  for (const auto& group : document->connections)
    d.connections += static_cast<std::int64_t>(group.to_blocks.size());
  // The tools are matched against the tool manager as it stands now, so a tool the flow names but
  // nobody has loaded is reported as missing and not counted.
  d.tools = flowmanager::FlowToolOffer(*document, tools);
  d.providers = MapKeysSorted(providers);
  d.models = MapKeysSorted(models);
  d.provider_models = MapKeysSorted(pairs);
  // Path, file name, source and modified time are still unset; GetFlowDetails fills them in, as
  // only it knows where the text came from.
  return d;
}

}  // namespace

base::Json FlowListRecord::ToJson() const {
  return {{"name", name},         {"description", description}, {"path", path},
          {"modified", modified}, {"allowed", allowed},         {"blockedReason", blocked_reason}};
}

// The provider and model counts are taken from the lists as they are written, so they can't
// disagree with them. The tool count stands twice, at the top level and inside tools.
base::Json FlowDetails::ToJson() const {
  base::Json out;
  out["name"] = name;
  out["description"] = description;
  out["version"] = version;
  out["path"] = path;
  out["fileName"] = file_name;
  out["sourceType"] = source_type;
  out["sourceLabel"] = source_label;
  out["modified"] = modified;
  out["blocks"] = blocks;
  out["connections"] = connections;
  out["inputBlocks"] = input_blocks;
  out["outputBlocks"] = output_blocks;
  out["triggerBlocks"] = trigger_blocks;
  out["toolCount"] = tools.count;
  out["tools"] = tools.ToJson();
  out["providers"] = providers;
  out["providerCount"] = providers.size();
  out["models"] = models;
  out["modelCount"] = models.size();
  out["providerModels"] = provider_models;
  return out;
}

// Lists the folder by file name, then opens each file for a better name and description. Only a
// failure to list the folder fails the call; a file that can't be read or parsed still gets its
// row.
base::Result<std::vector<FlowListRecord>> RunFlowsService::ListAllFlows() const {
  const std::string dir = FlowsDir();
  // No folder set is an ordinary state and gives an empty list, while a set folder that can't be
  // listed is an error.
  if (dir.empty()) return std::vector<FlowListRecord>{};
  auto found = TRY(flowmanager::ListFlowFolder(dir));
  using Found = flowmanager::FlowFolderEntry;
  // The order is settled on file names before any document is read, so a flow's own name doesn't
  // move its row. Names that differ only in case count as equal and go newest first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const std::string la = base::ToLowerASCII(a.name), lb = base::ToLowerASCII(b.name);
    if (la != lb) return la < lb;
    return a.modified > b.modified;
  });

  std::vector<FlowListRecord> out;
  out.reserve(found.size());
  for (const Found& f : found) {
    // The record starts out complete under the file name. Reading the document can only improve
    // it, so each failure below simply leaves it as it is.
    FlowListRecord record{.name = f.name, .path = f.path, .modified = ModifiedText(f.modified)};
    if (auto text = ReadFlowFile(f.path); text.ok()) {
      if (auto document = flowmanager::ParseFlowDocument(*text); document.ok()) {
        if (std::string name = Trimmed(document->name); !name.empty()) record.name = name;
        record.description = Trimmed(document->description);
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

// A registry flow counts as a gene flow when its gene_file is not blank; others are passed over.
std::vector<FlowListRecord> RunFlowsService::ListGeneFlows() const {
  // The flows are copied out inside the callback, so that sorting and building the records work on
  // our own copies once With has returned.
  std::vector<schemas::MCPFlow> flows = registries().flow_registry.With([](const auto& items) {
    std::vector<schemas::MCPFlow> copies;
    for (const auto& [name, flow] : items)
      if (!base::TrimSpace(flow.gene_file).empty()) copies.push_back(flow);
    return copies;
  });
  std::stable_sort(flows.begin(), flows.end(), [](const auto& a, const auto& b) {
    return base::ToLowerASCII(Trimmed(a.name)) < base::ToLowerASCII(Trimmed(b.name));
  });
  std::vector<FlowListRecord> out;
  out.reserve(flows.size());
  for (const schemas::MCPFlow& flow : flows) {
    const std::string name = Trimmed(flow.name);
    // This path is what GetFlowDetails takes back to find the entry by name. There is no file time
    // to show, so modified stays empty.
    FlowListRecord record{.name = name,
                          .description = Trimmed(flow.description),
                          .path = std::string(kGenePrefix) + name};
    // A flow without data keeps its row but is marked as not allowed, with the reason;
    // GetFlowDetails refuses the same flow.
    if (base::TrimSpace(flow.flow_data).empty()) {
      record.allowed = false;
      record.blocked_reason = "This gene flow has no flow data.";
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Takes either a gene path or a file path, gets the stored text from the registry or the disk, and
// has Describe do the rest. The path in the result is the trimmed one, not the one passed in.
base::Result<FlowDetails> RunFlowsService::GetFlowDetails(const std::string& path) const {
  const flowmanager::LoadServices load = options_.load.value_or(flowmanager::DefaultLoadServices());
  const std::string trimmed = Trimmed(path);
  if (trimmed.empty()) return base::Error("path is required");
  // The prefix must match in case: GENE:x is taken for a file path and refused below for its name.
  if (trimmed.starts_with(kGenePrefix)) {
    // Trimmed again behind the prefix, so "gene: zeta " finds zeta and is given back as gene:zeta.
    const std::string name = Trimmed(std::string_view(trimmed).substr(kGenePrefix.size()));
    if (name.empty()) return base::Error("flow name is required");
    auto entry = flowruns::GeneFlow(registries(), name);
    if (!entry) return base::Error("flow not found in registry: " + name);
    // Checked before parsing, so the error says that the registry entry is empty and not that the
    // text is no flow.
    if (base::TrimSpace(entry->flow_data).empty()) {
      return base::Error("registry flow has empty flow data: " + name);
    }
    auto d = TRY(Describe(entry->flow_data, {name, Trimmed(entry->description)}, *load.tools));
    d.path = std::string(kGenePrefix) + name;
    d.file_name = FileName(d.path);
    d.source_type = "gene";
    d.source_label = "Gene";
    return d;
  }
  // The name is checked before the disk is touched, so a path with another ending is refused
  // whether or not it exists.
  if (!IsFlowFileName(trimmed)) return base::Error("not a flow file: " + trimmed);
  const std::string text = TRY(ReadFlowFile(trimmed));  // its errors name the path
  // A file that is not a flow is named: the person knows it by that name.
  auto described = Describe(text, {FileName(trimmed), ""}, *load.tools);
  if (!described.ok()) return base::Error::Wrap(FileName(trimmed), described.error());
  FlowDetails d = *std::move(described);
  d.path = trimmed;
  d.file_name = FileName(trimmed);
  d.source_type = "local";
  d.source_label = "Local";
  // With the error code nothing is thrown. If the time can't be had, the details still go out with
  // an empty modified.
  std::error_code ec;
  if (const auto modified = fs::last_write_time(trimmed, ec); !ec) {
    d.modified = ModifiedText(modified);
  }
  return d;
}

}  // namespace serviceRunFlows
