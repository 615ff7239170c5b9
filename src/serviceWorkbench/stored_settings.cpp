// The Workbench's entries in the configuration's settings map. Changed under the
// configuration lock, then saved after it is released; a failed save keeps the values
// in memory for the next one.
#include <mutex>
#include <shared_mutex>

#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

using base::Json;

// A missing entry and one that is not a string both read as "", so a number stored under the
// provider key gives an empty provider instead of making get throw.
std::string Text(const std::map<std::string, Json>& settings, std::string_view key) {
  auto it = settings.find(std::string(key));
  if (it == settings.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

}  // namespace

// A config_path option that is set decides alone: when it returns an empty path nothing is
// written, and the process's own file is not used instead.
void WorkbenchService::SaveConfiguration() {
  const std::string path =
      options_.config_path ? options_.config_path() : registrymanager::CurrentFolders().config_path;
  if (!path.empty()) (void)registrymanager::SaveConfiguration(path);
}

void WorkbenchService::PersistProviderSelection(const std::string& provider,
                                                const std::string& model) {
  {
    // Both entries change under one exclusive hold of the lock, so a reader with the shared lock
    // never sees the new provider beside the old model.
    std::unique_lock lock(registrymanager::ConfigLock());
    // Leaves before the save as well, so an uninitialized configuration is neither changed nor
    // written out.
    if (!registrymanager::ConfigInitialized()) return;
    auto& settings = registrymanager::CurrentConfig().settings;
    settings[std::string(kProviderSetting)] = provider;
    settings[std::string(kModelSetting)] = model;
  }
  SaveConfiguration();
}

ProviderSelection WorkbenchService::LoadProviderSelection() const {
  std::shared_lock lock(registrymanager::ConfigLock());
  if (!registrymanager::ConfigInitialized()) return {};
  const auto& settings = registrymanager::CurrentConfig().settings;
  // The strings are copied out while the shared lock is still held; the result refers to nothing
  // in the map.
  return {Text(settings, kProviderSetting), Text(settings, kModelSetting)};
}

void WorkbenchService::PersistToolSelection(const ToolSelection& selection) {
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return;
    auto& settings = registrymanager::CurrentConfig().settings;
    settings[std::string(kToolsPinnedSetting)] = selection.pinned;
    // Names are kept only for a pinned selection. Pinned with no names stores true and an empty
    // list, which loads as a pinned choice of nothing; unpinned stores false and drops the list,
    // so names from an earlier pinning do not come back on load.
    if (selection.pinned) {
      settings[std::string(kToolsSetting)] = selection.names;
    } else {
      settings.erase(std::string(kToolsSetting));
    }
  }
  SaveConfiguration();
}

WorkbenchService::ToolSelection WorkbenchService::LoadToolSelection() const {
  std::shared_lock lock(registrymanager::ConfigLock());
  // Starts out pinned with no names, the type's default. That is the result when the configuration
  // is not initialized, and pinned also stays true when its entry is missing or not a boolean.
  ToolSelection selection;
  if (!registrymanager::ConfigInitialized()) return selection;
  const auto& settings = registrymanager::CurrentConfig().settings;
  if (auto pinned = settings.find(std::string(kToolsPinnedSetting));
      pinned != settings.end() && pinned->second.is_boolean()) {
    selection.pinned = pinned->second.get<bool>();
  }
  if (auto names = settings.find(std::string(kToolsSetting));
      names != settings.end() && names->second.is_array()) {
    // Entries that are not strings are skipped one by one: ["a", 3, "b"] loads as "a" and "b".
    for (const Json& name : names->second) {
      if (name.is_string()) selection.names.push_back(name.get<std::string>());
    }
  }
  return selection;
}

}  // namespace serviceWorkbench
