// serviceSettings — the settings page service: the active theme stylesheet, single
// values of the configuration's free-form settings map, and the values of the settings
// that loaded genes declare, per named variant (the pages call them profiles).
// Constructing it loads the stored configuration, so start-up builds it before every
// other service.
//
// Locks: the service's own read/write lock is the outer lock of every operation;
// ConfigLock (and, for gene settings, the gene-settings lock) is taken only inside it,
// and a save of the configuration runs with the service lock held and ConfigLock free.
#pragma once

#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"

namespace schemas {
struct GeneSetting;
}

namespace serviceSettings {

inline constexpr const char* kDefaultThemeCSSPath = "/themes/default/theme.css";

// What GetSettings answers; `mcp` is always empty.
struct Settings {
  std::string mcp;
  base::Json ToJson() const { return {{"mcp", mcp}}; }
};

// The gene-setting types the gene-setting views show: "string", "text", "number",
// "boolean", "range" and "list".
const std::set<std::string>& allowedSettingTypes();

// One gene setting as the pages see it; JSON keys are left out when empty, zero or
// false, except name, type and set_from_config.
struct GeneSettingMeta {
  std::string name;
  std::string description;
  std::string type;
  std::string default_value;
  std::string string_value;
  double number_value = 0;
  bool boolean_value = false;
  std::vector<std::string> list_options;
  double range_lower = 0;
  double range_upper = 0;
  double range_step = 0;
  // A value was saved; false while the declared default applies.
  bool set_from_config = false;
  base::Json ToJson() const;
};

struct GeneWithSettings {
  std::string name;
  // The name in standard Base64.
  std::string id;
  // Sorted by name in byte order.
  std::vector<GeneSettingMeta> settings;
  // The default ("") first; left out of the JSON when empty.
  std::vector<std::string> variants;
  base::Json ToJson() const;
};

struct GeneSettingsOverview {
  int total_genes = 0;
  int total_settings = 0;
  std::vector<GeneWithSettings> genes;
  base::Json ToJson() const;
};

struct SettingsOptions {
  // The configuration path to load from and save to; empty: the process's ConfigPath.
  std::string config_path;
  // Closes the start-up window in which registered providers count as preconfigured.
  // None: the provider registry's own, at once.
  std::function<void()> close_preconfigured;
};

class SettingsService {
 public:
  // Loads the stored configuration (a failed load leaves the defaults in force), then
  // closes the preconfigured-provider window.
  explicit SettingsService(SettingsOptions options = {});
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // Bound to the pages.
  std::string GetThemeCSSPath() const;
  // An empty path stores the default stylesheet's.
  void SetThemeCSSPath(const std::string& path);
  // Stores the value under the key (any key, the empty one too) and saves the
  // configuration; a failed save is returned, the value staying in memory for the next
  // save that succeeds.
  base::Status SetValue(const std::string& key, const base::Json& value);
  // The stored value, or null.
  base::Json GetValue(const std::string& key) const;
  Settings GetSettings() const;

  // Gene settings, bound to the pages. Reading one gene fails with "gene not found: %s"
  // when no loaded gene has exactly that name; a variant without a record of a setting
  // shows the declared default. The saves check the stored record's type (and a range's
  // bounds, a list's options) and change nothing when the check fails; an empty variant
  // is the default one. Saves and variant edits store in the background.
  GeneSettingsOverview GetGeneSettingsOverview() const;
  base::Result<GeneWithSettings> GetGeneSettings(const std::string& gene) const;
  base::Result<GeneWithSettings> GetGeneSettingsForVariant(const std::string& gene,
                                                           const std::string& variant) const;
  base::Status SaveGeneSettingString(const std::string& gene, const std::string& setting,
                                     const std::string& value);
  base::Status SaveGeneSettingNumber(const std::string& gene, const std::string& setting,
                                     double value);
  base::Status SaveGeneSettingBoolean(const std::string& gene, const std::string& setting,
                                      bool value);
  base::Status SaveGeneSettingRange(const std::string& gene, const std::string& setting,
                                    double value);
  base::Status SaveGeneSettingList(const std::string& gene, const std::string& setting,
                                   const std::string& value);
  base::Status SaveGeneSettingStringForVariant(const std::string& gene, const std::string& variant,
                                               const std::string& setting,
                                               const std::string& value);
  base::Status SaveGeneSettingNumberForVariant(const std::string& gene, const std::string& variant,
                                               const std::string& setting, double value);
  base::Status SaveGeneSettingBooleanForVariant(const std::string& gene, const std::string& variant,
                                                const std::string& setting, bool value);
  base::Status SaveGeneSettingRangeForVariant(const std::string& gene, const std::string& variant,
                                              const std::string& setting, double value);
  base::Status SaveGeneSettingListForVariant(const std::string& gene, const std::string& variant,
                                             const std::string& setting, const std::string& value);
  // The default ("") first, then the named variants in byte order.
  std::vector<std::string> ListSettingVariants(const std::string& gene) const;
  // Copies the source variant to "<source>_<n>" ("Default_<n>" for the default) and
  // answers that name.
  base::Result<std::string> CreateSettingVariant(const std::string& gene,
                                                 const std::string& source);
  base::Status DeleteSettingVariant(const std::string& gene, const std::string& variant);
  base::Status RenameSettingVariant(const std::string& gene, const std::string& old_name,
                                    const std::string& new_name);

 private:
  std::string ConfigPath() const;
  // Looks the record up, lets `apply` check and change it, and stores it.
  base::Status SaveGeneSetting(const std::string& gene, const std::string& variant,
                               const std::string& setting,
                               const std::function<base::Status(schemas::GeneSetting&)>& apply);

  // The outer lock of every operation, the gene-setting ones included.
  mutable std::shared_mutex mu_;
  std::string themeCSSPath = kDefaultThemeCSSPath;
  const std::string config_path_;
};

// "SettingsService" with every method bound for page script.
platform::webview::BoundService BindSettingsService(SettingsService& service);

}  // namespace serviceSettings
