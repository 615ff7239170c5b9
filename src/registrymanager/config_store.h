// The SQLite configuration store and the one-time import of the legacy YAML file.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "registrymanager/config.h"

namespace registrymanager {

struct StoragePaths {
  std::string store;   // config.db (or the given *.db path)
  std::string legacy;  // config.yml beside it
};

// A path ending in ".db" (any case) is the store itself; any other path names its
// folder. An empty path falls back to the process's ConfigDBPath, then ConfigPath.
StoragePaths ResolveConfigStoragePaths(const std::string& path);

struct LoadedConfiguration {
  UserConfiguration config;
  bool found = false;  // the store held any row
};

base::Result<LoadedConfiguration> LoadUserConfigurationFromSQLite(const StoragePaths& paths);

// Replaces the stored rows in one transaction, under the cross-process lock.
base::Status SaveUserConfiguration(const std::string& store_path, const UserConfiguration& config);

// Where the saves of every process meet: "orlune_config.lock" beside the store, in
// the user's own configuration folder.
std::string ConfigLockPath(const std::string& store_path);

// How long a save waits for another process's save before giving up.
inline constexpr std::chrono::seconds kConfigLockWait{60};

}  // namespace registrymanager
