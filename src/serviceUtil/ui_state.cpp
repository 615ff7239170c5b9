/*
 * Keeps small pieces of page state as text in an SQL table, addressed by scope and key. Each
 * operation takes the store's mutex, gets the connection through DB(), which opens it and creates
 * the table on first use, and then runs its statements. Scopes and keys are normalised on the way
 * in, so different spellings reach the same row. Unless the caller supplies an opener, the
 * database is in memory and its content goes with the connection.
 */
#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/utf8.h"
#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

// Trims but keeps case: " a " and "a" are one entry, "A" is another.
std::string Key(const std::string& key) {
  return std::string(base::TrimSpace(key));
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Result<std::unique_ptr<platform::sql::Connection>> OpenInMemory() {
  // A private in-memory database: it lives exactly as long as this one connection.
  return platform::sql::OpenSQLite(":memory:");
}

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS ui_state (scope TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (scope, key))";

// Anything that is not text, such as NULL or a number, reads as an empty string.
std::string TextOf(const platform::sql::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return "";
}

}  // namespace

// Yields one of two scopes: " Session " becomes "session", while "", "global" or any other word
// becomes "local" without an error.
std::string normalizeUIStateScope(const std::string& scope) {
  std::string s(base::TrimSpace(scope));
  // The unsigned char parameter matters, because tolower is undefined for the negative values that
  // bytes above 127 can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s == "session" ? s : "local";
}

UIStateStore::UIStateStore(Opener open) : open_(open ? std::move(open) : OpenInMemory) {}

// Callers hold `mu_`, which guards the opening as well as the connection. The opening is tried
// once: a failure is remembered and returned by each later call, without another attempt. The
// pointer stays owned by the store.
base::Result<platform::sql::Connection*> UIStateStore::DB() {
  if (!tried_) {
    tried_ = true;
    auto opened = open_();
    if (!opened.ok()) {
      open_error_ = std::move(opened).error();
    } else if (auto created = (*opened)->Exec(kCreateTable); !created.ok()) {
      open_error_ = std::move(created).error();  // the connection closes as `opened` goes
    } else {
      db_ = std::move(*opened);
    }
  }
  if (open_error_) return *open_error_;
  if (!db_) return base::Error("ui state db not initialized");
  return db_.get();
}

base::Status UIStateStore::Set(const std::string& scope, const std::string& key,
                               const std::string& value) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  const std::string k = Key(key);
  if (k.empty()) return base::Error("ui state key is empty");
  // One statement inserts or overwrites, so a second Set on the same scope and key replaces the
  // value and its time instead of failing on the primary key.
  TRY(
      db->Exec("INSERT INTO ui_state (scope, key, value, updated_at) VALUES (?, ?, ?, ?) "
               "ON CONFLICT (scope, key) DO UPDATE SET value = excluded.value, "
               "updated_at = excluded.updated_at",
               {normalizeUIStateScope(scope), k, value, NowSeconds()}));
  return base::Ok();
}

base::Result<UIStateValue> UIStateStore::Get(const std::string& scope, const std::string& key) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  const std::string k = Key(key);
  // An empty key can never have been stored, so reading it is simply "not found", where Set
  // reports an error.
  if (k.empty()) return UIStateValue{};
  auto rows = TRY(db->Query("SELECT value FROM ui_state WHERE scope = ? AND key = ?",
                            {normalizeUIStateScope(scope), k}));
  if (rows.rows.empty()) return UIStateValue{};
  return UIStateValue{true, TextOf(rows.rows[0][0])};
}

base::Status UIStateStore::Delete(const std::string& scope, const std::string& key) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  const std::string k = Key(key);
  // Nothing can be stored under an empty key, so there is nothing to delete; a key that matches no
  // row succeeds too.
  if (k.empty()) return base::Ok();
  TRY(db->Exec("DELETE FROM ui_state WHERE scope = ? AND key = ?",
               {normalizeUIStateScope(scope), k}));
  return base::Ok();
}

// Reads a value and removes it, so that of several callers only one gets it. Both statements share
// a transaction: if either fails, the caller gets the error rather than the value.
base::Result<UIStateValue> UIStateStore::Consume(const std::string& scope, const std::string& key) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  const std::string k = Key(key);
  if (k.empty()) return UIStateValue{};
  const std::string s = normalizeUIStateScope(scope);
  UIStateValue out;
  TRY(platform::sql::InTransaction(*db, [&]() -> base::Status {
    auto rows = TRY(db->Query("SELECT value FROM ui_state WHERE scope = ? AND key = ?", {s, k}));
    if (rows.rows.empty()) return base::Ok();
    TRY(db->Exec("DELETE FROM ui_state WHERE scope = ? AND key = ?", {s, k}));
    // Filled only after the delete succeeded; with no matching row `out` keeps its default, which
    // means not found.
    out = {true, TextOf(rows.rows[0][0])};
    return base::Ok();
  }));
  return out;
}

base::Result<std::map<std::string, std::string>> UIStateStore::List(const std::string& scope) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  auto rows = TRY(
      db->Query("SELECT key, value FROM ui_state WHERE scope = ?", {normalizeUIStateScope(scope)}));
  // Ordered by key, whatever order the rows arrive in.
  std::map<std::string, std::string> out;
  for (const auto& row : rows.rows)
    out[TextOf(row[0])] = TextOf(row[1]);
  return out;
}

// Empties one scope and leaves the other. An unknown name counts as "local", so a misspelt
// "session" clears the local entries.
base::Status UIStateStore::Clear(const std::string& scope) {
  std::lock_guard lock(mu_);
  auto* db = TRY(DB());
  TRY(db->Exec("DELETE FROM ui_state WHERE scope = ?", {normalizeUIStateScope(scope)}));
  return base::Ok();
}

}  // namespace serviceUtil
