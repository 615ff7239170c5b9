/*
 * Turns stored prompts into items a server can offer, choosing the handler when the item is built.
 * With a gene file and an execute function, the handler checks the arguments, fills in optional
 * ones, runs the gene under its counter and wraps the data as a user message. Otherwise it
 * substitutes the arguments into the stored texts. Both handlers own a copy of the prompt, so they
 * do not depend on the caller's object.
 */
#include "mcpservermanager/server_prompt.h"

#include "mcpservermanager/item_stats.h"
#include "mcpservermanager/tool_answer.h"
#include "mcpservermanager/tool_params.h"

namespace mcpservermanager {
namespace {

namespace mcp = platform::mcp;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text would match at every position and the loop would never end.
  if (from.empty()) return;
  // The search resumes behind the inserted value, so a value that contains the placeholder is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

mcp::PromptHandler GenePromptHandler(const schemas::MCPPrompt& prompt) {
  auto entry = std::make_shared<const schemas::MCPPrompt>(prompt);
  auto stats = ensurePromptStats(prompt);
  return [entry, stats](
             const mcp::RequestContext&,
             const mcp::PromptArguments& arguments) -> base::Result<mcp::GetPromptResult> {
    if (!entry->wasm_execute_func || !entry->wasm_context) {
      return base::Error("prompt not initialized");
    }
    schemas::CallParams args(arguments.begin(), arguments.end());
    // Prompts that declare no parameters skip the check and pass their arguments on as they came.
    if (!entry->parameters.empty()) {
      auto violations = validateStringToolParams(entry->parameters, args, true);
      if (!violations.empty()) {
        // Missing or unfit arguments are the caller's to mend: invalid params, not a failure
        // of the server.
        return mcp::ProtocolError(
            mcp::errc::kInvalidParams,
            "invalid arguments for prompt " + entry->name + ": " +
                ToolAnswerText(buildPromptParamValidationPayload(args, violations, *entry)));
      }
      // Filling comes after the check, so a missing required argument is still reported and not
      // hidden by a filled-in value.
      args = prefillOptionalStringParams(entry->parameters, args);
    }
    // Requests refused above never get here, so they do not count as calls.
    auto response = CountedCall(stats, [&] {
      return entry->wasm_execute_func(entry->wasm_context, entry->wasm_tool_idx, args);
    });
    if (!response.ok()) return response.error();
    // The call can succeed while the gene reports failure; its result text then becomes the error,
    // with a fixed message when that text is empty.
    if (!response->success) {
      return base::Error(response->result.empty() ? "prompt execution failed" : response->result);
    }
    mcp::GetPromptResult result;
    result.description = entry->description;
    result.messages.push_back({"user", mcp::TextContent(response->data)});
    return result;
  };
}

}  // namespace

mcp::GetPromptResult buildCorePromptResult(const schemas::MCPPrompt& prompt,
                                           const mcp::PromptArguments& args) {
  mcp::GetPromptResult result;
  result.description = prompt.description;
  // Taken by value, since the replacements must not alter the stored text.
  for (std::string text : prompt.prompts) {
    for (const auto& [name, value] : args)
      ReplaceAll(text, "{" + name + "}", value);
    result.messages.push_back({"user", mcp::TextContent(std::move(text))});
  }
  return result;
}

ServerPrompt NewServerPrompt(const schemas::MCPPrompt& prompt) {
  ServerPrompt out;
  out.prompt.name = prompt.name;
  out.prompt.description = prompt.description;
  // Entries of `arguments` are listed before those of `parameters`.
  for (const auto& [name, param] : prompt.arguments)
    out.prompt.arguments.push_back({name, param.description, true});
  for (const auto& param : prompt.parameters)
    out.prompt.arguments.push_back({param.name, param.description, true});
  if (!prompt.gene_file.empty() && prompt.wasm_execute_func) {
    out.handler = GenePromptHandler(prompt);
  } else {
    out.handler = [entry = std::make_shared<const schemas::MCPPrompt>(prompt)](
                      const mcp::RequestContext&,
                      const mcp::PromptArguments& args) -> base::Result<mcp::GetPromptResult> {
      return buildCorePromptResult(*entry, args);
    };
  }
  return out;
}

}  // namespace mcpservermanager
