// One SQL access interface over the database drivers the system uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace platform::sql {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// A column or parameter value; monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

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

// A connection to one database; not safe for concurrent use from several threads.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement with positional parameters bound to its placeholders.
  virtual base::Result<ExecResult> Exec(std::string_view statement,
                                        const std::vector<Value>& params = {}) = 0;
  // Runs one query and collects every row.
  virtual base::Result<Rows> Query(std::string_view statement,
                                   const std::vector<Value>& params = {}) = 0;
};

// Opens (creating when missing) a SQLite database file; ":memory:" opens an in-memory one.
base::Result<std::unique_ptr<Connection>> OpenSQLite(const std::string& path);

// Runs `work` inside one transaction: committed when it succeeds, rolled back
// when it or the commit fails, so the database keeps its previous contents.
base::Status InTransaction(Connection& db, const std::function<base::Status()>& work);

}  // namespace platform::sql
