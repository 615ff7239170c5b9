#include <gtest/gtest.h>

#include "coreTools/genebuilder/operations.h"

namespace genebuilder {
namespace {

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

}  // namespace
}  // namespace genebuilder
