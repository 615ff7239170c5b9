// The running configuration, its defaults, and loading and saving it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "registrymanager/folders.h"
#include "schemas/gene_setting.h"

namespace registrymanager {

using schemas::GeneSetting;
using schemas::GeneSettingsMap;

// An LLM provider that the person defined.
struct ProviderDefinition {
  std::string name;
  std::string api_type;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  std::map<std::string, std::string> headers;
  bool operator==(const ProviderDefinition&) const = default;
};

// The stored subset of the configuration.
struct UserConfiguration {
  std::string run_mode;
  std::string run_address;
  std::string log_level;
  std::map<std::string, base::Json> settings;
  GeneSettingsMap gene_settings;
  std::vector<ProviderDefinition> providers;
  bool readme_files_written = false;
  bool operator==(const UserConfiguration&) const = default;
};

struct Configuration {
  std::string run_mode = "http";
  std::string run_address = "localhost:42600";
  std::string log_level = "critical";
  std::map<std::string, base::Json> settings;
  // Guarded by GeneSettingsLock(), not ConfigLock(); made on first use.
  std::optional<GeneSettingsMap> gene_settings;
  std::vector<ProviderDefinition> providers;
  std::string genes_dir;
  std::string data_dir;
  std::string journal_dir;
  std::string gene_builder_dir;
  std::string flow_builder_dir;
  std::string flows_dir;
  std::string prompts_dir;
  bool readme_files_written = false;
};

inline constexpr const char* kAppVersion = "2.1.0";

// The running configuration. Read its fields under ConfigLock() shared, change
// them under it exclusive, then call SaveConfiguration when the field is stored.
Configuration& CurrentConfig();
std::shared_mutex& ConfigLock();
// Guards CurrentConfig().gene_settings; taken after ConfigLock() when both are held. Changed
// only under a GeneSettingsWrite.
std::shared_mutex& GeneSettingsLock();
// GeneSettingsLock() held for writing: whatever is done under it counts as a change of the
// gene settings (GeneSettingsGeneration).
class GeneSettingsWrite {
 public:
  GeneSettingsWrite();
  ~GeneSettingsWrite();
  GeneSettingsWrite(const GeneSettingsWrite&) = delete;
  GeneSettingsWrite& operator=(const GeneSettingsWrite&) = delete;

 private:
  std::unique_lock<std::shared_mutex> lock_;
};
// Whether the store keeps the record `s` under the gene-settings key `key`: a value the
// person saved, and every record of a named variant, whose unsaved records carry the
// variant itself: a profile copied before any value was saved must not vanish at the
// next start. Unsaved records are stored unmarked and come back unmarked.
bool IsStoredGeneSetting(std::string_view key, const GeneSetting& s);

// False until InstallDefaultConfiguration ran.
bool ConfigInitialized();

// Installs the defaults with folder fields under `documents_dir`, then creates the
// work folder's sub-folders (with the reference folders).
void InstallDefaultConfiguration(const std::string& documents_dir);

// Loads the store named by `path` into CurrentConfig(). After a failed load the
// defaults stay, and neither the read-me files nor a save follow, so a store that
// could not be read is never overwritten with defaults.
base::Status LoadConfiguration(const std::string& path, const EnvLookup& env = SystemEnv());

// Writes the stored part of CurrentConfig() to the store named by `path`.
base::Status SaveConfiguration(const std::string& path);

// Saves CurrentConfig() to the process's ConfigPath on a background thread.
// Requests that arrive while a save runs are folded into one more save, which
// writes the whole configuration and so includes every change made before it.
// Nothing happens while ConfigPath is empty. Failures are dropped: the change
// stays in memory and the next successful save stores it.
void RequestBackgroundSave();
// Blocks until every requested save has finished.
void WaitForBackgroundSaves();

// Writes the work folder's read-me files unless already written; does not save.
void WriteReadmeFiles();

}  // namespace registrymanager
