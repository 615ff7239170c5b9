// The tool's description and the help text its topics are cut from.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dataspace {

extern const std::string_view kToolDescription;
extern const std::string_view kHelpText;

// Topics of a help text: sections opened by "### OPERATION: <name>" or "### META: <name>".
std::map<std::string, std::string> ParseHelpTopics(std::string_view text);

}  // namespace dataspace
