#include "platform/sql/sql.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/descriptors.h"

namespace platform::sql {
namespace {

TEST(SQLite, RoundTripsEveryValueKindThroughParameters) {
  auto db = OpenSQLite(":memory:");
  ASSERT_TRUE(db.ok()) << db.error().message();
  Connection& c = **db;
  ASSERT_TRUE(c.Exec("CREATE TABLE t (a, b, c, d, e)").ok());
  const std::vector<Value> row = {std::monostate{}, std::int64_t{-7}, 2.5,
                                  std::string("it's \"q\"; DROP TABLE t;--"), Blob{{0, 1, 255}}};
  auto ins = c.Exec("INSERT INTO t VALUES (?, ?, ?, ?, ?)", row);
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  EXPECT_EQ(ins->rows_affected, 1);
  auto rows = c.Query("SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0], row);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(SQLite, ErrorsAreValues) {
  auto db = OpenSQLite(":memory:");
  ASSERT_TRUE(db.ok());
  EXPECT_FALSE((*db)->Exec("NOT SQL").ok());
  EXPECT_FALSE((*db)->Query("SELECT ?", {}).ok()) << "parameter count mismatch";
  auto bad = OpenSQLite("/nonexistent-dir/x.db");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("open /nonexistent-dir/x.db"), std::string::npos);
}

TEST(SQLite, FailedTransactionKeepsPreviousContents) {
  auto db = OpenSQLite(":memory:");
  ASSERT_TRUE(db.ok());
  Connection& c = **db;
  ASSERT_TRUE(c.Exec("CREATE TABLE t (k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(c.Exec("INSERT INTO t VALUES ('old')").ok());
  auto st = InTransaction(c, [&]() -> base::Status {
    TRY(c.Exec("DELETE FROM t"));
    TRY(c.Exec("INSERT INTO t VALUES ('dup')"));
    TRY(c.Exec("INSERT INTO t VALUES ('dup')"));
    return base::Ok();
  });
  EXPECT_FALSE(st.ok());
  auto rows = c.Query("SELECT k FROM t");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows->rows[0][0]), "old");
}

}  // namespace
}  // namespace platform::sql

namespace platform::sql {
namespace {

TEST(SQLiteConfined, StaysOnItsOneFile) {
  char dir_template[] = "/tmp/orlune-sql-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  auto db = Open("sqlite", "file:" + dir + "/main.db?mode=rwc", {.confined = true});
  ASSERT_TRUE(db.ok()) << db.error().message();
  Connection& c = **db;
  ASSERT_TRUE(c.Exec("CREATE TABLE t (a)").ok());
  // Every way SQL itself offers to reach another file is refused.
  const char* refused[] = {
      "ATTACH DATABASE '/tmp/orlune-escape.db' AS x",
      "VACUUM INTO '/tmp/orlune-escape.db'",
      "DETACH DATABASE main",
      "PRAGMA temp_store_directory = '/tmp'",
      "SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')",
  };
  for (const char* sql : refused) {
    auto r = c.Exec(sql);
    EXPECT_FALSE(r.ok()) << sql;
  }
  EXPECT_NE(access("/tmp/orlune-escape.db", F_OK), 0);
  // The file's own upkeep still works.
  EXPECT_TRUE(c.Exec("VACUUM").ok());
  EXPECT_TRUE(c.Exec("PRAGMA journal_mode = WAL").ok());

  // Unconfined (the configuration store) keeps plain paths and full SQL.
  auto plain = Open("sqlite", ":memory:");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE((*plain)->Exec("ATTACH DATABASE ':memory:' AS x").ok());
  std::filesystem::remove_all(dir);
}

TEST(SQLiteConfined, AResultPastItsLimitsIsAnErrorAndTheConnectionGoesOn) {
  auto db = Open("sqlite", ":memory:", {.limits = {.max_rows = 100, .max_bytes = 1000}});
  ASSERT_TRUE(db.ok());
  Connection& c = **db;
  const char* series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT ?) ";
  auto rows = c.Query(std::string(series) + "SELECT i FROM n", {std::int64_t{100}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->rows.size(), 100u);
  rows = c.Query(std::string(series) + "SELECT i FROM n", {std::int64_t{1000000000}});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "query result too large: more than 100 rows");
  rows = c.Query(std::string(series) + "SELECT printf('%.200c', 'x') FROM n", {std::int64_t{10}});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "query result too large: more than 1000 bytes");
  EXPECT_TRUE(c.Query("SELECT 1").ok());
}

TEST(SQLiteConfined, ValuesPastTheLengthBoundFailBeforeTheyAreMade) {
  auto db = Open("sqlite", ":memory:", {.confined = true, .max_value_bytes = 1 << 20});
  ASSERT_TRUE(db.ok());
  Connection& c = **db;
  for (const char* sql :
       {"SELECT length(randomblob(1000000000))", "SELECT length(zeroblob(2000000))",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT "
        "100000) SELECT length(group_concat(printf('%.20c', 'x'))) FROM n"}) {
    auto r = c.Query(sql);
    ASSERT_FALSE(r.ok()) << sql;
    EXPECT_EQ(r.error().message(), "string or blob too big (18)") << sql;
  }
  auto fits = c.Query("SELECT length(randomblob(1000000))");
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(std::get<std::int64_t>(fits->rows[0][0]), 1000000);
}

TEST(SQLite, TheHeapBoundHoldsForAllConnectionsTogether) {
  auto a = Open("sqlite", ":memory:");
  auto b = Open("sqlite", ":memory:");
  ASSERT_TRUE(a.ok() && b.ok());
  SetSQLiteHeapLimit(64 << 20);
  // The bound is the process's, set after the connections were opened.
  auto big = (*a)->Query("SELECT length(randomblob(100000000))");
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().message().find("out of memory"), std::string::npos)
      << big.error().message();
  auto small = (*b)->Query("SELECT length(randomblob(1000000))");
  EXPECT_TRUE(small.ok());
  SetSQLiteHeapLimit(0);
  EXPECT_TRUE((*a)->Query("SELECT length(randomblob(100000000))").ok());
}

TEST(SQLite, AConnectionCountsTheFilesItOpensBesideItsDatabase) {
  base::testing::SetOutboundDescriptorRoom(3);
  auto refused = Open("sqlite", ":memory:");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(base::kNoDescriptorLeft)) << refused.error().message();
  base::testing::SetOutboundDescriptorRoom(4);
  const std::size_t before = base::DescriptorsInUse();
  {
    auto db = Open("sqlite", ":memory:");
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(base::DescriptorsInUse(), before + 4);
  }
  EXPECT_EQ(base::DescriptorsInUse(), before);
  base::testing::SetDescriptorBudget(0);
}

TEST(SQLite, WhatAScopeAllocatesIsChargedToItsBudgetsAndGivenBack) {
  ASSERT_TRUE(SQLiteMemoryAccounted());
  base::MemoryBudget host(24 << 20);
  base::MemoryBudget call(16 << 20, &host);
  base::MemoryBudget other(64 << 20, &host);
  {
    std::unique_ptr<Connection> db;
    {
      const SQLiteMemoryScope scope(call);
      db = std::move(Open("sqlite", ":memory:")).value();
      ASSERT_GT(call.used(), 0u) << "the connection itself";
      EXPECT_EQ(host.used(), call.used());
      auto big = db->Query("SELECT length(randomblob(20000000))");
      ASSERT_FALSE(big.ok());
      EXPECT_NE(big.error().message().find("out of memory"), std::string::npos)
          << big.error().message();
      EXPECT_GE(scope.refused(), 16u << 20);
      auto fits = db->Query("SELECT length(randomblob(4000000))");
      ASSERT_TRUE(fits.ok()) << fits.error().message();
    }
    {
      // Another caller's share stops at what the host has left, not at its own bound.
      const SQLiteMemoryScope scope(other);
      auto db2 = std::move(Open("sqlite", ":memory:")).value();
      const std::uint64_t left = host.limit() - host.used();
      auto past_host =
          db2->Query("SELECT length(randomblob(" + std::to_string(left + (1 << 20)) + "))");
      EXPECT_FALSE(past_host.ok());
    }
    EXPECT_EQ(other.used(), 0u);
    // Outside any scope: the block stays with the budget it was charged to.
    ASSERT_TRUE(db->Query("SELECT length(randomblob(1000))").ok());
  }
  EXPECT_EQ(call.used(), 0u) << "closing gives everything back, on whatever thread";
  EXPECT_EQ(host.used(), 0u);
}

// A listener on 127.0.0.1 that takes connections into its backlog and never
// says a word, as a hung database server would.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SQLOpen, AConnectToASilentServerEndsWithItsContext) {
  SilentServer silent;
  const std::string port = std::to_string(silent.port());
  const struct {
    const char* driver;
    std::string dsn;
  } cases[] = {
      {"pgx", "postgres://user:secret@127.0.0.1:" + port + "/db?sslmode=disable"},
      {"mysql", "user:secret@tcp(127.0.0.1:" + port + ")/db"},
  };
  for (const auto& c : cases) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(300));
    auto db = Open(c.driver, c.dsn, {.context = ctx});
    const auto ended = base::SteadyClock::now();
    ASSERT_FALSE(db.ok()) << c.driver;
    EXPECT_TRUE(db.error().message().ends_with("connect: context deadline exceeded"))
        << db.error().message();
    EXPECT_EQ(db.error().message().find("secret"), std::string::npos);
    EXPECT_LT(ended - *ctx->Deadline(), std::chrono::seconds(1)) << c.driver;
  }
}

TEST(SQLOpen, UnknownDriverNamesAreRefused) {
  for (const char* name : {"sqlite3", "SQLite", "postgres", ""}) {
    auto db = Open(name, ":memory:");
    ASSERT_FALSE(db.ok()) << name;
    EXPECT_EQ(db.error().message(), "sql: unknown driver \"" + std::string(name) + "\"");
  }
}

// A statement that runs until it is interrupted ends with an error once
// Interrupt comes, whichever engine runs it. The interrupting thread keeps
// trying until the statement has returned, as one Interrupt may come before
// the statement is on its way.
void ExpectInterruptible(Connection& c, const std::string& endless) {
  std::atomic<bool> returned = false;
  std::jthread interrupter([&](std::stop_token stop) {
    while (!returned && !stop.stop_requested()) {
      c.Interrupt();
      std::this_thread::yield();
    }
  });
  auto r = c.Query(endless);
  returned = true;
  EXPECT_FALSE(r.ok()) << endless;
}

TEST(SQLiteConfined, InterruptEndsARunningQuery) {
  auto db = Open("sqlite", ":memory:", {.confined = true});
  ASSERT_TRUE(db.ok());
  ExpectInterruptible(**db,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                      "SELECT count(*) FROM n");
}

}  // namespace
}  // namespace platform::sql
