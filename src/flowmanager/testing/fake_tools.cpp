/*
 * Registers an internal tool that answers from a small constant table. The handler looks the key
 * up and returns the country or an error, and AddFakeTools passes on the status of the
 * registration.
 */
#include "flowmanager/testing/fake_tools.h"

#include <functional>
#include <map>
#include <string>

#include "flowmanager/block_clients.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::testing {

base::Status AddFakeTools(toolmanager::ToolManager& tools) {
  std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> lookup =
      [](std::string key, const toolmanager::Metadata&) -> base::Result<std::string> {
    // Built on the first call and shared afterwards. Keys match exactly, so "Paris" gives "France"
    // but "paris" gives the error.
    static const std::map<std::string, std::string, std::less<>> kCountries{
        {"Lisbon", "Portugal"}, {"Paris", "France"}, {"Quito", "Ecuador"}};
    const auto found = kCountries.find(key);
    if (found == kCountries.end()) return base::Error("no entry for " + key);
    return found->second;
  };
  return AddInternalToolWithOptions(tools, std::string(kFakeLookupTool),
                                    "The country a city lies in", lookup, {{"key", "the city", {}}},
                                    std::nullopt);
}

}  // namespace flowmanager::testing
