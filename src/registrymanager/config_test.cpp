/*
 * Runs the real start sequence against a test home folder and checks the result both in
 * CurrentConfig() and on disk, at times through a separate SQLite connection. The running
 * configuration is shared by the whole process, so Start resets it to the defaults before loading;
 * that is how a second Start in one test stands in for a restart. Locks on the configuration are
 * held in short blocks, because Start and SaveConfiguration take the same locks. The last test
 * skips the running configuration and saves from two processes at once.
 */
#include "registrymanager/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/path.h"
#include "platform/sql/sql.h"
#include "registrymanager/config_store.h"
#include "registrymanager/testing/test_home.h"

namespace registrymanager {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// What the application does at start: resolve folders, install defaults, load.
base::Status Start(const TestHome& home) {
  // The order matters: the folders must be resolved before documents_dir and config_path can be
  // read, and the defaults must be in place before a load. Installing them also wipes what an
  // earlier Start left in memory, so later values can only come from the store.
  InitFolders(home.env());
  InstallDefaultConfiguration(CurrentFolders().documents_dir);
  return LoadConfiguration(CurrentFolders().config_path, home.env());
}

std::vector<std::string> Tables(const std::string& db_path) {
  auto db = platform::sql::OpenSQLite(db_path);
  EXPECT_TRUE(db.ok());
  // Sorting by name lets the caller compare against a fixed list, whatever order the tables were
  // created in.
  auto rows = (*db)->Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> names;
  for (const auto& r : rows->rows)
    names.push_back(std::get<std::string>(r[0]));
  return names;
}

TEST(Configuration, FirstStartCreatesFoldersReadmesAndStoreAndSecondWritesNoReadme) {
  TestHome home;
  // The exact mode checks depend on the umask. With 022, modes 0750 and 0644 pass unchanged, but a
  // stricter 077 would turn them into 0700 and 0600.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(Start(home).ok());
  const std::string docs = home.path() + "/Documents/Orlune";
  for (const char* sub : {"Genes", "Data", "Journal", "GeneBuilder", "FlowBuilder", "Flows",
                          "Prompts", "Data/Reference", "Data/Reference/Resources"}) {
    struct stat st {};
    ASSERT_EQ(::stat((docs + "/" + sub).c_str(), &st), 0) << sub;
    // The mask drops the file-type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0750u) << sub;
  }
  for (const char* readme :
       {"Genes/README.txt", "Data/README.txt", "Flows/README.txt", "Journal/README.txt",
        "GeneBuilder/README.txt", "FlowBuilder/README.md", "FlowBuilder/README.txt",
        "Prompts/README.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat((docs + "/" + readme).c_str(), &st), 0) << readme;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << readme;
    // A size check catches a file that was created but left empty or nearly so, without tying the
    // test to the wording.
    EXPECT_GT(st.st_size, 40) << readme;
  }
  const std::string db = home.path() + "/.config/orlune/config.db";
  EXPECT_EQ(Tables(db), (std::vector<std::string>{"gene_settings", "meta", "providers", "settings",
                                                  "user_config_singleton"}));
  {
    std::shared_lock lock(ConfigLock());
    EXPECT_EQ(CurrentConfig().run_mode, "http");
    EXPECT_EQ(CurrentConfig().run_address, "localhost:42600");
    EXPECT_EQ(CurrentConfig().log_level, "critical");
    EXPECT_TRUE(CurrentConfig().readme_files_written);
    EXPECT_EQ(CurrentConfig().genes_dir, docs + "/Genes");
  }
  // With the file gone, its absence after the next start shows that the stored flag stopped the
  // writing. Without the deletion, an old file and a rewritten one would look alike.
  fs::remove(docs + "/Genes/README.txt");
  ASSERT_TRUE(Start(home).ok());
  EXPECT_FALSE(fs::exists(docs + "/Genes/README.txt")) << "second start wrote a read-me";
  ::umask(old_mask);
}

TEST(Configuration, StoredPartSurvivesARestart) {
  TestHome home;
  ASSERT_TRUE(Start(home).ok());
  {
    std::unique_lock lock(ConfigLock());
    auto& c = CurrentConfig();
    c.run_mode = "sse";
    c.settings["workbench_tools"] = base::Json::array({"a", "b"});
    c.settings["theme"] = "dark";
    // The names are deliberately not in alphabetical order, so a load that sorted by name would
    // fail the order check below.
    c.providers = {{"zeta", "openai", "http://z", "/chat", "/models", {}},
                   {"alpha", "anthropic", "http://a", "", "", {{"X-Key", "v"}}}};
    std::unique_lock genes(GeneSettingsLock());
    // The first start found an empty store and left gene_settings without a value, so a map has to
    // be made before it is dereferenced. The records that follow cover a saved setting, an unsaved
    // one beside it, and a gene with nothing but unsaved ones.
    c.gene_settings.emplace();
    (*c.gene_settings)["weather"]["units"] = {.name = "units",
                                              .type = "list",
                                              .list_options = {"c", "f"},
                                              .string_value = "f",
                                              .set_from_config = true};
    (*c.gene_settings)["weather"]["declared"] = {.name = "declared", .type = "string"};
    (*c.gene_settings)["only-declared"]["x"] = {.name = "x", .type = "number"};
  }
  ASSERT_TRUE(SaveConfiguration(CurrentFolders().config_path).ok());

  // From here on the values are those read back from the store, as the defaults have replaced the
  // ones set above.
  ASSERT_TRUE(Start(home).ok());
  std::shared_lock lock(ConfigLock());
  const auto& c = CurrentConfig();
  EXPECT_EQ(c.run_mode, "sse");
  EXPECT_EQ(c.settings.at("workbench_tools"), base::Json::array({"a", "b"}));
  EXPECT_EQ(c.settings.at("theme"), "dark");
  ASSERT_EQ(c.providers.size(), 2u);
  EXPECT_EQ(c.providers[0].name, "zeta") << "list order survives";
  EXPECT_TRUE(c.providers[0].headers.empty());
  EXPECT_EQ(c.providers[1].headers.at("X-Key"), "v");
  std::shared_lock genes(GeneSettingsLock());
  ASSERT_TRUE(c.gene_settings.has_value());
  // The whole gene is missing, not merely empty, because a key enters the snapshot with its first
  // stored record.
  EXPECT_FALSE(c.gene_settings->contains("only-declared"));
  const auto& weather = c.gene_settings->at("weather");
  EXPECT_FALSE(weather.contains("declared")) << "declared-only settings are not stored";
  EXPECT_EQ(weather.at("units").string_value, "f");
  EXPECT_EQ(weather.at("units").list_options, (std::vector<std::string>{"c", "f"}));
  EXPECT_TRUE(weather.at("units").set_from_config);
}

TEST(Configuration, FailedSaveRollsBackAndFailedLoadDoesNotOverwriteTheStore) {
  TestHome home;
  ASSERT_TRUE(Start(home).ok());
  const std::string db_path = CurrentFolders().config_db_path;
  {
    std::unique_lock lock(ConfigLock());
    CurrentConfig().settings["kept"] = 1;
  }
  ASSERT_TRUE(SaveConfiguration(db_path).ok());
  {
    std::unique_lock lock(ConfigLock());
    CurrentConfig().settings["lost"] = 2;
    // The second "dup" breaks the primary key of the providers table. Settings are written before
    // providers, so "lost" is already inserted by then and has to be rolled back.
    CurrentConfig().providers = {{.name = "dup"}, {.name = "dup"}};
  }
  EXPECT_FALSE(SaveConfiguration(db_path).ok()) << "duplicate provider names";
  auto stored = LoadUserConfigurationFromSQLite(ResolveConfigStoragePaths(db_path));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->config.settings.contains("kept"));
  EXPECT_FALSE(stored->config.settings.contains("lost"));

  {
    auto db = platform::sql::OpenSQLite(db_path);
    // A NULL run_mode is something the column permits but the loader refuses. Clearing the read-me
    // flag as well means that a load which carried on regardless would write the read-me files and
    // then save.
    ASSERT_TRUE((*db)
                    ->Exec("UPDATE user_config_singleton SET run_mode = NULL, "
                           "readme_files_written = 0")
                    .ok());
  }
  // Resetting memory removes "kept" from it, so a wrongful save of the defaults would delete that
  // row and the count at the end would be 0.
  InstallDefaultConfiguration(CurrentFolders().documents_dir);
  auto load = LoadConfiguration(db_path, home.env());
  ASSERT_FALSE(load.ok());
  // The message must name the column that could not be read.
  EXPECT_NE(load.error().message().find("run_mode"), std::string::npos);
  auto db = platform::sql::OpenSQLite(db_path);
  auto rows = (*db)->Query("SELECT COUNT(*) FROM settings WHERE key = 'kept'");
  EXPECT_EQ(std::get<std::int64_t>(rows->rows[0][0]), 1) << "defaults were written over the store";
}

TEST(Configuration, StoragePathsFromTheGivenPath) {
  // All inputs are non-empty, so the results do not depend on the process's folders. The rows
  // cover a YAML path, an upper-case extension, a path that needs cleaning and a bare relative
  // name.
  const struct {
    const char* in;
    const char* store;
    const char* legacy;
  } cases[] = {
      {"/c/orlune/config.yml", "/c/orlune/config.db", "/c/orlune/config.yml"},
      {"/c/orlune/My.DB", "/c/orlune/My.DB", "/c/orlune/config.yml"},
      {"/c/x/../orlune/settings", "/c/orlune/config.db", "/c/orlune/config.yml"},
      {"rel.db", "rel.db", "config.yml"},
  };
  for (const auto& c : cases) {
    auto p = ResolveConfigStoragePaths(c.in);
    EXPECT_EQ(p.store, c.store) << c.in;
    EXPECT_EQ(p.legacy, c.legacy) << c.in;
  }
}

TEST(LegacyYaml, ImportedOnceThenMovedAside) {
  TestHome home;
  const std::string dir = home.path() + "/.config/orlune";
  ASSERT_TRUE(base::MakeDirs(dir, 0750).ok());
  // The text includes a named variant key, a flow-style list, a number and an unknown key, which
  // must not make the import fail.
  ASSERT_TRUE(base::WriteFile(dir + "/config.yml", R"(run_mode: sse
run_address: 127.0.0.1:9000
log_level: debug
readme_files_written: true
settings:
  workbench_tools: [x, y]
  count: 3
gene_settings:
  weather::work:
    units: {name: units, type: list, options: [c, f], string_value: c, set_from_config: true}
providers:
  - {name: local, api_type: openai, base_url: "http://127.0.0.1:11434", headers: {A: b}}
unknown_key: ignored
)",
                              0644)
                  .ok());
  // A single start both imports the file and loads the result, so no restart is needed to see the
  // values.
  ASSERT_TRUE(Start(home).ok());
  EXPECT_FALSE(fs::exists(dir + "/config.yml"));
  EXPECT_TRUE(fs::exists(dir + "/config.yml.old"));
  {
    std::shared_lock lock(ConfigLock());
    const auto& c = CurrentConfig();
    EXPECT_EQ(c.run_mode, "sse");
    EXPECT_EQ(c.run_address, "127.0.0.1:9000");
    EXPECT_EQ(c.settings.at("workbench_tools"), base::Json::array({"x", "y"}));
    EXPECT_EQ(c.settings.at("count"), 3);
    ASSERT_EQ(c.providers.size(), 1u);
    EXPECT_EQ(c.providers[0].headers.at("A"), "b");
    EXPECT_EQ(c.gene_settings->at("weather::work").at("units").string_value, "c");
  }
  // A second legacy file after the import: the store has data, so it is only moved
  // aside, and as ".old" is taken it gets a timestamp.
  ASSERT_TRUE(base::WriteFile(dir + "/config.yml", "run_mode: http\n", 0644).ok());
  ASSERT_TRUE(Start(home).ok());
  {
    std::shared_lock lock(ConfigLock());
    // Still "sse": the "http" of the second file must not replace imported data.
    EXPECT_EQ(CurrentConfig().run_mode, "sse");
  }
  int stamped = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    // "config.yml.old." has 15 characters and the timestamp 14 digits, so a matching name is 29
    // long. The plain "config.yml.old" lacks the final dot and is not counted.
    if (name.rfind("config.yml.old.", 0) == 0 && name.size() == 15 + 14) ++stamped;
  }
  EXPECT_EQ(stamped, 1);
}

TEST(LegacyYaml, BlankFileIsMovedAsideAndBadYamlIsReported) {
  TestHome home;
  const std::string dir = home.path() + "/.config/orlune";
  ASSERT_TRUE(base::MakeDirs(dir, 0750).ok());
  // Whitespace alone is treated as nothing to import, not as a parse error, and the start
  // succeeds.
  ASSERT_TRUE(base::WriteFile(dir + "/config.yml", "  \n\t\n", 0644).ok());
  ASSERT_TRUE(Start(home).ok());
  EXPECT_TRUE(fs::exists(dir + "/config.yml.old"));

  // A separate home gives the bad file an empty store, since a store with data would have the file
  // moved aside without being imported.
  TestHome bad;
  const std::string bad_dir = bad.path() + "/.config/orlune";
  ASSERT_TRUE(base::MakeDirs(bad_dir, 0750).ok());
  ASSERT_TRUE(base::WriteFile(bad_dir + "/config.yml", "run_mode: [unclosed\n", 0644).ok());
  auto st = Start(bad);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 tests for a prefix; the parser's own message may follow it.
  EXPECT_EQ(st.error().message().rfind("failed to parse legacy yaml configuration: ", 0), 0u);
  EXPECT_TRUE(fs::exists(bad_dir + "/config.yml")) << "kept for the next try";
}

TEST(ConfigStore, TwoProcessesSavingAtOnceBothLand) {
  TestHome home;
  const std::string store = home.path() + "/cfg/config.db";
  auto save_many = [&](const std::string& who) {
    for (int i = 0; i < 20; ++i) {
      // Run mode, address and the "writer" setting all carry the writer's name, and they land in
      // two different tables. That is what makes a mix of two saves visible.
      UserConfiguration c{.run_mode = who, .run_address = who + std::to_string(i)};
      c.settings["writer"] = who;
      if (!SaveUserConfiguration(store, c).ok()) return false;
    }
    return true;
  };
  // Creates the folder, the store and its tables before the fork, so the two processes compete
  // over saves alone. A save closes its connection when it returns, so no open SQLite connection
  // is carried into the child.
  ASSERT_TRUE(save_many("seed"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or the rest of the test program, which belong
  // to the parent.
  if (child == 0) _exit(save_many("child") ? 0 : 1);
  const bool parent_ok = save_many("parent");
  int status = 0;
  // The child must have finished before the store is read, or its last save could still be to
  // come.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto loaded = LoadUserConfigurationFromSQLite(ResolveConfigStoragePaths(store));
  ASSERT_TRUE(loaded.ok());
  const auto& c = loaded->config;
  EXPECT_TRUE(c.run_mode == "parent" || c.run_mode == "child");
  EXPECT_EQ(c.settings.at("writer"), c.run_mode) << "rows of two saves were mixed";
  // Whichever process commits last does so with its own final round, i = 19, so the address is
  // "parent19" or "child19". A lower number would mean that a later save was lost.
  EXPECT_EQ(c.run_address, c.run_mode + "19");
}

}  // namespace
}  // namespace registrymanager
