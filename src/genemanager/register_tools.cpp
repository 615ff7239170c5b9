// Tools and tasks, read through the gene's getters into registry records.
#include "genemanager/as_memory.h"
#include "genemanager/export_calls.h"
#include "genemanager/register_items.h"

namespace genemanager::registration {
namespace {

using schemas::MCPToolParamType;

// An empty string is still an answer here; none means that the getter failed or answered another
// kind. Callers that refuse empty text test for it themselves.
template <typename Getter>
std::optional<std::string> Text(Getter&& get, const std::string& name) {
  return As<std::string>(get(name));
}

// Folds a failed getter, an answer of another kind and a plain false into false, so a missing hint
// never refuses an item.
template <typename Getter>
bool Flag(Getter&& get, const std::string& name) {
  return As<bool>(get(name)).value_or(false);
}

// A task icon's text or list, read straight from its export's answer.
std::optional<std::string> TaskIconText(const Registration& r, std::string_view name,
                                        std::uint32_t task, std::uint32_t icon) {
  // The call yields a number that readASString resolves against the instance's memory, so the same
  // instance must serve both steps. A failure in either one gives none.
  auto p = detail::CallExport(r.ctx, r.instance, name, {task, icon});
  if (!p.ok()) return std::nullopt;
  auto text = readASString(*p, r.instance);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::vector<std::string>> TaskIconList(const Registration& r, std::string_view name,
                                                     std::uint32_t task, std::uint32_t icon) {
  auto p = detail::CallExport(r.ctx, r.instance, name, {task, icon});
  if (!p.ok()) return std::nullopt;
  // kASStringArray asks for a list of strings, which the std::get below relies on: it throws if
  // the value holds another kind.
  auto list = ReadAssemblyScriptVal(*p, r.instance, kASStringArray);
  if (!list.ok()) return std::nullopt;
  return std::get<std::vector<std::string>>(std::move(list).value());
}

// What tools and tasks share: the item exists only when "getOrlune<Kind>Has<Kind>"
// answers true and its name, description, title and version come back as
// texts; its four hints are false unless their getters answer true.
template <typename Item, typename Get>
bool ReadShared(Item& item, Get&& get, const std::string& kind) {
  // For kind "Tool" the prefix is "getOrluneTool", which gives "getOrluneToolHasTool" for the
  // existence check and "getOrluneToolName" for the first text.
  const std::string prefix = "getOrlune" + kind;
  // Comparing the optional itself with true refuses both a false answer and a missing one, since
  // an empty optional is unequal to true.
  if (As<bool>(get(prefix + "Has" + kind)) != true) return false;
  using Field = std::string Item::*;
  // Member pointers let one loop fill the same four fields of either item type. The first missing
  // text ends the reading, which leaves `item` partly filled, so callers must drop it when the
  // result is false. Empty texts are accepted, even for the name.
  const std::pair<Field, const char*> texts[] = {{&Item::name, "Name"},
                                                 {&Item::description, "Description"},
                                                 {&Item::title, "Title"},
                                                 {&Item::version, "Version"}};
  for (const auto& [field, property] : texts) {
    auto text = Text(get, prefix + property);
    if (!text) return false;
    item.*field = std::move(*text);
  }
  item.read_only = Flag(get, prefix + "ReadOnly");
  item.destructive = Flag(get, prefix + "Destructive");
  item.open_world = Flag(get, prefix + "OpenWorld");
  item.idempotent = Flag(get, prefix + "Idempotent");
  return true;
}

}  // namespace

// Stricter than buildTaskParam: StringParam needs all seven answers, so a tool parameter whose
// length limit cannot be read is dropped entirely.
std::optional<schemas::MCPToolParam> buildToolParam(const Registration& r, std::uint32_t tool,
                                                    std::uint32_t param) {
  return StringParam(
      [&](const std::string& name) {
        return GetOrluneToolParameterProperty(r.ctx, r.instance, tool, param, name);
      },
      "getOrluneToolParameter");
}

std::optional<schemas::MCPToolIcon> buildToolIcon(const Registration& r, std::uint32_t tool,
                                                  std::uint32_t icon) {
  auto get = [&](std::string_view name) {
    return GetOrluneToolIconProperty(r.ctx, r.instance, tool, icon, name);
  };
  auto src = Text(get, "getOrluneToolIconSrc");
  // The source is the one thing an icon cannot lack. A missing MIME type or size list leaves that
  // field at its default.
  if (!src || src->empty()) return std::nullopt;
  schemas::MCPToolIcon out;
  out.src = std::move(*src);
  if (auto mime = Text(get, "getOrluneToolIconMimeType")) out.mime_type = std::move(*mime);
  if (auto sizes = As<std::vector<std::string>>(get("getOrluneToolIconSizes")))
    out.sizes = std::move(*sizes);
  return out;
}

std::optional<schemas::MCPTool> buildTool(const Registration& r, std::uint32_t i) {
  auto get = [&](std::string_view name) {
    return GetOrluneToolProperty(r.ctx, r.instance, i, name);
  };
  schemas::MCPTool tool;
  if (!ReadShared(tool, get, "Tool")) return std::nullopt;
  tool.cacheable = Flag(get, "getOrluneToolCacheable");
  // An empty answer is treated like a missing one, so the record's default task support stays.
  if (auto support = Text(get, "getOrluneToolTaskSupport"); support && !support->empty())
    tool.task_support = std::move(*support);
  // Parameters that fail are left out and later ones move up: if parameter 0 of two fails,
  // parameter 1 lands at position 0.
  tool.params =
      Parts<schemas::MCPToolParam>(r, Count(r, "getOrluneToolParameterCount", {i}),
                                   [&](std::uint32_t j) { return buildToolParam(r, i, j); });
  tool.icons = Parts<schemas::MCPToolIcon>(r, Count(r, "getOrluneToolIconCount", {i}),
                                           [&](std::uint32_t k) { return buildToolIcon(r, i, k); });

  schemas::WASMGene& gene = *r.gene;
  // Runs only after ReadShared has filled tool.name, the key of both maps. A repeated name points
  // the index at the later tool and resets its statistics.
  NoteItem(gene, &gene.tools, gene.tool_stats, tool.name, i);
  Attach(tool, r);
  // This is the gene's own index, not the position among accepted tools: with tool 0 refused, the
  // next one still stores 1.
  tool.wasm_tool_idx = i;
  tool.wasm_execute_func = NewToolExecuteFunc(r.gene);
  tool.init_tool = [] { return base::Ok(); };
  return tool;
}

// Only the name is required. The length limits are not asked for, so they keep the record's
// defaults.
std::optional<schemas::MCPToolParam> buildTaskParam(const Registration& r, std::uint32_t task,
                                                    std::uint32_t param) {
  auto get = [&](std::string_view name) {
    return GetOrluneTaskParameterProperty(r.ctx, r.instance, task, param, name);
  };
  auto name = Text(get, "getOrluneTaskParameterName");
  if (!name) return std::nullopt;
  schemas::MCPToolParam p;
  p.type = MCPToolParamType::MCPString;
  p.name = std::move(*name);
  if (auto description = Text(get, "getOrluneTaskParameterDescription"))
    p.description = std::move(*description);
  if (auto required = As<bool>(get("getOrluneTaskParameterRequired"))) p.required = *required;
  // An empty default counts as no default, so has_default is true only together with a non-empty
  // string_default.
  if (auto fallback = Text(get, "getOrluneTaskParameterDefault"); fallback && !fallback->empty()) {
    p.string_default = std::move(*fallback);
    p.has_default = true;
  }
  if (auto values = As<std::vector<std::string>>(get("getOrluneTaskParameterEnum")))
    p.string_enum = std::move(*values);
  return p;
}

// Reads through the export helpers above instead of a property getter, but keeps the tool icon's
// rule that an icon needs a non-empty source.
std::optional<schemas::MCPToolIcon> buildTaskIcon(const Registration& r, std::uint32_t task,
                                                  std::uint32_t icon) {
  auto src = TaskIconText(r, "getOrluneTaskIconSrc", task, icon);
  if (!src || src->empty()) return std::nullopt;
  schemas::MCPToolIcon out;
  out.src = std::move(*src);
  if (auto mime = TaskIconText(r, "getOrluneTaskIconMimeType", task, icon))
    out.mime_type = std::move(*mime);
  if (auto sizes = TaskIconList(r, "getOrluneTaskIconSizes", task, icon))
    out.sizes = std::move(*sizes);
  return out;
}

std::optional<schemas::MCPTask> buildTask(const Registration& r, std::uint32_t i) {
  auto get = [&](std::string_view name) {
    return GetOrluneTaskProperty(r.ctx, r.instance, i, name);
  };
  schemas::MCPTask task;
  if (!ReadShared(task, get, "Task")) return std::nullopt;
  task.params =
      Parts<schemas::MCPToolParam>(r, Count(r, "getOrluneTaskParameterCount", {i}),
                                   [&](std::uint32_t j) { return buildTaskParam(r, i, j); });
  task.icons = Parts<schemas::MCPToolIcon>(r, Count(r, "getOrluneTaskIconCount", {i}),
                                           [&](std::uint32_t k) { return buildTaskIcon(r, i, k); });

  schemas::WASMGene& gene = *r.gene;
  // Tasks have their own index and statistics maps, so a task and a tool of the same name do not
  // displace each other.
  NoteItem(gene, &gene.tasks, gene.task_stats, task.name, i);
  Attach(task, r);
  task.wasm_task_idx = i;
  task.wasm_execute_func = NewTaskExecuteFunc(r.gene);
  return task;
}

base::Status loadTools(const Registration& r, const ToolCallback& callback) {
  constexpr std::string_view kLength = "getOrluneModuleToolsLength";
  // Unlike the count in LoadEach, a failed call here is returned to the caller as an error, before
  // any tool is built.
  const std::uint32_t count = TRY(detail::CallExport(r.ctx, r.instance, kLength, {}));
  // When the context ends midway the loop stops and the result is still Ok, with the tools built
  // so far already handed over.
  for (std::uint32_t i = 0; i < count && Reading(r); ++i) {
    if (auto tool = buildTool(r, i); tool && callback) callback(std::move(*tool));
  }
  return base::Ok();
}

base::Status loadTasks(const Registration& r, const TaskCallback& callback) {
  constexpr std::string_view kLength = "getOrluneModuleTasksLength";
  // A gene without this export simply has no tasks. Once the export exists, a failing call to it
  // is an error, as for tools.
  if (!r.instance.HasFunction(kLength)) return base::Ok();
  const std::uint32_t count = TRY(detail::CallExport(r.ctx, r.instance, kLength, {}));
  for (std::uint32_t i = 0; i < count && Reading(r); ++i) {
    if (auto task = buildTask(r, i); task && callback) callback(std::move(*task));
  }
  return base::Ok();
}

}  // namespace genemanager::registration
