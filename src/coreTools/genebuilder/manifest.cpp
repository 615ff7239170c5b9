/*
 * Builds an ordered JSON object from the agent's string map and prints it indented; the order of
 * the assignments is the order of the members in the text.
 */
#include "coreTools/genebuilder/manifest.h"

#include "base/json.h"

namespace genebuilder {
namespace {

base::OrderedJson ManifestFromData(const DataMap& data) {
  // A missing key reads as an empty string, so absent and empty data give the same manifest:
  // optional members drop out, while name and version are written as "".
  const auto get = [&](const char* key) {
    const auto it = data.find(key);
    return it == data.end() ? std::string() : it->second;
  };
  base::OrderedJson m = base::OrderedJson::object();
  m["name"] = get("name");
  if (const std::string user = get("author"); !user.empty()) m["user"] = user;
  std::string dataspace = get("dataspace");
  if (dataspace.empty()) dataspace = get("data_space");
  if (!dataspace.empty()) m["dataspace"] = dataspace;
  m["version"] = get("version");
  base::OrderedJson third = base::OrderedJson::object();
  if (get("uses_third_party_services") == "true") {
    third["uses_third_party_services"] = true;
    if (const std::string notice = get("third_party_notice"); !notice.empty()) {
      third["notice"] = notice;
    }
  }
  m["third_party"] = std::move(third);
  return m;
}

}  // namespace

std::string NewManifestText(const DataMap& data) {
  return base::ToJsonTextIndented(ManifestFromData(data));
}

}  // namespace genebuilder
