// The loaders and item builders of registration (register_gene.h), over the
// gene's temporary instance. Internal to the package.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "genemanager/exports.h"
#include "genemanager/register_gene.h"
#include "platform/wasm/wasm.h"
#include "schemas/items.h"
#include "schemas/wasm_gene.h"

namespace genemanager::registration {

// What every loader reads from and writes to.
struct Registration {
  schemas::WASMGenePtr gene;           // the record being registered
  platform::wasm::Instance& instance;  // the temporary instance
  base::ContextPtr ctx;                // the gene's context, bounded for registration
};

// The getter's answer when it is of kind T; none when the getter failed or
// answered another kind.
template <typename T>
std::optional<T> As(base::Result<PropertyValue> answer) {
  if (!answer.ok()) return std::nullopt;
  if (T* value = std::get_if<T>(&answer.value())) return std::move(*value);
  return std::nullopt;
}

// The first result of a count export as an unsigned 32-bit number; none when
// the export is missing or its call fails.
std::optional<std::uint32_t> Count(const Registration& r, std::string_view name,
                                   std::initializer_list<std::uint32_t> args = {});

// A parameter of a tool or prompt: it exists only when all seven getters
// (`prefix` followed by Name, Description, Default, Required, Enum, MaxLength,
// MinLength) answer their kinds. `get` takes the full export name.
template <typename Get>
std::optional<schemas::MCPToolParam> StringParam(Get&& get, std::string_view prefix) {
  auto ask = [&](std::string_view property) {
    return get(std::string(prefix) + std::string(property));
  };
  auto name = As<std::string>(ask("Name"));
  auto description = As<std::string>(ask("Description"));
  auto fallback = As<std::string>(ask("Default"));
  auto required = As<bool>(ask("Required"));
  auto values = As<std::vector<std::string>>(ask("Enum"));
  auto max_length = As<std::uint32_t>(ask("MaxLength"));
  auto min_length = As<std::uint32_t>(ask("MinLength"));
  if (!name || !description || !fallback || !required || !values || !max_length || !min_length)
    return std::nullopt;
  schemas::MCPToolParam p;
  p.type = schemas::MCPToolParamType::MCPString;
  p.name = std::move(*name);
  p.description = std::move(*description);
  p.string_default = std::move(*fallback);
  p.required = *required;
  p.string_enum = std::move(*values);
  p.string_max_length = *max_length;
  p.string_min_length = *min_length;
  return p;
}

// Records an item that exists in the gene: its index under its name (when the
// kind has such a map) and a fresh statistics record. The statistics maps are
// read by other threads as soon as the first item is published.
template <typename Stats>
void NoteItem(schemas::WASMGene& gene, std::map<std::string, std::uint32_t>* index_of,
              std::map<std::string, std::shared_ptr<Stats>>& stats, const std::string& name,
              std::uint32_t index) {
  if (index_of != nullptr) (*index_of)[name] = index;
  std::unique_lock lock(gene.stats_lock);
  stats[name] = std::make_shared<Stats>();
}

// Ties a tool, task, prompt or resource to its gene: the gene's file, base call
// context, runtime and record.
template <typename Item>
void Attach(Item& item, const Registration& r) {
  item.gene_file = r.gene->file_name;
  item.wasm_context = r.gene->wasm_context;
  item.wasm_runtime = r.gene->wasm_runtime.load();
  item.org_gene = r.gene;
}

// Whether to go on reading items: a registration whose bounded context ended
// would only collect failures, however many items the gene claims to have.
inline bool Reading(const Registration& r) {
  return !r.ctx->Done();
}

// Builds each of `count` parts with `build(index)` and keeps those that exist,
// in index order.
template <typename Part, typename Build>
std::vector<Part> Parts(const Registration& r, std::optional<std::uint32_t> count, Build&& build) {
  std::vector<Part> parts;
  for (std::uint32_t j = 0; count && j < *count && Reading(r); ++j) {
    if (std::optional<Part> part = build(j)) parts.push_back(std::move(*part));
  }
  return parts;
}

base::Status loadTools(const Registration& r, const ToolCallback& callback);
base::Status loadTasks(const Registration& r, const TaskCallback& callback);
void loadPrompts(const Registration& r, const PromptCallback& callback);
void loadResources(const Registration& r, const ResourceCallback& callback);
void loadFlows(const Registration& r, const FlowCallback& callback);
base::Status loadSecrets(const Registration& r);
base::Status loadSettings(const Registration& r);

std::optional<schemas::MCPTool> buildTool(const Registration& r, std::uint32_t tool);
std::optional<schemas::MCPTask> buildTask(const Registration& r, std::uint32_t task);
std::optional<schemas::MCPToolParam> buildToolParam(const Registration& r, std::uint32_t tool,
                                                    std::uint32_t param);
std::optional<schemas::MCPToolParam> buildTaskParam(const Registration& r, std::uint32_t task,
                                                    std::uint32_t param);
std::optional<schemas::MCPToolIcon> buildToolIcon(const Registration& r, std::uint32_t tool,
                                                  std::uint32_t icon);
std::optional<schemas::MCPToolIcon> buildTaskIcon(const Registration& r, std::uint32_t task,
                                                  std::uint32_t icon);
std::optional<schemas::MCPPrompt> buildPrompt(const Registration& r, std::uint32_t prompt);
std::optional<schemas::MCPToolParam> buildPromptParam(const Registration& r, std::uint32_t prompt,
                                                      std::uint32_t param);
std::optional<schemas::MCPResource> buildResource(const Registration& r, std::uint32_t resource);
std::optional<schemas::MCPFlow> buildFlow(const Registration& r, std::uint32_t flow);

}  // namespace genemanager::registration
