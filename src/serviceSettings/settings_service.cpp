/*
 * Holds the theme stylesheet path in a member and reads and writes free-form values in the
 * process's configuration. Construction loads the stored configuration and then closes the
 * provider start-up window, so the defaults must be installed beforehand. Getters take the service
 * lock shared and setters take it exclusively, with ConfigLock always inside it.
 */
#include "serviceSettings/settings_service.h"

#include <mutex>

#include "providers/registry.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"

namespace serviceSettings {

const std::set<std::string>& allowedSettingTypes() {
  static const std::set<std::string> types = {"string",  "text",  "number",
                                              "boolean", "range", "list"};
  return types;
}

SettingsService::SettingsService(SettingsOptions options)
    : config_path_(std::move(options.config_path)) {
  // A store that cannot be read leaves the defaults that start-up installed.
  (void)registrymanager::LoadConfiguration(ConfigPath());
  if (options.close_preconfigured)
    options.close_preconfigured();
  else
    providers::DefaultRegistry().MarkPreconfiguredComplete();
}

std::string SettingsService::ConfigPath() const {
  // The process's path is looked up on each call, so it is not fixed at construction.
  return config_path_.empty() ? registrymanager::CurrentFolders().config_path : config_path_;
}

std::string SettingsService::GetThemeCSSPath() const {
  std::shared_lock lock(mu_);
  return themeCSSPath.empty() ? kDefaultThemeCSSPath : themeCSSPath;
}

void SettingsService::SetThemeCSSPath(const std::string& path) {
  std::unique_lock lock(mu_);
  themeCSSPath = path.empty() ? kDefaultThemeCSSPath : path;
}

base::Status SettingsService::SetValue(const std::string& key, const base::Json& value) {
  std::unique_lock lock(mu_);
  {
    // This scope ends before the save, which therefore runs without ConfigLock. The service lock
    // stays held, so no other SetValue comes between the change and its save.
    std::unique_lock config(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized())
      return base::Error("configuration is not initialized");
    registrymanager::CurrentConfig().settings[key] = value;
  }
  // The person must learn that the value will not come back at the next start.
  if (auto saved = registrymanager::SaveConfiguration(ConfigPath()); !saved.ok())
    return base::Error::Wrap("failed to save configuration", std::move(saved).error());
  return base::Ok();
}

base::Json SettingsService::GetValue(const std::string& key) const {
  std::shared_lock lock(mu_);
  std::shared_lock config(registrymanager::ConfigLock());
  if (!registrymanager::ConfigInitialized()) return nullptr;
  const auto& settings = registrymanager::CurrentConfig().settings;
  auto it = settings.find(key);
  // A missing key and a key stored as null give the same answer.
  return it == settings.end() ? base::Json(nullptr) : it->second;
}

Settings SettingsService::GetSettings() const {
  std::shared_lock lock(mu_);
  return Settings{};
}

}  // namespace serviceSettings
