/*
 * Holds the process's one running configuration and moves it between memory and the SQLite store.
 * InstallDefaultConfiguration has to run first, since saving is refused until then;
 * LoadConfiguration lays the stored values over those defaults, and SaveConfiguration copies them
 * out under shared locks and writes the copy once the locks are gone. Code that needs both locks
 * takes config_lock before gene_settings_lock, and the reverse order could deadlock.
 */
#include "registrymanager/config.h"

#include <atomic>
#include <mutex>

#include "base/path.h"
#include "registrymanager/config_store.h"
#include "registrymanager/gene_settings.h"
#include "registrymanager/readme_files.h"

namespace registrymanager {
namespace {

Configuration current;
std::shared_mutex config_lock;
std::shared_mutex gene_settings_lock;
std::atomic<bool> initialized{false};
std::atomic<std::uint64_t> gene_settings_generation{0};

void SetFolderFields(Configuration& c, const std::string& docs) {
  c.genes_dir = base::JoinPath({docs, "Genes"});
  c.data_dir = base::JoinPath({docs, "Data"});
  c.journal_dir = base::JoinPath({docs, "Journal"});
  c.gene_builder_dir = base::JoinPath({docs, "GeneBuilder"});
  c.flow_builder_dir = base::JoinPath({docs, "FlowBuilder"});
  c.flows_dir = base::JoinPath({docs, "Flows"});
  c.prompts_dir = base::JoinPath({docs, "Prompts"});
}

}  // namespace

Configuration& CurrentConfig() {
  return current;
}
std::shared_mutex& ConfigLock() {
  return config_lock;
}
std::shared_mutex& GeneSettingsLock() {
  return gene_settings_lock;
}
GeneSettingsWrite::GeneSettingsWrite() : lock_(gene_settings_lock) {}

// The body runs before lock_ is destroyed, which keeps the increment inside the exclusive section.
GeneSettingsWrite::~GeneSettingsWrite() {
  // Still under the lock: a reader that sees the old number read the settings before it.
  gene_settings_generation.fetch_add(1, std::memory_order_release);
}

// Compare the result with a remembered number: a difference means a GeneSettingsWrite ended in
// between, even one that changed no value.
std::uint64_t GeneSettingsGeneration() {
  return gene_settings_generation.load(std::memory_order_acquire);
}

// An unsaved record under "weather" gives false, the same record under "weather::work" gives true.
bool IsStoredGeneSetting(std::string_view key, const GeneSetting& s) {
  return s.set_from_config || key.find("::") != std::string_view::npos;
}

bool ConfigInitialized() {
  return initialized.load();
}

void InstallDefaultConfiguration(const std::string& documents_dir) {
  {
    std::unique_lock lock(config_lock);
    GeneSettingsWrite genes;
    // This also empties gene_settings, hence the write guard above.
    current = Configuration{};
    SetFolderFields(current, documents_dir);
    initialized = true;
  }
  CreateWorkSubfolders(documents_dir, /*with_reference=*/true);
}

base::Status LoadConfiguration(const std::string& path, const EnvLookup& env) {
  const StoragePaths paths = ResolveConfigStoragePaths(path);
  // The store is read before config_lock is taken, so readers are not held up by the database.
  auto loaded = LoadUserConfigurationFromSQLite(paths);
  RefreshFolders(env);
  const std::string docs = CurrentFolders().documents_dir;
  bool write_readmes = false;
  {
    std::unique_lock lock(config_lock);
    if (loaded.ok() && loaded->found) {
      UserConfiguration& stored = loaded->config;
      current.run_mode = stored.run_mode;
      current.run_address = stored.run_address;
      current.log_level = stored.log_level;
      // Settings merge key by key, so a key missing from the store keeps its value in memory; gene
      // settings and providers are replaced whole.
      for (auto& [k, v] : stored.settings)
        current.settings[k] = std::move(v);
      {
        GeneSettingsWrite genes;
        current.gene_settings = std::move(stored.gene_settings);
      }
      current.providers = std::move(stored.providers);
      current.readme_files_written = stored.readme_files_written;
    }
    CreateWorkSubfolders(docs, /*with_reference=*/false);
    SetFolderFields(current, docs);
    write_readmes = loaded.ok() && !current.readme_files_written;
  }
  // The error is returned this late so that the folder fields are set even after a failed load.
  if (!loaded.ok()) return std::move(loaded).error();
  // This must stay outside the block above: both calls lock config_lock themselves, and a
  // std::shared_mutex cannot be taken twice by one thread.
  if (write_readmes) {
    WriteReadmeFiles();
    (void)SaveConfiguration(path);
  }
  return base::Ok();
}

base::Status SaveConfiguration(const std::string& path) {
  UserConfiguration snapshot;
  {
    std::shared_lock lock(config_lock);
    if (!initialized) return base::Error("configuration is not initialized");
    snapshot.run_mode = current.run_mode;
    snapshot.run_address = current.run_address;
    snapshot.log_level = current.log_level;
    snapshot.readme_files_written = current.readme_files_written;
    snapshot.settings = current.settings;
    snapshot.providers = current.providers;
    std::shared_lock genes(gene_settings_lock);
    if (current.gene_settings) {
      for (const auto& [key, settings] : *current.gene_settings) {
        for (const auto& [name, s] : settings) {
          // Indexing after the check means a gene with nothing to store gets no empty entry in the
          // snapshot.
          if (IsStoredGeneSetting(key, s)) snapshot.gene_settings[key][name] = s;
        }
      }
    }
  }
  return SaveUserConfiguration(ResolveConfigStoragePaths(path).store, snapshot);
}

void WriteReadmeFiles() {
  Configuration folders;
  {
    std::unique_lock lock(config_lock);
    if (current.readme_files_written) return;
    folders.genes_dir = current.genes_dir;
    folders.data_dir = current.data_dir;
    folders.journal_dir = current.journal_dir;
    folders.gene_builder_dir = current.gene_builder_dir;
    folders.flow_builder_dir = current.flow_builder_dir;
    folders.flows_dir = current.flows_dir;
    folders.prompts_dir = current.prompts_dir;
  }
  const std::pair<const std::string*, ReadmeFile> files[] = {
      {&folders.genes_dir, ReadmeFile::kGenes},
      {&folders.data_dir, ReadmeFile::kData},
      {&folders.flows_dir, ReadmeFile::kFlows},
      {&folders.journal_dir, ReadmeFile::kJournal},
      {&folders.gene_builder_dir, ReadmeFile::kGeneBuilder},
      {&folders.flow_builder_dir, ReadmeFile::kFlowBuilderTests},
      {&folders.flow_builder_dir, ReadmeFile::kFlowBuilder},
      {&folders.prompts_dir, ReadmeFile::kPrompts},
  };
  // A failed write is ignored, so one unwritable folder does not keep the rest from getting their
  // files.
  for (const auto& [dir, which] : files) {
    const ReadmeText text = GetReadme(which);
    (void)base::WriteFile(base::JoinPath({*dir, text.file_name}), text.content, kReadmeMode);
  }
  // The flag is set after the attempts, whether or not they succeeded, so failed files are not
  // tried again while it stays set.
  std::unique_lock lock(config_lock);
  current.readme_files_written = true;
}

}  // namespace registrymanager
