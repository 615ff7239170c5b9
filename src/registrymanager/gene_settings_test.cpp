/*
 * Tests the gene settings operations against a default configuration installed in a temporary
 * home. Most tests write settings with SetGeneSettingWithSave and read them back through the
 * lookup, listing or holding functions. One goes further and loads the store from disk after the
 * background saves, and the last watches the generation number across reads and changes.
 */
#include "registrymanager/gene_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "registrymanager/config.h"
#include "registrymanager/config_store.h"
#include "registrymanager/testing/test_home.h"

namespace registrymanager {
namespace {

using testing::TestHome;

// Gives each test its own home and a newly installed configuration, so settings from one test
// don't show up in the next.
class GeneSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the next line takes the documents folder from what InitFolders stored.
    InitFolders(home_.env());
    InstallDefaultConfiguration(CurrentFolders().documents_dir);
  }
  // Runs while home_ still exists, so a pending save finishes before the home goes away.
  void TearDown() override { WaitForBackgroundSaves(); }

  // Builds a declaration without a value; tests that need a value or the set_from_config mark add
  // it afterwards.
  static GeneSetting Declared(const std::string& name, const std::string& description) {
    return GeneSetting{.name = name, .type = "string", .description = description};
  }

  TestHome home_;
};

TEST_F(GeneSettingsTest, VariantNameRules) {
  // The rows of 128 and 129 letters sit on either side of the limit. The last row is 100 + 2 + 98
  // = 200 bytes, too long as well, yet expects the "::" message, which fixes the order of the two
  // checks.
  const struct {
    std::string name;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"", "variant name must not be empty"},
      {"work", nullptr},
      {std::string(128, 'a'), nullptr},
      {std::string(129, 'a'), "variant name must not exceed 128 characters"},
      {[] {
         std::string s;
         // 43 letters of 3 bytes are 129 bytes, one over the limit although there are few letters.
         for (int i = 0; i < 43; ++i)
           s += "\xe2\x82\xac";  // 129 bytes of three-byte letters
         return s;
       }(),
       "variant name must not exceed 128 characters"},
      {std::string(100, 'a') + "::" + std::string(98, 'b'), "variant name must not contain \"::\""},
  };
  for (const auto& c : cases) {
    auto st = ValidateVariantName(c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok()) << c.name;
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(GeneSettingsTest, RedeclaringKeepsThePersonsValueAndTakesTheNewDeclaration) {
  GeneSetting stored = Declared("units", "old text");
  stored.string_value = "imperial";
  // This mark makes the value survive; without it the second declaration's "metric" would replace
  // "imperial".
  stored.set_from_config = true;
  SetGeneSettingWithSave("weather", false, stored);
  GeneSetting redeclared = Declared("units", "new text");
  redeclared.list_options = {"metric", "imperial"};
  // A default that differs from the stored value, so the test can tell which of the two won.
  redeclared.string_value = "metric";
  SetGeneSettingWithSave("weather", false, redeclared);
  auto [got, found] = GetGeneSetting("weather", "units");
  ASSERT_TRUE(found);
  EXPECT_EQ(got.string_value, "imperial");
  EXPECT_TRUE(got.set_from_config);
  EXPECT_EQ(got.description, "new text");
  EXPECT_EQ(got.list_options.size(), 2u);
}

// Only what is stored would be handed to a new gene of the name: a value the person set, or
// a variant; a declaration's default is replaced by the new gene's own.
TEST_F(GeneSettingsTest, HoldsGeneSettingsOfCountsWhatIsStored) {
  SetGeneSettingWithSave("declared", false, Declared("units", ""));
  GeneSetting set = Declared("units", "");
  set.set_from_config = true;
  SetGeneSettingWithSave("set", false, set);
  // The same plain declaration that doesn't count under "declared" counts here, because the key
  // names a variant.
  SetGeneSettingWithSave("profiled::work", false, Declared("units", ""));
  SetGeneSettingWithSave("empty::work", false, Declared("units", ""));
  // Takes away the only key of "empty", so nothing is left to hold.
  ASSERT_TRUE(DeleteSettingVariant("work", "empty").ok());
  // "se" is there because it is the beginning of "set": a bare prefix match would wrongly report
  // it as held.
  const struct {
    const char* gene;
    bool held;
  } cases[] = {{"declared", false}, {"set", true},    {"se", false},
               {"profiled", true},  {"empty", false}, {"none", false}};
  for (const auto& c : cases)
    EXPECT_EQ(HoldsGeneSettingsOf(c.gene), c.held) << c.gene;
}

TEST_F(GeneSettingsTest, NamedVariantsNeverFallBackToTheDefault) {
  SetGeneSettingWithSave("weather", false, Declared("units", ""));
  // Writes the combined key by hand, so the lookups below also check that GeneKey builds the same
  // form.
  SetGeneSettingWithSave("weather::work", false, Declared("other", ""));
  EXPECT_TRUE(GetGeneSettingForVariant("", "weather", "units").second);
  EXPECT_FALSE(GetGeneSettingForVariant("work", "weather", "units").second);
  EXPECT_TRUE(GetGeneSettingForVariant("work", "weather", "other").second);
}

TEST_F(GeneSettingsTest, ListingDuplicatingRenamingAndDeletingVariants) {
  EXPECT_EQ(ListSettingVariants("g"), std::vector<std::string>{""});
  SetGeneSettingWithSave("g", false, Declared("s", ""));
  // "b" goes in before "a", so the listing below shows sorting and not insertion order.
  SetGeneSettingWithSave("g::b", false, Declared("s", ""));
  SetGeneSettingWithSave("g::a", false, Declared("s", ""));
  // Another gene whose name begins with "g"; its variant must stay out of the list.
  SetGeneSettingWithSave("gx::z", false, Declared("s", ""));
  EXPECT_EQ(ListSettingVariants("g"), (std::vector<std::string>{"", "a", "b"}));

  EXPECT_EQ(DuplicateSettingVariant("", "g").value(), "Default_1");
  // Default_1 is now taken, so the search moves on to 2.
  EXPECT_EQ(DuplicateSettingVariant("", "g").value(), "Default_2");
  EXPECT_EQ(DuplicateSettingVariant("a", "g").value(), "a_1");
  EXPECT_EQ(DuplicateSettingVariant("nope", "g").error().message(),
            "source variant \"nope\" not found for gene g");

  // The source exists here, but the check on the target name comes first and gives the error.
  EXPECT_EQ(RenameSettingVariant("a", "a", "g").error().message(),
            "variant \"a\" already exists for gene g");
  EXPECT_EQ(RenameSettingVariant("missing", "c", "g").error().message(),
            "variant \"missing\" not found for gene g");
  EXPECT_EQ(RenameSettingVariant("", "c", "g").error().message(),
            "cannot rename the default variant");
  ASSERT_TRUE(RenameSettingVariant("a", "c", "g").ok());
  EXPECT_TRUE(GetGeneSettingForVariant("c", "g", "s").second);

  EXPECT_EQ(DeleteSettingVariant("", "g").error().message(), "cannot delete the default variant");
  // Deleting a variant that isn't there is a success, not an error.
  EXPECT_TRUE(DeleteSettingVariant("never-was", "g").ok());
  ASSERT_TRUE(DeleteSettingVariant("c", "g").ok());
  // "a" was renamed to "c" and then deleted, so neither is listed. In byte order the capital D
  // sorts before the small letters.
  EXPECT_EQ(ListSettingVariants("g"),
            (std::vector<std::string>{"", "Default_1", "Default_2", "a_1", "b"}));
}

TEST_F(GeneSettingsTest, ChangesWithSaveReachTheStore) {
  GeneSetting s = Declared("units", "");
  s.string_value = "metric";
  s.set_from_config = true;
  SetGeneSettingWithSave("weather", true, s);
  // Copies the setting just stored, so both the original and a variant should reach the disk.
  ASSERT_TRUE(DuplicateSettingVariant("", "weather").ok());
  // Saves run in the background; loading before they finish could miss the changes.
  WaitForBackgroundSaves();
  auto stored =
      LoadUserConfigurationFromSQLite(ResolveConfigStoragePaths(CurrentFolders().config_path));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->config.gene_settings.at("weather").at("units").string_value, "metric");
  EXPECT_TRUE(stored->config.gene_settings.contains("weather::Default_1"));
}

// Every way of changing gene settings moves the number a reader compares to skip reading a
// setting again; reading them leaves it.
TEST_F(GeneSettingsTest, EveryChangeMovesTheGeneration) {
  // The duplicate row needs a default variant of "g" to copy from.
  SetGeneSettingWithSave("g", false, Declared("s", ""));
  // The rows build on each other and must stay in this order: duplicate creates Default_1, rename
  // turns it into "b", and delete removes "b".
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"set", [] { SetGeneSettingWithSave("g", false, Declared("s", "other")); }},
      {"duplicate", [] { ASSERT_TRUE(DuplicateSettingVariant("", "g").ok()); }},
      {"rename", [] { ASSERT_TRUE(RenameSettingVariant("Default_1", "b", "g").ok()); }},
      {"delete", [] { ASSERT_TRUE(DeleteSettingVariant("b", "g").ok()); }},
      {"install", [] { InstallDefaultConfiguration(CurrentFolders().documents_dir); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, so a row is compared with the state just before its own change.
    const std::uint64_t before = GeneSettingsGeneration();
    (void)GetGeneSetting("g", "s");
    (void)ListSettingVariants("g");
    EXPECT_EQ(GeneSettingsGeneration(), before);
    c.change();
    // Only a difference is asked for, not a larger number, since readers compare for equality.
    EXPECT_NE(GeneSettingsGeneration(), before);
  }
}

}  // namespace
}  // namespace registrymanager
