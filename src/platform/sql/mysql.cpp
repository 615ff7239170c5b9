// MySQL and MariaDB through the MariaDB client library. A statement without
// arguments goes as text; one with arguments is prepared on the server, so
// values never become part of the SQL text. Rows are read as they arrive.
#include <fcntl.h>
#include <mysql.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/sql/collect.h"
#include "platform/sql/connect_wait.h"
#include "platform/sql/drivers.h"
#include "platform/sql/mysql_dsn.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

// TEXT and BLOB columns arrive with the same type codes; only the column's charset number tells
// them apart, and TextCell compares it with this one.
constexpr unsigned kBinaryCharset = 63;

// ResultBinds uses this to choose a column's buffer and TextCell to choose its parser. DECIMAL is
// left out on purpose of exactness: it stays text and keeps every digit.
bool IsIntegerType(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG ||
         t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool IsFloatType(enum_field_types t) {
  return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}

// TIME is not listed, so such a cell keeps the server's text even with parse_time set.
bool IsTimeType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP ||
         t == MYSQL_TYPE_NEWDATE;
}

// "2024-01-02 03:04:05.120000" as "2024-01-02T03:04:05.12Z"; a date alone is
// its midnight. The zero date and other shapes stay as they are.
std::string RFC3339(std::string_view text) {
  if (text.size() < 10 || text.starts_with("0000-00-00")) return std::string(text);
  std::string out(text.substr(0, 10));
  if (text.size() == 10) return out + "T00:00:00Z";
  // Without a full "hh:mm:ss" after a space there is nothing to rebuild, so the text goes back
  // unchanged.
  if (text.size() < 19 || text[10] != ' ') return std::string(text);
  out += 'T';
  out += text.substr(11, 8);
  // A size above 20 means at least one character follows the point at index 19.
  if (text.size() > 20 && text[19] == '.') {
    std::string_view frac = text.substr(20);
    // Trailing zeros go: "120000" becomes "12", and "000000" becomes empty, in which case the
    // point is left out too.
    while (!frac.empty() && frac.back() == '0')
      frac.remove_suffix(1);
    if (!frac.empty()) out.append(".").append(frac);
  }
  // The digits are not shifted between zones; they are labelled as UTC just as the server sent
  // them.
  return out + "Z";
}

// A cell the server sent as text (every cell of the text protocol, and the
// non-numeric cells of a prepared statement), as the value its column holds.
Value TextCell(const MYSQL_FIELD& f, std::string_view text, bool parse_time) {
  // Only text-protocol rows get here with an integer or float column, since ResultBinds fetches
  // those in native form.
  if (IsIntegerType(f.type)) {
    if ((f.flags & UNSIGNED_FLAG) != 0) {
      std::uint64_t u = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
      // For example, 18446744073709551615 parses into `u` but exceeds INT64_MAX, so it falls
      // through to the string below instead of wrapping to -1.
      if (ec == std::errc() && u <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(u);
      return std::string(text);  // beyond a signed 64-bit integer: exact as text
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc()) return n;
    return std::string(text);
  }
  // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
  if (IsFloatType(f.type)) return std::strtod(std::string(text).c_str(), nullptr);
  if (parse_time && IsTimeType(f.type)) return RFC3339(text);
  // The charset alone would not do: numbers and dates also report the binary charset, and a
  // DECIMAL must not turn into a Blob. So the type has to be one that can hold raw bytes as well.
  const bool binary =
      f.charsetnr == kBinaryCharset &&
      (f.type == MYSQL_TYPE_BLOB || f.type == MYSQL_TYPE_TINY_BLOB ||
       f.type == MYSQL_TYPE_MEDIUM_BLOB || f.type == MYSQL_TYPE_LONG_BLOB ||
       f.type == MYSQL_TYPE_STRING || f.type == MYSQL_TYPE_VAR_STRING ||
       f.type == MYSQL_TYPE_VARCHAR || f.type == MYSQL_TYPE_BIT || f.type == MYSQL_TYPE_GEOMETRY);
  if (binary) return Blob{{text.begin(), text.end()}};
  return std::string(text);
}

// Closes the statement on every way out, early error returns included, which also drops rows not
// yet fetched.
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// For a result from mysql_use_result, freeing also reads past the rows still on the wire. Without
// that the next command on the connection would fail as out of sync.
struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

// The argument buffers of one prepared statement.
struct ParamBinds {
  // Each bind points into the vectors below or into the caller's values. The vectors get their
  // full size in the constructor and must not grow afterwards, or the pointers would dangle.
  std::vector<MYSQL_BIND> binds;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<unsigned long> lengths;

  // Strings and blobs are bound in place, not copied, so `params` must stay alive and unchanged
  // until the statement has been executed.
  explicit ParamBinds(const std::vector<Value>& params)
      : binds(params.size()), ints(params.size()), doubles(params.size()), lengths(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      const Value& v = params[i];
      if (IsNull(v)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        ints[i] = *n;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (const auto* flag = std::get_if<bool>(&v)) {
        // A bool has no buffer type of its own here; it travels as the integer 0 or 1.
        ints[i] = *flag ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (const auto* d = std::get_if<double>(&v)) {
        doubles[i] = *d;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        b.buffer_type = MYSQL_TYPE_STRING;
        // The bind's buffer pointer is not const because the same struct serves results; for a
        // parameter the library only reads through it.
        b.buffer = const_cast<char*>(s->data());
        lengths[i] = s->size();
        b.buffer_length = s->size();
        b.length = &lengths[i];
      } else {
        const auto& bytes = std::get<Blob>(v).bytes;
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = const_cast<std::uint8_t*>(bytes.data());
        lengths[i] = bytes.size();
        b.buffer_length = bytes.size();
        b.length = &lengths[i];
      }
    }
  }
};

// The result buffers of one prepared statement: integers and floats in their
// own form, everything else as text grown to fit.
struct ResultBinds {
  // These point into the vectors below, so this object must stay in place, with its vectors at
  // their size, for as long as rows are fetched.
  std::vector<MYSQL_BIND> binds;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> errors;

  // `fields` is only read here; the binds keep no pointer to it.
  explicit ResultBinds(const MYSQL_FIELD* fields, std::size_t n)
      : binds(n), ints(n), doubles(n), texts(n), lengths(n), nulls(n), errors(n) {
    for (std::size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      b.length = &lengths[i];
      b.is_null = &nulls[i];
      b.error = &errors[i];
      if (IsIntegerType(fields[i].type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        // An unsigned column still lands in a signed slot. The bits are right, and Query casts
        // them back before it looks at the value.
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
      } else if (IsFloatType(fields[i].type)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else {
        // A starting size, not a limit: for a longer cell the library stores what fits and puts
        // the full length in lengths[i], and Query fetches the cell again.
        texts[i].resize(256);
        // Asking for a string makes the library render dates, decimals and the like as text, the
        // form TextCell expects.
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = texts[i].data();
        b.buffer_length = texts[i].size();
      }
    }
  }
};

// Owns the library handle and a duplicate of its socket. The handle is used without a lock, so
// statements must not overlap; Interrupt is the one method meant for another thread, and it
// touches only socket_.
class MySQLConnection final : public Connection {
 public:
  MySQLConnection(MYSQL* db, int socket, MySQLDSN dsn, const Limits& limits)
      : db_(db), socket_(socket), dsn_(std::move(dsn)), limits_(limits) {}
  ~MySQLConnection() override {
    std::lock_guard lock(close_mu_);
    mysql_close(db_);
    // The duplicate is a descriptor of its own, which mysql_close knows nothing about.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  // Without arguments the statement runs as text; with them, Prepare has already executed it by
  // the time it returns, and only the counters are left to read.
  base::Result<ExecResult> Exec(std::string_view statement,
                                const std::vector<Value>& params) override {
    if (params.empty()) {
      TRY(RunText(statement));
      // A statement that returned rows: read past them.
      if (mysql_field_count(db_) > 0) {
        ResPtr res{mysql_use_result(db_)};
        if (!res) return DbError();
        // The rows arrive unbuffered, so they must be consumed before the connection can take
        // another command.
        while (mysql_fetch_row(res.get()) != nullptr) {
        }
        // mysql_fetch_row returns null both at the end and on a failure; only the error number
        // tells them apart.
        if (mysql_errno(db_) != 0) return DbError();
      }
      return ExecResult{static_cast<std::int64_t>(mysql_affected_rows(db_)),
                        static_cast<std::int64_t>(mysql_insert_id(db_))};
    }
    auto stmt = TRY(Prepare(statement, params));
    // The library reports "no count" as the largest unsigned value, which this cast turns into -1.
    ExecResult out{static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get())),
                   static_cast<std::int64_t>(mysql_stmt_insert_id(stmt.get()))};
    if (out.rows_affected < 0) out.rows_affected = 0;  // a statement that returned rows
    return out;
  }

  // Both protocols end in the same kinds of value: text rows go through TextCell cell by cell,
  // prepared rows come from ResultBinds, with TextCell for whatever is neither integer nor float.
  // Rows count against the limits as they arrive, so an oversized result is never held whole.
  base::Result<Rows> Query(std::string_view statement, const std::vector<Value>& params) override {
    detail::Collector out(limits_);
    if (params.empty()) {
      TRY(RunText(statement));
      // No columns means a statement such as an UPDATE: the answer is an empty Rows, not an error.
      if (mysql_field_count(db_) == 0) return std::move(out.rows());
      ResPtr res{mysql_use_result(db_)};
      if (!res) return DbError();
      const unsigned n = mysql_num_fields(res.get());
      const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
      for (unsigned i = 0; i < n; ++i)
        out.rows().columns.emplace_back(fields[i].name, fields[i].name_length);
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        // The lengths belong to the current row and must be asked for after each fetch. Cells may
        // contain NUL bytes, so strlen would cut them short.
        const unsigned long* lengths = mysql_fetch_lengths(res.get());
        std::vector<Value> cells;
        cells.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
          // A null pointer is SQL NULL; an empty string has a valid pointer and length 0.
          if (row[i] == nullptr)
            cells.emplace_back(std::monostate{});
          else
            cells.push_back(TextCell(fields[i], {row[i], lengths[i]}, dsn_.parse_time));
        }
        // When a limit is passed this returns at once, and `res` reads past the remaining rows as
        // it is freed.
        TRY(out.Add(std::move(cells)));
      }
      if (mysql_errno(db_) != 0) return DbError();
      return std::move(out.rows());
    }
    auto stmt = TRY(Prepare(statement, params));
    ResPtr meta{mysql_stmt_result_metadata(stmt.get())};
    // No metadata means the statement produces no result set.
    if (!meta) return std::move(out.rows());
    const unsigned n = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    for (unsigned i = 0; i < n; ++i)
      out.rows().columns.emplace_back(fields[i].name, fields[i].name_length);
    // Declared outside the loop because every fetch writes into these same buffers.
    ResultBinds binds(fields, n);
    if (mysql_stmt_bind_result(stmt.get(), binds.binds.data()) != 0) return StmtError(stmt.get());
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt.get());
      if (rc == MYSQL_NO_DATA) break;
      // The other nonzero code, MYSQL_DATA_TRUNCATED, is let through: it is expected for a cell
      // longer than its buffer and is dealt with below.
      if (rc == 1) return StmtError(stmt.get());
      std::vector<Value> cells;
      cells.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        MYSQL_BIND& b = binds.binds[i];
        // Checked first, since for a NULL the buffer may still hold the value of an earlier row.
        if (binds.nulls[i]) {
          cells.emplace_back(std::monostate{});
        } else if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
          // 9223372036854775808 sits in the slot as a negative number; cast back, it is above
          // INT64_MAX and becomes text, just as TextCell does it.
          if (b.is_unsigned && static_cast<std::uint64_t>(binds.ints[i]) > INT64_MAX)
            cells.emplace_back(std::to_string(static_cast<std::uint64_t>(binds.ints[i])));
          else
            cells.emplace_back(binds.ints[i]);
        } else if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
          cells.emplace_back(binds.doubles[i]);
        } else {
          const unsigned long length = binds.lengths[i];
          std::string text;
          // A 1000-byte cell leaves 256 bytes in the buffer and 1000 in lengths[i], so it is
          // fetched again at full size. The shared buffer is not enlarged, because its bind holds
          // a pointer to it.
          if (length > binds.texts[i].size()) {
            // Truncated: fetch the whole cell into a buffer of its size.
            text.resize(length);
            MYSQL_BIND whole{};
            unsigned long got = 0;
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = text.data();
            whole.buffer_length = length;
            whole.length = &got;
            if (mysql_stmt_fetch_column(stmt.get(), &whole, i, 0) != 0)
              return StmtError(stmt.get());
          } else {
            text.assign(binds.texts[i].data(), length);
          }
          cells.push_back(TextCell(fields[i], text, dsn_.parse_time));
        }
      }
      TRY(out.Add(std::move(cells)));
    }
    return std::move(out.rows());
  }

  base::Status Ping() override {
    if (mysql_ping(db_) != 0) return DbError();
    return base::Ok();
  }

  // The client library has no way to cancel from another thread; shutting
  // the socket down ends the wait at once and leaves the connection broken,
  // which is what an ended call wants. It goes through our own duplicate of
  // the socket: the library may have closed its descriptor after a failure,
  // and that number may already name another file.
  void Interrupt() override {
    // Keeps the destructor from closing the descriptor between the test and the shutdown.
    std::lock_guard lock(close_mu_);
    // A shutdown acts on the socket behind every descriptor, so the library's blocked call ends
    // too. With no duplicate, socket_ is -1 and this does nothing.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

 private:
  // After success the caller must deal with any rows before it sends the next statement.
  base::Status RunText(std::string_view statement) {
    if (mysql_real_query(db_, statement.data(), statement.size()) != 0) return DbError();
    return base::Ok();
  }

  // Also binds and executes. The argument buffers can go at the return because the library has
  // sent them during execute; the caller gets a statement ready for its counters or rows.
  base::Result<StmtPtr> Prepare(std::string_view statement, const std::vector<Value>& params) {
    StmtPtr stmt{mysql_stmt_init(db_)};
    // There is no statement to ask, so the error comes from the connection.
    if (!stmt) return DbError();
    if (mysql_stmt_prepare(stmt.get(), statement.data(), statement.size()) != 0)
      return StmtError(stmt.get());
    // The library reads one bind per placeholder. With three placeholders and two arguments it
    // would read past the end of the vector.
    const unsigned long expected = mysql_stmt_param_count(stmt.get());
    if (expected != params.size()) {
      return base::Error("sql: expected " + std::to_string(expected) + " arguments, got " +
                         std::to_string(params.size()));
    }
    ParamBinds binds(params);
    if (mysql_stmt_bind_param(stmt.get(), binds.binds.data()) != 0 ||
        mysql_stmt_execute(stmt.get()) != 0) {
      return StmtError(stmt.get());
    }
    return stmt;
  }

  // "Error 1062 (23000): Duplicate entry ...".
  base::Error Format(unsigned code, const char* state, const char* message) const {
    std::string text = "Error " + std::to_string(code);
    if (state != nullptr && *state != '\0') text += std::string(" (") + state + ")";
    text += ": ";
    text += message != nullptr ? message : "";
    // A server message may quote what the client sent, so the password is masked in each error
    // this class makes from one.
    return base::Error(detail::HideSecret(std::move(text), dsn_.password));
  }
  base::Error DbError() const {
    return Format(mysql_errno(db_), mysql_sqlstate(db_), mysql_error(db_));
  }
  // Statement errors are kept on the statement, so it must still be open here. Callers return this
  // value directly, which builds it before their StmtPtr closes the handle.
  base::Error StmtError(MYSQL_STMT* s) const {
    return Format(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
  }

  std::mutex close_mu_;
  MYSQL* db_;
  // -1 when the duplicate could not be made.
  int socket_;
  // Kept after the connect for parse_time and for the password to mask.
  MySQLDSN dsn_;
  Limits limits_;
};

// Connects without blocking, waiting on the socket, so that the end of `ctx`
// ends the connect at once; the library keeps its own connect timeout. The
// connection's later calls block as usual.
base::Status Connect(MYSQL* db, const MySQLDSN& dsn, const base::ContextPtr& ctx) {
  // No argument: the library's own stack size for the connect's coroutine.
  if (mysql_options(db, MYSQL_OPT_NONBLOCK, nullptr) != 0)
    return base::Error("mysql: out of memory");
  const char* socket = dsn.socket.empty() ? nullptr : dsn.socket.c_str();
  MYSQL* connected = nullptr;
  // Returns the events the library waits for, as MYSQL_WAIT_ bits, or 0 once the connect has
  // finished, well or badly.
  int status = mysql_real_connect_start(
      &connected, db, dsn.socket.empty() ? dsn.host.c_str() : nullptr, dsn.user.c_str(),
      dsn.password.c_str(), dsn.database.empty() ? nullptr : dsn.database.c_str(), dsn.port, socket,
      0);
  detail::ConnectWait wait(ctx);
  while (status != 0) {
    std::optional<base::TimePoint> deadline;
    if ((status & MYSQL_WAIT_TIMEOUT) != 0)
      deadline =
          base::SteadyClock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(db));
    // The socket is asked for on each round, since the library may open another one while it tries
    // a host's addresses.
    const auto outcome =
        wait.Wait(static_cast<int>(mysql_get_socket(db)), (status & MYSQL_WAIT_READ) != 0,
                  (status & MYSQL_WAIT_WRITE) != 0, deadline);
    // Leaves the connect half done; the caller closes `db`, which must not be used for anything
    // else.
    if (outcome == detail::ConnectWait::Outcome::kEnded)
      return base::Error::Wrap("mysql: connect", wait.Ended());
    // The library is told what happened; it checks the socket itself.
    status = mysql_real_connect_cont(&connected, db,
                                     outcome == detail::ConnectWait::Outcome::kTimedOut
                                         ? MYSQL_WAIT_TIMEOUT
                                         : (status & ~MYSQL_WAIT_TIMEOUT));
  }
  if (connected != nullptr) return base::Ok();
  // The password is not masked here; OpenMySQL does that for whatever this function returns.
  return base::Error("Error " + std::to_string(mysql_errno(db)) + " (" + mysql_sqlstate(db) +
                     "): " + mysql_error(db));
}

}  // namespace

namespace detail {

base::Result<std::unique_ptr<Connection>> OpenMySQL(const std::string& text,
                                                    const OpenOptions& options) {
  MySQLDSN dsn = TRY(ParseMySQLDSN(text));
  // Nothing owns `db` until the connection object is made, so a failure before that has to close
  // it by hand.
  MYSQL* db = mysql_init(nullptr);
  if (db == nullptr) return base::Error("mysql: out of memory");
  // LOAD DATA LOCAL would let the server ask for any file this process can read.
  const unsigned int no_local = 0;
  mysql_optionsv(db, MYSQL_OPT_LOCAL_INFILE, &no_local);
  // Text is always exchanged as utf8mb4, which is why the DSN parser takes only UTF-8 names for
  // its charset parameter.
  mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &dsn.connect_timeout_s);
  // 0 means not set and leaves the library's own behaviour.
  if (dsn.read_timeout_s > 0) mysql_optionsv(db, MYSQL_OPT_READ_TIMEOUT, &dsn.read_timeout_s);
  if (dsn.write_timeout_s > 0) mysql_optionsv(db, MYSQL_OPT_WRITE_TIMEOUT, &dsn.write_timeout_s);
  if (dsn.socket.empty()) {
    // "localhost" would otherwise mean the local socket.
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &tcp);
  }
  if (dsn.tls != MySQLDSN::TLS::kOff) {
    const my_bool yes = 1, verify = dsn.tls == MySQLDSN::TLS::kVerify;
    // With kPreferred encryption is not enforced, so a server without TLS is still accepted; only
    // kVerify checks the certificate.
    if (dsn.tls != MySQLDSN::TLS::kPreferred) mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  if (auto connected = Connect(db, dsn, options.context); !connected.ok()) {
    mysql_close(db);
    return base::Error(HideSecret(connected.error().message(), dsn.password));
  }
  // Possible only now that the socket exists. If it fails the connection still works, but
  // Interrupt has no effect.
  const int own_socket = ::fcntl(static_cast<int>(mysql_get_socket(db)), F_DUPFD_CLOEXEC, 0);
  return std::unique_ptr<Connection>(
      std::make_unique<MySQLConnection>(db, own_socket, std::move(dsn), options.limits));
}

}  // namespace detail
}  // namespace platform::sql
