// The agent's documentation of the tool, split into one topic per operation and three meta
// topics.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace genebuilder {

extern const char* const kHelpText;

using HelpTopics = std::map<std::string, std::string, std::less<>>;

HelpTopics ParseHelpTopics(std::string_view text);
// The topics of kHelpText, split once.
const HelpTopics& Topics();
// The answer of "help": one topic's body, or the index for an empty parameter.
std::string HelpGene(std::string_view parameter);

}  // namespace genebuilder
