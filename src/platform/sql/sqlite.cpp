/*
 * Opens SQLite databases and runs statements on them behind the Connection interface. An open
 * first applies the size limits and, for a confined connection, the restrictions of Confine; only
 * then does a SqliteConnection take over the handle. Exec and Query both go through Prepare, which
 * compiles the text and binds the values, and then step the statement until SQLITE_DONE. Any other
 * final code becomes an error through SqliteError.
 */
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/sql/collect.h"
#include "platform/sql/drivers.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

// With a handle, the text is that of the connection's latest failed call, so this has to run
// before db is used again or closed.
base::Error SqliteError(sqlite3* db, int code) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return base::Error(std::string(msg != nullptr ? msg : "sqlite error") + " (" +
                     std::to_string(code) + ")");
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// A confined connection stays on its one file: attaching another (also the
// hidden attach of VACUUM INTO) or moving the temporary-file folder would
// reach files outside the folder the path was checked against. A nameless
// attach is a private temporary database (plain VACUUM makes one) and names
// no file.
int ConfinedAuthorizer(void*, int action, const char* arg1, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      // SQLite passes a null name when the file is given as an expression, not a literal. What it
      // will name is unknown at this point, so it is denied too.
      return arg1 != nullptr && *arg1 == '\0' ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (arg1 != nullptr && (sqlite3_stricmp(arg1, "temp_store_directory") == 0 ||
                              sqlite3_stricmp(arg1, "data_store_directory") == 0)) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, const Limits& limits) : db_(db), limits_(limits) {}
  // The connection owns the handle. Statements live only inside Exec and Query, so none is left
  // open here.
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  base::Result<ExecResult> Exec(std::string_view statement,
                                const std::vector<Value>& params) override {
    auto stmt = TRY(Prepare(statement, params));
    const sqlite3_int64 rowid_before = sqlite3_last_insert_rowid(db_);
    int rc;
    // Rows are dropped, but the statement still has to be stepped to its end before it counts as
    // done.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return SqliteError(db_, rc);
    // The connection keeps the rowid of its last insert ever; a statement
    // that inserted nothing reports none.
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db_);
    return ExecResult{sqlite3_changes64(db_), rowid != rowid_before ? rowid : 0};
  }

  base::Result<Rows> Query(std::string_view statement, const std::vector<Value>& params) override {
    auto stmt = TRY(Prepare(statement, params));
    detail::Collector out(limits_);
    const int ncols = sqlite3_column_count(stmt.get());
    for (int i = 0; i < ncols; ++i)
      out.rows().columns.emplace_back(sqlite3_column_name(stmt.get(), i));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // The row's size is known before any of it is copied.
      std::size_t bytes = 0;
      for (int i = 0; i < ncols; ++i)
        bytes += ColumnBytes(stmt.get(), i);
      // Leaving here is enough to clean up: stmt finalizes itself, and the oversized row was never
      // copied.
      TRY(out.Fits(bytes));
      std::vector<Value> row;
      row.reserve(static_cast<std::size_t>(ncols));
      for (int i = 0; i < ncols; ++i)
        row.push_back(Column(stmt.get(), i));
      TRY(out.Add(std::move(row)));
    }
    if (rc != SQLITE_DONE) return SqliteError(db_, rc);
    return std::move(out.rows());
  }

  // The engine runs inside this process, so there is no server link to probe.
  base::Status Ping() override { return base::Ok(); }

  // May come from another thread while a statement runs; the step then ends with SQLITE_INTERRUPT,
  // which Exec and Query return as an error. The connection must outlive the call.
  void Interrupt() override { sqlite3_interrupt(db_); }

 private:
  base::Result<Statement> Prepare(std::string_view sql, const std::vector<Value>& params) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The length is passed along because a string_view need not end in a NUL.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // Owned from here on, so each return below finalizes the statement.
    Statement stmt(raw);
    if (rc != SQLITE_OK) return SqliteError(db_, rc);
    // Blank text or a lone comment compiles without error but yields no statement.
    if (!stmt) return base::Error("empty statement");
    // SQLite would read an unbound parameter as NULL without complaint, so a short list is refused
    // here. The count is the highest parameter index: a lone ?3 asks for three values.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(raw)) {
      return base::Error("statement expects " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                         " parameters, got " + std::to_string(params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1.
      const int idx = static_cast<int>(i) + 1;
      const Value& v = params[i];
      if (std::holds_alternative<std::monostate>(v)) {
        rc = sqlite3_bind_null(raw, idx);
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(raw, idx, *n);
      } else if (auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(raw, idx, *d);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on
        // params staying alive.
        rc = sqlite3_bind_text64(raw, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else if (auto* flag = std::get_if<bool>(&v)) {
        // SQLite has no boolean type; the value reads back through Column as an integer 0 or 1.
        rc = sqlite3_bind_int(raw, idx, *flag ? 1 : 0);
      } else {
        const auto& b = std::get<Blob>(v).bytes;
        rc = sqlite3_bind_blob64(raw, idx, b.data(), b.size(), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) return SqliteError(db_, rc);
    }
    return stmt;
  }

  // What Column(s, i) will cost against Limits::max_bytes.
  static std::size_t ColumnBytes(sqlite3_stmt* s, int i) {
    const int type = sqlite3_column_type(s, i);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      return static_cast<std::size_t>(sqlite3_column_bytes(s, i));
    }
    // Numbers and NULL cost a flat 8, so a row of one integer and a 5-byte text counts 13.
    return 8;
  }

  static Value Column(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_INTEGER:
        return std::int64_t{sqlite3_column_int64(s, i)};
      case SQLITE_FLOAT:
        return sqlite3_column_double(s, i);
      case SQLITE_TEXT: {
        // The text is fetched before its length, since fetching may convert it and change the byte
        // count. Using the length keeps embedded NULs.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
      }
      case SQLITE_BLOB: {
        // An empty blob comes as a null pointer with length 0 and gives an empty Blob.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
        return Blob{{p, p + sqlite3_column_bytes(s, i)}};
      }
      default:
        return std::monostate{};
    }
  }

  sqlite3* db_;
  Limits limits_;
};

// Each step runs only if the one before succeeded, and the first failure is reported;
// OpenSQLiteWith then closes the handle, so a half-confined connection is not handed out.
base::Status Confine(sqlite3* db) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db, ConfinedAuthorizer, nullptr);
  if (rc != SQLITE_OK) return SqliteError(db, rc);
  return base::Ok();
}

}  // namespace

namespace detail {

base::Result<std::unique_ptr<Connection>> OpenSQLiteWith(const std::string& path,
                                                         const OpenOptions& options) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (options.confined) flags |= SQLITE_OPEN_URI;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  base::Status ready = rc == SQLITE_OK ? base::Status(base::Ok()) : SqliteError(db, rc);
  // Errors then carry the detailed code, such as 2067 for a unique constraint where the plain code
  // is 19.
  if (ready.ok()) sqlite3_extended_result_codes(db, 1);
  // Zero leaves SQLite's own limits. Larger values are cut to what an int holds: 5000000000
  // becomes 2147483647.
  if (ready.ok() && options.max_value_bytes > 0) {
    const int max = static_cast<int>(
        std::min<std::size_t>(options.max_value_bytes, std::numeric_limits<int>::max()));
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, max);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, max);
  }
  if (ready.ok() && options.confined) ready = Confine(db);
  if (!ready.ok()) {
    // A failed open usually still leaves a handle to release. The message in ready was copied out
    // of it earlier.
    sqlite3_close_v2(db);
    return base::Error::Wrap("open " + path, std::move(ready).error());
  }
  return std::unique_ptr<Connection>(std::make_unique<SqliteConnection>(db, options.limits));
}

}  // namespace detail

// The limit holds for the whole process, across connections.
void SetSQLiteHeapLimit(std::int64_t bytes) {
  sqlite3_hard_heap_limit64(bytes);
}

base::Result<std::unique_ptr<Connection>> OpenSQLite(const std::string& path) {
  return detail::OpenSQLiteWith(path, {});
}

}  // namespace platform::sql
