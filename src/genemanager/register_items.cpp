// Prompts, resources and flows, read through the gene's getters into registry
// records.
#include "genemanager/register_items.h"

#include "genemanager/item_fields.h"

namespace genemanager::registration {
namespace {

// Runs `build` for each item the count export announces and hands each item
// that exists to `callback`. A missing or failing count means no items.
template <typename Build, typename Callback>
void LoadEach(const Registration& r, std::string_view length_export, Build&& build,
              const Callback& callback) {
  const std::optional<std::uint32_t> count = Count(r, length_export);
  // Testing the context before each build ends the loop early when a huge count outlasts the
  // registration. A refused item leaves a gap: of three items where 1 is refused, the callback
  // gets those built from 0 and 2.
  for (std::uint32_t i = 0; count && i < *count && Reading(r); ++i) {
    // The builder runs even when `callback` is empty, because building also records the item in
    // the gene through NoteItem.
    if (auto item = build(r, i); item && callback) callback(std::move(*item));
  }
}

}  // namespace

std::optional<schemas::MCPToolParam> buildPromptParam(const Registration& r, std::uint32_t prompt,
                                                      std::uint32_t param) {
  return StringParam(
      [&](const std::string& name) {
        return GetOrlunePromptParameterProperty(r.ctx, r.instance, prompt, param, name);
      },
      "getOrlunePromptParameter");
}

// Each refusal comes before NoteItem, so a prompt without a usable name or description leaves no
// entry in the gene. Title and version are optional.
std::optional<schemas::MCPPrompt> buildPrompt(const Registration& r, std::uint32_t i) {
  auto get = [&](std::string_view name) {
    return GetOrlunePromptProperty(r.ctx, r.instance, i, name);
  };
  auto name = As<std::string>(get("getOrlunePromptName"));
  if (!name || name->empty()) return std::nullopt;
  auto description = As<std::string>(get("getOrlunePromptDescription"));
  if (!description) return std::nullopt;

  schemas::MCPPrompt prompt;
  prompt.name = std::move(*name);
  prompt.description = std::move(*description);
  if (auto title = As<std::string>(get("getOrlunePromptTitle"))) prompt.title = std::move(*title);
  if (auto version = As<std::string>(get("getOrlunePromptVersion")))
    prompt.version = std::move(*version);
  // Without the count export the list stays empty and the prompt still exists.
  prompt.parameters =
      Parts<schemas::MCPToolParam>(r, Count(r, "getOrlunePromptParameterCount", {i}),
                                   [&](std::uint32_t j) { return buildPromptParam(r, i, j); });

  schemas::WASMGene& gene = *r.gene;
  // Needs prompt.name already set, as it is the key. A second prompt of the same name takes over
  // the index entry and gets a fresh statistics record in place of the first one's.
  NoteItem(gene, &gene.prompts, gene.prompt_stats, prompt.name, i);
  Attach(prompt, r);
  prompt.wasm_tool_idx = i;
  prompt.wasm_execute_func = NewPromptExecuteFunc(r.gene);
  return prompt;
}

std::optional<schemas::MCPResource> buildResource(const Registration& r, std::uint32_t i) {
  auto get = [&](std::string_view name) {
    return GetOrluneResourceProperty(r.ctx, r.instance, i, name);
  };
  auto name = As<std::string>(get("getOrluneResourceName"));
  if (!name || name->empty()) return std::nullopt;
  schemas::MCPResource resource;
  // The URI has to be derived first, since the next line moves the text out of `name`.
  resource.uri = ResourceURI(*name);
  resource.name = std::move(*name);
  auto description = As<std::string>(get("getOrluneResourceDescription"));
  if (!description) return std::nullopt;
  resource.description = std::move(*description);
  if (auto mime = As<std::string>(get("getOrluneResourceMimeType")))
    resource.mime_type = std::move(*mime);

  schemas::WASMGene& gene = *r.gene;
  NoteItem(gene, &gene.resources, gene.resource_stats, resource.name, i);
  Attach(resource, r);
  resource.wasm_tool_idx = i;
  resource.wasm_execute_func = NewResourceExecuteFunc(r.gene);
  return resource;
}

std::optional<schemas::MCPFlow> buildFlow(const Registration& r, std::uint32_t i) {
  // Name, description and definition come Base64-encoded; the version too from built genes.
  auto decoded = [&](std::string_view getter) -> std::optional<std::string> {
    auto text = As<std::string>(GetOrluneFlowProperty(r.ctx, r.instance, i, getter));
    if (!text) return std::nullopt;
    // Text that does not decode counts as a missing answer, so a bad name, description or
    // definition refuses the whole flow.
    auto plain = DecodeFlowText(*text);
    if (!plain.ok()) return std::nullopt;
    return std::move(plain).value();
  };
  auto name = decoded("getOrluneFlowName");
  if (!name) return std::nullopt;
  // Unlike prompts and resources, a flow with an empty name is kept. Such flows share the key
  // "unknown" in flow_stats, where each later one replaces the record.
  if (name->empty()) *name = "unknown";
  auto description = decoded("getOrluneFlowDescription");
  if (!description) return std::nullopt;
  schemas::MCPFlow flow;
  // The raw answer goes to DecodeFlowVersion instead of `decoded`, and a failed getter just leaves
  // the version at its default.
  if (auto version =
          As<std::string>(GetOrluneFlowProperty(r.ctx, r.instance, i, "getOrluneFlowVersion")))
    flow.version = DecodeFlowVersion(*version);
  auto definition = decoded("getOrluneFlowDefinition");
  if (!definition) return std::nullopt;

  schemas::WASMGene& gene = *r.gene;
  // Flows pass no index map, hence the null pointer. The call must come after the last refusal and
  // before `name` is moved from.
  NoteItem(gene, nullptr, gene.flow_stats, *name, i);
  flow.name = std::move(*name);
  flow.description = std::move(*description);
  flow.flow_data = std::move(*definition);
  flow.gene_file = gene.file_name;
  flow.org_gene = r.gene;
  return flow;
}

void loadPrompts(const Registration& r, const PromptCallback& callback) {
  LoadEach(r, "getOrluneModulePromptsLength", buildPrompt, callback);
}

void loadResources(const Registration& r, const ResourceCallback& callback) {
  LoadEach(r, "getOrluneModuleResourcesLength", buildResource, callback);
}

void loadFlows(const Registration& r, const FlowCallback& callback) {
  LoadEach(r, "getOrluneModuleFlowsLength", buildFlow, callback);
}

}  // namespace genemanager::registration
