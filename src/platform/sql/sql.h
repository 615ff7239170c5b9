// One SQL access interface over the database drivers the system uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/memory_budget.h"
#include "base/result.h"

namespace platform::sql {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// A column or parameter value; monostate is SQL NULL. Times and exact
// decimals arrive as text (times in RFC 3339 form).
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob, bool>;

inline bool IsNull(const Value& v) {
  return std::holds_alternative<std::monostate>(v);
}

struct ExecResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

// How much one query may collect; a result past either bound fails the query
// ("query result too large: ...") instead of growing without end.
struct Limits {
  std::size_t max_rows = SIZE_MAX;
  // Cell bytes summed over the rows (text and blob lengths, 8 for others).
  std::size_t max_bytes = SIZE_MAX;
};

// A connection to one database; not safe for concurrent use from several
// threads, except Interrupt.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement with positional parameters bound to its placeholders.
  virtual base::Result<ExecResult> Exec(std::string_view statement,
                                        const std::vector<Value>& params = {}) = 0;
  // Runs one query and collects every row.
  virtual base::Result<Rows> Query(std::string_view statement,
                                   const std::vector<Value>& params = {}) = 0;
  // Checks that the database answers.
  virtual base::Status Ping() = 0;
  // Ends what the connection is running as soon as the database allows; the
  // call fails. Callable from any thread while another uses the connection.
  virtual void Interrupt() = 0;
};

struct OpenOptions {
  // Bounds of every query on the connection.
  Limits limits;
  // For databases named by genes: a SQLite connection is kept to the file it
  // was opened on (no ATTACH, DETACH or VACUUM INTO, no extensions, defensive
  // mode) and takes "file:" URIs. (A MySQL connection always refuses LOAD
  // DATA LOCAL.)
  bool confined = false;
  // SQLite: the longest text, blob or row the connection may build
  // (SQLITE_LIMIT_LENGTH, also the longest statement); longer ones fail with
  // "string or blob too big" before they are allocated. 0 keeps the library's.
  std::size_t max_value_bytes = 0;
  // PostgreSQL and MariaDB: the connect ends with this context's error as
  // soon as it ends, whatever the server does. None: only the connect's own
  // time-out ends it.
  base::ContextPtr context;
};

// What SQLite may allocate in this process, all connections together; past it
// an allocation fails ("out of memory") and so does the statement that asked.
// 0 lifts the bound.
void SetSQLiteHeapLimit(std::int64_t bytes);

// While a scope lives, what SQLite allocates on its thread is charged to
// `budget` (and every budget around it) and given back to it when freed,
// whatever thread frees it; an allocation the budget cannot give fails, and so
// does the statement that asked ("out of memory"). The budget must outlive every
// connection opened or used within the scope. Scopes nest.
class SQLiteMemoryScope {
 public:
  explicit SQLiteMemoryScope(base::MemoryBudget& budget);
  ~SQLiteMemoryScope();
  SQLiteMemoryScope(const SQLiteMemoryScope&) = delete;
  SQLiteMemoryScope& operator=(const SQLiteMemoryScope&) = delete;

  // The size of the last allocation the budget refused in this scope; 0 when none.
  std::uint64_t refused() const;
  // Which budget (the scope's or one around it) refused it, and what that one held then.
  base::MemoryRefusal refusal() const;

 private:
  base::MemoryBudget* outer_;
  std::uint64_t outer_refused_;
  base::MemoryRefusal outer_refusal_;
};

// Whether SQLite's allocations pass through the scopes above (they do unless
// SQLite was started before this library could set its allocator).
bool SQLiteMemoryAccounted();

// Opens a database by driver name: "sqlite" (a file path, ":memory:" or, when
// confined, a "file:" URI), "pgx" or "pgx/v5" (PostgreSQL; libpq's key=value
// or postgres:// URL forms), "mysql" (see mysql_dsn.h for the forms). Any other
// name fails with "sql: unknown driver %q". Error texts never hold the DSN's
// password. The connection is counted against the process's descriptor budget
// (base/descriptors.h) while it lives, a SQLite one with the files it opens
// beside its database; none left fails the open.
base::Result<std::unique_ptr<Connection>> Open(std::string_view driver, const std::string& dsn,
                                               const OpenOptions& options = {});

// Opens (creating when missing) a SQLite database file; ":memory:" opens an in-memory one.
base::Result<std::unique_ptr<Connection>> OpenSQLite(const std::string& path);

// Runs `work` inside one transaction: committed when it succeeds, rolled back
// when it or the commit fails, so the database keeps its previous contents.
base::Status InTransaction(Connection& db, const std::function<base::Status()>& work);

}  // namespace platform::sql
