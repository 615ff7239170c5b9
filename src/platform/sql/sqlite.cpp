#include <sqlite3.h>

#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

base::Error SqliteError(sqlite3* db, int code) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return base::Error(std::string(msg != nullptr ? msg : "sqlite error") + " (" +
                     std::to_string(code) + ")");
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  base::Result<ExecResult> Exec(std::string_view statement,
                                const std::vector<Value>& params) override {
    auto stmt = TRY(Prepare(statement, params));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return SqliteError(db_, rc);
    return ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
  }

  base::Result<Rows> Query(std::string_view statement, const std::vector<Value>& params) override {
    auto stmt = TRY(Prepare(statement, params));
    Rows out;
    const int ncols = sqlite3_column_count(stmt.get());
    for (int i = 0; i < ncols; ++i)
      out.columns.emplace_back(sqlite3_column_name(stmt.get(), i));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      auto& row = out.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(ncols));
      for (int i = 0; i < ncols; ++i)
        row.push_back(Column(stmt.get(), i));
    }
    if (rc != SQLITE_DONE) return SqliteError(db_, rc);
    return out;
  }

 private:
  base::Result<Statement> Prepare(std::string_view sql, const std::vector<Value>& params) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return SqliteError(db_, rc);
    if (!stmt) return base::Error("empty statement");
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(raw)) {
      return base::Error("statement expects " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                         " parameters, got " + std::to_string(params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int idx = static_cast<int>(i) + 1;
      const Value& v = params[i];
      if (std::holds_alternative<std::monostate>(v)) {
        rc = sqlite3_bind_null(raw, idx);
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(raw, idx, *n);
      } else if (auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(raw, idx, *d);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text64(raw, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        const auto& b = std::get<Blob>(v).bytes;
        rc = sqlite3_bind_blob64(raw, idx, b.data(), b.size(), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) return SqliteError(db_, rc);
    }
    return stmt;
  }

  static Value Column(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_INTEGER:
        return std::int64_t{sqlite3_column_int64(s, i)};
      case SQLITE_FLOAT:
        return sqlite3_column_double(s, i);
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
        return Blob{{p, p + sqlite3_column_bytes(s, i)}};
      }
      default:
        return std::monostate{};
    }
  }

  sqlite3* db_;
};

}  // namespace

base::Result<std::unique_ptr<Connection>> OpenSQLite(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = SqliteError(db, rc);
    sqlite3_close_v2(db);
    return base::Error::Wrap("open " + path, std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(std::make_unique<SqliteConnection>(db));
}

}  // namespace platform::sql
