#include <charconv>
#include <cmath>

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

base::Result<std::unique_ptr<Connection>> Open(std::string_view driver, const std::string& dsn,
                                               const OpenOptions& options) {
  if (driver == "sqlite") return detail::OpenSQLiteWith(dsn, options);
  if (driver == "pgx" || driver == "pgx/v5") return detail::OpenPostgres(dsn, options);
  if (driver == "mysql") return detail::OpenMySQL(dsn, options);
  return base::Error("sql: unknown driver \"" + std::string(driver) + "\"");
}

}  // namespace platform::sql
