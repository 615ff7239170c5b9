// The connection texts of the "mysql" driver. Two forms are accepted:
//
//   [user[:password]@][tcp[(host[:port])]]/dbname[?param=value&...]
//   [user[:password]@]unix(/path/to/socket)/dbname[?...]
//   mysql://[user[:password]@]host[:port]/dbname[?param=value&...]
//
// The first is the common driver form ("root:pw@tcp(127.0.0.1:3306)/app");
// without an address it means 127.0.0.1:3306. The second is the URL form
// ("mariadb://" works too), where user, password and database are
// percent-decoded; an IPv6 host is written in brackets in both. Parameters:
// charset (utf8mb4, utf8 or utf8mb3; the connection always talks utf8mb4),
// collation (ignored, the server's default for utf8mb4 applies), parseTime
// (true: DATE, DATETIME and TIMESTAMP values come as RFC 3339 text), timeout,
// readTimeout, writeTimeout (durations such as "5s", "1m30s", "250ms") and tls
// (false, true, skip-verify, preferred). Any other parameter is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::sql {

struct MySQLDSN {
  std::string user;
  std::string password;
  // Empty for TCP.
  std::string socket;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database;
  bool parse_time = false;
  unsigned connect_timeout_s = 30;
  unsigned read_timeout_s = 0;   // 0: none
  unsigned write_timeout_s = 0;  // 0: none
  enum class TLS { kOff, kVerify, kSkipVerify, kPreferred } tls = TLS::kOff;
};

// Error texts never hold the password.
base::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn);

}  // namespace platform::sql
