/*
 * Turns environment variables into the configuration, documents and cache paths and keeps one
 * process-wide set of them. The resolving functions read the environment through the EnvLookup
 * they are given, and ResolveFolders combines their answers, creating two of the folders on the
 * way. InitFolders stores that result, CurrentFolders hands out copies, and LocalConfig builds on
 * such a copy. RefreshFolders later replaces just the configuration home and the documents folder.
 */
#include "registrymanager/folders.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "base/path.h"

namespace registrymanager {
namespace {

// Guards `folders`. Readers share it; InitFolders and RefreshFolders take it alone, and only after
// their environment and disk work is done, so readers don't wait on that work.
std::shared_mutex folders_mu;
Folders folders;

// A variable set to the empty string counts as unset, so callers move on to their fallback.
std::optional<std::string> NonEmpty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Matches `KEY="value"`, `KEY=value`, and the mixed forms; the value holds no
// double quote or line break.
std::optional<std::string> MatchEntry(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  // The '=' must follow the key directly: with key XDG_DOCUMENTS_DIR, a line starting
  // XDG_DOCUMENTS_DIRX= passes the prefix test but stops here with 'X' in front.
  std::string_view rest = line.substr(key.size());
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  // The value ends at the first quote; what follows it is ignored.
  return std::string(rest.substr(0, rest.find_first_of("\"\n")));
}

}  // namespace

EnvLookup SystemEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // Unset gives nullopt, while a variable set to nothing gives an empty string; NonEmpty relies
    // on getting either.
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string ResolveHomeDir(const EnvLookup& env) {
  if (auto home = NonEmpty(env, "HOME")) return *home;
  if (auto profile = NonEmpty(env, "USERPROFILE")) return *profile;
  return ".";
}

std::string ResolveConfigHomeDir(const EnvLookup& env) {
  if (auto xdg = NonEmpty(env, "XDG_CONFIG_HOME")) return base::CleanPath(*xdg);
  // HOME is read directly, so the USERPROFILE and "." fallbacks of ResolveHomeDir don't apply.
  return base::JoinPath({env("HOME").value_or(""), ".config"});
}

std::string ResolveCacheHomeDir(const EnvLookup& env) {
  if (auto xdg = NonEmpty(env, "XDG_CACHE_HOME")) return base::CleanPath(*xdg);
  return base::JoinPath({env("HOME").value_or(""), ".cache"});
}

base::Result<std::string> GetXDGUserDir(const EnvLookup& env, std::string_view key) {
  auto home = NonEmpty(env, "HOME");
  if (!home) return base::Error("cannot determine home directory: $HOME is not defined");
  const std::string file = base::JoinPath({*home, ".config", "user-dirs.dirs"});
  std::ifstream in(file);
  if (!in) return base::Error("cannot open " + file + ": no such file or unreadable");
  std::string line;
  while (std::getline(in, line)) {
    // A line of exactly 65536 bytes still passes. A longer one ends the search with an error, even
    // if the key would follow later.
    if (line.size() > 64 * 1024) return base::Error("error reading file: token too long");
    if (line.compare(0, key.size(), key) != 0) continue;
    auto value = MatchEntry(line, key);
    // A line that merely begins with the key is skipped, so the real entry can still be found
    // below it.
    if (!value) continue;
    // 5 is the length of "$HOME". With HOME=/h, "$HOME/a/$HOME" becomes "/h/a/$HOME".
    if (auto pos = value->find("$HOME"); pos != std::string::npos) value->replace(pos, 5, *home);
    return *value;
  }
  // getline stops both at the end of the file and on a failed read; bad() tells the failure from a
  // key that isn't there.
  if (in.bad()) return base::Error("error reading file: read failed");
  return base::Error(std::string(key) + " not found in " + file);
}

std::string ResolveDocumentsDir(const EnvLookup& env) {
  auto docs = GetXDGUserDir(env, "XDG_DOCUMENTS_DIR");
  // Any error, be it no HOME, no file or no entry, leads to the Documents fallback, which can also
  // use USERPROFILE.
  std::string base_dir =
      docs.ok() ? base::CleanPath(*docs) : base::JoinPath({ResolveHomeDir(env), "Documents"});
  return base::JoinPath({base_dir, "Orlune"});
}

Folders ResolveFolders(const EnvLookup& env) {
  Folders f;
  f.home_dir = ResolveHomeDir(env);
  f.config_home_dir = ResolveConfigHomeDir(env);
  f.config_dir = base::JoinPath({f.config_home_dir, "orlune"});
  (void)base::MakeDirs(f.config_dir, kFolderMode);
  f.config_path = base::JoinPath({f.config_dir, "config.yml"});
  f.config_db_path = base::JoinPath({f.config_dir, "config.db"});
  f.documents_dir = ResolveDocumentsDir(env);
  (void)base::MakeDirs(f.documents_dir, kFolderMode);
  // Made by whoever first keeps something there.
  f.cache_dir = base::JoinPath({ResolveCacheHomeDir(env), "orlune"});
  return f;
}

void CreateWorkSubfolders(const std::string& documents_dir, bool with_reference) {
  for (const char* sub : kWorkSubfolders) {
    (void)base::MakeDirs(base::JoinPath({documents_dir, sub}), kFolderMode);
  }
  if (with_reference) {
    (void)base::MakeDirs(base::JoinPath({documents_dir, "Data", "Reference"}), kFolderMode);
    (void)base::MakeDirs(base::JoinPath({documents_dir, "Data", "Reference", "Resources"}),
                         kFolderMode);
  }
}

Folders CurrentFolders() {
  std::shared_lock lock(folders_mu);
  return folders;
}

void InitFolders(const EnvLookup& env) {
  Folders f = ResolveFolders(env);
  std::unique_lock lock(folders_mu);
  folders = std::move(f);
}

void RefreshFolders(const EnvLookup& env) {
  std::string config_home = ResolveConfigHomeDir(env);
  std::string docs = ResolveDocumentsDir(env);
  (void)base::MakeDirs(docs, kFolderMode);
  std::unique_lock lock(folders_mu);
  // The remaining fields, config_dir and the two file paths among them, keep what InitFolders
  // stored.
  folders.config_home_dir = std::move(config_home);
  folders.documents_dir = std::move(docs);
}

std::string LocalConfig(std::initializer_list<std::string_view> parts) {
  // Starts from a copy, so the joining runs without the lock; with no parts the configuration home
  // itself is returned.
  std::string joined = CurrentFolders().config_home_dir;
  for (auto p : parts)
    joined = base::JoinPath({joined, p});
  return joined;
}

}  // namespace registrymanager
