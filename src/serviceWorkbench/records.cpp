// The records the page exchanges with the service, and the small normalisations of
// what it sends.

#include "base/utf8.h"
#include "serviceWorkbench/lower.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

std::string TextField(const base::Json& json, const char* key) {
  if (!json.is_object()) return "";
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Cuts at the first underscore alone, so "Orlune_read_file" becomes "Orlune" and "read_file". A
// name without an underscore is all label, with an empty provider.
std::pair<std::string, std::string> SplitToolName(const std::string& name) {
  const auto cut = name.find('_');
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

// Every input other than "studio", compared trimmed and in lower case, becomes "dashboard", the
// empty string included, so callers have two values to handle.
std::string NormalizeEntrySource(const std::string& source) {
  return Lower(base::TrimSpace(source)) == "studio" ? "studio" : "dashboard";
}

// Compares exactly, so the source must have gone through NormalizeEntrySource first; "Studio"
// would give the dashboard page.
std::string EntryBackURL(const std::string& source) {
  return source == "studio" ? "/studio.html" : "/dashboard_start.html";
}

base::OrderedJson ProviderSelection::ToJson() const {
  return {{"provider", provider}, {"model", model}};
}

base::OrderedJson EntryContext::ToJson() const {
  return {{"entrySource", entry_source}, {"backUrl", back_url}, {"customFlow", custom_flow}};
}

base::OrderedJson FlowContext::ToJson() const {
  return {{"name", name},
          {"providerModelPairs", provider_model_pairs},
          {"tools", tools.ToJson()},
          {"studio", studio},
          {"handOver", hand_over}};
}

std::string_view InputOutcomeName(InputOutcome outcome) {
  switch (outcome) {
    case InputOutcome::kAnswered:
      return "answered";
    case InputOutcome::kCancelled:
      return "cancelled";
    // Leaves the switch for the return below, which also covers a value outside the enumerators.
    case InputOutcome::kNotAnswered:
      break;
  }
  return "not answered";
}

base::OrderedJson ToolInfo::ToJson() const {
  base::OrderedJson out{{"name", name}, {"label", label}, {"provider", provider}};
  // Empty optional fields are left out altogether, while the selected flag is written even when
  // false. Keys keep the order in which they are added here.
  if (!gene_name.empty()) out["gene_name"] = gene_name;
  if (!description.empty()) out["description"] = description;
  if (!categories.empty()) out["categories"] = categories;
  out["selected"] = selected;
  return out;
}

}  // namespace serviceWorkbench
