// serviceSettings — the settings page service: the active theme stylesheet and single
// values of the configuration's free-form settings map. Constructing it loads the stored
// configuration, so start-up builds it before every other service.
//
// Locks: the service's own read/write lock is the outer lock of every operation;
// ConfigLock (and, for gene settings, the gene-settings lock) is taken only inside it,
// and a save of the configuration runs with the service lock held and ConfigLock free.
#pragma once

#include <functional>
#include <set>
#include <shared_mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"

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

 private:
  std::string ConfigPath() const;

  // The outer lock of every operation, the gene-setting ones included.
  mutable std::shared_mutex mu_;
  std::string themeCSSPath = kDefaultThemeCSSPath;
  const std::string config_path_;
};

// "SettingsService" with every method bound for page script.
platform::webview::BoundService BindSettingsService(SettingsService& service);

}  // namespace serviceSettings
