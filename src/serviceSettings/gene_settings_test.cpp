// The gene-setting side of SettingsService on the real configuration store, with genes in
// the process's gene registry as gene loading leaves them.
#include "registrymanager/gene_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "registrymanager/config.h"
#include "registrymanager/config_store.h"
#include "registrymanager/folders.h"
#include "registrymanager/registries.h"
#include "registrymanager/testing/test_home.h"
#include "serviceSettings/settings_service.h"

namespace serviceSettings {
namespace {

using base::Json;
using schemas::GeneSetting;

// One declaration for each type the service shows, plus one it does not. Fields left out of the
// initialisers keep their defaults, so kNotes, for example, has no default value.
const GeneSetting kName{.name = "name", .type = "string", .default_value = "Ada"};
const GeneSetting kNotes{.name = "notes", .type = "text", .description = "Free text"};
const GeneSetting kCount{.name = "count", .type = "number", .default_value = "3"};
const GeneSetting kLoud{.name = "loud", .type = "boolean", .default_value = "true"};
// The lower bound is 0 on purpose: it has to be enforced as a real bound although a zero
// range_lower is left out of the JSON.
const GeneSetting kLevel{.name = "level",
                         .type = "range",
                         .range_lower = 0,
                         .range_upper = 100,
                         .range_step = 5,
                         .default_value = "50"};
// The options differ in case so that "b" can show that matching is exact.
const GeneSetting kUnits{.name = "units", .type = "list", .list_options = {"a", "B"}};
// "colour" is not in allowedSettingTypes, so the views skip it, yet Load still stores a record for
// it, and that record is copied along with the others when a variant is made.
const GeneSetting kColour{.name = "colour", .type = "colour"};

class GeneSettingsTest : public ::testing::Test {
 protected:
  // The order matters: the environment must point at the test home before InitFolders works out
  // the paths, and Start must run before Load because it clears the gene registry.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    registrymanager::InitFolders(registrymanager::SystemEnv());
    service_ = Start();
    Load("tmpl", {kName, kNotes, kCount, kLoud, kLevel, kUnits, kColour});
  }
  void TearDown() override {
    // Saves run in the background, so they have to finish while home_ still exists.
    registrymanager::WaitForBackgroundSaves();
    // The gene registry belongs to the process; genes left here would be counted by the next test,
    // which expects exact totals.
    registrymanager::ClearGenes();
  }

  // A fresh process as far as the configuration and the registry go.
  std::unique_ptr<SettingsService> Start() {
    // Pending saves must reach the store first, because the configuration in memory is about to be
    // replaced and the new service reads back only what was stored.
    registrymanager::WaitForBackgroundSaves();
    registrymanager::ClearGenes();
    // The defaults go in before the service is built, since its constructor loads the stored
    // configuration over them and keeps them if that load fails.
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
    // The callback does nothing but is not empty, so the constructor calls it instead of marking
    // the process's provider registry complete.
    return std::make_unique<SettingsService>(SettingsOptions{.close_preconfigured = [] {}});
  }

  // What gene loading leaves: the gene in the registry and its declarations stored under
  // its name without a save.
  static void Load(const std::string& name, const std::vector<GeneSetting>& declared) {
    auto gene = std::make_shared<schemas::WASMGene>();
    gene->name = name;
    for (const auto& s : declared) {
      gene->settings[s.name] = s;
      // After a restart this runs again over records loaded from the store. A value saved earlier
      // has to survive it, which the restart test checks with units.
      registrymanager::SetGeneSettingWithSave(name, false, s);
    }
    // This runs for an empty declaration list too, which gives a gene that is in the registry but
    // has no records.
    registrymanager::UpsertGene(gene);
  }

  // Keeps the order of g.settings, so comparing the result also checks the sorting.
  static std::vector<std::string> Names(const GeneWithSettings& g) {
    std::vector<std::string> names;
    for (const auto& s : g.settings)
      names.push_back(s.name);
    return names;
  }

  // Returns a reference into g, so the result is valid only as long as g is. Passing a temporary
  // works when the field is read within the same expression, as the tests do.
  static const GeneSettingMeta& Setting(const GeneWithSettings& g, const std::string& name) {
    for (const auto& s : g.settings)
      if (s.name == name) return s;
    // The fallback is static because a reference to it is returned. ADD_FAILURE does not stop the
    // test, so the caller goes on with an empty setting rather than a dangling one.
    static const GeneSettingMeta none;
    ADD_FAILURE() << "no setting " << name;
    return none;
  }

  // Members are destroyed in reverse order, so the service goes before the home directory it works
  // in.
  registrymanager::testing::TestHome home_;
  std::unique_ptr<SettingsService> service_;
};

TEST_F(GeneSettingsTest, OverviewCountsEditableSettingsOfEveryNamedGene) {
  Load("empty", {});
  Load("only-unknown", {kColour});
  Load("Wetter\xC3\xBC", {kCount});
  const GeneSettingsOverview overview = service_->GetGeneSettingsOverview();
  // The four are tmpl from SetUp and the three loaded above.
  EXPECT_EQ(overview.total_genes, 4) << "genes without settings count too";
  // tmpl declares seven settings and six have a shown type; "empty" and "only-unknown" add
  // nothing, and the last gene adds its count, which makes 7.
  EXPECT_EQ(overview.total_settings, 6 + 0 + 0 + 1) << "the colour type is not counted";

  // Looking genes up by name keeps the checks free of the order in which the overview lists them.
  std::map<std::string, GeneWithSettings> by_name;
  for (const auto& g : overview.genes)
    by_name[g.name] = g;
  EXPECT_EQ(Names(by_name.at("tmpl")),
            (std::vector<std::string>{"count", "level", "loud", "name", "notes", "units"}));
  EXPECT_TRUE(by_name.at("only-unknown").settings.empty());
  // The letter after "Wetter" takes two bytes in UTF-8, so 8 bytes are encoded, which gives 12
  // characters with one "=" of padding.
  EXPECT_EQ(by_name.at("Wetter\xC3\xBC").id, "V2V0dGVyw7w=") << "Base64 of the UTF-8 bytes";
  EXPECT_EQ(by_name.at("tmpl").variants, std::vector<std::string>{""});

  const Json json = overview.ToJson();
  for (const auto& g : json["genes"]) {
    // An empty settings list is still written as an array, unlike an empty variants list, which is
    // left out.
    if (g["name"] == "empty") EXPECT_EQ(g["settings"], Json::array());
    if (g["name"] != "tmpl") continue;
    for (const auto& s : g["settings"]) {
      EXPECT_EQ(s["set_from_config"], false) << "always present";
      if (s["name"] == "level") {
        // The whole object is compared, so an extra key fails as well: range_lower, number_value
        // and boolean_value must be absent because they are zero or false.
        EXPECT_EQ(s, (Json{{"name", "level"},
                           {"type", "range"},
                           {"default_value", "50"},
                           {"range_upper", 100.0},
                           {"range_step", 5.0},
                           {"set_from_config", false}}))
            << "zero and empty fields are left out";
      }
    }
  }
}

// Every save method against every stored type it meets, with the message it must give.
TEST_F(GeneSettingsTest, EverySaveChecksTypeAndBoundsAndChangesNothingWhenRefused) {
  using S = SettingsService;
  // A case does not fix the variant; it receives it when run, so the same table serves the default
  // and a named variant.
  struct Case {
    std::string what;
    std::function<base::Status(S&, const std::string& variant)> save;
    std::string error;  // empty: accepted
  };
  // The inner lambda copies the setting and value, since the outer call has ended by the time it
  // runs. An empty variant goes through the plain method and a named one through the ForVariant
  // method, so both entry points are covered.
  const auto str = [](std::string setting, std::string v) {
    return [=](S& s, const std::string& var) {
      return var.empty() ? s.SaveGeneSettingString("tmpl", setting, v)
                         : s.SaveGeneSettingStringForVariant("tmpl", var, setting, v);
    };
  };
  const auto num = [](std::string setting, double v) {
    return [=](S& s, const std::string& var) {
      return var.empty() ? s.SaveGeneSettingNumber("tmpl", setting, v)
                         : s.SaveGeneSettingNumberForVariant("tmpl", var, setting, v);
    };
  };
  const auto flag = [](std::string setting, bool v) {
    return [=](S& s, const std::string& var) {
      return var.empty() ? s.SaveGeneSettingBoolean("tmpl", setting, v)
                         : s.SaveGeneSettingBooleanForVariant("tmpl", var, setting, v);
    };
  };
  const auto range = [](std::string setting, double v) {
    return [=](S& s, const std::string& var) {
      return var.empty() ? s.SaveGeneSettingRange("tmpl", setting, v)
                         : s.SaveGeneSettingRangeForVariant("tmpl", var, setting, v);
    };
  };
  const auto list = [](std::string setting, std::string v) {
    return [=](S& s, const std::string& var) {
      return var.empty() ? s.SaveGeneSettingList("tmpl", setting, v)
                         : s.SaveGeneSettingListForVariant("tmpl", var, setting, v);
    };
  };
  // The order matters for the final checks, as the last accepted save of a setting decides its
  // value: level takes 100 and then 0, so 0 is expected. Bounds are inclusive, and messages show
  // numbers with two decimals, 150 as "150.00". NaN compares false with both bounds, so a plain
  // "less than the minimum" test would let it through; it must be refused as below the minimum.
  const std::vector<Case> cases = {
      {"string", str("name", "Grace"), ""},
      {"string into text", str("notes", "line\nline"), ""},
      {"string into number", str("count", "x"),
       "setting count is not a string/text type (got number)"},
      {"number", num("count", -2.5), ""},
      {"number into range", num("level", 1), "setting level is not a number type (got range)"},
      {"boolean", flag("loud", false), ""},
      {"boolean into string", flag("name", true),
       "setting name is not a boolean type (got string)"},
      {"range at the upper bound", range("level", 100), ""},
      {"range at the lower bound of 0", range("level", 0), ""},
      {"range above", range("level", 150), "value 150.00 is above maximum 100.00"},
      {"range below a bound of 0", range("level", -0.5), "value -0.50 is below minimum 0.00"},
      {"range that is no number", range("level", std::nan("")), "value nan is below minimum 0.00"},
      {"range into number", range("count", 1), "setting count is not a range type (got number)"},
      {"list option", list("units", "B"), ""},
      {"list option of another case", list("units", "b"),
       "value \"b\" is not a valid option for units"},
      {"list option with a space", list("units", "a "),
       "value \"a \" is not a valid option for units"},
      {"list into text", list("notes", "a"), "setting notes is not a list type (got text)"},
      {"unknown setting", str("nope", "x"), "setting not found: tmpl/nope"},
      {"unknown type", str("colour", "red"),
       "setting colour is not a string/text type (got colour)"},
  };
  // "Work" does not exist when its pass begins; the accepted saves create its records. "number
  // into range" comes before any save of level there, so the type in its message has to come from
  // the default's record.
  for (const std::string variant : {"", "Work"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + " in variant '" + variant + "'");
      // level is watched whichever setting the case addresses. In "Work" this also shows that a
      // refused save creates no level record.
      const auto before = registrymanager::GetGeneSettingForVariant(variant, "tmpl", "level");
      const auto saved = c.save(*service_, variant);
      if (c.error.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on an accepted save.
        EXPECT_TRUE(saved.ok()) << saved.error().message();
        continue;
      }
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().message(), c.error);
      EXPECT_EQ(registrymanager::GetGeneSettingForVariant(variant, "tmpl", "level"), before);
    }
  }
  // The values must be the last accepted ones in both variants, so a refused save that had changed
  // name, count or units would show here.
  for (const std::string variant : {"", "Work"}) {
    SCOPED_TRACE(variant);
    const auto g = *service_->GetGeneSettingsForVariant("tmpl", variant);
    EXPECT_EQ(Setting(g, "name").string_value, "Grace");
    EXPECT_EQ(Setting(g, "notes").string_value, "line\nline");
    EXPECT_EQ(Setting(g, "count").number_value, -2.5);
    EXPECT_FALSE(Setting(g, "loud").boolean_value);
    // The flag is what tells a saved false from no saved value, because boolean_value is false in
    // both cases.
    EXPECT_TRUE(Setting(g, "loud").set_from_config);
    EXPECT_EQ(Setting(g, "level").number_value, 0);
    EXPECT_EQ(Setting(g, "units").string_value, "B");
  }
}

TEST_F(GeneSettingsTest, VariantsStartFromTheDefaultRecordButShowDeclaredDefaults) {
  ASSERT_TRUE(service_->SaveGeneSettingString("tmpl", "name", "Grace").ok());
  ASSERT_TRUE(service_->SaveGeneSettingRange("tmpl", "level", 20).ok());
  // A save into a variant that has no record makes the variant from the default's record.
  ASSERT_TRUE(service_->SaveGeneSettingNumberForVariant("tmpl", "Home", "count", 7).ok());
  const auto home = *service_->GetGeneSettingsForVariant("tmpl", "Home");
  EXPECT_EQ(home.variants, (std::vector<std::string>{"", "Home"}));
  EXPECT_EQ(Setting(home, "count").number_value, 7);
  EXPECT_FALSE(Setting(home, "name").set_from_config)
      << "without its own record a variant shows the declaration, not the default's value";
  // string_value carries saved text only; the declared "Ada" is reported in default_value.
  EXPECT_EQ(Setting(home, "name").string_value, "");

  const auto plain = *service_->GetGeneSettings("tmpl");
  EXPECT_TRUE(plain.variants.empty()) << "only the variant reading lists variants";
  EXPECT_EQ(Setting(plain, "name").string_value, "Grace");
  // Asking for the default by its empty name lists the variants too, unlike GetGeneSettings.
  EXPECT_EQ(service_->GetGeneSettingsForVariant("tmpl", "")->variants,
            (std::vector<std::string>{"", "Home"}));
  EXPECT_EQ(Setting(*service_->GetGeneSettingsForVariant("tmpl", ""), "level").number_value, 20);

  // Gene names are matched exactly, case included, and naming a variant does not change the error.
  for (const auto& read :
       {service_->GetGeneSettings("TMPL"), service_->GetGeneSettingsForVariant("TMPL", "Home")}) {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "gene not found: TMPL");
  }
}

TEST_F(GeneSettingsTest, VariantEditsNameAndRefuseAsTheStoreDoes) {
  // The empty source name is written as "Default", and the number is the first one free: 1, then
  // 2. A copy of "Default_1" gets its own suffix, hence "Default_1_1".
  EXPECT_EQ(*service_->CreateSettingVariant("tmpl", ""), "Default_1");
  EXPECT_EQ(*service_->CreateSettingVariant("tmpl", ""), "Default_2");
  EXPECT_EQ(*service_->CreateSettingVariant("tmpl", "Default_1"), "Default_1_1");
  // In byte order a name comes before its own extensions, and "Default_1_1" comes before
  // "Default_2" because '1' sorts before '2'.
  EXPECT_EQ(service_->ListSettingVariants("tmpl"),
            (std::vector<std::string>{"", "Default_1", "Default_1_1", "Default_2"}));

  // The calls run from top to bottom while this table is being built; the loop below only checks
  // their results. "::" is refused in names because it joins gene and variant in the stored key,
  // as in "tmpl::Default_1". The 129 characters are one more than the limit of 128.
  const struct {
    const char* what;
    base::Status status;
    const char* error;
  } refusals[] = {
      {"copy of a missing variant", service_->CreateSettingVariant("tmpl", "nope").error(),
       "source variant \"nope\" not found for gene tmpl"},
      {"copy for a gene without records", service_->CreateSettingVariant("ghost", "").error(),
       "source variant \"\" not found for gene ghost"},
      {"delete default", service_->DeleteSettingVariant("tmpl", ""),
       "cannot delete the default variant"},
      {"delete bad name", service_->DeleteSettingVariant("tmpl", "a::b"),
       "variant name must not contain \"::\""},
      {"rename default", service_->RenameSettingVariant("tmpl", "", "x"),
       "cannot rename the default variant"},
      {"rename to empty", service_->RenameSettingVariant("tmpl", "Default_1", ""),
       "variant name must not be empty"},
      {"rename to long", service_->RenameSettingVariant("tmpl", "Default_1", std::string(129, 'x')),
       "variant name must not exceed 128 characters"},
      {"rename to itself", service_->RenameSettingVariant("tmpl", "Default_1", "Default_1"),
       "variant \"Default_1\" already exists for gene tmpl"},
      {"rename missing", service_->RenameSettingVariant("tmpl", "nope", "x"),
       "variant \"nope\" not found for gene tmpl"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message(), r.error);
  }
  EXPECT_EQ(service_->ListSettingVariants("tmpl"),
            (std::vector<std::string>{"", "Default_1", "Default_1_1", "Default_2"}))
      << "refusals change nothing";

  // The numbers run out at 999.
  for (int n = 3; n <= 999; ++n)
    ASSERT_TRUE(service_->CreateSettingVariant("tmpl", "").ok()) << n;
  // Default_1 and Default_2 existed already and the loop added 3 to 999, so every number is taken
  // and the next copy is refused.
  EXPECT_EQ(service_->CreateSettingVariant("tmpl", "").error().message(),
            "could not generate unique variant name");
  // Takes the filler variants away again, so that the final list depends only on the rename and
  // deletes below.
  for (int n = 3; n <= 999; ++n)
    ASSERT_TRUE(service_->DeleteSettingVariant("tmpl", "Default_" + std::to_string(n)).ok());

  ASSERT_TRUE(service_->RenameSettingVariant("tmpl", "Default_2", "Work").ok());
  ASSERT_TRUE(service_->DeleteSettingVariant("tmpl", "Default_1_1").ok());
  // Deleting a variant that does not exist succeeds, whereas renaming one fails.
  EXPECT_TRUE(service_->DeleteSettingVariant("tmpl", "never-was").ok());
  EXPECT_EQ(service_->ListSettingVariants("tmpl"),
            (std::vector<std::string>{"", "Default_1", "Work"}));
}

TEST_F(GeneSettingsTest, ValuesAndVariantsMadeBeforeAnySaveSurviveARestart) {
  // A copy of a gene that has no saved value yet: all of its records are unmarked.
  Load("fresh", {kName});
  // The copy has to be stored although none of its records holds a saved value; otherwise the
  // variant would be gone after the restart.
  ASSERT_EQ(*service_->CreateSettingVariant("fresh", ""), "Default_1");
  ASSERT_TRUE(service_->SaveGeneSettingList("tmpl", "units", "a").ok());
  ASSERT_EQ(*service_->CreateSettingVariant("tmpl", ""), "Default_1");
  // "Saved" comes into being through this save, not through a copy.
  ASSERT_TRUE(service_->SaveGeneSettingBooleanForVariant("tmpl", "Saved", "loud", false).ok());

  // Start waits for the background saves, so the new service sees everything done above. The genes
  // must then be loaded again because the registry was cleared.
  service_ = Start();
  Load("tmpl", {kName, kNotes, kCount, kLoud, kLevel, kUnits, kColour});
  Load("fresh", {kName});
  EXPECT_EQ(service_->ListSettingVariants("fresh"), (std::vector<std::string>{"", "Default_1"}));
  EXPECT_FALSE(
      Setting(*service_->GetGeneSettingsForVariant("fresh", "Default_1"), "name").set_from_config);
  EXPECT_EQ(service_->ListSettingVariants("tmpl"),
            (std::vector<std::string>{"", "Default_1", "Saved"}));
  const auto copy = *service_->GetGeneSettingsForVariant("tmpl", "Default_1");
  EXPECT_TRUE(Setting(copy, "units").set_from_config) << "copied with its saved value";
  EXPECT_EQ(Setting(copy, "units").string_value, "a");
  EXPECT_FALSE(Setting(copy, "name").set_from_config) << "an unsaved record stays unsaved";
  const auto plain = *service_->GetGeneSettings("tmpl");
  EXPECT_EQ(Setting(plain, "units").string_value, "a");
  EXPECT_FALSE(Setting(plain, "name").set_from_config);
  EXPECT_FALSE(
      Setting(*service_->GetGeneSettingsForVariant("tmpl", "Saved"), "loud").boolean_value);

  // Declared-only records of the default variant are still not stored.
  auto stored = registrymanager::LoadUserConfigurationFromSQLite(
      registrymanager::ResolveConfigStoragePaths(registrymanager::CurrentFolders().config_path));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // Only units was saved in the default variant, so of its seven records one is stored.
  EXPECT_EQ(stored->config.gene_settings.at("tmpl").size(), 1u);
  // A named variant is stored whole: the six shown types and the colour record, saved or not.
  EXPECT_EQ(stored->config.gene_settings.at("tmpl::Default_1").size(), 6u + 1u);
}

TEST_F(GeneSettingsTest, BoundMethodsTakeThePagesArgumentsAndAnswerTheirRecords) {
  const auto bound = BindSettingsService(*service_);
  // Finds a bound method by its exact name and passes the arguments as one JSON array in the
  // page's order. An unknown name comes back as an error, so a missing binding fails the check.
  auto call = [&](const std::string& method, Json args) -> base::Result<Json> {
    for (const auto& [name, fn] : bound.methods)
      if (name == method) return fn(args);
    return base::Error("no method " + method);
  };
  // The rows run in order and build on each other: the ForVariant saves create "Work", which the
  // rename row and the checks after the loop need. Values are not converted: "7" is no number and
  // "true" no boolean, while the integer 7 is accepted as a number.
  const struct {
    const char* method;
    Json args;
    const char* error;  // empty: accepted
  } calls[] = {
      {"SaveGeneSettingRange", {"tmpl", "level", 150}, "value 150.00 is above maximum 100.00"},
      {"SaveGeneSettingRange", {"tmpl", "level", nullptr}, "value must be a number"},
      {"SaveGeneSettingNumber", {"tmpl", "count", "7"}, "value must be a number"},
      {"SaveGeneSettingBoolean", {"tmpl", "loud", "true"}, "value must be a boolean"},
      {"SaveGeneSettingNumber", {"tmpl", "count", 7}, ""},
      {"SaveGeneSettingRangeForVariant", {"tmpl", "Work", "level", 35}, ""},
      {"SaveGeneSettingListForVariant", {"tmpl", "Work", "units", "B"}, ""},
      {"SaveGeneSettingStringForVariant", {"tmpl", "Work", "name", "x"}, ""},
      {"SaveGeneSettingBooleanForVariant", {"tmpl", "Work", "loud", true}, ""},
      {"SaveGeneSettingNumberForVariant", {"tmpl", "Work", "count", 1.5}, ""},
      {"SaveGeneSettingString", {"tmpl", "name", "y"}, ""},
      {"SaveGeneSettingBoolean", {"tmpl", "loud", false}, ""},
      {"SaveGeneSettingList",
       {"tmpl", "units", "z"},
       "value \"z\" is not a valid option for units"},
      {"GetGeneSettings", {"nope"}, "gene not found: nope"},
      {"RenameSettingVariant", {"tmpl", "Work", "a::b"}, "variant name must not contain \"::\""},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    auto r = call(c.method, c.args);
    // Looks at the first character, since comparing the pointer with "" would not compare the
    // text.
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(*call("CreateSettingVariant", {"tmpl", "Work"}), "Work_1");
  EXPECT_EQ(*call("ListSettingVariants", {"tmpl"}), Json::array({"", "Work", "Work_1"}));
  const Json work = *call("GetGeneSettingsForVariant", {"tmpl", "Work_1"});
  EXPECT_EQ(work["variants"], Json::array({"", "Work", "Work_1"}));
  // 35 was saved in "Work", so finding it in "Work_1" instead of the declared 50 shows that the
  // copy took the value along.
  for (const auto& s : work["settings"])
    if (s["name"] == "level") EXPECT_EQ(s["number_value"], 35);
  // A method without parameters still receives an array, an empty one.
  const Json overview = *call("GetGeneSettingsOverview", Json::array());
  EXPECT_EQ(overview["total_genes"], 1);
  // Settings are counted once per gene; the records of "Work" and "Work_1" add nothing.
  EXPECT_EQ(overview["total_settings"], 6);
  ASSERT_TRUE(call("DeleteSettingVariant", {"tmpl", "Work_1"}).ok());
  EXPECT_EQ(*call("ListSettingVariants", {"tmpl"}), Json::array({"", "Work"}));
}

}  // namespace
}  // namespace serviceSettings
