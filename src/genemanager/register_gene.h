// Registration: turning a gene read from its file (GeneData, made by ReadGene)
// into a live gene whose items the registries can serve.
//
// RegisterGene, in order: refuses a data-space name that would reach outside
// the gene's own folder (data_space.h); gives the gene a runtime of its own and
// compiles its module once ("compile module failed: %w"); finds the host
// functions the module can reach (refusing a module whose imports cannot be
// read) and the permissions they declare (gene_permissions.h); builds the host
// modules with AppRootDir(); makes one temporary instance ("instantiate temp
// module failed: %w") and reads through the gene's getters, in this order:
//   - the declared secrets, into the gene vault (secretsmanager::GeneVault());
//   - the declared settings of the accepted types (GeneSettingTypes()), into
//     the gene settings without saving, so a value the person stored stays;
//   - the tools ("function getOrluneModuleToolsLength not found in WASM
//     module" or "error calling getOrluneModuleToolsLength: %w" fail the
//     registration, before any item is handed on), then the prompts, the
//     resources, the flows and, with a task callback only, the tasks.
// Each item that can be built goes to its callback once; an item, parameter or
// icon whose required getters fail is left out without a message, and the
// callback's answer is not looked at, so a name the registry holds already
// costs the gene that one item. The gene's own name-to-index maps and
// statistics list every item built, in index order (a later item of the same
// name wins there). The temporary instance is closed before RegisterGene
// returns; every later call of an item runs in a fresh instance through the
// item's execute function (execute.h).
//
// The result is a new GeneData holding the module bytes and a new gene record
// (FileName, Name, DataSpace copied; version, author and description empty)
// that owns the runtime and compiled module until the gene registry closes it.
// Its call context carries "data_space", "gene_name", the most memory the
// module can grow to (GuestMemoryBound) and, given a trace, "debugger"; every
// item's call starts from it. Nothing of a failed
// registration stays but the secrets and settings it entered.
//
// Threads: any number of genes may register at once, each on its own thread.
// Like every gene call, registration runs WebAssembly on the calling thread:
// call it from long-lived threads with at least 2 MiB of stack (execute.h). The
// temporary instance runs under the limits of a gene call (ExecLimits), so a
// gene whose start code never returns fails instead of holding the thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "schemas/items.h"

namespace genemanager {

// Each takes one item and answers whether it was taken; registration ignores
// the answer. The registries' RegisterTool, RegisterPrompt, ... fit as they are.
using ToolCallback = std::function<bool(schemas::MCPTool)>;
using PromptCallback = std::function<bool(schemas::MCPPrompt)>;
using ResourceCallback = std::function<bool(schemas::MCPResource)>;
using FlowCallback = std::function<bool(schemas::MCPFlow)>;
using TaskCallback = std::function<bool(schemas::MCPTask)>;

// `tasks` may be empty: then no tasks are read. `trace` may be null. When `until` ends (the
// app quits), the temporary instance is stopped as by its deadline, so a registration stuck in
// the gene's start code ends at once.
base::Result<GeneData> RegisterGene(GeneData gene, const ToolCallback& tools,
                                    const PromptCallback& prompts,
                                    const ResourceCallback& resources, const FlowCallback& flows,
                                    const TaskCallback& tasks,
                                    std::shared_ptr<DebugObject> trace = nullptr,
                                    const ExecLimits& limits = {},
                                    const base::ContextPtr& until = nullptr);

// The gene runtime's root folder, under which the host functions find the gene
// data spaces: the work folder, set at start-up before any gene registers.
void SetAppRootDir(std::string dir);
std::string AppRootDir();

}  // namespace genemanager
