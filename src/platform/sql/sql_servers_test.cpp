// The server drivers against real servers: scripts/test.d/50-sql starts a
// PostgreSQL and a MariaDB on loopback and names them in ORLUNE_TEST_PG_DSN and
// ORLUNE_TEST_MYSQL_DSN; without those the suite has nothing to run against.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

struct Engine {
  const char* name;
  const char* driver;
  const char* dsn_env;
  // Placeholder of the n-th argument (from 1).
  std::string (*arg)(int n);
  const char* blob_type;
  const char* endless;  // a query that runs until it is stopped
};

const Engine kEngines[] = {
    {"postgres", "pgx", "ORLUNE_TEST_PG_DSN", [](int n) { return "$" + std::to_string(n); },
     "BYTEA", "SELECT pg_sleep(3600)"},
    {"mariadb", "mysql", "ORLUNE_TEST_MYSQL_DSN", [](int) { return std::string("?"); }, "LONGBLOB",
     "SELECT SLEEP(3600)"},
};

class Servers : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const char* dsn = std::getenv(GetParam().dsn_env);
    if (dsn == nullptr || *dsn == '\0')
      GTEST_SKIP() << GetParam().dsn_env << " is not set (scripts/test.d/50-sql sets it)";
    dsn_ = dsn;
    auto db = Open(GetParam().driver, dsn_, {.limits = {.max_rows = 1000, .max_bytes = 1 << 20}});
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    table_ = std::string("platform_sql_") + GetParam().name;
    ASSERT_TRUE(db_->Exec("DROP TABLE IF EXISTS " + table_).ok());
  }
  void TearDown() override {
    if (db_) (void)db_->Exec("DROP TABLE IF EXISTS " + table_);
  }
  std::string Args(int n) const {
    std::string out;
    for (int i = 1; i <= n; ++i)
      out += (i > 1 ? ", " : "") + GetParam().arg(i);
    return out;
  }

  std::string dsn_;
  std::unique_ptr<Connection> db_;
  std::string table_;
};

TEST_P(Servers, ValuesKeepTheirKindAndExactValue) {
  ASSERT_TRUE(db_->Ping().ok());
  auto created = db_->Exec("CREATE TABLE " + table_ +
                           " (id BIGINT PRIMARY KEY, f DOUBLE PRECISION, s TEXT, b " +
                           GetParam().blob_type + ", n BIGINT)");
  ASSERT_TRUE(created.ok()) << created.error().message();
  const std::vector<Value> row = {std::int64_t{9007199254740993}, 0.1, std::string("grüße ✓ 'q'"),
                                  Blob{{0, 1, 0xff, 0}}, std::monostate{}};
  auto ins = db_->Exec("INSERT INTO " + table_ + " VALUES (" + Args(5) + ")", row);
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  EXPECT_EQ(ins->rows_affected, 1);
  auto rows =
      db_->Query("SELECT id, f, s, b, n FROM " + table_ + " WHERE id = " + GetParam().arg(1),
                 {std::int64_t{9007199254740993}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0], row);
  // The same through the text protocol (no arguments).
  rows = db_->Query("SELECT id, f, s, b, n FROM " + table_);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0], row);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"id", "f", "s", "b", "n"}));
}

TEST_P(Servers, TransactionsCommitAndRollBack) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE " + table_ + " (k INT PRIMARY KEY)").ok());
  ASSERT_TRUE(db_->Exec("BEGIN").ok());
  ASSERT_TRUE(db_->Exec("INSERT INTO " + table_ + " VALUES (1)").ok());
  ASSERT_TRUE(db_->Exec("COMMIT").ok());
  ASSERT_TRUE(db_->Exec("BEGIN").ok());
  ASSERT_TRUE(
      db_->Exec("INSERT INTO " + table_ + " VALUES (" + Args(1) + ")", {std::int64_t{2}}).ok());
  ASSERT_TRUE(db_->Exec("ROLLBACK").ok());
  auto dup = db_->Exec("INSERT INTO " + table_ + " VALUES (1)");
  ASSERT_FALSE(dup.ok());
  const std::string& text = dup.error().message();
  EXPECT_TRUE(text.find("duplicate key") != std::string::npos ||
              text.find("Duplicate entry") != std::string::npos)
      << text;
  auto rows = db_->Query("SELECT k FROM " + table_);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0][0], Value{std::int64_t{1}});
}

TEST_P(Servers, AResultPastItsLimitsIsAnErrorAndTheConnectionGoesOn) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE " + table_ + " (k INT)").ok());
  std::string values;
  for (int i = 0; i < 1001; ++i)
    values += (i ? ",(" : "(") + std::to_string(i) + ")";
  ASSERT_TRUE(db_->Exec("INSERT INTO " + table_ + " VALUES " + values).ok());
  auto rows = db_->Query("SELECT k FROM " + table_);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "query result too large: more than 1000 rows");
  rows =
      db_->Query("SELECT k FROM " + table_ + " WHERE k > " + GetParam().arg(1), {std::int64_t{-1}});
  ASSERT_FALSE(rows.ok());
  rows = db_->Query("SELECT count(*) FROM " + table_);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->rows[0][0], Value{std::int64_t{1001}});
}

TEST_P(Servers, InterruptEndsAWait) {
  std::atomic<bool> returned = false;
  std::jthread interrupter([&](std::stop_token stop) {
    while (!returned && !stop.stop_requested()) {
      db_->Interrupt();
      std::this_thread::yield();
    }
  });
  auto r = db_->Query(GetParam().endless);
  returned = true;
  interrupter.join();
  EXPECT_FALSE(r.ok());
  db_.reset();  // a MySQL connection is broken after it
}

TEST_P(Servers, APasswordNeverReachesTheErrorText) {
  const std::string secret = std::getenv("ORLUNE_TEST_SQL_PASSWORD");
  std::string wrong = dsn_;
  wrong.replace(wrong.find(secret), secret.size(), "not-" + secret);
  auto db = Open(GetParam().driver, wrong);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message().find(secret), std::string::npos) << db.error().message();
  auto err = db_->Exec("SELECT '" + secret + "' FROM no_such_table_x");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message().find(secret), std::string::npos) << err.error().message();
}

INSTANTIATE_TEST_SUITE_P(Engines, Servers, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::sql
