// The drivers behind Open; internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/sql/sql.h"

namespace platform::sql::detail {

base::Result<std::unique_ptr<Connection>> OpenSQLiteWith(const std::string& path,
                                                         const OpenOptions& options);
base::Result<std::unique_ptr<Connection>> OpenPostgres(const std::string& dsn,
                                                       const OpenOptions& options);
base::Result<std::unique_ptr<Connection>> OpenMySQL(const std::string& dsn,
                                                    const OpenOptions& options);

// `text` with every occurrence of `secret` replaced by "xxxxx", so a driver's
// message that echoes part of its DSN never shows the password.
std::string HideSecret(std::string text, std::string_view secret);

// Shortest decimal text that reads back as `d` ("NaN", "Infinity", "-Infinity"
// for the rest).
std::string DoubleText(double d);

}  // namespace platform::sql::detail
