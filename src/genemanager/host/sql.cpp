// The SQL functions: a gene opens SQLite databases in its data space and
// PostgreSQL or MySQL databases the URL policy lets through, runs statements
// and queries on the connection it opened last, and reads the last result as
// JSON and the last error as text. Everything lives for one gene call only.
#include "platform/sql/sql.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "base/host_wait.h"
#include "base/json.h"
#include "genemanager/call_context.h"
#include "genemanager/call_states.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/sql_sandbox.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/host_memory.h"

namespace genemanager {
namespace host {
namespace {

using platform::sql::Value;

// A gene's query result is held whole until the gene reads it; past these it
// is an error instead of an exhausted process. No one value may be longer
// either: SQLite refuses to build it before it allocates anything.
constexpr platform::sql::Limits kResultLimits{.max_rows = 250'000, .max_bytes = 32u << 20};

void StoreError(SQLState& state, std::string text) {
  WASMSQLResult result;
  result.error = std::move(text);
  std::lock_guard lock(state.mu);
  state.last_result = std::move(result);
  state.result_held.Release();
}

// `result` holds `bytes` already taken into `held`.
void StoreResult(SQLState& state, WASMSQLResult result, base::MemoryLease held = {}) {
  std::lock_guard lock(state.mu);
  state.last_result = std::move(result);
  state.result_held = std::move(held);
}

// SQLite reports only "out of memory"; the gene learns which bound it reached,
// with what that bound held when it refused.
std::string MemoryRefused(std::uint64_t bytes, const base::MemoryRefusal& refusal) {
  const std::string held = std::to_string(refusal.used) + " of " + std::to_string(refusal.limit);
  if (refusal.budget == &HostMemory()) {
    return "host memory bound reached: SQL statement needs " + std::to_string(bytes) +
           " more bytes while gene calls hold " + held;
  }
  return "SQL memory bound reached: the statement needs " + std::to_string(bytes) +
         " more bytes while the call's SQL work holds " + held;
}

// What a query's rows take once the gene can read them.
std::uint64_t RowBytes(const platform::sql::Rows& rows) {
  std::uint64_t bytes = 0;
  for (const auto& row : rows.rows) {
    for (const Value& v : row) {
      if (const auto* text = std::get_if<std::string>(&v)) {
        bytes += text->size();
      } else if (const auto* blob = std::get_if<platform::sql::Blob>(&v)) {
        bytes += blob->bytes.size();
      }
      bytes += sizeof(base::Json);
    }
  }
  return bytes;
}

// While the database works, the end of the gene call (its deadline, or a
// cancel) interrupts it, so a call never outlives its deadline waiting on a
// database.
template <typename F>
auto Watched(const base::ContextPtr& ctx, platform::sql::Connection& db, F&& work) {
  struct Watch {
    std::mutex mu;
    platform::sql::Connection* db;
  };
  auto watch = std::make_shared<Watch>();
  watch->db = &db;
  const std::uint64_t id = ctx->OnDone([watch] {
    std::lock_guard lock(watch->mu);
    if (watch->db != nullptr) watch->db->Interrupt();
  });
  // The call waits on the database, not on the gene: its idle window must not run out.
  const base::HostWaitScope waiting(ctx);
  auto result = work();
  {
    std::lock_guard lock(watch->mu);
    watch->db = nullptr;
  }
  ctx->RemoveOnDone(id);
  return result;
}

// A statement's arguments: JSON integers keep their exact 64-bit value,
// other numbers are floating point.
base::Result<std::vector<Value>> ParseArgs(const std::optional<std::string>& text) {
  std::vector<Value> args;
  if (!text || text->empty() || *text == "[]") return args;
  auto json = base::ParseJson(*text);
  if (!json.ok()) return base::Error("invalid arguments JSON: " + json.error().message());
  if (json->is_null()) return args;
  if (!json->is_array()) {
    return base::Error("invalid arguments JSON: cannot unmarshal " +
                       std::string(json->type_name()) + " into an array");
  }
  for (std::size_t i = 0; i < json->size(); ++i) {
    const base::Json& v = (*json)[i];
    if (v.is_null())
      args.emplace_back(std::monostate{});
    else if (v.is_boolean())
      args.emplace_back(v.get<bool>());
    else if (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)
      args.emplace_back(v.get<double>());
    else if (v.is_number_integer())
      args.emplace_back(v.get<std::int64_t>());
    else if (v.is_number())
      args.emplace_back(v.get<double>());
    else if (v.is_string())
      args.emplace_back(v.get<std::string>());
    else {
      return base::Error("sql: converting argument $" + std::to_string(i + 1) +
                         " type: unsupported type " + std::string(v.type_name()));
    }
  }
  return args;
}

// The arguments as a debug line shows them: [1 text <nil> true].
std::string ArgsText(const std::vector<Value>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            out += "<nil>";
          else if constexpr (std::is_same_v<T, bool>)
            out += v ? "true" : "false";
          else if constexpr (std::is_same_v<T, std::string>)
            out += v;
          else if constexpr (std::is_same_v<T, platform::sql::Blob>)
            out += std::string(v.bytes.begin(), v.bytes.end());
          else
            out += base::ToJsonText(base::Json(v));
        },
        args[i]);
  }
  return out + "]";
}

// A cell as the gene sees it: bytes become text holding the same bytes.
base::Json CellJson(const Value& v) {
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<T, platform::sql::Blob>)
          return std::string(x.bytes.begin(), x.bytes.end());
        else
          return x;
      },
      v);
}

// What sqlExec and sqlQuery share up to the run: the state, the statement,
// the current connection and the arguments; nothing after a failure, which
// is then stored.
struct Prepared {
  std::shared_ptr<SQLState> state;
  std::string sql;
  std::shared_ptr<WASMSQLConnection> conn;
  std::vector<Value> args;
};
std::optional<Prepared> Prepare(HostCall& call, const TraceLog& log, const std::string& tag,
                                std::uint32_t sql_p, std::uint32_t args_p) {
  log.Info(tag, "call start");
  auto state = SQLStateFromContext(call.context());
  if (!state) {
    log.Error(tag, "no SQL state in context");
    return std::nullopt;
  }
  auto sql = ReadText(call, sql_p);
  if (!sql.ok()) {
    log.Error(tag, "invalid query string");
    StoreError(*state, "invalid query string");
    return std::nullopt;
  }
  auto args_text = ReadText(call, args_p);
  std::shared_ptr<WASMSQLConnection> conn;
  {
    std::lock_guard lock(state->mu);
    conn = state->current_conn;
  }
  if (!conn || !conn->db) {
    log.Error(tag, "no active connection");
    StoreError(*state, "no active database connection");
    return std::nullopt;
  }
  auto args = ParseArgs(args_text.ok() ? std::optional(*args_text) : std::nullopt);
  if (!args.ok()) {
    log.Info(tag, [&] { return "error parsing args: " + args.error().message(); });
    StoreError(*state, args.error().message());
    return std::nullopt;
  }
  log.Info(tag, [&] { return "query=" + *sql + ", args=" + ArgsText(*args); });
  return Prepared{std::move(state), std::move(*sql), std::move(conn), std::move(*args)};
}

// Runs a statement or query (`op`) on the current connection, timing it into
// `took`; a failure is logged, recorded and stored, and gives nothing.
template <typename F>
auto RunTimed(HostCall& call, const TraceLog& log, const std::string& tag, std::string_view op,
              const Prepared& p, base::Nanos& took, F&& work)
    -> std::optional<std::decay_t<decltype(work().value())>> {
  const auto start = std::chrono::steady_clock::now();
  const platform::sql::SQLiteMemoryScope memory(p.state->memory);
  auto done = Watched(call.context(), *p.conn->db, work);
  took = std::chrono::duration_cast<base::Nanos>(std::chrono::steady_clock::now() - start);
  if (done.ok()) return std::move(done).value();
  const std::string text = memory.refused() > 0 ? MemoryRefused(memory.refused(), memory.refusal())
                                                : done.error().message();
  log.Info(tag, [&] { return "error: " + text; });
  if (log) log.get()->RecordSQLCall(op, p.sql, took, -1, -1, text);
  StoreError(*p.state, text);
  return std::nullopt;
}

std::uint32_t Open(HostCall& call, const std::string& root_dir, std::uint32_t driver_p,
                   std::uint32_t dsn_p) {
  const std::string tag = "sqlOpen";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        log.Info(tag, "call start");
        auto state = SQLStateFromContext(call.context());
        auto driver = ReadText(call, driver_p);
        auto dsn = ReadText(call, dsn_p);
        if (!state || !driver.ok() || !dsn.ok()) {
          log.Error(tag, state ? "invalid driver or dsn string" : "no SQL state in context");
          return ReturnText(call, "");
        }
        auto fail = [&](std::string text) {
          StoreError(*state, std::move(text));
          return ReturnText(call, "");
        };
        log.Info(tag, [&] { return "driver=" + *driver; });
        std::string lower = *driver;
        for (char& c : lower)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string source = *dsn;
        if (lower == "sqlite" || lower == "sqlite3") {
          auto space = DataSpaceFromContext(call.context());
          if (!space || space->empty()) {
            log.Error(tag, "no dataspace in context");
            return fail("no dataspace available for SQLite");
          }
          if (root_dir.empty()) {
            log.Error(tag, "rootDir is empty");
            return fail("rootDir not configured");
          }
          auto sandboxed = sandboxSQLiteDSN(root_dir, *space, *dsn, log);
          if (!sandboxed.ok()) {
            log.Error(tag, sandboxed.error().message());
            return fail(sandboxed.error().message());
          }
          source = std::move(*sandboxed);
          log.Info(tag, [&] { return "sandboxed DSN: " + source; });
        } else if (!CheckURLPermission(call.context(), *dsn, log.get()).second) {
          log.Info(tag, "DSN blocked by permission policy");
          return fail("DSN blocked by permission policy");
        }
        const platform::sql::SQLiteMemoryScope memory(state->memory);
        auto db = [&] {
          // A wait on the server, not the gene; the call's end ends the connect.
          const base::HostWaitScope waiting(call.context());
          return platform::sql::Open(*driver, source,
                                     {.limits = kResultLimits,
                                      .confined = true,
                                      .max_value_bytes = kResultLimits.max_bytes,
                                      .context = call.context()});
        }();
        if (!db.ok()) {
          log.Info(tag, [&] { return "error opening: " + db.error().message(); });
          return fail(db.error().message());
        }
        auto pinged = Watched(call.context(), **db, [&] { return (*db)->Ping(); });
        if (!pinged.ok()) {
          log.Info(tag, [&] { return "error pinging: " + pinged.error().message(); });
          return fail(pinged.error().message());
        }
        auto conn = std::make_shared<WASMSQLConnection>();
        conn->db = std::move(*db);
        conn->driver = *driver;
        conn->dsn = std::move(source);
        conn->in_use = true;
        {
          std::lock_guard lock(state->mu);
          conn->id = state->NextConnID();
          state->connections[conn->id] = conn;
          state->current_conn = conn;
        }
        log.Info(tag, [&] { return "connection opened: " + conn->id; });
        return ReturnText(call, conn->id);
      },
      [](const std::string&) {});
}

std::uint32_t Exec(HostCall& call, std::uint32_t sql_p, std::uint32_t args_p) {
  const std::string tag = "sqlExec";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto p = Prepare(call, log, tag, sql_p, args_p);
        if (!p) return 0;
        base::Nanos took{0};
        auto done = RunTimed(call, log, tag, "exec", *p, took,
                             [&] { return p->conn->db->Exec(p->sql, p->args); });
        if (!done) return 0;
        log.Info(tag, [&] {
          return "success: rows_affected=" + std::to_string(done->rows_affected) +
                 ", last_insert_id=" + std::to_string(done->last_insert_id);
        });
        if (log) log.get()->RecordSQLCall("exec", p->sql, took, done->rows_affected, -1, "");
        WASMSQLResult result;
        result.rows_affected = done->rows_affected;
        result.last_insert_id = done->last_insert_id;
        StoreResult(*p->state, std::move(result));
        return 1;
      },
      [](const std::string&) {});
}

std::uint32_t Query(HostCall& call, std::uint32_t sql_p, std::uint32_t args_p) {
  const std::string tag = "sqlQuery";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto p = Prepare(call, log, tag, sql_p, args_p);
        if (!p) return 0;
        base::Nanos took{0};
        auto rows = RunTimed(call, log, tag, "query", *p, took,
                             [&] { return p->conn->db->Query(p->sql, p->args); });
        if (!rows) return 0;
        {
          // The previous result goes before the new one is charged.
          std::lock_guard lock(p->state->mu);
          p->state->last_result.reset();
          p->state->result_held.Release();
        }
        base::MemoryLease held(p->state->memory);
        if (const std::uint64_t bytes = RowBytes(*rows); !held.Grow(bytes)) {
          const std::string text = MemoryRefused(bytes, base::RefusalOf(p->state->memory, bytes));
          log.Info(tag, [&] { return "error: " + text; });
          if (log) log.get()->RecordSQLCall("query", p->sql, took, -1, -1, text);
          StoreError(*p->state, text);
          return 0;
        }
        WASMSQLResult result;
        result.columns = std::move(rows->columns);
        result.rows.reserve(rows->rows.size());
        for (const auto& row : rows->rows) {
          auto& cells = result.rows.emplace_back();
          cells.reserve(row.size());
          for (const Value& v : row)
            cells.push_back(CellJson(v));
        }
        const int count = static_cast<int>(result.rows.size());
        log.Info(tag, [&] {
          return "success: " + std::to_string(result.columns.size()) + " columns, " +
                 std::to_string(count) + " rows";
        });
        if (log) log.get()->RecordSQLCall("query", p->sql, took, -1, count, "");
        StoreResult(*p->state, std::move(result), std::move(held));
        return 1;
      },
      [](const std::string&) {});
}

// The last result in its JSON form: keys in their fixed order, empty members
// left out.
std::string ResultJson(const WASMSQLResult& r) {
  std::string out = "{";
  auto member = [&](std::string_view key, const base::Json& value) {
    if (out.size() > 1) out += ',';
    out.append("\"").append(key).append("\":").append(base::ToJsonText(value));
  };
  if (!r.columns.empty()) member("columns", r.columns);
  if (!r.rows.empty()) {
    for (const auto& row : r.rows) {
      for (const base::Json& cell : row) {
        if (cell.is_number_float() && !std::isfinite(cell.get<double>())) {
          const double d = cell.get<double>();
          return base::ToJsonText(
              base::Json{{"error", std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                                               : d > 0 ? "+Inf"
                                                                                       : "-Inf")}});
        }
      }
    }
    member("rows", r.rows);
  }
  if (r.rows_affected != 0) member("rows_affected", r.rows_affected);
  if (r.last_insert_id != 0) member("last_insert_id", r.last_insert_id);
  if (!r.error.empty()) member("error", r.error);
  return out + "}";
}

std::uint32_t GetResult(HostCall& call) {
  const std::string tag = "sqlGetResult";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        log.Info(tag, "call start");
        auto state = SQLStateFromContext(call.context());
        std::string json = "{}";
        if (state) {
          std::lock_guard lock(state->mu);
          if (state->last_result) json = ResultJson(*state->last_result);
        }
        log.Info(tag, "call end");
        return ReturnText(call, json);
      },
      [](const std::string&) {});
}

std::uint32_t GetError(HostCall& call) {
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto state = SQLStateFromContext(call.context());
        std::string text;
        if (state) {
          std::lock_guard lock(state->mu);
          if (state->last_result) text = state->last_result->error;
        }
        return ReturnText(call, text);
      },
      [](const std::string&) {});
}

std::uint32_t Close(HostCall& call, std::uint32_t id_p) {
  const std::string tag = "sqlClose";
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        log.Info(tag, "call start");
        auto state = SQLStateFromContext(call.context());
        if (!state) {
          log.Info(tag, "no connection to close");
          return 0;
        }
        const std::string id = ReadText(call, id_p).value_or("");
        std::lock_guard lock(state->mu);
        std::shared_ptr<WASMSQLConnection> conn;
        if (id.empty()) {
          conn = state->current_conn;
        } else if (auto it = state->connections.find(id); it != state->connections.end()) {
          conn = it->second;
        }
        if (!conn || !conn->db) {
          log.Info(tag, "no connection to close");
          return 0;
        }
        conn->db.reset();
        state->connections.erase(conn->id);
        if (state->current_conn && state->current_conn->id == conn->id) state->current_conn.reset();
        log.Info(tag, [&] { return "connection closed: " + conn->id; });
        return 1;
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

void registerWASMUtilSQLHostFuncs(const HostContext& ctx) {
  // Every SQLite allocation of the process together stays within what one
  // call's memory may be, however many gene calls build values at once.
  static std::once_flag heap_bound;
  std::call_once(heap_bound, [] { platform::sql::SetSQLiteHeapLimit(kRuntimeMemoryBound); });
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("sqlOpen", HostFunc([root = ctx.root_dir](HostCall& c, U driver, U dsn) {
        return host::Open(c, root, driver, dsn);
      }),
      "database", "cw");
  Put("sqlClose", HostFunc([](HostCall& c, U id) { return host::Close(c, id); }), "database", "w");
  Put("sqlExec", HostFunc([](HostCall& c, U sql, U args) { return host::Exec(c, sql, args); }),
      "database", "w");
  Put("sqlQuery", HostFunc([](HostCall& c, U sql, U args) { return host::Query(c, sql, args); }),
      "database", "r");
  Put("sqlGetResult", HostFunc([](HostCall& c) { return host::GetResult(c); }), "database", "r");
  Put("sqlGetError", HostFunc([](HostCall& c) { return host::GetError(c); }), "database", "r");
}

}  // namespace genemanager
