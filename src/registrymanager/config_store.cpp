/*
 * Keeps the stored configuration in one SQLite file and turns its rows into a UserConfiguration
 * and back. A load creates the folder, opens the store, lets a legacy file be imported and then
 * reads the tables; one unreadable value fails the whole load. A save passes the process mutex and
 * then the file lock before it opens the store and rewrites the rows in a single transaction. Both
 * ways open the store through the same function, so whichever comes first creates the tables.
 */
#include "registrymanager/config_store.h"

#include <algorithm>
#include <mutex>

#include "base/file_lock.h"
#include "base/path.h"
#include "platform/sql/sql.h"
#include "registrymanager/config_store_internal.h"

namespace registrymanager {
namespace {

using platform::sql::Connection;
using platform::sql::Value;

// These run on every open, and IF NOT EXISTS makes that harmless for tables already there; it also
// means that editing a column here does not change an existing store. The CHECK limits
// user_config_singleton to one row, and the primary keys make a save with two providers of the
// same name fail.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS user_config_singleton ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " run_mode TEXT, run_address TEXT, log_level TEXT,"
    " readme_files_written INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS providers ("
    " name TEXT PRIMARY KEY, api_type TEXT, base_url TEXT, chat_endpoint TEXT,"
    " models_url TEXT, headers_json TEXT)",
    "CREATE TABLE IF NOT EXISTS gene_settings ("
    " gene_id TEXT NOT NULL, setting_name TEXT NOT NULL, description TEXT,"
    " setting_type TEXT, string_value TEXT, number_value REAL, boolean_value INTEGER,"
    " default_value TEXT, range_lower REAL, range_upper REAL, range_step REAL,"
    " list_options_json TEXT, set_from_config INTEGER NOT NULL DEFAULT 1,"
    " PRIMARY KEY (gene_id, setting_name))",
};

// Saves of this process wait here first, so only saves of other processes meet
// at the file lock.
std::mutex save_mu;

base::Result<std::unique_ptr<Connection>> OpenConfigSQLite(const std::string& store) {
  auto db = TRY(platform::sql::OpenSQLite(store));
  // WAL mode is remembered in the database file, but the other three settings belong to the
  // connection and must be made on each open. The busy timeout is in milliseconds, so a statement
  // waits up to five seconds for a lock held by another connection.
  for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;",
                             "PRAGMA foreign_keys=ON;", "PRAGMA busy_timeout=5000;"}) {
    // journal_mode answers with a row, so it runs as a query.
    TRY(db->Query(pragma));
  }
  for (const char* table : kSchema)
    TRY(db->Exec(table));
  // This writes on every open, so even a load needs a store it can write to.
  TRY(db->Exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('schema_version', '1')"));
  return db;
}

// Column readers: a NULL where a value is read fails the load.
base::Result<std::string> Text(const Value& v, const char* column) {
  // SQLite can hand back a number where text is expected, so numbers are converted: 7 becomes "7"
  // and 1.5 becomes "1.500000", as std::to_string prints six decimals.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return base::Error(std::string("column ") + column +
                     ": converting NULL to string is unsupported");
}

base::Result<double> Real(const Value& v, const char* column) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // An integer is widened, so 3 reads as 3.0.
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  return base::Error(std::string("column ") + column +
                     ": converting NULL to float64 is unsupported");
}

base::Result<bool> Flag(const Value& v, const char* column) {
  // Any number other than zero counts as true, not just the 1 that a save writes.
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n != 0;
  if (const auto* d = std::get_if<double>(&v)) return *d != 0;
  return base::Error(std::string("column ") + column + ": converting NULL to int is unsupported");
}

}  // namespace

base::Result<bool> HasData(Connection& db) {
  // The meta table is left out because opening the store puts a row in it, which would make a
  // brand-new store look filled.
  for (const char* table : {"user_config_singleton", "settings", "providers", "gene_settings"}) {
    auto rows = TRY(db.Query(std::string("SELECT COUNT(*) FROM ") + table));
    // COUNT(*) answers with exactly one integer row even for an empty table, so at(0) and std::get
    // have something to read.
    if (std::get<std::int64_t>(rows.rows.at(0).at(0)) > 0) return true;
  }
  return false;
}

namespace {

base::Result<LoadedConfiguration> LoadFromDB(Connection& db) {
  LoadedConfiguration out;
  UserConfiguration& c = out.config;
  // With no such row the query succeeds with an empty result. If the other tables are empty too,
  // found stays false and LoadConfiguration keeps its defaults.
  auto single = TRY(db.Query(
      "SELECT run_mode, run_address, log_level, readme_files_written FROM user_config_singleton "
      "WHERE id = 1"));
  if (!single.rows.empty()) {
    const auto& r = single.rows[0];
    c.run_mode = TRY(Text(r[0], "run_mode"));
    c.run_address = TRY(Text(r[1], "run_address"));
    c.log_level = TRY(Text(r[2], "log_level"));
    c.readme_files_written = TRY(Flag(r[3], "readme_files_written"));
    out.found = true;
  }
  auto settings = TRY(db.Query("SELECT key, value_json FROM settings"));
  for (const auto& r : settings.rows) {
    std::string key = TRY(Text(r[0], "key"));
    std::string json = TRY(Text(r[1], "value_json"));
    // The key goes into the error text, so a broken value can be traced to its row.
    c.settings[key] = TRY_WRAP("setting " + key, base::ParseJson(json));
    out.found = true;
  }
  // Rowid order is the order in which a save inserted the rows, which preserves the person's list
  // order. NULL headers are read as an empty object, whereas a NULL in another column fails the
  // load.
  auto providers = TRY(db.Query(
      "SELECT name, api_type, base_url, chat_endpoint, models_url, COALESCE(headers_json, '{}') "
      "FROM providers ORDER BY rowid"));
  for (const auto& r : providers.rows) {
    ProviderDefinition p;
    p.name = TRY(Text(r[0], "name"));
    p.api_type = TRY(Text(r[1], "api_type"));
    p.base_url = TRY(Text(r[2], "base_url"));
    p.chat_endpoint = TRY(Text(r[3], "chat_endpoint"));
    p.models_url = TRY(Text(r[4], "models_url"));
    std::string headers = TRY(Text(r[5], "headers_json"));
    if (!headers.empty()) {
      auto j = TRY_WRAP("provider " + p.name + " headers", base::ParseJson(headers));
      if (!j.is_object()) return base::Error("provider " + p.name + " headers: not an object");
      for (auto it = j.begin(); it != j.end(); ++it) {
        // The type is checked before get, which would throw on a number or a nested object instead
        // of returning an error.
        if (!it.value().is_string())
          return base::Error("provider " + p.name + " headers: not text");
        p.headers[it.key()] = it.value().get<std::string>();
      }
    }
    c.providers.push_back(std::move(p));
    out.found = true;
  }
  auto genes = TRY(db.Query(
      "SELECT gene_id, setting_name, description, setting_type, string_value, number_value,"
      " boolean_value, default_value, range_lower, range_upper, range_step,"
      " COALESCE(list_options_json, '[]'), set_from_config FROM gene_settings"));
  for (const auto& r : genes.rows) {
    std::string gene_id = TRY(Text(r[0], "gene_id"));
    GeneSetting s;
    s.name = TRY(Text(r[1], "setting_name"));
    s.description = TRY(Text(r[2], "description"));
    s.type = TRY(Text(r[3], "setting_type"));
    s.string_value = TRY(Text(r[4], "string_value"));
    s.number_value = TRY(Real(r[5], "number_value"));
    s.boolean_value = TRY(Flag(r[6], "boolean_value"));
    s.default_value = TRY(Text(r[7], "default_value"));
    s.range_lower = TRY(Real(r[8], "range_lower"));
    s.range_upper = TRY(Real(r[9], "range_upper"));
    s.range_step = TRY(Real(r[10], "range_step"));
    std::string options = TRY(Text(r[11], "list_options_json"));
    // Empty text means no options; otherwise the value must be a JSON array of strings.
    if (!options.empty()) {
      auto j = TRY_WRAP("gene setting " + s.name + " options", base::ParseJson(options));
      if (!j.is_array()) return base::Error("gene setting " + s.name + " options: not a list");
      for (const auto& o : j) {
        if (!o.is_string()) return base::Error("gene setting " + s.name + " options: not text");
        s.list_options.push_back(o.get<std::string>());
      }
    }
    s.set_from_config = TRY(Flag(r[12], "set_from_config"));
    // std::move is only a cast here. The key lookup copies s.name before the assignment empties s,
    // so the name is still intact when it is used as the key.
    c.gene_settings[gene_id][s.name] = std::move(s);
    out.found = true;
  }
  return out;
}

}  // namespace

base::Status SaveUserConfigurationTx(Connection& db, const UserConfiguration& c) {
  // An error returned from the lambda undoes all of its statements, so the deletes below cannot
  // leave the store half empty.
  return platform::sql::InTransaction(db, [&]() -> base::Status {
    // The first save inserts row 1; later ones hit the conflict on id and update that row in
    // place.
    TRY(db.Exec(
        "INSERT INTO user_config_singleton (id, run_mode, run_address, log_level, "
        "readme_files_written) VALUES (1, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "run_mode = excluded.run_mode, run_address = excluded.run_address, "
        "log_level = excluded.log_level, readme_files_written = excluded.readme_files_written",
        {c.run_mode, c.run_address, c.log_level, std::int64_t{c.readme_files_written ? 1 : 0}}));
    // Clearing the table first is what removes keys that are no longer in memory; inserts alone
    // would leave them behind.
    TRY(db.Exec("DELETE FROM settings"));
    for (const auto& [key, value] : c.settings) {
      TRY(db.Exec("INSERT INTO settings (key, value_json) VALUES (?, ?)",
                  {key, base::ToJsonText(value)}));
    }
    TRY(db.Exec("DELETE FROM providers"));
    // Inserting in list order gives rising rowids, which the load sorts by.
    for (const auto& p : c.providers) {
      base::Json headers = base::Json::object();
      for (const auto& [k, v] : p.headers)
        headers[k] = v;
      TRY(
          db.Exec("INSERT INTO providers (name, api_type, base_url, chat_endpoint, models_url, "
                  "headers_json) VALUES (?, ?, ?, ?, ?, ?)",
                  {p.name, p.api_type, p.base_url, p.chat_endpoint, p.models_url,
                   base::ToJsonText(headers)}));
    }
    TRY(db.Exec("DELETE FROM gene_settings"));
    for (const auto& [gene_id, settings] : c.gene_settings) {
      for (const auto& [name, s] : settings) {
        // SaveConfiguration has filtered its snapshot already; this check covers callers that pass
        // an unfiltered configuration.
        if (!IsStoredGeneSetting(gene_id, s)) continue;
        // The thirteen values are bound by position, so they must follow the column list. The map
        // key is stored as the setting's name, not s.name.
        TRY(
            db.Exec("INSERT INTO gene_settings (gene_id, setting_name, description, setting_type, "
                    "string_value, number_value, boolean_value, default_value, range_lower, "
                    "range_upper, range_step, list_options_json, set_from_config) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {gene_id, name, s.description, s.type, s.string_value, s.number_value,
                     std::int64_t{s.boolean_value ? 1 : 0}, s.default_value, s.range_lower,
                     s.range_upper, s.range_step, base::ToJsonText(base::Json(s.list_options)),
                     std::int64_t{s.set_from_config ? 1 : 0}}));
      }
    }
    return base::Ok();
  });
}

StoragePaths ResolveConfigStoragePaths(const std::string& path) {
  auto beside = [](const std::string& p, const char* name) {
    return base::JoinPath({base::DirName(base::CleanPath(p)), name});
  };
  // Looks at the last path component alone, so "/a.db/settings" is not a database path, while
  // "My.DB" is, after lowercasing its extension.
  auto is_db = [](const std::string& p) {
    std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    auto dot = last.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = last.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".db";
  };
  if (!path.empty()) {
    std::string clean = base::CleanPath(path);
    if (is_db(clean)) return {clean, beside(clean, "config.yml")};
    return {beside(clean, "config.db"), beside(clean, "config.yml")};
  }
  Folders f = CurrentFolders();
  if (!f.config_db_path.empty()) {
    return {base::CleanPath(f.config_db_path), beside(f.config_db_path, "config.yml")};
  }
  // Here the configured file itself is the legacy file, whatever its name: "/c/my.yml" gives
  // "/c/config.db" and "/c/my.yml". The same path passed as the argument would give
  // "/c/config.yml" as the legacy file.
  if (!f.config_path.empty()) {
    return {beside(f.config_path, "config.db"), base::CleanPath(f.config_path)};
  }
  // With nothing configured, both names are relative to the working directory.
  return {"config.db", "config.yml"};
}

// The name depends on the folder alone, so two stores in one folder share a lock.
std::string ConfigLockPath(const std::string& store_path) {
  return base::JoinPath({base::DirName(base::CleanPath(store_path)), "orlune_config.lock"});
}

base::Result<LoadedConfiguration> LoadUserConfigurationFromSQLite(const StoragePaths& paths) {
  // SQLite creates a missing file but not a missing folder.
  TRY(base::MakeDirs(base::DirName(paths.store), kFolderMode));
  auto db = TRY(OpenConfigSQLite(paths.store));
  // The import has to come before the read, so that imported values are already part of this load.
  TRY(MaybeImportLegacyYAML(*db, paths.legacy));
  return LoadFromDB(*db);
}

base::Status SaveUserConfiguration(const std::string& store_path, const UserConfiguration& config) {
  std::lock_guard in_process(save_mu);
  TRY(base::MakeDirs(base::DirName(store_path), kFolderMode));
  auto lock = base::FileLock::Acquire(ConfigLockPath(store_path), kConfigLockWait,
                                      std::chrono::milliseconds(100));
  if (!lock.ok()) return base::Error::Wrap("failed to acquire lock", std::move(lock).error());
  // Opened under the lock because opening writes too. As db is declared after lock, it is closed
  // before the lock is released.
  auto db = TRY(OpenConfigSQLite(store_path));
  return SaveUserConfigurationTx(*db, config);
}

}  // namespace registrymanager
