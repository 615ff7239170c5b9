// Reusable prompts kept as text files in the work folder's Prompts folder.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auditmanager/auditmanager.h"
#include "registrymanager/registries.h"
#include "schemas/tool_param.h"

namespace registrymanager {

// Registers every "*.txt" file of `dir` (other than README.txt, any case) as a
// prompt named after the file. Problems are recorded as events and skipped.
void LoadPromptsFromDir(const std::string& dir, Registries& registries = DefaultRegistries(),
                        auditmanager::EventLog& log = auditmanager::DefaultEventLog());
// The same for CurrentConfig().prompts_dir.
void LoadPromptsFromDir();

// One required parameter per distinct "{{name}}" placeholder, in order of first use.
std::vector<schemas::MCPToolParam> ExtractTemplateParams(std::string_view text);

// The first non-blank line of the first ten, trimmed; cut to 200 bytes plus "…".
std::string FirstLine(std::string_view text);

// Replaces each "{{name}}" whose name has an argument by that argument's value in
// one left-to-right pass: values are inserted as they are and never scanned again,
// so the result does not depend on the order of the arguments.
std::string FillTemplate(std::string_view text, const std::map<std::string, std::string>& args);

}  // namespace registrymanager
