// Where the configuration and the person's work folder live, and creating them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace registrymanager {

// Reads an environment variable; injectable so tests can point at fixtures.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup SystemEnv();

struct Folders {
  std::string home_dir;         // HomeDir
  std::string config_home_dir;  // ConfigHomeDir
  std::string config_dir;       // ConfigHomeDir/orlune
  std::string config_path;      // ConfigPath: config_dir/config.yml
  std::string config_db_path;   // ConfigDBPath: config_dir/config.db
  std::string documents_dir;    // DocumentsDir: the work folder
  std::string cache_dir;        // CacheHomeDir/orlune: what may be made again when lost
};

inline constexpr mode_t kFolderMode = 0750;
inline constexpr mode_t kReadmeMode = 0644;

// HOME, else USERPROFILE, else ".".
std::string ResolveHomeDir(const EnvLookup& env);
// XDG_CONFIG_HOME when set and not empty, else HOME/.config.
std::string ResolveConfigHomeDir(const EnvLookup& env);
// XDG_CACHE_HOME when set and not empty, else HOME/.cache.
std::string ResolveCacheHomeDir(const EnvLookup& env);
// One entry of <home>/.config/user-dirs.dirs, with the first "$HOME" replaced.
base::Result<std::string> GetXDGUserDir(const EnvLookup& env, std::string_view key);
// The documents folder from user-dirs.dirs (else HOME/Documents), joined with "Orlune".
std::string ResolveDocumentsDir(const EnvLookup& env);

// Resolves every folder and creates the configuration folder and the work folder
// (failures ignored: users of a folder report their own errors).
Folders ResolveFolders(const EnvLookup& env);

// The seven sub-folders of the work folder, in creation order.
inline constexpr const char* kWorkSubfolders[] = {"Genes",       "Data",  "Journal", "GeneBuilder",
                                                  "FlowBuilder", "Flows", "Prompts"};

// Creates the seven sub-folders; with `with_reference` also Data/Reference and
// Data/Reference/Resources. Failures are ignored.
void CreateWorkSubfolders(const std::string& documents_dir, bool with_reference);

// The process's folders, resolved once by InitFolders.
Folders CurrentFolders();
void InitFolders(const EnvLookup& env);
// Resolves the configuration and documents folders again (each configuration load does).
void RefreshFolders(const EnvLookup& env);

// ConfigHomeDir joined with the parts.
std::string LocalConfig(std::initializer_list<std::string_view> parts = {});

}  // namespace registrymanager
