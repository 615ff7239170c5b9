#include "platform/sql/sql.h"

#include <gtest/gtest.h>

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
