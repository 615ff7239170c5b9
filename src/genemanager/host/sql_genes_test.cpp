// The SQL functions driven from the "sqlite" test gene built by asc: the same
// suite on SQLite in the data space and on the PostgreSQL and MariaDB servers
// that scripts/test.d/50-sql starts (named in ORLUNE_TEST_PG_DSN and
// ORLUNE_TEST_MYSQL_DSN; without them only SQLite runs), then what only a
// gene's SQLite and a gene's policy do. Suites named Gene* run on the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/json.h"
#include "base/testing/peak_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/testing/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"

namespace genemanager {
namespace {

using testing::TempDir;

constexpr std::uint32_t kSteps = 6;  // the gene's sqlSteps tool

// The trace from the first SQL line on: the gene's own lines before it print
// its parameters, DSNs included.
std::string HostLines(const DebugObject& trace) {
  const std::string log = trace.Log();
  const std::size_t first = log.find("(sqlOpen)");
  return first == std::string::npos ? "" : log.substr(first);
}

class GeneSQLTest {
 protected:
  schemas::WASMGenePtr MakeGene() {
    auto bytes = testing::ReadBuiltGene("sqlite");
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    if (!bytes.ok()) return nullptr;
    auto gene = testing::MakeTestGene(
        *bytes, {.name = "sql-gene", .data_space = "sqlspace", .root_dir = root_.path()});
    EXPECT_TRUE(gene.ok()) << gene.error().message();
    return gene.ok() ? *gene : nullptr;
  }

  // One gene call running `steps` (one a line, fields split by tabs); the
  // answers one a line.
  std::string RunSteps(const schemas::WASMGenePtr& gene, const std::string& steps,
                       base::ContextPtr ctx = nullptr) {
    if (!gene) return "no gene";
    auto answer =
        NewToolExecuteFunc(gene)(ctx ? ctx : gene->wasm_context, kSteps, {{"steps", steps}});
    if (!answer.ok()) return "error: " + answer.error().message();
    return answer->data;
  }

  TempDir root_;
};

struct Engine {
  const char* name;
  const char* driver;
  const char* dsn_env;  // null: SQLite in the data space
  std::string (*arg)(int n);
  const char* blob_type;
  const char* blob_literal;  // the bytes "AB\0"
  const char* insert_result;
  const char* duplicate_error;
};

std::string Question(int) {
  return "?";
}
std::string Dollar(int n) {
  return "$" + std::to_string(n);
}

const Engine kEngines[] = {
    {"sqlite", "sqlite", nullptr, Question, "BLOB", "X'414200'",
     R"({"rows_affected":1,"last_insert_id":1})", "UNIQUE constraint failed: suite.id (1555)"},
    {"postgres", "pgx", "ORLUNE_TEST_PG_DSN", Dollar, "BYTEA", "'\\x414200'::bytea",
     R"({"rows_affected":1})",
     R"(ERROR: duplicate key value violates unique constraint "suite_pkey" (SQLSTATE 23505))"},
    {"mariadb", "mysql", "ORLUNE_TEST_MYSQL_DSN", Question, "LONGBLOB", "X'414200'",
     R"({"rows_affected":1})", "Error 1062 (23000): Duplicate entry '3' for key 'PRIMARY'"},
};

class GeneSQLEngines : public GeneSQLTest, public ::testing::TestWithParam<Engine> {};

TEST_P(GeneSQLEngines, OneSuiteOnEveryEngine) {
  const Engine& e = GetParam();
  std::string dsn = "suite.db";
  if (e.dsn_env != nullptr) {
    const char* env = std::getenv(e.dsn_env);
    if (env == nullptr || *env == '\0') GTEST_SKIP() << e.dsn_env << " is not set";
    dsn = env;
  }
  auto gene = MakeGene();
  ASSERT_TRUE(gene);
  auto ph = [&](int n) { return e.arg(n); };
  auto trace = std::make_shared<DebugObject>();
  const base::ContextPtr traced = WithTextValue(gene->wasm_context, kDebuggerKey, trace);

  struct Step {
    std::string step;
    std::string want;
  };
  const std::string select_all = "SELECT id, f, s, b, n, z FROM suite WHERE id = " + ph(1);
  const std::vector<Step> steps = {
      {"open\t" + std::string(e.driver) + "\t" + dsn, "conn_1"},
      {"exec\tDROP TABLE IF EXISTS suite\t[]", "1"},
      {"exec\tCREATE TABLE suite (id BIGINT PRIMARY KEY, f DOUBLE PRECISION, s TEXT, b " +
           std::string(e.blob_type) + ", n BIGINT, z TEXT)\t",
       "1"},
      // Integers past 2^53 keep their exact value on the way in and out.
      {"exec\tINSERT INTO suite (id, f, s, b, n, z) VALUES (" + ph(1) + ", " + ph(2) + ", " +
           ph(3) + ", " + e.blob_literal + ", " + ph(4) + ", " + ph(5) +
           ")\t[9007199254740993, 0.5, \"grüße \\\"q\\\" <&>\", -9223372036854775808, null]",
       "1"},
      {"result", e.insert_result},
      {"query\t" + select_all + "\t[9007199254740993]", "1"},
      {"result",
       R"({"columns":["id","f","s","b","n","z"],"rows":[[9007199254740993,0.5,"grüße \"q\" \u003c\u0026\u003e","AB\u0000",-9223372036854775808,null]]})"},
      {"sdk\tSELECT count(*) FROM suite", "1 1"},
      // A transaction rolled back leaves nothing; one committed stays.
      {"exec\tBEGIN\t[]", "1"},
      {"exec\tINSERT INTO suite (id) VALUES (" + ph(1) + ")\t[2]", "1"},
      {"exec\tROLLBACK\t[]", "1"},
      {"exec\tBEGIN\t[]", "1"},
      {"exec\tINSERT INTO suite (id) VALUES (" + ph(1) + ")\t[3]", "1"},
      {"exec\tCOMMIT\t[]", "1"},
      {"query\tSELECT id FROM suite ORDER BY id\t[]", "1"},
      {"result", R"({"columns":["id"],"rows":[[3],[9007199254740993]]})"},
      // A constraint error: 0, the engine's text, and a result holding only it.
      {"exec\tINSERT INTO suite (id) VALUES (3)\t", "0"},
      {"error", e.duplicate_error},
      {"result", base::ToJsonText(base::Json{{"error", e.duplicate_error}})},
      {"exec\tUPDATE suite SET s = 'x' WHERE id = -1\t", "1"},
      {"result", "{}"},
      {"query\tSELECT id, s FROM suite WHERE id = " + ph(1) + "\t[-1]", "1"},
      {"result", R"({"columns":["id","s"]})"},
      {"query\tSELECT id FROM suite WHERE id = " + ph(1) + "\t{\"a\":1}", "0"},
      {"error", "invalid arguments JSON: cannot unmarshal object into an array"},
      {"query\tSELECT id FROM suite WHERE id = " + ph(1) + "\t[[1]]", "0"},
      {"error", "sql: converting argument $1 type: unsupported type array"},
      {"exec\tDROP TABLE suite\t[]", "1"},
      {"close\t", "1"},
      {"exec\tSELECT 1\t[]", "0"},
      {"error", "no active database connection"},
      {"close\t", "0"},
  };
  std::string script, want;
  for (const Step& s : steps) {
    script += s.step + "\n";
    want += (want.empty() ? "" : "\n") + s.want;
  }
  EXPECT_EQ(RunSteps(gene, script, traced), want);

  const auto records = trace->SQLCalls();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().op, "exec");
  EXPECT_EQ(records.front().query, "DROP TABLE IF EXISTS suite");
  if (const char* password = std::getenv("ORLUNE_TEST_SQL_PASSWORD")) {
    EXPECT_EQ(HostLines(*trace).find(password), std::string::npos) << HostLines(*trace);
  }
}

INSTANTIATE_TEST_SUITE_P(GeneSQL, GeneSQLEngines, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

class GeneSQLite : public GeneSQLTest, public ::testing::Test {};

TEST_F(GeneSQLite, TheDataSpaceIsTheOnlyPlaceSQLReaches) {
  auto gene = MakeGene();
  ASSERT_TRUE(gene);
  const std::string space = root_ / "Data/Gene/sqlspace";
  TempDir outside;
  std::filesystem::create_directories(space);
  ASSERT_EQ(::symlink(outside.path().c_str(), (space + "/out").c_str()), 0);
  const std::string escape = outside / "escape.db";
  const std::string steps =
      "open\tsqlite\t:memory:\n"
      "open\tsqlite\t:memory:\n"
      "open\tsqlite\t../x.db\n"
      "error\n"
      "open\tsqlite\t%2e%2e/x.db\n"
      "error\n"
      "open\tsqlite\tout/x.db\n"
      "error\n"
      "open\tsqlite3\tok.db\n"
      "error\n"
      "open\tsqlite\tfile:inside.db?mode=rwc\n"
      "exec\tATTACH DATABASE '" +
      escape +
      "' AS x\t\n"
      "error\n"
      "exec\tVACUUM INTO '" +
      escape +
      "'\t\n"
      "error\n"
      "query\tSELECT load_extension('libsqlite3.so.0')\t\n"
      "error\n"
      "exec\tVACUUM\t\n"
      "query\tWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n\t\n"
      "error\n"
      "close\tconn_1\n"
      "close\tconn_1\n"
      "query\tSELECT 1\t\n"
      "result\n";
  EXPECT_EQ(
      RunSteps(gene, steps),
      "conn_1\nconn_2\n\npath traversal not allowed\n\npath traversal not allowed\n"
      "\npath escaped sandbox\n\nsql: unknown driver \"sqlite3\"\n"
      "conn_3\n0\nnot authorized (23)\n0\nauthorization denied (23)\n0\nnot authorized (1)\n1\n"
      "0\nquery result too large: more than 250000 rows\n1\n0\n1\n"
      R"({"columns":["1"],"rows":[[1]]})");
  EXPECT_FALSE(testing::Exists(escape));
  EXPECT_TRUE(testing::Exists(space + "/inside.db"));
  EXPECT_FALSE(testing::Exists(space + "/ok.db")) << "sqlite3 is not a driver; nothing opened";
}

TEST_F(GeneSQLite, EveryCallStartsAfreshAndNeedsADataSpace) {
  auto gene = MakeGene();
  ASSERT_TRUE(gene);
  EXPECT_EQ(RunSteps(gene, "open\tsqlite\tkeep.db\nexec\tCREATE TABLE t (a)\t\nresult\nerror\n"),
            "conn_1\n1\n{}\n");
  // The next call has no connection, its own ids and no last result. A failed
  // open leaves its error readable after a later good one; closing the current
  // connection leaves none current, though conn_1 is still open. Whole JSON
  // numbers bind as integers, others as floating point.
  EXPECT_EQ(
      RunSteps(gene,
               "result\nerror\nexec\tSELECT 1\t\nopen\tsqlite\tkeep.db\n"
               "open\tsqlite\t../no\nopen\tsqlite\tkeep.db\nerror\n"
               "query\tSELECT count(*) FROM t\t\nresult\n"
               "query\tSELECT ?, ?, ?, ?, ?, typeof(?)\t[1, 1.5, \"a\", null, true, 1]\n"
               "result\nclose\t\nquery\tSELECT 1\t\nerror\nclose\tconn_1\n"),
      "{}\n\n0\nconn_1\n\nconn_2\npath traversal not allowed\n1\n"
      R"j({"columns":["count(*)"],"rows":[[0]]})j"
      "\n1\n"
      R"j({"columns":["?","?","?","?","?","typeof(?)"],"rows":[[1,1.5,"a",null,1,"integer"]]})j"
      "\n1\n0\nno active database connection\n1");
  auto no_space = WithTextValue(gene->wasm_context, kDataSpaceKey, std::string());
  EXPECT_EQ(RunSteps(gene, "open\tsqlite\t:memory:\nerror\n", no_space),
            "\nno dataspace available for SQLite");
}

TEST_F(GeneSQLite, ValuesAndWorkPastTheCallsMemoryFailBeforeTheHostMakesThem) {
  auto gene = MakeGene();
  ASSERT_TRUE(gene);
  bool measured = base::testing::ResetPeakRSS();
  std::uint64_t before = base::testing::CurrentRSS();
  // One value past the result's bound, however it is built, is refused before
  // SQLite allocates it.
  EXPECT_EQ(RunSteps(gene,
                     "open\tsqlite\t:memory:\n"
                     "query\tSELECT length(randomblob(1000000000))\t\nerror\n"
                     "query\tSELECT length(zeroblob(500000000))\t\nerror\n"
                     "exec\tCREATE TABLE t AS SELECT printf('%.*c', 40000000, 'x') AS v\t\nerror\n"
                     "query\tSELECT v IS NULL FROM t\t\nresult\n"
                     "query\tSELECT length(randomblob(1000000))\t\nresult\n"),
            // SQLite's printf gives up at the length bound without an error: the value
            // it stores is null, never the 40 MB asked for.
            "conn_1\n0\nstring or blob too big (18)\n0\nstring or blob too big (18)\n"
            "1\n\n1\n"
            R"j({"columns":["v IS NULL"],"rows":[[1]]})j"
            "\n1\n"
            R"j({"columns":["length(randomblob(1000000))"],"rows":[[1000000]]})j");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (measured) EXPECT_LT((base::testing::PeakRSS() - before) >> 20, 64u);
#endif
  // Values each within it that SQLite holds at once pass the call's SQL
  // memory, which stops them short of 64 MiB.
  measured = base::testing::ResetPeakRSS();
  before = base::testing::CurrentRSS();
  const std::string many = RunSteps(gene,
                                    "open\tsqlite\t:memory:\n"
                                    "query\tSELECT randomblob(30000000), randomblob(30000000), "
                                    "randomblob(30000000)\t\nerror\n"
                                    "query\tSELECT 1\t\nresult\n");
  EXPECT_TRUE(many.starts_with("conn_1\n0\nSQL memory bound reached: the statement needs "))
      << many;
  EXPECT_TRUE(
      many.ends_with("\n1\n"
                     R"j({"columns":["1"],"rows":[[1]]})j"))
      << many;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (measured) EXPECT_LT((base::testing::PeakRSS() - before) >> 20, 80u);
#endif
}

TEST_F(GeneSQLite, ABlockedDSNNeverConnectsAndItsPasswordStaysOutOfTheTrace) {
  auto gene = MakeGene();
  ASSERT_TRUE(gene);
  auto trace = std::make_shared<DebugObject>();
  base::ContextPtr ctx = WithTextValue(gene->wasm_context, kDebuggerKey, trace);
  ctx = WithToolMetadata(
      ctx, {{"permissions",
             base::Json{{"approval_policy", "deny"}, {"url_allowlist", {"^postgres://ok/"}}}}});
  EXPECT_EQ(RunSteps(gene,
                     "open\tmysql\tapp:s3cret-pw@tcp(127.0.0.1:1)/db\nerror\nresult\n"
                     "open\tpgx\tpostgres://app:s3cret-pw@10.0.0.1/db\nerror\n",
                     ctx),
            "\nDSN blocked by permission policy\n{\"error\":\"DSN blocked by permission "
            "policy\"}\n\nDSN blocked by permission policy");
  const std::string log = HostLines(*trace);
  EXPECT_NE(log.find("URL blocked by permission (default deny, not in allowlist): "
                     "app:xxxxx@tcp(127.0.0.1:1)/db"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(sqlOpen) DSN blocked by permission policy"), std::string::npos);
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
}

}  // namespace
}  // namespace genemanager
