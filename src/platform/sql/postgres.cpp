// PostgreSQL through libpq. Results come as text and are turned into values by
// column type; rows are fetched one at a time, so a result past the limits is
// cancelled on the server instead of being buffered whole.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "platform/sql/collect.h"
#include "platform/sql/connect_wait.h"
#include "platform/sql/drivers.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

// Type oids of the built-in types that are not text to a gene.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string TrimmedMessage(const char* msg) {
  std::string text = msg != nullptr ? msg : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// "ERROR: message (SQLSTATE 23505)", as the server's own fields give it.
std::string ResultErrorText(const PGresult* r) {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return TrimmedMessage(PQresultErrorMessage(r));
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string text = severity != nullptr ? std::string(severity) + ": " : "";
  text += primary;
  if (state != nullptr) text += std::string(" (SQLSTATE ") + state + ")";
  return text;
}

// bytea in the hex output form ("\x0aff"); anything else is left as text.
Value ByteaValue(std::string_view text) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::string(text);
  Blob blob;
  blob.bytes.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int hi = base::HexDigitValue(text[i]), lo = base::HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::string(text);
    blob.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return blob;
}

// ISO output ("2024-01-02 03:04:05.5+01") in RFC 3339 form
// ("2024-01-02T03:04:05.5+01:00"; a date becomes its midnight in UTC). Text
// of another shape (infinity, BC dates, another DateStyle) stays as it is.
std::string TimeText(std::string_view text, Oid type) {
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > text.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  const bool date_ok = text.size() >= 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) &&
                       text[7] == '-' && digits(8, 2);
  if (!date_ok) return std::string(text);
  if (type == kDate)
    return text.size() == 10 ? std::string(text) + "T00:00:00Z" : std::string(text);
  if (text.size() < 19 || text[10] != ' ' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) ||
      text[16] != ':' || !digits(17, 2)) {
    return std::string(text);
  }
  std::string out(text.substr(0, 19));
  out[10] = 'T';
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    out += text.substr(at, end - at);
    at = end;
  }
  std::string_view zone = text.substr(at);
  if (zone.empty()) return type == kTimestamp ? out + "Z" : std::string(text);
  if (zone[0] != '+' && zone[0] != '-') return std::string(text);
  std::string offset(zone);
  if (offset.size() == 3) offset += ":00";
  if (offset.size() != 6 && offset.size() != 9) return std::string(text);
  return out + (offset == "+00:00" ? "Z" : offset);
}

Value CellValue(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return std::monostate{};
  const char* p = PQgetvalue(r, row, col);
  const std::string_view text(p, static_cast<std::size_t>(PQgetlength(r, row, col)));
  switch (PQftype(r, col)) {
    case kBool:
      return text == "t";
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size()) return n;
      return std::string(text);
    }
    case kFloat4:
    case kFloat8:
      return std::strtod(std::string(text).c_str(), nullptr);
    case kBytea:
      return ByteaValue(text);
    case kDate:
    case kTimestamp:
    case kTimestampTz:
      return TimeText(text, PQftype(r, col));
    default:
      return std::string(text);
  }
}

// The parameters in libpq's form: text for all but blobs, typed so that a
// number or flag keeps its kind where the statement leaves it open.
struct Params {
  std::vector<Oid> types;
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit Params(const std::vector<Value>& params) {
    const std::size_t n = params.size();
    types.assign(n, 0);
    texts.resize(n);
    values.assign(n, nullptr);
    lengths.assign(n, 0);
    formats.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = params[i];
      if (IsNull(v)) continue;
      if (const auto* num = std::get_if<std::int64_t>(&v)) {
        types[i] = kInt8;
        texts[i] = std::to_string(*num);
      } else if (const auto* d = std::get_if<double>(&v)) {
        types[i] = kFloat8;
        texts[i] = detail::DoubleText(*d);
      } else if (const auto* flag = std::get_if<bool>(&v)) {
        types[i] = kBool;
        texts[i] = *flag ? "true" : "false";
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        texts[i] = *s;
      } else {
        const auto& bytes = std::get<Blob>(v).bytes;
        types[i] = kBytea;
        formats[i] = 1;
        texts[i].assign(bytes.begin(), bytes.end());
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
  }
};

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(PGconn* conn, std::string password, const Limits& limits)
      : conn_(conn), cancel_(PQgetCancel(conn)), password_(std::move(password)), limits_(limits) {}
  ~PostgresConnection() override {
    {
      std::lock_guard lock(cancel_mu_);
      PQfreeCancel(cancel_);
      cancel_ = nullptr;
    }
    PQfinish(conn_);
  }

  base::Result<ExecResult> Exec(std::string_view statement,
                                const std::vector<Value>& params) override {
    TRY(Send(statement, params, false));
    ExecResult out;
    std::optional<std::string> failure;
    while (ResultPtr r{PQgetResult(conn_)}) {
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        std::string_view count = PQcmdTuples(r.get());
        std::from_chars(count.data(), count.data() + count.size(), out.rows_affected);
      } else if (!failure && status != PGRES_EMPTY_QUERY) {
        failure = ResultErrorText(r.get());
      }
    }
    if (failure) return Failure(*failure);
    return out;
  }

  base::Result<Rows> Query(std::string_view statement, const std::vector<Value>& params) override {
    TRY(Send(statement, params, true));
    detail::Collector out(limits_);
    bool have_columns = false;
    std::optional<std::string> failure;
    while (ResultPtr r{PQgetResult(conn_)}) {
      const ExecStatusType status = PQresultStatus(r.get());
      if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK &&
          status != PGRES_EMPTY_QUERY) {
        if (!failure) failure = ResultErrorText(r.get());
        continue;
      }
      if (failure) continue;  // draining what is left after a failure
      if (!have_columns && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
        for (int c = 0; c < PQnfields(r.get()); ++c)
          out.rows().columns.emplace_back(PQfname(r.get(), c));
        have_columns = true;
      }
      for (int row = 0; row < PQntuples(r.get()); ++row) {
        std::vector<Value> cells;
        cells.reserve(static_cast<std::size_t>(PQnfields(r.get())));
        for (int c = 0; c < PQnfields(r.get()); ++c)
          cells.push_back(CellValue(r.get(), row, c));
        auto added = out.Add(std::move(cells));
        if (!added.ok()) {
          failure = added.error().message();
          Interrupt();
          break;
        }
      }
    }
    if (failure) return Failure(*failure);
    return std::move(out.rows());
  }

  base::Status Ping() override {
    ResultPtr r{PQexec(conn_, "")};
    if (PQresultStatus(r.get()) == PGRES_EMPTY_QUERY) return base::Ok();
    return base::Error(detail::HideSecret(
        r ? ResultErrorText(r.get()) : TrimmedMessage(PQerrorMessage(conn_)), password_));
  }

  void Interrupt() override {
    std::lock_guard lock(cancel_mu_);
    if (cancel_ == nullptr) return;
    char buf[256];
    (void)PQcancel(cancel_, buf, sizeof buf);
  }

 private:
  base::Status Send(std::string_view statement, const std::vector<Value>& params, bool row_by_row) {
    const Params p(params);
    const std::string sql(statement);
    const int sent =
        PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), p.types.data(),
                          p.values.data(), p.lengths.data(), p.formats.data(), 0);
    if (sent == 0) return Failure(TrimmedMessage(PQerrorMessage(conn_)));
    if (row_by_row) (void)PQsetSingleRowMode(conn_);
    return base::Ok();
  }

  base::Error Failure(const std::string& text) const {
    return base::Error(detail::HideSecret(text, password_));
  }

  PGconn* conn_;
  std::mutex cancel_mu_;
  PGcancel* cancel_;
  std::string password_;
  Limits limits_;
};

// The password the DSN names, to keep it out of error texts.
std::string DsnPassword(const std::string& dsn) {
  std::string password;
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), nullptr);
  if (options == nullptr) return password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) password = o->val;
  }
  PQconninfoFree(options);
  return password;
}

// The connect_timeout the connection ended up with (libpq's rules: none for 0
// or an unreadable value, at least two seconds otherwise).
std::optional<base::Nanos> ConnectTimeout(PGconn* conn) {
  std::optional<base::Nanos> timeout;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return timeout;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
    const int seconds = std::atoi(o->val);
    if (seconds > 0) timeout = std::chrono::seconds(std::max(seconds, 2));
  }
  PQconninfoFree(options);
  return timeout;
}

// Drives a started connection to its end, waiting on its socket so that the
// end of `ctx` (or the connect_timeout) ends it at once.
base::Status Connect(PGconn* conn, const base::ContextPtr& ctx) {
  if (PQstatus(conn) == CONNECTION_BAD) return base::Error(TrimmedMessage(PQerrorMessage(conn)));
  std::optional<base::TimePoint> deadline;
  if (auto timeout = ConnectTimeout(conn)) deadline = base::SteadyClock::now() + *timeout;
  detail::ConnectWait wait(ctx);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return base::Error(TrimmedMessage(PQerrorMessage(conn)));
    switch (wait.Wait(PQsocket(conn), status == PGRES_POLLING_READING,
                      status == PGRES_POLLING_WRITING, deadline)) {
      case detail::ConnectWait::Outcome::kEnded:
        return base::Error::Wrap("postgres: connect", wait.Ended());
      case detail::ConnectWait::Outcome::kTimedOut:
        return base::Error("postgres: connect: timeout expired");
      case detail::ConnectWait::Outcome::kReady:
        break;
    }
    status = PQconnectPoll(conn);
  }
  return base::Ok();
}

}  // namespace

namespace detail {

base::Result<std::unique_ptr<Connection>> OpenPostgres(const std::string& dsn,
                                                       const OpenOptions& options) {
  const std::string password = DsnPassword(dsn);
  // Defaults come before the DSN, which may override them. After it: the
  // encoding, as every text a gene sees is UTF-8, and no password file, so a
  // connection uses only the credentials its DSN names, never ones the person
  // keeps in ~/.pgpass.
  const char* keys[] = {"connect_timeout", "options",  "dbname",
                        "client_encoding", "passfile", nullptr};
  const char* values[] = {"30", "-c DateStyle=ISO", dsn.c_str(), "UTF8", "/dev/null", nullptr};
  PGconn* conn = PQconnectStartParams(keys, values, 1);
  if (conn == nullptr) return base::Error("postgres: out of memory");
  if (auto connected = Connect(conn, options.context); !connected.ok()) {
    PQfinish(conn);
    return base::Error(HideSecret(connected.error().message(), password));
  }
  // Notices ("table does not exist, skipping") would go to stderr otherwise.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Connection>(
      std::make_unique<PostgresConnection>(conn, password, options.limits));
}

}  // namespace detail
}  // namespace platform::sql
