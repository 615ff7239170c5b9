// The gene-setting side of SettingsService: views of the loaded genes' settings per
// variant, checked saves of single values, and the variant edits.
#include "registrymanager/gene_settings.h"

#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "registrymanager/registries.h"
#include "schemas/base64.h"
#include "serviceSettings/settings_service.h"

namespace serviceSettings {

using base::Json;
using schemas::GeneSetting;

namespace {

// What one of the ten save methods brings: which of them it is, and its value.
struct NewValue {
  // The kind decides which field below counts: text for kString and kList, number for kNumber and
  // kRange, flag for kBoolean. Apply reads no other field for that kind.
  enum class Kind { kString, kNumber, kBoolean, kRange, kList };
  Kind kind;
  std::string text;
  // The defaults let each save method name just its kind and its one value in the initializer.
  double number = 0;
  bool flag = false;
};

using Kind = NewValue::Kind;

Json Texts(const std::vector<std::string>& texts) {
  return Json(texts);
}

// Encodes the raw bytes of the name, so a name in any script works; "abc" becomes "YWJj". The id
// can be computed from the name at any time and is not stored.
std::string GeneID(const std::string& name) {
  return schemas::EncodeBase64(schemas::Bytes(name.begin(), name.end()));
}

std::string TwoDecimals(double x) {
  char text[64];
  // Output is cut to the buffer, so a huge double gives a shortened text and no overrun. Only
  // messages use this rounding, 2.5 becoming "2.50"; the bounds are compared with the full value.
  std::snprintf(text, sizeof text, "%.2f", x);
  return text;
}

// Copies field by field, so a view stays as it was when the record changes later.
GeneSettingMeta MetaOf(const GeneSetting& s) {
  return GeneSettingMeta{.name = s.name,
                         .description = s.description,
                         .type = s.type,
                         .default_value = s.default_value,
                         .string_value = s.string_value,
                         .number_value = s.number_value,
                         .boolean_value = s.boolean_value,
                         .list_options = s.list_options,
                         .range_lower = s.range_lower,
                         .range_upper = s.range_upper,
                         .range_step = s.range_step,
                         .set_from_config = s.set_from_config};
}

// The views of a gene's declared settings in one variant: the variant's own record,
// else the declaration; types the pages cannot edit are left out.
std::vector<GeneSettingMeta> SettingViews(const schemas::WASMGene& gene,
                                          const std::string& variant) {
  std::vector<GeneSettingMeta> views;
  // The declaration drives the loop: a stored record whose name the gene does not declare never
  // shows up.
  for (const auto& [name, declared] : gene.settings) {
    // The variant comes first in this call, before gene and setting. A variant without a record
    // shows the declared values here, whereas SaveGeneSetting would start from the default
    // variant's record.
    auto [stored, found] = registrymanager::GetGeneSettingForVariant(variant, gene.name, name);
    // Binds to one of the two without copying; stored lives until the end of this iteration.
    const GeneSetting& s = found ? stored : declared;
    // The type tested is that of the chosen record, so a stored record's type wins over the
    // declared one.
    if (allowedSettingTypes().contains(s.type)) views.push_back(MetaOf(s));
  }
  return views;
}

// Scans the whole list for an exact, case-sensitive name and returns null when there is none,
// which callers must test before use.
schemas::WASMGenePtr FindGene(const std::string& name) {
  for (auto& gene : registrymanager::ListGenes())
    if (gene->name == name) return gene;
  return nullptr;
}

// For a setting "volume" of type "number" and what "range", the message reads: setting volume is
// not a range type (got number).
base::Error WrongType(const char* what, const GeneSetting& s) {
  return base::Error("setting " + s.name + " is not a " + what + " type (got " + s.type + ")");
}

// Refuses a value the stored record cannot take; otherwise puts it into the record.
base::Status Apply(const NewValue& v, GeneSetting& s) {
  // Each case checks before it assigns, so a refused value leaves the record as it was,
  // set_from_config included.
  switch (v.kind) {
    case Kind::kString:
      // "string" and "text" share one save method and one field.
      if (s.type != "string" && s.type != "text") return WrongType("string/text", s);
      s.string_value = v.text;
      break;
    case Kind::kNumber:
      // A plain number has no bounds to meet; only the range case looks at them.
      if (s.type != "number") return WrongType("number", s);
      s.number_value = v.number;
      break;
    case Kind::kBoolean:
      if (s.type != "boolean") return WrongType("boolean", s);
      s.boolean_value = v.flag;
      break;
    case Kind::kRange:
      if (s.type != "range") return WrongType("range", s);
      // Written as negations so that a value that is no number fails too.
      if (!(v.number >= s.range_lower)) {
        return base::Error("value " + TwoDecimals(v.number) + " is below minimum " +
                           TwoDecimals(s.range_lower));
      }
      if (!(v.number <= s.range_upper)) {
        return base::Error("value " + TwoDecimals(v.number) + " is above maximum " +
                           TwoDecimals(s.range_upper));
      }
      // A range keeps its value in the same field as a number.
      s.number_value = v.number;
      break;
    case Kind::kList: {
      if (s.type != "list") return WrongType("list", s);
      // Options must match exactly. With no options listed every value is refused, the empty text
      // too.
      bool listed = false;
      for (const auto& option : s.list_options)
        listed = listed || option == v.text;
      if (!listed) {
        return base::Error("value " + base::Quote(v.text) + " is not a valid option for " + s.name);
      }
      // The chosen option goes into string_value; the list has no value field of its own.
      s.string_value = v.text;
      break;
    }
  }
  // Reached only by an accepted value, since every refusal returned above. The flag travels to the
  // pages through MetaOf.
  s.set_from_config = true;
  return base::Ok();
}

std::function<base::Status(GeneSetting&)> Saving(NewValue v) {
  // The function owns its copy of the value, so it does not depend on the caller's temporary.
  // Nothing is checked yet: Apply runs when SaveGeneSetting calls it under the lock.
  return [v = std::move(v)](GeneSetting& s) { return Apply(v, s); };
}

}  // namespace

Json GeneSettingMeta::ToJson() const {
  // Name, type and set_from_config are written in every case; the other fields appear only when
  // not empty, zero or false. A reader must take a missing key as that zero value: a range from 0
  // to 10 in steps of 1 sends range_upper and range_step but no range_lower.
  Json j = {{"name", name}, {"type", type}, {"set_from_config", set_from_config}};
  if (!description.empty()) j["description"] = description;
  if (!default_value.empty()) j["default_value"] = default_value;
  if (!string_value.empty()) j["string_value"] = string_value;
  if (number_value != 0) j["number_value"] = number_value;
  if (boolean_value) j["boolean_value"] = true;
  if (!list_options.empty()) j["list_options"] = Texts(list_options);
  if (range_lower != 0) j["range_lower"] = range_lower;
  if (range_upper != 0) j["range_upper"] = range_upper;
  if (range_step != 0) j["range_step"] = range_step;
  return j;
}

Json GeneWithSettings::ToJson() const {
  // Starts as an array so that a gene without editable settings sends [] and not null.
  Json list = Json::array();
  for (const auto& s : settings)
    list.push_back(s.ToJson());
  Json j = {{"name", name}, {"id", id}, {"settings", std::move(list)}};
  // A missing key can also mean the list was not asked for: GetGeneSettings never fills it.
  if (!variants.empty()) j["variants"] = Texts(variants);
  return j;
}

Json GeneSettingsOverview::ToJson() const {
  Json list = Json::array();
  for (const auto& g : genes)
    list.push_back(g.ToJson());
  return {
      {"total_genes", total_genes}, {"total_settings", total_settings}, {"genes", std::move(list)}};
}

GeneSettingsOverview SettingsService::GetGeneSettingsOverview() const {
  // Readers share the lock, so views can be built side by side, while a save or variant edit waits
  // for them and they for it.
  std::shared_lock lock(mu_);
  GeneSettingsOverview overview;
  for (const auto& gene : registrymanager::ListGenes()) {
    // A gene without a name is neither listed nor counted.
    if (gene->name.empty()) continue;
    // The values shown are those of the default variant; the other variants appear by name only.
    GeneWithSettings g{.name = gene->name,
                       .id = GeneID(gene->name),
                       .settings = SettingViews(*gene, ""),
                       .variants = registrymanager::ListSettingVariants(gene->name)};
    ++overview.total_genes;
    // Counts the views, not the declarations: a gene with four settings of which one has a type
    // the pages cannot edit adds 3. The size is taken before g is moved into the list.
    overview.total_settings += static_cast<int>(g.settings.size());
    overview.genes.push_back(std::move(g));
  }
  return overview;
}

base::Result<GeneWithSettings> SettingsService::GetGeneSettings(const std::string& gene) const {
  std::shared_lock lock(mu_);
  auto found = FindGene(gene);
  if (!found) return base::Error("gene not found: " + gene);
  // Leaves variants empty, so the JSON has no such key; the method for a variant fills it.
  return GeneWithSettings{.name = gene, .id = GeneID(gene), .settings = SettingViews(*found, "")};
}

base::Result<GeneWithSettings> SettingsService::GetGeneSettingsForVariant(
    const std::string& gene, const std::string& variant) const {
  std::shared_lock lock(mu_);
  auto found = FindGene(gene);
  if (!found) return base::Error("gene not found: " + gene);
  // Only the gene must exist. A variant name that has no records is no error and yields the
  // declared settings.
  return GeneWithSettings{.name = gene,
                          .id = GeneID(gene),
                          .settings = SettingViews(*found, variant),
                          .variants = registrymanager::ListSettingVariants(gene)};
}

base::Status SettingsService::SaveGeneSetting(
    const std::string& gene, const std::string& variant, const std::string& setting,
    const std::function<base::Status(GeneSetting&)>& apply) {
  // The lock covers lookup, change and store together. The record is a local copy, so two saves
  // allowed to overlap could each start from the same state and one would undo the other.
  std::unique_lock lock(mu_);
  // A variant without its own record starts from the default variant's.
  auto [record, found] = registrymanager::GetGeneSettingForVariant(variant, gene, setting);
  if (!found) std::tie(record, found) = registrymanager::GetGeneSetting(gene, setting);
  // Both lookups ask for stored records; the gene's declaration is not consulted here, so a
  // setting without a record cannot be saved.
  if (!found) return base::Error("setting not found: " + gene + "/" + setting);
  // A refusal returns from here, and since only the local copy was at hand, the registry keeps its
  // old record.
  TRY(apply(record));
  // The key is built from the variant asked for, even when the record came from the default. The
  // first save to a variant thus gives it a record of its own and leaves the default's alone.
  registrymanager::SetGeneSettingWithSave(registrymanager::GeneKey(gene, variant), true,
                                          std::move(record));
  return base::Ok();
}

// This and the next four methods save to the default variant, whose name is the empty text, so the
// checks exist once, in the ForVariant methods and Apply.
base::Status SettingsService::SaveGeneSettingString(const std::string& gene,
                                                    const std::string& setting,
                                                    const std::string& value) {
  return SaveGeneSettingStringForVariant(gene, "", setting, value);
}
base::Status SettingsService::SaveGeneSettingNumber(const std::string& gene,
                                                    const std::string& setting, double value) {
  return SaveGeneSettingNumberForVariant(gene, "", setting, value);
}
base::Status SettingsService::SaveGeneSettingBoolean(const std::string& gene,
                                                     const std::string& setting, bool value) {
  return SaveGeneSettingBooleanForVariant(gene, "", setting, value);
}
base::Status SettingsService::SaveGeneSettingRange(const std::string& gene,
                                                   const std::string& setting, double value) {
  return SaveGeneSettingRangeForVariant(gene, "", setting, value);
}
base::Status SettingsService::SaveGeneSettingList(const std::string& gene,
                                                  const std::string& setting,
                                                  const std::string& value) {
  return SaveGeneSettingListForVariant(gene, "", setting, value);
}

// The five ForVariant methods differ only in the kind and the field they fill; existence, type and
// limits are judged later, in SaveGeneSetting and Apply.
base::Status SettingsService::SaveGeneSettingStringForVariant(const std::string& gene,
                                                              const std::string& variant,
                                                              const std::string& setting,
                                                              const std::string& value) {
  return SaveGeneSetting(gene, variant, setting,
                         Saving(NewValue{.kind = Kind::kString, .text = value}));
}
base::Status SettingsService::SaveGeneSettingNumberForVariant(const std::string& gene,
                                                              const std::string& variant,
                                                              const std::string& setting,
                                                              double value) {
  return SaveGeneSetting(gene, variant, setting,
                         Saving(NewValue{.kind = Kind::kNumber, .number = value}));
}
base::Status SettingsService::SaveGeneSettingBooleanForVariant(const std::string& gene,
                                                               const std::string& variant,
                                                               const std::string& setting,
                                                               bool value) {
  return SaveGeneSetting(gene, variant, setting,
                         Saving(NewValue{.kind = Kind::kBoolean, .flag = value}));
}
base::Status SettingsService::SaveGeneSettingRangeForVariant(const std::string& gene,
                                                             const std::string& variant,
                                                             const std::string& setting,
                                                             double value) {
  // Passes the value on unchecked, because the bounds belong to the stored record, which is read
  // only once the lock is held.
  return SaveGeneSetting(gene, variant, setting,
                         Saving(NewValue{.kind = Kind::kRange, .number = value}));
}
base::Status SettingsService::SaveGeneSettingListForVariant(const std::string& gene,
                                                            const std::string& variant,
                                                            const std::string& setting,
                                                            const std::string& value) {
  return SaveGeneSetting(gene, variant, setting,
                         Saving(NewValue{.kind = Kind::kList, .text = value}));
}

// Does not take mu_, unlike its neighbours. The getters above, which need the list while holding
// the lock, call the registry function directly.
std::vector<std::string> SettingsService::ListSettingVariants(const std::string& gene) const {
  return registrymanager::ListSettingVariants(gene);
}

// On success the result is the name the registry gave to the copy; the caller supplies only the
// source variant.
base::Result<std::string> SettingsService::CreateSettingVariant(const std::string& gene,
                                                                const std::string& source) {
  std::unique_lock lock(mu_);
  return registrymanager::DuplicateSettingVariant(source, gene);
}

base::Status SettingsService::DeleteSettingVariant(const std::string& gene,
                                                   const std::string& variant) {
  std::unique_lock lock(mu_);
  // The registry takes variant before gene, the reverse of this method. Both are strings, so the
  // compiler would accept them swapped.
  return registrymanager::DeleteSettingVariant(variant, gene);
}

base::Status SettingsService::RenameSettingVariant(const std::string& gene,
                                                   const std::string& old_name,
                                                   const std::string& new_name) {
  std::unique_lock lock(mu_);
  // Here the gene goes last, after the old and the new name.
  return registrymanager::RenameSettingVariant(old_name, new_name, gene);
}

}  // namespace serviceSettings
