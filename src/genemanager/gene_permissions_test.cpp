// Reach and permissions from module bytes alone, against a host-function table
// made here, so the rules show without the engine.
#include "genemanager/gene_permissions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "genemanager/testing/fixture_test.h"

namespace genemanager {
namespace {

using testing::Fixture;

// The first member stays empty because PermissionsOf reads just the category and the letters.
HostFuncDefinition Declared(std::string category, std::set<std::string> letters) {
  return {{}, std::move(category), std::move(letters)};
}

TEST(HostPermissions, OnlyReachedHostImportsCount) {
  // The error check must come before the dereference below, since a failed result holds no set.
  const auto reached = ReachedHostFunctions(Fixture("reach"));
  ASSERT_TRUE(reached.ok()) << reached.error().message();
  // Not writeFile (only dead code calls it), not sqlQuery (no indirect call of
  // its type), not getSecret (imported from "env").
  EXPECT_EQ(*reached, (std::set<std::string>{"cryptoRandomUUID", "deleteFile", "getSetting",
                                             "mkdir", "notInTable", "readFile", "regexMatch"}));
}

TEST(HostPermissions, CategoriesAndLettersOfTheReachedFunctions) {
  // The "file" letters merge from three reached functions: readFile gives r, deleteFile d, mkdir w
  // and c. sqlQuery and getSecret have entries but are not reached, so "database" and "secrets"
  // must stay out of the result, while notInTable is reached without an entry and adds nothing.
  HostFuncMap table;
  table["readFile"] = Declared("file", {"r"});
  table["deleteFile"] = Declared("file", {"d"});
  table["writeFile"] = Declared("file", {"w"});
  table["mkdir"] = Declared("file", {"w", "c"});
  table["getSetting"] = Declared("settings", {"r"});
  table["cryptoRandomUUID"] = Declared("crypto", {});
  table["sqlQuery"] = Declared("database", {"r"});
  table["getSecret"] = Declared("secrets", {"r"});
  table["regexMatch"] = Declared("", {});
  const auto reached = ReachedHostFunctions(Fixture("reach"));
  ASSERT_TRUE(reached.ok()) << reached.error().message();
  EXPECT_EQ(PermissionsOf(*reached, table), (PermissionMap{
                                                {"", {}},
                                                {"crypto", {}},
                                                {"file", {"c", "d", "r", "w"}},
                                                {"settings", {"r"}},
                                            }));
  // With nothing reached, a full table still gives no category.
  EXPECT_TRUE(PermissionsOf({}, table).empty());
}

TEST(HostPermissions, AModuleWhoseImportsCannotBeReadIsRefused) {
  const std::vector<std::uint8_t> module = Fixture("reach");
  // The cut case below takes the first 20 bytes, so the module must be longer than that for the
  // cut to remove anything.
  ASSERT_GT(module.size(), 20u);
  // A module opens with eight bytes of magic and version, so the 20-byte cut keeps a valid header
  // and breaks later, unlike the first two cases.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"not a module", {'n', 'o', 't', ' ', 'w', 'a', 's', 'm'}},
      {"empty", {}},
      {"cut inside a section", {module.begin(), module.begin() + 20}},
  };
  for (const auto& c : cases) {
    auto reached = ReachedHostFunctions(c.bytes);
    ASSERT_FALSE(reached.ok()) << c.what;
    // Only the prefix is compared, because the rest of the message differs with the cause.
    EXPECT_TRUE(reached.error().message().starts_with("analyze module imports failed: "))
        << c.what << ": " << reached.error().message();
  }
}

}  // namespace
}  // namespace genemanager
