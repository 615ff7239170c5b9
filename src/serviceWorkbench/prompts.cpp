// The prompt picker: registered prompts, their parameters and the text each produces.
// The registry's lock is held only to walk it or copy one entry; handlers and gene
// executors run outside it.
#include "base/context.h"
#include "base/utf8.h"
#include "registrymanager/registries.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

// Lookups and later error messages use the trimmed name, so " missing " is reported as "missing".
base::Result<std::string> PromptName(const std::string& name) {
  std::string trimmed(base::TrimSpace(name));
  if (trimmed.empty()) return base::Error("prompt name cannot be empty");
  return trimmed;
}

// The non-blank text contents of a handler's messages, joined by line feeds.
std::string CollectText(const base::Json& answer) {
  // An answer without a messages array gives empty text, not an error.
  std::string text;
  const base::Json* messages = base::FindKey(answer, "messages");
  if (messages == nullptr || !messages->is_array()) return text;
  for (const base::Json& message : *messages) {
    const base::Json* content = base::FindKey(message, "content");
    // A missing type reads as "", so such content is skipped just like an image.
    if (content == nullptr || !content->is_object() || content->value("type", "") != "text")
      continue;
    const base::Json* piece = base::FindKey(*content, "text");
    if (piece == nullptr || !piece->is_string()) continue;
    const std::string& value = piece->get_ref<const std::string&>();
    // Trimming only decides whether a piece counts; the piece itself is added untouched. " first
    // ", "   " and "third" give " first \nthird".
    if (base::TrimSpace(value).empty()) continue;
    if (!text.empty()) text += '\n';
    text += value;
  }
  return text;
}

}  // namespace

base::OrderedJson PromptInfo::ToJson() const {
  base::OrderedJson out{{"name", name}};
  // A prompt without a gene has no gene_name key at all, rather than an empty one.
  if (!gene_name.empty()) out["gene_name"] = gene_name;
  return out;
}

// Rows keep the registry's own iteration order; a caller that needs sorted rows must sort them.
std::vector<PromptInfo> WorkbenchService::ListPrompts() const {
  return registries().prompt_registry.With([](const auto& prompts) {
    std::vector<PromptInfo> rows;
    for (const auto& [name, prompt] : prompts)
      rows.push_back({name, prompt.org_gene ? prompt.org_gene->name : ""});
    return rows;
  });
}

// Returns a copy of the entry, so the caller can run its handler or executor after the registry's
// lock is released, even if the entry is replaced meanwhile.
base::Result<schemas::MCPPrompt> WorkbenchService::FindPrompt(const std::string& name) const {
  auto found = registries().prompt_registry.With(
      [&](const auto& prompts) -> std::optional<schemas::MCPPrompt> {
        auto it = prompts.find(name);
        if (it == prompts.end()) return std::nullopt;
        return it->second;
      });
  if (!found) return base::Error("prompt not found: " + name);
  return std::move(*found);
}

base::Result<std::vector<schemas::MCPToolParam>> WorkbenchService::GetPromptParameters(
    const std::string& prompt_name) const {
  const std::string name = TRY(PromptName(prompt_name));
  auto prompt = TRY(FindPrompt(name));
  return prompt.parameters;
}

base::Result<std::string> WorkbenchService::GetPromptText(const std::string& prompt_name) const {
  return GetPromptTextWithArgs(prompt_name, {});
}

// A handler takes precedence over a gene executor; a prompt with neither is an error.
base::Result<std::string> WorkbenchService::GetPromptTextWithArgs(
    const std::string& prompt_name, const std::map<std::string, std::string>& args) const {
  const std::string name = TRY(PromptName(prompt_name));
  auto prompt = TRY(FindPrompt(name));
  if (prompt.handler) {
    // Starts as an object so that a call without arguments sends {} and not null.
    base::Json arguments = base::Json::object();
    for (const auto& [key, value] : args)
      arguments[key] = value;
    // The handler gets name and arguments in one object, such as
    // {"name":"review","arguments":{"file":"main.cpp"}}.
    auto answer = prompt.handler(base::Background(), {{"name", name}, {"arguments", arguments}});
    if (!answer.ok()) return std::move(answer).error();
    // Only a null answer is an error here; an answer with no usable text succeeds with "".
    if (answer->is_null()) return base::Error("prompt returned no result: " + name);
    return CollectText(*answer);
  }
  if (prompt.wasm_execute_func) {
    auto answer = prompt.wasm_execute_func(base::Background(), prompt.wasm_tool_idx, args);
    if (!answer.ok()) return std::move(answer).error();
    // Success returns data as it is, even when empty. On failure, result carries the message, and
    // a blank one is replaced by a general message naming the prompt.
    if (answer->success) return answer->data;
    if (!base::TrimSpace(answer->result).empty()) return base::Error(answer->result);
    return base::Error("prompt execution failed: " + name);
  }
  return base::Error("prompt has no handler: " + name);
}

}  // namespace serviceWorkbench
