#include <charconv>
#include <cmath>

#include "base/descriptors.h"
#include "platform/sql/drivers.h"
#include "platform/sql/sql.h"

namespace platform::sql {

namespace detail {

std::string HideSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 5)) {
    text.replace(at, secret.size(), "xxxxx");
  }
  return text;
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

}  // namespace detail

namespace {

// A connection counted against the process's descriptor budget while it lives.
class CountedConnection final : public Connection {
 public:
  CountedConnection(std::unique_ptr<Connection> db, base::DescriptorLease descriptor)
      : descriptor_(std::move(descriptor)), db_(std::move(db)) {}
  base::Result<ExecResult> Exec(std::string_view statement,
                                const std::vector<Value>& params) override {
    return db_->Exec(statement, params);
  }
  base::Result<Rows> Query(std::string_view statement, const std::vector<Value>& params) override {
    return db_->Query(statement, params);
  }
  base::Status Ping() override { return db_->Ping(); }
  void Interrupt() override { db_->Interrupt(); }

 private:
  base::DescriptorLease descriptor_;  // before db_, so it goes back once db_ has closed
  std::unique_ptr<Connection> db_;
};

base::Result<std::unique_ptr<Connection>> OpenDriver(std::string_view driver,
                                                     const std::string& dsn,
                                                     const OpenOptions& options) {
  if (driver == "sqlite") return detail::OpenSQLiteWith(dsn, options);
  if (driver == "pgx" || driver == "pgx/v5") return detail::OpenPostgres(dsn, options);
  if (driver == "mysql") return detail::OpenMySQL(dsn, options);
  return base::Error("sql: unknown driver \"" + std::string(driver) + "\"");
}

}  // namespace

base::Result<std::unique_ptr<Connection>> Open(std::string_view driver, const std::string& dsn,
                                               const OpenOptions& options) {
  // A SQLite database opens its file, a journal or a write-ahead log with its shared
  // memory, and a temporary file for sorts beside it: all count as the connection's.
  constexpr std::size_t kSQLiteFiles = 4;
  auto descriptor = TRY(base::DescriptorLease::Take("sql: open " + std::string(driver),
                                                    driver == "sqlite" ? kSQLiteFiles : 1));
  auto db = TRY(OpenDriver(driver, dsn, options));
  return std::unique_ptr<Connection>(
      std::make_unique<CountedConnection>(std::move(db), std::move(descriptor)));
}

}  // namespace platform::sql
