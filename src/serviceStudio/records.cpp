/*
 * Converts the service's plain records to the JSON the page receives, and reads two small records
 * from the JSON the page sends. Writing uses ordered JSON, so members appear in the order listed
 * here. Reading never fails: a missing or wrongly typed member becomes an empty text, a zero or an
 * empty object, and it is left to the caller to refuse such a record.
 */
#include "serviceStudio/records.h"

namespace serviceStudio {
namespace {

// A member of another type counts as missing and is not converted: {"node_id": 7} gives an empty
// text.
std::string TextMember(const base::Json& json, const char* key) {
  if (!json.is_object()) return {};
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double NumberMember(const base::Json& json, const char* key) {
  if (!json.is_object()) return 0;
  const auto it = json.find(key);
  return it != json.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

base::OrderedJson FlowListEntry::ToJson() const {
  return {{"name", name}, {"path", path}, {"modified", modified}};
}

base::OrderedJson StudioFlowFileInfo::ToJson() const {
  return {{"name", name}, {"file_name", file_name}, {"path", path}};
}

base::OrderedJson AgentReferenceCheck::ToJson() const {
  // The two shapes exclude each other: a failed check carries no name or path, even if they were
  // filled in.
  if (!valid) return {{"valid", false}, {"error", error}};
  return {{"valid", true}, {"name", name}, {"path", path}};
}

base::OrderedJson StudioToolInfo::ToJson() const {
  return {{"name", name},
          {"label", label},
          {"provider", provider},
          {"gene_name", gene_name},
          {"description", description},
          {"categories", categories}};
}

base::OrderedJson ToolVariants::ToJson() const {
  return {{"settings_variants", settings_variants}, {"secrets_variants", secrets_variants}};
}

base::OrderedJson StudioDataspaceInfo::ToJson() const {
  base::OrderedJson out = {{"name", name}, {"label", label}};
  if (!path.empty()) out["path"] = path;
  return out;
}

base::OrderedJson IconOption::ToJson() const {
  return {{"id", id}, {"image_url", image_url}};
}

base::OrderedJson ConnectionFilterDiagnostic::ToJson() const {
  return {{"line", line}, {"column", column}, {"message", message}, {"severity", severity}};
}

base::OrderedJson RegexValidationResult::ToJson() const {
  base::OrderedJson out = {{"valid", valid}};
  if (!error.empty()) out["error"] = error;
  return out;
}

NodeSpatialData NodeSpatialData::FromJson(const base::Json& json) {
  return {NumberMember(json, "x"), NumberMember(json, "y")};
}

NodeEditPayload NodeEditPayload::FromJson(const base::Json& json) {
  NodeEditPayload out{TextMember(json, "node_id"), TextMember(json, "block_type")};
  if (json.is_object()) {
    // Anything but an object under "values" is ignored, so values keeps its default and stays an
    // object for whoever reads it.
    if (const auto it = json.find("values"); it != json.end() && it->is_object()) out.values = *it;
  }
  return out;
}

}  // namespace serviceStudio
