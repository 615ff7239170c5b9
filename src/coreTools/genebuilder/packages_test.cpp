/*
 * Fixes which npm package specs CheckPackageName accepts and which lock-file entries
 * CheckLockLinks refuses. Both tests are tables of cases; the lock test writes each case as the
 * package-lock.json of a temporary project, so the check reads a real file, and it looks for a
 * fragment of the refusal. One last step covers a project without a lock file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

// Tags, ranges with spaces and scoped names pass; what reads as an option, URL, git or file
// source, path, tarball or alias does not, nor does an empty spec.
TEST(PackageNames, NpmNamesAndRangesPassAndEverythingElseIsRefused) {
  const struct {
    const char* spec;
    bool ok;
  } cases[] = {
      {"as-base64", true},
      {"as-base64@0.2.0", true},
      {"@orlune/sdk", true},
      {"@scope/name@^1.2.3", true},
      {"lodash@>=4 <5", true},
      {"json-as@latest", true},
      {"JSONStream", true},
      {"a.b_c~d", true},
      {"-g", false},
      {"--global", false},
      {"@scope", false},
      {".hidden", false},
      {"_private", false},
      {"https://example.invalid/x.tgz", false},
      {"git+ssh://git@example.invalid/x.git", false},
      {"github:user/repo", false},
      {"user/repo", false},
      {"../local", false},
      {"/abs/path", false},
      {"file:../x", false},
      {"pkg.tgz", false},
      {"pkg.tar.gz", false},
      {"npm:alias@1", false},
      {"a@1;rm", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckPackageName(c.spec).ok(), c.ok) << c.spec;
}

// Both halves of an entry are tested: the key, as in "../../elsewhere", and `resolved`, as in
// "../../../etc", must stay inside the project. An http tarball passes, a git source does not.
TEST(LockLinks, PackagesLinkOnlyInsideTheProject) {
  testing::TempDir dir;
  const struct {
    const char* packages;  // the lock file's "packages"
    const char* refusal;   // empty: accepted
  } cases[] = {
      {R"({"": {}, "local_modules/@orlune/sdk": {"version": "1.0.0"},
           "node_modules/@orlune/sdk": {"resolved": "local_modules/@orlune/sdk", "link": true},
           "node_modules/as-base64": {"resolved": "http://127.0.0.1:9/as-base64/-/as-base64-0.2.0.tgz"}})",
       ""},
      {R"({"node_modules/x": {"resolved": "../../../etc", "link": true}})",
       "places \"node_modules/x\" at \"../../../etc\", outside the project"},
      {R"({"node_modules/x": {"resolved": "/etc", "link": true}})", "at \"/etc\""},
      {R"({"../../elsewhere": {"version": "1.0.0"}})", "places \"../../elsewhere\""},
      {R"({"node_modules/x": {"resolved": "file:../../x.tgz"}})", "at \"file:../../x.tgz\""},
      {R"({"node_modules/x": {"resolved": "git+ssh://git@example.invalid/x.git#abc"}})",
       "takes \"node_modules/x\" from git"},
  };
  for (const auto& c : cases) {
    dir.Put("p/assemblyscript/package-lock.json",
            std::string(R"({"lockfileVersion": 3, "packages": )") + c.packages + "}");
    const base::Status checked = CheckLockLinks(dir["p"]);
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(checked.ok()) << c.packages << checked.error().message();
    } else {
      // ASSERT rather than EXPECT, since the next check makes sense only for a refusal.
      ASSERT_FALSE(checked.ok()) << c.packages;
      EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos)
          << checked.error().message();
    }
  }
  // With the file gone the folder p remains, and a project without a lock file is accepted.
  std::filesystem::remove(dir["p/assemblyscript/package-lock.json"]);
  EXPECT_TRUE(CheckLockLinks(dir["p"]).ok());
}

}  // namespace
}  // namespace genebuilder
