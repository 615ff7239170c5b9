// The flow files an LLM block may offer as agents, and whether one is usable as such.
#include <algorithm>
#include <set>

#include "base/path.h"
#include "flowmanager/blocks/agent_tools.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/kinds.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

// The flow's own name when the file parses and has one; else the file name less a suffix
// written in lower case.
std::string DisplayName(const flowmanager::FlowFolderEntry& file) {
  // A file that cannot be read or parsed is no error here: it falls through to the file name, so a
  // damaged flow still appears in the list.
  if (auto text = flowmanager::ReadFlowFile(file.path); text.ok()) {
    if (auto flow = flowmanager::ParseFlowDocument(*text); flow.ok() && !flow->name.empty()) {
      return flow->name;
    }
  }
  std::string_view name = file.name;
  // The comparison is case-sensitive: a lower-case suffix is cut off, while a name with an
  // upper-case suffix is shown whole.
  if (name.ends_with(flowmanager::kFlowFileSuffix)) {
    name.remove_suffix(flowmanager::kFlowFileSuffix.size());
  }
  return std::string(name);
}

// Paths already in `seen` are skipped and new ones added, so a caller can scan several folders
// with one set and get each path once. An empty folder name or a failed listing gives an empty
// result, not an error.
std::vector<StudioFlowFileInfo> ScanFlowFiles(const std::string& folder,
                                              std::set<std::string>& seen) {
  std::vector<StudioFlowFileInfo> out;
  if (folder.empty()) return out;
  auto files = flowmanager::ListFlowFolder(folder);
  if (!files.ok()) return out;
  for (const auto& file : *files) {
    if (!seen.insert(file.path).second) continue;
    out.push_back({DisplayName(file), file.name, file.path});
  }
  return out;
}

// Compares the stored type text exactly, so a type that differs in case does not count.
bool HasBlockOfKind(const flowmanager::FlowStorageFormat& flow, flowmanager::TypeBlock kind) {
  const std::string& type = flowmanager::BlockTypeNames().at(kind);
  return std::any_of(flow.blocks.begin(), flow.blocks.end(),
                     [&](const auto& block) { return block.type == type; });
}

AgentReferenceCheck Invalid(std::string error) {
  return {.valid = false, .error = std::move(error)};
}

}  // namespace

// Returns nullopt, not an empty list, when there is nothing to offer. Names sort by byte value,
// upper case before lower, and files with equal names keep the order of the listing.
std::optional<std::vector<StudioFlowFileInfo>> StudioService::GetAvailableFlowFiles() const {
  std::set<std::string> seen;
  auto files = ScanFlowFiles(FlowsDir(), seen);
  if (files.empty()) return std::nullopt;
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

// Runs from resolving to reading, parsing and block checks, and reports the first failure. A flow
// with neither an Input nor an Output block is therefore reported as lacking Input.
AgentReferenceCheck StudioService::ValidateAgentReference(const std::string& reference) const {
  auto path = flowmanager::blocks::ResolveAgentFlowPath(reference, FlowsDir());
  if (!path.ok()) return Invalid(path.error().message());
  auto text = flowmanager::ReadFlowFile(*path);
  if (!text.ok()) return Invalid("Cannot read file: " + text.error().message());
  auto flow = flowmanager::ParseFlowDocument(*text);
  if (!flow.ok()) return Invalid("Invalid flow JSON: " + flow.error().message());
  if (!HasBlockOfKind(*flow, flowmanager::BlockTypeInput))
    return Invalid("Flow has no Input block");
  if (!HasBlockOfKind(*flow, flowmanager::BlockTypeOutput)) {
    return Invalid("Flow has no Output block");
  }
  return {.valid = true, .name = flow->name, .path = *path};
}

}  // namespace serviceStudio
