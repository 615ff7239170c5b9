#include "platform/sql/mysql_dsn.h"

#include <gtest/gtest.h>

namespace platform::sql {
namespace {

struct DsnCase {
  const char* text;
  const char* user;
  const char* password;
  const char* host;
  unsigned port;
  const char* socket;
  const char* database;
};

TEST(MySQLDSN, BothFormsGiveTheSameParts) {
  const DsnCase cases[] = {
      {"root:pw@tcp(127.0.0.1:3307)/app", "root", "pw", "127.0.0.1", 3307, "", "app"},
      {"root:pw@tcp(db.local)/app", "root", "pw", "db.local", 3306, "", "app"},
      {"u:p:with@colon@tcp([::1]:4000)/x", "u", "p:with@colon", "::1", 4000, "", "x"},
      {"u@tcp(h:1)/", "u", "", "h", 1, "", ""},
      {"/app", "", "", "127.0.0.1", 3306, "", "app"},
      {"u:pw@/app", "u", "pw", "127.0.0.1", 3306, "", "app"},
      {"u:pw@unix(/run/mysqld/mysqld.sock)/app", "u", "pw", "127.0.0.1", 3306,
       "/run/mysqld/mysqld.sock", "app"},
      {"mysql://root:p%40ss@localhost:3308/app", "root", "p@ss", "localhost", 3308, "", "app"},
      {"mariadb://u@[::1]/db%20x", "u", "", "::1", 3306, "", "db x"},
      {"mysql://h", "", "", "h", 3306, "", ""},
  };
  for (const DsnCase& c : cases) {
    auto dsn = ParseMySQLDSN(c.text);
    ASSERT_TRUE(dsn.ok()) << c.text << ": " << dsn.error().message();
    EXPECT_EQ(dsn->user, c.user) << c.text;
    EXPECT_EQ(dsn->password, c.password) << c.text;
    EXPECT_EQ(dsn->host, c.host) << c.text;
    EXPECT_EQ(dsn->port, c.port) << c.text;
    EXPECT_EQ(dsn->socket, c.socket) << c.text;
    EXPECT_EQ(dsn->database, c.database) << c.text;
  }
}

TEST(MySQLDSN, ParametersAreReadOrRefused) {
  auto dsn = ParseMySQLDSN(
      "u:p@tcp(h:1)/"
      "d?parseTime=true&charset=utf8mb4,utf8&timeout=1m30s&readTimeout=250ms&tls=skip-verify");
  ASSERT_TRUE(dsn.ok()) << dsn.error().message();
  EXPECT_TRUE(dsn->parse_time);
  EXPECT_EQ(dsn->connect_timeout_s, 90u);
  EXPECT_EQ(dsn->read_timeout_s, 1u);
  EXPECT_EQ(dsn->tls, MySQLDSN::TLS::kSkipVerify);
  auto url = ParseMySQLDSN("mysql://u@h/d?parseTime=1&writeTimeout=2s");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->parse_time);
  EXPECT_EQ(url->write_timeout_s, 2u);

  const char* refused[] = {
      "u:secret@tcp(h:1)/d?allowAllFiles=true",  // no local files, not even by asking
      "u:secret@tcp(h:1)/d?charset=latin1",
      "u:secret@tcp(h:1)/d?timeout=soon",
      "u:secret@tcp(h:99999)/d",
      "u:secret@udp(h:1)/d",
      "u:secret@tcp(h:1",
      "u:secret@tcp(h)",
      "mysql://u:secret@h/d?tls=maybe",
      "mysql://u:sec%zzret@h/d",
  };
  for (const char* text : refused) {
    auto bad = ParseMySQLDSN(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_TRUE(bad.error().message().starts_with("invalid mysql DSN: ")) << bad.error().message();
    EXPECT_EQ(bad.error().message().find("secret"), std::string::npos) << bad.error().message();
  }
}

}  // namespace
}  // namespace platform::sql
