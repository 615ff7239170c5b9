/*
 * Parses a MySQL DSN in either of two forms into a MySQLDSN. ParseMySQLDSN chooses by scheme: a
 * URL goes to ParseURLForm, anything else to ParseDriverForm, and both share the address and
 * parameter helpers. Each parser starts from a default MySQLDSN and overwrites only what the text
 * names, so omitted parts keep their defaults. The first bad part ends the parse with an error.
 * The URL form percent-decodes user, password and database, while the driver form takes them
 * literally; parameter values are decoded in both.
 */
#include "platform/sql/mysql_dsn.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace platform::sql {
namespace {

base::Error DsnError(std::string_view what) {
  return base::Error("invalid mysql DSN: " + std::string(what));
}

// Drops the decoder's own error so that each caller can say which part of the DSN was bad.
std::optional<std::string> PercentDecode(std::string_view s) {
  auto decoded = base::PercentDecode(s);
  if (!decoded.ok()) return std::nullopt;
  return std::move(*decoded);
}

// "1m30s", "5s", "250ms", "1.5s" in whole seconds, rounded up; none for a bad text.
std::optional<unsigned> DurationSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Parts add up: "1m30s" is 60 + 30 = 90, "1.5s" rounds up to 2 and "250ms" to 1.
  double total = 0;
  while (!text.empty()) {
    std::size_t n = 0;
    // Signs are not accepted, so the total cannot be negative.
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
      ++n;
    if (n == 0) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
    // "1.2.3s" fails here: the number ends at the second point, before the end of the run.
    if (ec != std::errc() || end != text.data() + n) return std::nullopt;
    text.remove_prefix(n);
    std::size_t u = 0;
    // The unit runs to the next digit or point. A bare "5" leaves it empty, which is refused
    // below.
    while (u < text.size() && (text[u] < '0' || text[u] > '9') && text[u] != '.')
      ++u;
    const std::string_view unit = text.substr(0, u);
    text.remove_prefix(u);
    if (unit == "h")
      total += value * 3600;
    else if (unit == "m")
      total += value * 60;
    else if (unit == "s")
      total += value;
    else if (unit == "ms")
      total += value / 1e3;
    else if (unit == "us" || unit == "µs")
      total += value / 1e6;
    else if (unit == "ns")
      total += value / 1e9;
    else
      return std::nullopt;
  }
  // A limit of one year, 31536000 seconds, keeps the cast below within range.
  if (total > 86400.0 * 365) return std::nullopt;
  // Rounding down would turn "250ms" into 0, which for the read and write timeouts means not set.
  return static_cast<unsigned>(std::ceil(total));
}

base::Status ApplyParam(MySQLDSN& dsn, std::string_view key, std::string_view value) {
  // Writes to `into` only on success.
  auto duration = [&](unsigned& into) -> base::Status {
    auto seconds = DurationSeconds(value);
    if (!seconds) return DsnError("invalid duration for " + std::string(key));
    into = *seconds;
    return base::Ok();
  };
  if (key == "charset") {
    // A list names fallbacks; the first one we can talk wins.
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::string_view one = rest.substr(0, rest.find(','));
      if (one == "utf8mb4" || one == "utf8" || one == "utf8mb3") return base::Ok();
      // The last name has no comma after it: for "latin1" this asks for 7 of 6 characters, and the
      // min keeps it in bounds.
      rest.remove_prefix(std::min(rest.size(), one.size() + 1));
    }
    return DsnError("unsupported charset " + std::string(value));
  }
  // Accepted with any value and not stored.
  if (key == "collation") return base::Ok();
  if (key == "parseTime") {
    if (value != "true" && value != "false" && value != "1" && value != "0")
      return DsnError("invalid bool for parseTime");
    dsn.parse_time = value == "true" || value == "1";
    return base::Ok();
  }
  if (key == "timeout") return duration(dsn.connect_timeout_s);
  if (key == "readTimeout") return duration(dsn.read_timeout_s);
  if (key == "writeTimeout") return duration(dsn.write_timeout_s);
  // "skip-verify" still demands encryption but not a valid certificate; "preferred" does not even
  // demand encryption.
  if (key == "tls") {
    if (value == "false")
      dsn.tls = MySQLDSN::TLS::kOff;
    else if (value == "true")
      dsn.tls = MySQLDSN::TLS::kVerify;
    else if (value == "skip-verify")
      dsn.tls = MySQLDSN::TLS::kSkipVerify;
    else if (value == "preferred")
      dsn.tls = MySQLDSN::TLS::kPreferred;
    else
      return DsnError("invalid tls value");
    return base::Ok();
  }
  // An error rather than silence, so a misspelt name does not pass as a setting that took effect.
  return DsnError("unknown parameter \"" + std::string(key) + "\"");
}

// Parameters apply from left to right, so a repeated one takes its last value.
base::Status ApplyParams(MySQLDSN& dsn, std::string_view query) {
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    // Allows a doubled or leading "&".
    if (pair.empty()) continue;
    // Splits at the first "=", so the value may contain more of them.
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return DsnError("parameter without value");
    auto value = PercentDecode(pair.substr(eq + 1));
    if (!value) return DsnError("bad percent-encoding in parameter");
    TRY(ApplyParam(dsn, pair.substr(0, eq), *value));
  }
  return base::Ok();
}

// "host", "host:port", "[v6]" or "[v6]:port".
base::Status ApplyAddress(MySQLDSN& dsn, std::string_view addr) {
  // No address keeps the default host and port.
  if (addr.empty()) return base::Ok();
  std::string_view host = addr, port;
  if (addr.front() == '[') {
    const std::size_t close = addr.find(']');
    if (close == std::string_view::npos) return DsnError("unclosed [ in address");
    // "[::1]:3307" has its bracket at 4, which gives host "::1" and port "3307".
    host = addr.substr(1, close - 1);
    std::string_view after = addr.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return DsnError("bad address");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = addr.rfind(':'); colon != std::string_view::npos) {
    // Outside brackets the last colon starts the port, so an IPv6 address needs the brackets.
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  // ":3307" changes only the port.
  if (!host.empty()) dsn.host = std::string(host);
  // The second test catches "host:", whose empty port then fails to parse instead of passing as
  // the default.
  if (!port.empty() || addr.back() == ':') {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535)
      return DsnError("invalid port");
    dsn.port = n;
  }
  return base::Ok();
}

base::Result<MySQLDSN> ParseURLForm(std::string_view rest) {
  MySQLDSN dsn;
  std::string_view query;
  // The query is cut off first, so a "/" or "@" in a parameter is not taken for a separator.
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    auto db = PercentDecode(rest.substr(slash + 1));
    if (!db) return DsnError("bad percent-encoding in database name");
    dsn.database = *db;
  }
  // The last "@" ends the user information, so a password may hold an unencoded one.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    // A missing password is an empty one; nullopt is kept for a failed decoding.
    auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                    : PercentDecode(userinfo.substr(colon + 1));
    if (!user || !password) return DsnError("bad percent-encoding in user information");
    dsn.user = *user;
    dsn.password = *password;
  }
  TRY(ApplyAddress(dsn, authority));
  TRY(ApplyParams(dsn, query));
  return dsn;
}

base::Result<MySQLDSN> ParseDriverForm(std::string_view text) {
  MySQLDSN dsn;
  // The database follows the last "/": a socket path and a password lie before it.
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos)
    return DsnError("missing the slash before the database name");
  // A "/" within a parameter value must be written as %2F, or it would be taken for the last one.
  std::string_view db = text.substr(slash + 1);
  if (const std::size_t q = db.find('?'); q != std::string_view::npos) {
    TRY(ApplyParams(dsn, db.substr(q + 1)));
    db = db.substr(0, q);
  }
  dsn.database = std::string(db);
  const std::string_view prefix = text.substr(0, slash);
  std::string_view address = prefix;
  if (const std::size_t at = prefix.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = prefix.substr(0, at);
    address = prefix.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    // Split at the first colon: the password may contain colons, the user name may not.
    dsn.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(userinfo.substr(colon + 1));
  }
  // "user@/db" names no address and keeps the defaults.
  if (address.empty()) return dsn;
  const std::size_t open = address.find('(');
  // Without a parenthesis this is the whole address, so plain "tcp" is valid and means the default
  // host and port.
  const std::string_view net = address.substr(0, open);
  if (net != "tcp" && net != "unix")
    return DsnError("unknown network \"" + std::string(net) + "\"");
  std::string_view inside;
  if (open != std::string_view::npos) {
    if (address.back() != ')') return DsnError("unclosed ( in address");
    // Drops both parentheses: "tcp(db:3307)" has size 12 and `open` 3, leaving 7 characters,
    // "db:3307".
    inside = address.substr(open + 1, address.size() - open - 2);
  }
  if (net == "unix") {
    if (inside.empty()) return DsnError("unix needs a socket path");
    dsn.socket = std::string(inside);
    return dsn;
  }
  TRY(ApplyAddress(dsn, inside));
  return dsn;
}

}  // namespace

base::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn) {
  for (std::string_view scheme : {"mysql://", "mariadb://"}) {
    if (dsn.starts_with(scheme)) return ParseURLForm(dsn.substr(scheme.size()));
  }
  return ParseDriverForm(dsn);
}

}  // namespace platform::sql
