/*
 * Cuts the help text at its heading lines into a map from topic name to body, then answers a
 * lookup with one body or, for an empty parameter, with an index built by comparing the map with
 * kOperations.
 */
#include "coreTools/genebuilder/help.h"

#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/operations.h"

namespace genebuilder {

HelpTopics ParseHelpTopics(std::string_view text) {
  HelpTopics topics;
  std::string name, body;
  // Runs at each heading and once after the loop, since only the next heading or the text's end
  // closes a topic. Lines before the first heading are dropped; a repeated name keeps the later
  // body.
  const auto store = [&] {
    if (!name.empty()) topics[name] = std::string(base::TrimSpace(body));
  };
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(i, nl - i);
    i = nl + 1;
    std::string_view heading;
    for (std::string_view prefix : {"### OPERATION: ", "### META: "}) {
      if (line.starts_with(prefix)) heading = line.substr(prefix.size());
    }
    if (line.starts_with("### OPERATION: ") || line.starts_with("### META: ")) {
      store();
      name = std::string(base::TrimSpace(heading));
      body.clear();
    } else if (!name.empty()) {
      body.append(line).append("\n");
    }
  }
  store();
  return topics;
}

// The static is initialised once even under concurrent first calls, and is const afterwards, so
// readers need no lock.
const HelpTopics& Topics() {
  static const HelpTopics topics = ParseHelpTopics(kHelpText);
  return topics;
}

std::string HelpGene(std::string_view parameter) {
  const HelpTopics& topics = Topics();
  if (!parameter.empty()) {
    if (const auto it = topics.find(parameter); it != topics.end()) return it->second;
    return "No help available for " + base::Quote(parameter) +
           ". Use help with no parameter to see all available topics.";
  }
  std::string text = "Available help topics (use help <topic> for details):\n\nOperations:\n";
  for (const OperationInfo& op : kOperations) {
    if (topics.contains(op.name)) text.append("  ").append(op.name).append("\n");
  }
  text += "\nMeta topics:\n";
  // Whatever kOperations lacks lands here, whichever heading prefix it had: "workflow", for
  // example.
  for (const auto& [name, body] : topics) {
    const bool is_operation = std::any_of(kOperations.begin(), kOperations.end(),
                                          [&](const OperationInfo& op) { return op.name == name; });
    if (!is_operation) text.append("  ").append(name).append("\n");
  }
  return text;
}

}  // namespace genebuilder
