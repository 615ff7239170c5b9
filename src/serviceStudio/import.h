// What an opened flow goes through before it joins the Studio's current flow: the checks
// that refuse it, the warnings about what it names but this process lacks, and the merge.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow.h"
#include "flowmanager/loader.h"

namespace providers {
class Registry;
}
namespace toolmanager {
class ToolManager;
}

namespace serviceStudio {

// A node's name: data "name"/"Name", the node's own, then labels and display names.
std::string ExtractPrimaryNodeName(const base::Json& node);
// `Node "id"`, else `Node "name"`, else "Node #<position + 1>".
std::string DescribeNodeLabel(const base::Json& node, std::size_t position);

// Names met more than once without regard to case, each as a later node spells it;
// sorted. `block_names` are the stored block names, which the loader would fold into one
// block without a word.
std::vector<std::string> DetectDuplicateNodeNames(const base::Json& nodes,
                                                  const std::vector<std::string>& block_names);
// Ids met more than once, each once, sorted.
std::vector<std::string> DetectDuplicateNodeIDs(const base::Json& nodes);
// Imported names that a block of the current flow already has (without regard to case).
std::vector<std::string> DetectNodeNameOverlap(const base::Json& nodes,
                                               const flowmanager::Flow* current);

std::vector<std::string> CollectProviderModelWarnings(const base::Json& nodes,
                                                      const providers::Registry& registry);
std::vector<std::string> CollectToolAvailabilityWarnings(const base::Json& nodes,
                                                         const toolmanager::ToolManager& tools);
// "Heading:" and one " - warning" line each; "" without warnings.
std::string FormatWarningMessage(std::string_view heading,
                                 const std::vector<std::string>& warnings);

// The first list with the second's missing entries appended, trimmed.
flowmanager::TextList MergeStringSets(const flowmanager::TextList& first,
                                      const flowmanager::TextList& second);
std::vector<flowmanager::StorageLLMProvider> MergeProviderSets(
    const std::vector<flowmanager::StorageLLMProvider>& first,
    const std::vector<flowmanager::StorageLLMProvider>& second);

// The current flow with the incoming flow's blocks, connections, inputs, outputs and
// providers appended, built afresh; the incoming flow alone when there is no current one.
base::Result<std::shared_ptr<flowmanager::Flow>> MergeFlowDefinitions(
    const flowmanager::Flow* current, std::string_view incoming,
    const flowmanager::LoadServices& services);
// The same into a current flow, from the incoming flow as already read.
base::Result<std::shared_ptr<flowmanager::Flow>> MergeFlowStorage(
    const flowmanager::Flow& current, flowmanager::FlowStorageFormat added,
    const flowmanager::LoadServices& services);

}  // namespace serviceStudio
