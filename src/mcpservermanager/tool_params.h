// The declared parameters of tools, tasks and prompts as a server uses them: the input
// schema it offers, the check of a call's text arguments against them, the payload that
// tells a model how to call again, and the defaults of absent optional parameters.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "schemas/items.h"

namespace mcpservermanager {

using ToolParams = std::vector<schemas::MCPToolParam>;

// One finding of the parameter check.
struct toolParamViolation {
  std::string field;
  std::string issue;  // "unknown_parameter", "required", "enum", "min_length", ...
  std::string expected;
  std::string provided;

  bool operator==(const toolParamViolation&) const = default;
};

// {"type": "object", "properties": {...}, "required": [...]} of the parameters that
// have a name; "required" lists the required ones in declaration order.
base::Json toolToToolInputSchema(const ToolParams& params);
inline base::Json taskToToolInputSchema(const ToolParams& params) {
  return toolToToolInputSchema(params);
}

// The call's arguments as texts: the members of an object (a value of another kind is
// taken as an object when its JSON reads as one, else as no arguments).
schemas::CallParams requestToToolInput(const base::Json& arguments);

// The violations of `args` against `params`: with `refuse_unknown`, arguments no
// parameter declares come first; then each parameter in declaration order (required,
// then enum, min_length, max_length and regex for a value that is not blank).
std::vector<toolParamViolation> validateStringToolParams(const ToolParams& params,
                                                         const schemas::CallParams& args,
                                                         bool refuse_unknown);

// Per parameter: name, required, type "string", and enum, minLength, maxLength,
// pattern and default where declared.
base::OrderedJson summarizeToolParamSpec(const ToolParams& params);
// An argument object to call again with: the value given, else the default, else the
// first allowed value, else "<name>" for a required parameter.
base::OrderedJson suggestedToolParamRetry(const ToolParams& params,
                                          const schemas::CallParams& args);

base::OrderedJson buildToolParamValidationPayload(const schemas::CallParams& args,
                                                  const std::vector<toolParamViolation>& violations,
                                                  const schemas::MCPTool& tool);
base::OrderedJson buildTaskParamValidationPayload(const schemas::CallParams& args,
                                                  const std::vector<toolParamViolation>& violations,
                                                  const schemas::MCPTask& task);
base::OrderedJson buildPromptParamValidationPayload(
    const schemas::CallParams& args, const std::vector<toolParamViolation>& violations,
    const schemas::MCPPrompt& prompt);

// A copy of `args` in which every declared optional parameter that is absent gets its
// default (flags as "true"/"false", numbers in their text form) or the empty text.
schemas::CallParams prefillOptionalStringParams(const ToolParams& params,
                                                const schemas::CallParams& args);

}  // namespace mcpservermanager
