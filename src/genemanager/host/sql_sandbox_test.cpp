#include "genemanager/host/sql_sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/context.h"
#include "genemanager/testing/temp_dir_test.h"

namespace genemanager::host {
namespace {

using testing::Exists;
using testing::TempDir;

struct DsnCase {
  const char* dsn;
  const char* want;  // "=" + the DSN for unchanged, "@" + a path below the data space,
                     // "file:@" + the same as a URI, or the error text
};

TEST(SandboxSQLiteDSN, EveryFormLandsInTheDataSpaceOrIsRefused) {
  TempDir root;
  const TraceLog log(base::Background());
  const std::string space = root / "Data/Gene/mygene";
  const DsnCase cases[] = {
      {"", "="},
      {":memory:", "="},
      {"file::memory:?mode=ro", "="},
      {"notes.db", "@notes.db"},
      {"data/cache.db", "@data/cache.db"},
      {"file:app.db", "file:@app.db"},
      {"file:db?mode=ro", "file:@db?mode=ro"},
      {"file:db#frag", "file:@db"},
      {"/etc/passwd", "@etc/passwd"},
      {"etc/passwd", "@etc/passwd"},
      {"file:///etc/passwd", "file:@etc/passwd"},
      {"file://host/a.db", "file:@host/a.db"},
      {"C:/data.db", "@data.db"},
      {"a/../b.db", "@b.db"},
      {"a%2fb.db", "@a/b.db"},
      // A name SQLite would decode once more is escaped for it, so it opens
      // this very file and no "../" appears.
      {"file:%25%32%65%25%32%65/x.db", "file:@%252e%252e/x.db"},
      {"file:q%3Fmode=memory.db", "file:@q%3fmode=memory.db"},
      {"../b.db", "path traversal not allowed"},
      {"../../../etc/passwd", "path traversal not allowed"},
      {"%2e%2e/escape", "path traversal not allowed"},
      {"file:///%252e%252e/x", "file:@x"},  // "/../x": nothing above the root
      {"my..db", "path traversal not allowed"},
      {".", "invalid database path"},
      {"/", "invalid database path"},
      {"file:", "invalid database path"},
      {"bad%zz.db", "invalid path encoding: invalid URL escape \"%zz\""},
      {"file:///bad%zz.db", "invalid file URI: invalid URL escape \"%zz\""},
      {"file:a\x01.db", "invalid file URI: invalid control character in URL"},
  };
  for (const DsnCase& c : cases) {
    auto got = sandboxSQLiteDSN(root.path(), "mygene", c.dsn, log);
    std::string want = c.want;
    if (want.starts_with("="))
      want = c.dsn;
    else if (want.starts_with("@"))
      want = space + "/" + want.substr(1);
    else if (want.starts_with("file:@"))
      want = "file:" + space + "/" + want.substr(6);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), want) << c.dsn;
  }
  EXPECT_TRUE(Exists(space + "/etc")) << "the database's folder is made";
  EXPECT_TRUE(Exists(space + "/data"));
}

TEST(SandboxSQLiteDSN, ALinkInsideTheDataSpaceLeadsNowhereElse) {
  TempDir root;
  TempDir outside;
  const TraceLog log(base::Background());
  const std::string space = root / "Data/Gene/g";
  std::filesystem::create_directories(space);
  std::filesystem::create_directory_symlink(outside.path(), space + "/out");
  std::filesystem::create_symlink(outside / "x.db", space + "/x.db");
  for (const char* dsn : {"out/a.db", "file:out/a.db", "x.db"}) {
    auto got = sandboxSQLiteDSN(root.path(), "g", dsn, log);
    ASSERT_FALSE(got.ok()) << dsn;
    EXPECT_EQ(got.error().message(), "path escaped sandbox");
  }
  auto bad_space = sandboxSQLiteDSN(root.path(), "../../x", "a.db", log);
  ASSERT_FALSE(bad_space.ok());
  EXPECT_EQ(bad_space.error().message(), "data space leads outside the gene folder");
  EXPECT_FALSE(Exists(root.path() + "/x"));
}

}  // namespace
}  // namespace genemanager::host
