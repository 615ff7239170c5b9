/*
 * Examines the nodes of an incoming flow and joins that flow to a current one. The detectors and
 * warning collectors work on the canvas JSON and return lists of names or sentences, sharing the
 * same rules for naming a node; FormatWarningMessage turns sentences into one text. Merging works
 * on the stored form instead: the parts are combined there, written out as a document and loaded
 * again, so the result is a new flow. The merge does not run the detectors itself.
 */
#include "serviceStudio/import.h"

#include <map>
#include <set>

#include "base/utf8.h"
#include "providers/registry.h"
#include "serviceStudio/canvas.h"
#include "serviceStudio/canvas_values.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio {
namespace {

using base::Json;

// A std::set is already in byte order and free of repeats, so copying it is enough; upper case
// sorts before lower case.
std::vector<std::string> Sorted(const std::set<std::string>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

std::string ExtractPrimaryNodeName(const Json& node) {
  // Data that is absent or not an object is replaced by an empty object, so the lookups below
  // still fall through to the node's own members.
  const Json* given = Member(node, "data");
  const Json data = given != nullptr && given->is_object() ? *given : Json::object();
  // The order is the precedence: any name, even the node's own, wins over a label in data, and
  // display names come last.
  return FirstNonEmpty({
      ToText(Member(data, "name")),
      ToText(Member(data, "Name")),
      ToText(Member(node, "name")),
      ToText(Member(node, "Name")),
      ToText(Member(data, "label")),
      ToText(Member(data, "Label")),
      ToText(Member(node, "label")),
      ToText(Member(node, "Label")),
      ToText(Member(data, "display_name")),
      ToText(Member(data, "displayName")),
      ToText(Member(data, "DisplayName")),
  });
}

std::string DescribeNodeLabel(const Json& node, std::size_t position) {
  std::string label = ToText(Member(node, "id"));
  if (label.empty()) label = ExtractPrimaryNodeName(node);
  // Positions count from zero but are shown from one: position 0 gives "Node #1".
  if (label.empty()) return "Node #" + std::to_string(position + 1);
  return "Node \"" + label + "\"";
}

// Runs the same count over two separate lists, canvas names and then block names, and gathers the
// repeats of both in one set.
std::vector<std::string> DetectDuplicateNodeNames(const Json& nodes,
                                                  const std::vector<std::string>& block_names) {
  std::set<std::string> seen;
  std::set<std::string> found;
  const auto count = [&](const std::string& name) {
    if (name.empty()) return;
    // `seen` holds the folded key and `found` the spelling as met, so "Bot", "bot", "BOT" yields
    // "BOT" and "bot". The first spelling is reported only if it occurs again.
    if (!seen.insert(LowerKey(name)).second) found.insert(name);
  };
  if (nodes.is_array()) {
    for (const Json& node : nodes)
      count(ExtractPrimaryNodeName(node));
  }
  // The canvas may name a node apart from its block; the blocks must differ too.
  seen.clear();
  // `found` is not cleared along with `seen`, so canvas repeats are kept. Without clearing `seen`,
  // a block that merely shares its canvas node's name would count as a duplicate.
  for (const std::string& name : block_names)
    count(std::string(base::TrimSpace(name)));
  return Sorted(found);
}

std::vector<std::string> DetectDuplicateNodeIDs(const Json& nodes) {
  std::set<std::string> seen;
  std::set<std::string> found;
  if (!nodes.is_array()) return {};
  for (const Json& node : nodes) {
    const std::string id = ToText(Member(node, "id"));
    // Ids are compared as they stand, with case, unlike names. Nodes without an id are skipped.
    if (!id.empty() && !seen.insert(id).second) found.insert(id);
  }
  return Sorted(found);
}

std::vector<std::string> DetectNodeNameOverlap(const Json& nodes,
                                               const flowmanager::Flow* current) {
  if (current == nullptr || !nodes.is_array() || nodes.empty()) return {};
  std::set<std::string> existing;
  // Blocks whose key is empty are left out, so an unnamed block cannot clash with anything.
  for (const flowmanager::BlockPtr& block : current->GetBlocks())
    if (std::string key = LowerKey(block->GetName()); !key.empty()) existing.insert(key);
  std::set<std::string> found;
  for (const Json& node : nodes) {
    const std::string name = ExtractPrimaryNodeName(node);
    if (!name.empty() && existing.contains(LowerKey(name))) found.insert(name);
  }
  return Sorted(found);
}

std::vector<std::string> CollectProviderModelWarnings(const Json& nodes,
                                                      const providers::Registry& registry) {
  std::vector<std::string> warnings;
  if (!nodes.is_array()) return warnings;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string provider = ToText(Member(Member(nodes[i], "data"), "provider"));
    // A node that names no provider is not a fault to report. There is one warning per node, so
    // two nodes naming the same absent provider give two.
    if (provider.empty() || registry.GetProviderSnapshot(provider)) continue;
    warnings.push_back(DescribeNodeLabel(nodes[i], i) + " references unavailable provider \"" +
                       provider + "\".");
  }
  return warnings;
}

std::vector<std::string> CollectToolAvailabilityWarnings(const Json& nodes,
                                                         const toolmanager::ToolManager& tools) {
  std::vector<std::string> warnings;
  if (!nodes.is_array() || nodes.empty()) return warnings;
  std::set<std::string> known;
  for (const schemas::Tool& tool : tools.GetTools())
    known.insert(LowerKey(tool.function.name));
  // Before any gene has loaded every tool would be reported; nothing is known yet.
  if (known.empty()) return warnings;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    // One node can add several warnings, one for each listed name that is not known. Both sides go
    // through LowerKey, while the message keeps the node's own spelling.
    for (const std::string& name : ParseToolNames(Member(Member(nodes[j], "data"), "tools"))) {
      const std::string key = LowerKey(name);
      if (key.empty() || known.contains(key)) continue;
      warnings.push_back(DescribeNodeLabel(nodes[j], j) + " references unavailable tool \"" + name +
                         "\".");
    }
  }
  return warnings;
}

// A blank heading is dropped along with its colon. The last trim removes the final newline and,
// without a heading, also the first line's leading blank: "a" and "b" become "- a" and then " -
// b".
std::string FormatWarningMessage(std::string_view heading,
                                 const std::vector<std::string>& warnings) {
  if (warnings.empty()) return "";
  std::string out;
  if (std::string_view h = base::TrimSpace(heading); !h.empty()) {
    out += h;
    out += ":\n";
  }
  for (const std::string& warning : warnings)
    out += " - " + warning + "\n";
  return std::string(base::TrimSpace(out));
}

// Entries of the first list stay untouched, even blanks and repeats; only those of the second are
// trimmed and checked. " a", "a" merged with "a ", "b" gives " a", "a", "b". Case counts, so "A"
// would be added too.
flowmanager::TextList MergeStringSets(const flowmanager::TextList& first,
                                      const flowmanager::TextList& second) {
  flowmanager::TextList out = first;
  std::set<std::string> seen;
  for (const std::string& entry : first)
    if (auto t = base::TrimSpace(entry); !t.empty()) seen.emplace(t);
  for (const std::string& entry : second) {
    const std::string t(base::TrimSpace(entry));
    if (!t.empty() && seen.insert(t).second) out.push_back(t);
  }
  return out;
}

// Matches by trimmed name only. On a clash the first list's provider stays with its settings and
// the second's is dropped whole; a provider with a blank name in the second list is dropped too.
std::vector<flowmanager::StorageLLMProvider> MergeProviderSets(
    const std::vector<flowmanager::StorageLLMProvider>& first,
    const std::vector<flowmanager::StorageLLMProvider>& second) {
  auto out = first;
  std::set<std::string> seen;
  for (const auto& provider : first)
    if (auto t = base::TrimSpace(provider.name); !t.empty()) seen.emplace(t);
  for (const auto& provider : second) {
    const std::string t(base::TrimSpace(provider.name));
    if (!t.empty() && seen.insert(t).second) out.push_back(provider);
  }
  return out;
}

base::Result<std::shared_ptr<flowmanager::Flow>> MergeFlowDefinitions(
    const flowmanager::Flow* current, std::string_view incoming,
    const flowmanager::LoadServices& services) {
  if (incoming.empty()) return base::Error("incoming flow data is empty");
  // Parsed before looking at `current`, so unreadable text gives the same "parse incoming flow"
  // error either way. Without a current flow the parsed form is not used and the text itself is
  // loaded.
  auto added = ParseFlowStorage(incoming);
  if (!added.ok()) return base::Error::Wrap("parse incoming flow", added.error());
  if (current == nullptr) return flowmanager::LoadFlowFromStringWithDir(incoming, "", services);
  return MergeFlowStorage(*current, std::move(*added), services);
}

base::Result<std::shared_ptr<flowmanager::Flow>> MergeFlowStorage(
    const flowmanager::Flow& current, flowmanager::FlowStorageFormat added,
    const flowmanager::LoadServices& services) {
  // A copy taken under the flow's locks: the current flow is not written to.
  flowmanager::FlowStorageFormat merged = current.GetStoredForm();
  // Blocks are appended without comparing names; finding clashes is the job of
  // DetectNodeNameOverlap, which has to run before the merge. `added` is this function's own copy,
  // so its parts can be moved out.
  for (auto& block : added.blocks)
    merged.blocks.push_back(std::move(block));
  for (auto& group : added.connections)
    merged.connections.push_back(std::move(group));
  // The null mark is cleared only when the incoming flow lists something; otherwise a null list
  // stays null and is not turned into an empty one. Outputs follow the same rule.
  if (!added.inputs.empty()) {
    merged.inputs = MergeStringSets(merged.inputs, added.inputs);
    merged.inputs_null = false;
  }
  if (!added.outputs.empty()) {
    merged.outputs = MergeStringSets(merged.outputs, added.outputs);
    merged.outputs_null = false;
  }
  merged.providers = MergeProviderSets(merged.providers, added.providers);
  // Here the incoming flow wins: its permission replaces the current one when it has any. Fields
  // not mentioned in this function keep the current flow's values.
  if (added.default_tool_permission != nullptr) {
    merged.default_tool_permission = added.default_tool_permission;
  }
  // Going through the document text builds the merged flow with the same loader as an opened one.
  // If that fails, the caller gets an error and the current flow is as it was.
  auto flow =
      flowmanager::LoadFlowFromStringWithDir(flowmanager::WriteFlowDocument(merged), "", services);
  if (!flow.ok()) return base::Error::Wrap("load merged flow", flow.error());
  return flow;
}

}  // namespace serviceStudio
