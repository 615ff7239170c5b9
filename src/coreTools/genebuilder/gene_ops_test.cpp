// The operations that run the toolchain or a gene: packing, deploying, test runs, npm and the
// module report, on genes built by the real compiler ($ORLUNE_GENES_DIR).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/path.h"
#include "coreTools/genebuilder/format.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "coreTools/genebuilder/templates.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "genemanager/register_gene.h"
#include "genemanager/testing/test_gene.h"
#include "platform/http/testing/http_test_server.h"
#include "registrymanager/config.h"
#include "registrymanager/gene_settings.h"
#include "registrymanager/registries.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/keyring.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// A keyring that remembers which items were asked for.
class RecordingKeyring final : public secretsmanager::KeyringProvider {
 public:
  // The request is recorded but items_ is left alone, here and in DeleteAll, so a later Get still
  // returns the secret.
  base::Status Delete(std::string_view, std::string_view user) override {
    return Note(user), base::Ok();
  }
  base::Status DeleteAll(std::string_view) override { return base::Ok(); }
  // Note locks mu_ itself and lets it go before the lock below is taken; std::mutex is not
  // recursive, so calling Note under that lock would hang. The user is recorded even when the
  // lookup then fails.
  base::Result<std::string> Get(std::string_view service, std::string_view user) override {
    Note(user);
    std::lock_guard lock(mu_);
    const auto it = items_.find(std::string(service) + "/" + std::string(user));
    if (it == items_.end()) return base::Error(secretsmanager::ErrSecretNotFound);
    return it->second;
  }
  base::Status Set(std::string_view service, std::string_view user,
                   std::string_view secret) override {
    Note(user);
    std::lock_guard lock(mu_);
    items_[std::string(service) + "/" + std::string(user)] = std::string(secret);
    return base::Ok();
  }
  // Listing records no user, so a deploy that lists the keyring adds nothing to users(). The slash
  // in the prefix keeps a service "a" from matching the items of a service "ab", and it is cut off
  // with the service, so "a/Left::TOKEN" gives "Left::TOKEN".
  base::Result<std::vector<std::string>> Users(std::string_view service) override {
    std::lock_guard lock(mu_);
    if (users_error) return *users_error;
    std::vector<std::string> users;
    const std::string prefix = std::string(service) + "/";
    for (const auto& [key, secret] : items_)
      if (key.starts_with(prefix)) users.push_back(key.substr(prefix.size()));
    return users;
  }
  // Returns a copy made under the lock, so a test can walk it while other threads still use the
  // keyring.
  std::set<std::string> users() const {
    std::lock_guard lock(mu_);
    return users_;
  }
  // Set before use: the keyring can't be listed.
  std::optional<base::Error> users_error;

 private:
  // Takes mu_, so no caller may hold it.
  void Note(std::string_view user) {
    std::lock_guard lock(mu_);
    users_.emplace(user);
  }
  mutable std::mutex mu_;
  // Keyed by service, a slash and the user, as Get, Set and Users all build it.
  std::map<std::string, std::string> items_;
  std::set<std::string> users_;
};

// The process's keyring is `keyring` while it lives.
class KeyringSwap {
 public:
  // The replaced provider is kept and put back by the destructor. The keyring is held by pointer
  // only, so it must be declared before the swap and thereby destroyed after it. Swaps may nest,
  // as the locked keyring further down does, because scopes end in reverse order.
  explicit KeyringSwap(secretsmanager::KeyringProvider& keyring)
      : before_(secretsmanager::testing::ReplaceActiveKeyring(&keyring)) {}
  ~KeyringSwap() { secretsmanager::testing::ReplaceActiveKeyring(before_); }
  KeyringSwap(const KeyringSwap&) = delete;
  KeyringSwap& operator=(const KeyringSwap&) = delete;

 private:
  secretsmanager::KeyringProvider* before_;
};

// npm answers from its cache alone while this lives.
struct OfflineNpm {
  // The environment belongs to the whole process and is inherited by the child processes it
  // starts, which is how the setting reaches npm. The destructor removes the variable instead of
  // restoring an earlier value, so two of these must not overlap.
  OfflineNpm() { ::setenv("npm_config_offline", "true", 1); }
  ~OfflineNpm() { ::unsetenv("npm_config_offline"); }
  OfflineNpm(const OfflineNpm&) = delete;
  OfflineNpm& operator=(const OfflineNpm&) = delete;
};

// Points the process-wide configuration at a temporary directory of its own for each test. Tests
// share that configuration, the gene registry and the active keyring, so whatever a test registers
// or swaps it has to take back itself; the folders are simply set anew by the next fixture.
class GeneOps : public ::testing::Test {
 protected:
  GeneOps() {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().gene_builder_dir = dir_["GeneBuilder"];
    registrymanager::CurrentConfig().genes_dir = dir_["Genes"];
    genemanager::SetAppRootDir(dir_["Work"]);
  }

  // A project whose module is the built test gene `module`, packed under `manifest`.
  GeneProject& Project(const std::string& folder, const std::string& module,
                       const std::string& manifest) {
    // Files are written first and the GeneProject is made last, so it starts from a complete
    // folder. Calling this again for the same folder overwrites the manifest and the module but
    // leaves everything else there, such as an earlier output.orlune.gene.
    dir_.Put("GeneBuilder/" + folder + "/manifest.json", manifest);
    auto wasm = genemanager::testing::ReadBuiltGene(module);
    EXPECT_TRUE(wasm.ok()) << wasm.error().message();
    if (wasm.ok()) {
      dir_.Put("GeneBuilder/" + folder + "/assemblyscript/build/release.wasm",
               std::string(wasm->begin(), wasm->end()));
    }
    // Replacing project_ destroys the project an earlier call returned, so a reference from that
    // call must not be used any more. A test that needs two live projects makes the second
    // GeneProject as a local object.
    project_ = std::make_unique<GeneProject>(dir_["GeneBuilder/" + folder], timers_.Now());
    return *project_;
  }

  // Each call gives a new OpEnv over the same sessions_. Its context is never cancelled; a test
  // that wants to end a call overwrites ctx in its own copy.
  OpEnv Env() { return OpEnv{dir_["GeneBuilder"], "s1", sessions_, base::Background()}; }

  // Order matters here: sessions_ is built from timers_, so timers_ must be declared before it,
  // and dir_ is ready before the constructor's body reads paths from it.
  TempDir dir_;
  base::ManualTimers timers_;
  Sessions sessions_{timers_};
  std::unique_ptr<GeneProject> project_;
};

TEST_F(GeneOps, MakePacksTheLastBuildAndFailsWithoutOne) {
  GeneProject& p = Project("p", "template", R"({"name":"p","version":"1.0"})");
  EXPECT_EQ(ProjectMake(p),
            "Gene file created successfully: " + dir_["GeneBuilder/p/output.orlune.gene"]);
  // The gene file of the first make is still in place, so the failure has to come from the absent
  // module and an old package can't pass for a new one.
  std::filesystem::remove(dir_["GeneBuilder/p/assemblyscript/build/release.wasm"]);
  EXPECT_TRUE(ProjectMake(p).starts_with("Failed to create gene file: ")) << ProjectMake(p);
}

// A project named like an installed gene runs as the test identity: the vault is never asked
// for the installed gene's secrets.
TEST_F(GeneOps, TestRunsUnderATestIdentity) {
  RecordingKeyring keyring;
  const KeyringSwap swap(keyring);
  const std::string test_user = "genebuilder-test:hostfns-test::TOKEN";
  // The same secret name is stored twice with different values, once for the test identity and
  // once for the installed gene. The first line of the tool's answer therefore shows which of the
  // two the run was given.
  ASSERT_TRUE(keyring
                  .Set(secretsmanager::kGeneVaultService, test_user,
                       secretsmanager::EncodeGeneSecret({{"", {{{"", "test value"}}}}}))
                  .ok());
  ASSERT_TRUE(keyring
                  .Set(secretsmanager::kGeneVaultService, "hostfns-test::TOKEN",
                       secretsmanager::EncodeGeneSecret({{"", {{{"", "installed value"}}}}}))
                  .ok());
  GeneProject& p = Project("hostfns-test", "hostfns",
                           R"({"name":"hostfns-test","version":"1.0","dataspace":"hostfns-test"})");
  ASSERT_TRUE(ProjectMake(p).starts_with("Gene file created successfully"));

  const std::string answer = TestGene(Env(), p, "tool:secrets", {{"op", "get"}, {"name", "TOKEN"}});
  EXPECT_TRUE(answer.starts_with("test value\n------------------------\nExecution summary:\n"))
      << answer;
  // Set records users too, so the two stored above are skipped: their presence says nothing about
  // the run. Any other user asked for must carry the test prefix.
  for (const std::string& user : keyring.users()) {
    if (user == test_user || user == "hostfns-test::TOKEN") continue;  // set above
    EXPECT_TRUE(user.starts_with("genebuilder-test:hostfns-test::")) << user;
  }
  const std::set<std::string> asked = keyring.users();
  EXPECT_TRUE(asked.contains(test_user));
}

TEST_F(GeneOps, TestSummariesDebugLogAndTheCatalogue) {
  platform::http::testing::TestServer server;
  GeneProject& p = Project("net", "net", R"({"name":"net","version":"1.0"})");
  EXPECT_EQ(TestGene(Env(), p, "debuglog", {}),
            "No test has been run yet. Run a tool/prompt/resource test first.");
  ASSERT_TRUE(ProjectMake(p).starts_with("Gene file created successfully"));

  const std::string url = server.URL("/status?code=200");
  // Twelve calls are more than the ten a summary lists, so it must cut. The ten it keeps are the
  // last ones and are numbered from 1 again: an entry 10 exists and an entry 11 does not, while
  // the debug log further down numbers all twelve.
  const std::string answer = TestGene(Env(), p, "tool:multiCount", {{"url", url}, {"count", "12"}});
  EXPECT_TRUE(answer.starts_with("12|12|0\n------------------------\nExecution summary:\n"))
      << answer;
  EXPECT_NE(answer.find("HTTP calls (12) (last 10 of 12 \u2014 use debuglog to read all):\n"
                        "  1  GET     " +
                        url + "  200  "),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("  10  GET     " + url), std::string::npos);
  EXPECT_EQ(answer.find("  11  GET"), std::string::npos);

  const std::string page = TestGene(Env(), p, "debuglog", {{"start", "0"}, {"size", "1000"}});
  EXPECT_TRUE(page.starts_with("Lines 0-")) << page;
  EXPECT_NE(page.find("HTTP calls (12):\n"), std::string::npos) << page;
  EXPECT_NE(page.find("  12  GET     " + url), std::string::npos) << page;
  const std::string second = TestGene(Env(), p, "debuglog", {{"start", "2"}, {"size", "2"}});
  EXPECT_TRUE(second.starts_with("Lines 2-3 of ")) << second;
  EXPECT_NE(second.find("------------------------\nExecution summary:\n  Duration   : "),
            std::string::npos)
      << second;

  // An empty test name asks for the gene's description instead of running anything.
  const std::string description = TestGene(Env(), p, "", {});
  EXPECT_TRUE(description.starts_with("This gene has the properties as shown after the ---\n"));
  // The JSON follows the last "---", newline and tab, which are 5 characters. If that marker were
  // absent, npos + 5 would wrap round to 4, the parse would start inside the opening sentence and
  // fail, and the assertion would print the whole description.
  auto json = base::ParseJson(description.substr(description.rfind("---\n\t") + 5));
  ASSERT_TRUE(json.ok()) << description;
  EXPECT_TRUE(json->contains("tools"));
  // A kind the gene has none of is left out of the JSON, not written as an empty object.
  EXPECT_FALSE(json->contains("prompts"));
  EXPECT_TRUE((*json)["tools"].contains("multiCount"));
  // A test name with two colons is read like the empty one and gets the description. Without a
  // colon the kind is known but the name is empty, hence the bare "Tool not found: ".
  EXPECT_EQ(TestGene(Env(), p, "tool:a:b", {}), description);
  EXPECT_EQ(TestGene(Env(), p, "tool", {}), "Tool not found: ");
  EXPECT_EQ(TestGene(Env(), p, "prompt:none", {}), "Prompt not found: none");
  EXPECT_EQ(TestGene(Env(), p, "flow:none", {}), "Flow not found: none");
  // The flow query leaves the last run's log alone.
  EXPECT_EQ(TestGene(Env(), p, "debuglog", {{"start", "2"}, {"size", "2"}}), second);

  // The catalogue stays while the gene file does, and is made again after a make.
  const auto cached = p.cached_test_object;
  (void)TestGene(Env(), p, "", {});
  EXPECT_EQ(p.cached_test_object, cached);
  // Only the file's time changes, not its bytes, and it moves an hour into the past. The cached
  // catalogue must therefore be dropped on any different time, not just on a newer one.
  std::filesystem::last_write_time(
      dir_["GeneBuilder/net/output.orlune.gene"],
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  (void)TestGene(Env(), p, "", {});
  EXPECT_NE(p.cached_test_object, cached);
}

// Ending the call that asked for a test run stops the gene's instance at once, not at its
// deadline; the project's next test runs after it.
TEST_F(GeneOps, EndingTheCallStopsTheTestRun) {
  GeneProject& p = Project("endless", "endless", R"({"name":"endless","version":"1.0"})");
  ASSERT_TRUE(ProjectMake(p).starts_with("Gene file created successfully"));
  for (const char* tool : {"tool:spin", "tool:tick"}) {
    // Each round has a context of its own, since a cancelled one would end the second tool's run
    // before it began.
    auto [ctx, cancel] = base::WithCancel(base::Background());
    OpEnv env = Env();
    env.ctx = ctx;
    // The thread holds its own copy of cancel and fires after half a second, while TestGene blocks
    // the test's thread. The delay gives the instance time to get going, so that a running gene is
    // stopped and not one still waiting to start.
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = TestGene(env, p, tool, {});
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks: a std::thread destroyed while still joinable terminates the whole
    // process.
    canceller.join();
    EXPECT_TRUE(answer.starts_with("Tool execution failed: ")) << answer;
    // The cancel comes about 500 ms in, so the limit of 2500 ms leaves some two seconds for
    // stopping the instance and building the answer, even on a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << tool;
  }
  // Env() carries a context that was never cancelled, and p is the same project as in both rounds.
  // A finished run here shows that the stopped instances left nothing behind that blocks or fails
  // the next one.
  EXPECT_TRUE(TestGene(Env(), p, "tool:quick", {}).starts_with("done\n")) << "next test";
}

TEST_F(GeneOps, DeployReplacesTheFileAtomicallyAndRunsTheHook) {
  // The blanks around the name are deliberate: the deployed file is called Weather.orlune.gene, so
  // the name must be trimmed before the path is made from it.
  GeneProject& p =
      Project("w", "template", R"({"name":" Weather ","version":"1.0","dataspace":"weather"})");
  std::vector<std::string> reloaded;
  const auto hook = [&](const std::string& file) {
    reloaded.push_back(file);
    return base::Ok();
  };
  EXPECT_EQ(ProjectDeploy(p, hook), "Deploy failed: source output.orlune.gene not found: stat " +
                                        dir_["GeneBuilder/w/output.orlune.gene"] +
                                        ": no such file or directory");
  ASSERT_TRUE(ProjectMake(p).starts_with("Gene file created successfully"));
  const std::string dest = dir_["Genes/Weather.orlune.gene"];
  EXPECT_EQ(ProjectDeploy(p, hook), "Deploy succeeded: copied " +
                                        dir_["GeneBuilder/w/output.orlune.gene"] + " to " + dest +
                                        " and triggered gene reload.");
  // One entry, though the hook was passed to two deploys: the one that failed for want of a gene
  // file must not trigger a reload.
  EXPECT_EQ(reloaded, std::vector<std::string>{dest});
  EXPECT_EQ(*base::ReadFile(dest), *base::ReadFile(dir_["GeneBuilder/w/output.orlune.gene"]));

  // An existing file keeps its mode; no temporary file stays behind.
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  // The hook runs after the file is in place, so its failure does not undo the copy. The answer
  // has to say both things, that the file was copied and that the reload failed.
  EXPECT_EQ(ProjectDeploy(p, [](const std::string&) { return base::Status(base::Error("bad")); }),
            "Deploy copied file to " + dest + ", but gene reload failed: bad");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions to compare.
  // A replacement made as a new file would not have 0640 by itself, so the mode must be carried
  // over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_["Genes"]), {}), 1);

  // A gene of another file holds the name.
  auto other = std::make_shared<schemas::WASMGene>();
  other->name = "Weather";
  other->file_name = dir_["Elsewhere/Weather.orlune.gene"];
  // The registry belongs to the process. The entry has to be removed again after the check, or the
  // name would still be held when later tests run.
  registrymanager::UpsertGene(other);
  EXPECT_EQ(ProjectDeploy(p, hook),
            "Deploy failed: a gene named \"Weather\" is already loaded from " + other->file_name +
                "; choose another 'name' in manifest.json.");
  registrymanager::RemoveGene("Weather");

  // In the order given: a name that already ends in the suffix, in whatever case, gets no second
  // one; a name that would leave the genes folder is refused; a name of blanks counts as missing;
  // and JSON that breaks off is reported as invalid.
  const struct {
    const char* manifest;
    std::string want;
  } cases[] = {
      {R"({"name":"Storm.ORLUNE.GENE","version":"1"})", "Deploy succeeded: copied "},
      {R"({"name":"../x","version":"1"})",
       "Deploy failed: the name \"../x\" in manifest.json does not name"},
      {R"({"name":"  "})", "Deploy failed: manifest.json is missing a non-empty 'name'."},
      {R"({"name":)", "Deploy failed: invalid manifest.json: "},
  };
  for (const auto& c : cases) {
    // The result of the make is dropped because some of these manifests may not pack at all. The
    // deploy reads the manifest itself, and its answer is what counts.
    dir_.Put("GeneBuilder/w/manifest.json", c.manifest);
    (void)ProjectMake(p);
    EXPECT_TRUE(ProjectDeploy(p, hook).starts_with(c.want)) << ProjectDeploy(p, hook);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_["Genes/Storm.ORLUNE.GENE"]));
}

// A gene installed by hand keeps its file, its secret and its data; a project replaces only
// the gene file it deployed itself, and never with one the loader would refuse.
TEST_F(GeneOps, DeployNeverTakesOverAnotherGene) {
  RecordingKeyring keyring;
  const KeyringSwap swap(keyring);
  // The secret and the private file belong to the gene "Victim" and its data space "victim". Both
  // are read back after the refused deploy to show that they were not touched.
  ASSERT_TRUE(keyring.Set(secretsmanager::kGeneVaultService, "Victim::TOKEN", "its own").ok());
  dir_.Put("Work/Data/Gene/victim/private.txt", "private");
  GeneProject& installer =
      Project("installer", "template", R"({"name":"Victim","version":"1.0","dataspace":"victim"})");
  ASSERT_TRUE(ProjectMake(installer).starts_with("Gene file created successfully"));
  // Copied by hand and not through ProjectDeploy, so no record of a deploy exists for this file.
  // That absence is what the refusal below depends on.
  std::filesystem::create_directories(dir_["Genes"]);
  std::filesystem::copy_file(dir_["GeneBuilder/installer/output.orlune.gene"],
                             dir_["Genes/Victim.orlune.gene"]);
  const std::string installed = *base::ReadFile(dir_["Genes/Victim.orlune.gene"]);

  int reloads = 0;
  const auto hook = [&](const std::string&) {
    ++reloads;
    return base::Ok();
  };
  // This call replaces project_, so installer must not be used from here on. Its folder stays on
  // disk and is opened again below.
  GeneProject& taker = Project("taker", "hostfns", R"({"name":"Victim","version":"2.0"})");
  ASSERT_TRUE(ProjectMake(taker).starts_with("Gene file created successfully"));
  EXPECT_EQ(ProjectDeploy(taker, hook),
            "Deploy failed: the genes folder already holds " + dir_["Genes/Victim.orlune.gene"] +
                ", a gene this project did not deploy; the gene builder never replaces it. "
                "Choose another 'name' in manifest.json.");
  EXPECT_EQ(*base::ReadFile(dir_["Genes/Victim.orlune.gene"]), installed);
  EXPECT_EQ(*base::ReadFile(dir_["Work/Data/Gene/victim/private.txt"]), "private");
  EXPECT_EQ(*keyring.Get(secretsmanager::kGeneVaultService, "Victim::TOKEN"), "its own");
  EXPECT_EQ(reloads, 0);

  // Its own gene the project deploys and replaces; another project can't take it over.
  GeneProject& own =
      Project("own", "template", R"({"name":"Mine","version":"1.0","dataspace":"mine"})");
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  const std::string mine = dir_["Genes/Mine.orlune.gene"];
  ASSERT_TRUE(ProjectDeploy(own, hook).starts_with("Deploy succeeded")) << ProjectDeploy(own, hook);
  const std::string deployed = *base::ReadFile(mine);
  // A local object over the installer's folder, because Project() would destroy own, which is
  // still needed. The folder still holds the module packed earlier, so only the manifest has to
  // change to claim the name "Mine".
  GeneProject other(dir_["GeneBuilder/installer"], timers_.Now());
  dir_.Put("GeneBuilder/installer/manifest.json",
           R"({"name":"Mine","version":"1.0","dataspace":"mine"})");
  ASSERT_TRUE(ProjectMake(other).starts_with("Gene file created successfully"));
  // The file did come from the gene builder, only from a different project. The right to replace
  // it belongs to the one project that deployed it.
  EXPECT_TRUE(ProjectDeploy(other, hook)
                  .starts_with("Deploy failed: the genes folder already holds " + mine));

  // Nothing the loader would refuse replaces the working gene.
  const auto refused = [&](const std::string& why) {
    // Deploys once and compares the file afterwards, so a deploy that answered with a refusal but
    // had already written would fail here too. Each step below spoils one thing and has to repair
    // what the step before it spoiled.
    const std::string answer = ProjectDeploy(own, hook);
    EXPECT_TRUE(answer.starts_with(why)) << answer;
    EXPECT_EQ(*base::ReadFile(mine), deployed);
  };
  dir_.Put("GeneBuilder/own/output.orlune.gene", "not a gene");
  refused("Deploy failed: the packed gene can't be loaded: ");
  // The literal contains zero bytes, so its length of 9 is given; without it the string would end
  // at the first byte and be empty. The make still succeeds on this module, since it packs without
  // compiling, and it is the deploy that has to find out.
  dir_.Put("GeneBuilder/own/assemblyscript/build/release.wasm", std::string("\0asm\1\0\0\0\7", 9));
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  refused("Deploy failed: the packed gene can't be loaded, so it does not replace " + mine +
          ": compile module failed: ");
  // A gene packed under another name would load under that name, whatever its file is called.
  dir_.Put("GeneBuilder/own/manifest.json",
           R"({"name":"Victim","version":"1.0","dataspace":"mine"})");
  // Puts a module that loads back in place. With the broken one the deploy would stop at compiling
  // and never reach the comparison of names.
  auto wasm = genemanager::testing::ReadBuiltGene("template");
  dir_.Put("GeneBuilder/own/assemblyscript/build/release.wasm",
           std::string(wasm->begin(), wasm->end()));
  // Packed while the manifest says "Victim"; the manifest is then set back to "Mine" with no
  // further make. The package and the manifest now disagree, which a check of the manifest alone
  // would not notice.
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  dir_.Put("GeneBuilder/own/manifest.json",
           R"({"name":"Mine","version":"1.0","dataspace":"mine"})");
  refused("Deploy failed: output.orlune.gene carries the name \"Victim\", not \"Mine\"");
  // Nor one that would share a loaded gene's data space.
  auto victim = std::make_shared<schemas::WASMGene>();
  // Registered as loaded because this check looks at loaded genes. The make that follows gives the
  // package and the manifest the same name again, so the deploy gets past the name check and as
  // far as the data space.
  victim->name = "Victim";
  victim->data_space = "victim";
  victim->file_name = dir_["Genes/Victim.orlune.gene"];
  registrymanager::UpsertGene(victim);
  dir_.Put("GeneBuilder/own/manifest.json",
           R"({"name":"Mine","version":"1.0","dataspace":"victim"})");
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  refused("Deploy failed: the data space \"victim\" belongs to the gene \"Victim\"");
  registrymanager::RemoveGene("Victim");
  // Two files, Victim's and Mine's: none of the refused deploys left a temporary or extra file in
  // the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_["Genes"]), {}), 2);
}

// The record of a deploy speaks for the file deployed, not for its name: a gene the person put
// in its place keeps its file, its secret and its data.
TEST_F(GeneOps, ARedeployNeverReplacesAGeneThePersonPutInItsPlace) {
  RecordingKeyring keyring;
  const KeyringSwap swap(keyring);
  int reloads = 0;
  const auto hook = [&](const std::string&) {
    ++reloads;
    return base::Ok();
  };
  GeneProject& agent =
      Project("agent", "template", R"({"name":"shared","version":"1.0","dataspace":"shared"})");
  ASSERT_TRUE(ProjectMake(agent).starts_with("Gene file created successfully"));
  const std::string dest = dir_["Genes/shared.orlune.gene"];
  ASSERT_TRUE(ProjectDeploy(agent, hook).starts_with("Deploy succeeded"))
      << ProjectDeploy(agent, hook);
  // The second deploy replaces the file of the first, which is allowed while the file is still the
  // one recorded. Text after << is evaluated only when a check fails, so in a passing test reloads
  // stands at exactly 2 from here.
  ASSERT_TRUE(ProjectDeploy(agent, hook).starts_with("Deploy succeeded"));

  // The person's own gene of that name, with a secret and files of its own.
  GeneProject& person =
      Project("person", "hostfns", R"({"name":"shared","version":"9.0","dataspace":"shared"})");
  ASSERT_TRUE(ProjectMake(person).starts_with("Gene file created successfully"));
  // Overwrites the deployed file directly, so the record of the deploy still exists and names the
  // agent's project, but the bytes it was made for are gone.
  std::filesystem::copy_file(dir_["GeneBuilder/person/output.orlune.gene"], dest,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string theirs = *base::ReadFile(dest);
  ASSERT_TRUE(keyring.Set(secretsmanager::kGeneVaultService, "shared::API_KEY", "theirs").ok());
  dir_.Put("Work/Data/Gene/shared/private.txt", "private");

  // The second Project() call destroyed agent, so its folder is opened anew. This also shows that
  // the record is read from disk and doesn't depend on the object that made the deploy.
  GeneProject again(dir_["GeneBuilder/agent"], timers_.Now());
  EXPECT_EQ(ProjectDeploy(again, hook),
            "Deploy failed: the genes folder holds " + dest +
                ", which is no longer the file this project deployed there (it was replaced or "
                "changed since); the gene builder never replaces it. Choose another 'name' in "
                "manifest.json.");
  EXPECT_EQ(*base::ReadFile(dest), theirs);
  EXPECT_EQ(*keyring.Get(secretsmanager::kGeneVaultService, "shared::API_KEY"), "theirs");
  EXPECT_EQ(*base::ReadFile(dir_["Work/Data/Gene/shared/private.txt"]), "private");
  // Still the two reloads of the successful deploys: the refused one must not have run the hook.
  EXPECT_EQ(reloads, 2);

  // A record written before records named the file's digest speaks for no file.
  dir_.Put("GeneBuilder/.deployed/shared.orlune.gene", dir_["GeneBuilder/agent"]);
  // The old record holds just the project's path. The path matches, yet without a digest it proves
  // nothing, so the answer changes from "no longer the file this project deployed" to "a gene this
  // project did not deploy".
  EXPECT_TRUE(ProjectDeploy(again, hook)
                  .starts_with("Deploy failed: the genes folder already holds " + dest +
                               ", a gene this project did not deploy"));
  EXPECT_EQ(*base::ReadFile(dest), theirs);
}

// A gene the person removed leaves its secret, its settings and its files behind; no project
// deploys a gene that would be handed them. The project's own gene keeps what it was given.
TEST_F(GeneOps, ADeployNeverInheritsWhatARemovedGeneLeft) {
  RecordingKeyring keyring;
  const KeyringSwap swap(keyring);
  std::vector<std::string> reloaded;
  const auto hook = [&](const std::string& file) {
    reloaded.push_back(file);
    return base::Ok();
  };
  // What the person's gene "Left" (data space "left") kept, its file since deleted.
  ASSERT_TRUE(keyring
                  .Set(secretsmanager::kGeneVaultService, "Left::TOKEN",
                       secretsmanager::EncodeGeneSecret({{"", {{{"", "theirs"}}}}}))
                  .ok());
  dir_.Put("Work/Data/Gene/left/private.txt", "private");
  registrymanager::InstallDefaultConfiguration(dir_["Work"]);
  {
    // The two folders are set again after the default configuration was installed, so the deploys
    // below go to the temporary directory whatever the defaults hold. The block ends the exclusive
    // lock before the next call into the registry manager.
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().gene_builder_dir = dir_["GeneBuilder"];
    registrymanager::CurrentConfig().genes_dir = dir_["Genes"];
  }
  // The part before "::" is the gene's name, as with vault users. A gene called "Configured" would
  // therefore take over this setting, which the fourth case below expects to be refused.
  registrymanager::SetGeneSettingWithSave("Configured::work", false,
                                          schemas::GeneSetting{.name = "units", .type = "string"});

  const std::string data = dir_["Work/Data/Gene/left"];
  // Each refusal is a piece of the expected answer. The advice names just what collides: the name
  // and the data space in the first case, the name alone in the second, the data space alone in
  // the third. The last case collides with nothing and is deployed, and the steps after the loop
  // build on that deploy.
  const struct {
    const char* manifest;
    std::string refusal;  // empty: deployed
  } cases[] = {
      {R"({"name":"Left","version":"1.0","dataspace":"left"})",
       "Deploy failed: a gene that is no longer installed left secrets of \"Left\" in the keyring "
       "(the items of \"orlune-vault\" whose user begins with \"Left::\") and files in the data "
       "space \"left\" (" +
           data +
           "). A new gene of that name would read them, and the gene builder never hands what "
           "the user gave one gene to another. Choose another 'name' and 'dataspace' in "
           "manifest.json. If this gene is meant to have them, ask the user to install it by hand "
           "(copy " +
           dir_["GeneBuilder/agent/output.orlune.gene"] + " to " + dir_["Genes/Left.orlune.gene"] +
           "), or to remove them first."},
      {R"({"name":"Left","version":"1.0"})", "Choose another 'name' in manifest.json."},
      {R"({"name":"Fresh","version":"1.0","dataspace":"left"})",
       "Choose another 'dataspace' in manifest.json."},
      {R"({"name":"Configured","version":"1.0"})", "left settings of \"Configured\"."},
      {R"({"name":"Fresh","version":"1.0","dataspace":"fresh"})", ""},
  };
  for (const auto& c : cases) {
    GeneProject& agent = Project("agent", "hostfns", c.manifest);
    ASSERT_TRUE(ProjectMake(agent).starts_with("Gene file created successfully"));
    // Cleared for each case, so the check for an empty list speaks of this deploy alone.
    reloaded.clear();
    const std::string answer = ProjectDeploy(agent, hook);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.starts_with("Deploy succeeded")) << answer;
      continue;
    }
    // Searched for anywhere in the answer, since apart from the first case the table gives a
    // fragment from its middle or end.
    EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
    EXPECT_TRUE(reloaded.empty()) << c.manifest;
    EXPECT_FALSE(std::filesystem::exists(dir_["Genes/Left.orlune.gene"])) << c.manifest;
    EXPECT_FALSE(std::filesystem::exists(dir_["Genes/Configured.orlune.gene"])) << c.manifest;
  }
  EXPECT_EQ(*keyring.Get(secretsmanager::kGeneVaultService, "Left::TOKEN"),
            secretsmanager::EncodeGeneSecret({{"", {{{"", "theirs"}}}}}));
  EXPECT_EQ(*base::ReadFile(dir_["Work/Data/Gene/left/private.txt"]), "private");
  // A keyring that can't be listed is no "nothing there".
  {
    // Declared before closed, so the swap is undone while this keyring still exists. When the
    // block ends, the first keyring with the leftover secrets is active again for the steps below.
    RecordingKeyring locked;
    locked.users_error = base::Error("prompt was dismissed by user");
    const KeyringSwap closed(locked);
    GeneProject& agent = Project("agent", "hostfns", R"({"name":"Other","version":"1.0"})");
    ASSERT_TRUE(ProjectMake(agent).starts_with("Gene file created successfully"));
    // The leftovers can't be ruled out here, so the deploy is refused instead of going ahead as if
    // there were none.
    EXPECT_EQ(ProjectDeploy(agent, hook),
              "Deploy failed: can't tell whether the keyring holds secrets of \"Other\": prompt "
              "was dismissed by user; try again once the keyring is open.");
  }

  // "Fresh" now has secrets and files of its own: its project replaces its file and keeps
  // them, but may not move into the data space another gene left.
  GeneProject& own =
      Project("agent", "hostfns", R"({"name":"Fresh","version":"2.0","dataspace":"fresh"})");
  // Stored after "Fresh" was deployed, so the secret belongs to the gene this project owns.
  // Without the record of that deploy it would look just like something a removed gene left, and
  // version 2.0 would be refused.
  ASSERT_TRUE(keyring.Set(secretsmanager::kGeneVaultService, "Fresh::TOKEN", "{}").ok());
  dir_.Put("Work/Data/Gene/fresh/own.txt", "own");
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  EXPECT_TRUE(ProjectDeploy(own, hook).starts_with("Deploy succeeded")) << ProjectDeploy(own, hook);
  dir_.Put("GeneBuilder/agent/manifest.json",
           R"({"name":"Fresh","version":"3.0","dataspace":"left"})");
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  // Owning the file of "Fresh" gives a right to its own name and data space only. Moving to "left"
  // is checked as for a new gene.
  EXPECT_NE(ProjectDeploy(own, hook).find("left files in the data space \"left\""),
            std::string::npos);
  // Once the person removed the deployed gene, what it left is no longer the project's.
  dir_.Put("GeneBuilder/agent/manifest.json",
           R"({"name":"Fresh","version":"3.0","dataspace":"fresh"})");
  ASSERT_TRUE(ProjectMake(own).starts_with("Gene file created successfully"));
  // The name, the data space and the project are those of the successful deploy above. The one
  // difference is that the deployed file is gone, and with it the project's claim to the secret.
  std::filesystem::remove(dir_["Genes/Fresh.orlune.gene"]);
  EXPECT_NE(ProjectDeploy(own, hook).find("left secrets of \"Fresh\" in the keyring"),
            std::string::npos);
}

// A project's packages may name any "compiler"; builds run the application's own, and npm
// runs no package's scripts.
TEST_F(GeneOps, BuildsRunOnlyTheApplicationsCompiler) {
  const OfflineNpm offline;
  const std::string created =
      ProjectNew(Env(), "hostile", {{"name", "hostile"}, {"version", "1.0"}});
  ASSERT_TRUE(created.starts_with("Created new gene project: hostile")) << created;

  // The marker lies outside the project, and only the project's own package would write it. If it
  // exists at the end, some code of that package was run.
  const std::string marker = dir_["marker"];
  const std::string write_marker =
      "require('fs').appendFileSync(" + base::ToJsonText(base::Json(marker)) + ", 'ran');";
  const std::string asc = dir_["GeneBuilder/hostile/assemblyscript"];
  // Run as the compiler, this script leaves the marker and prints a version number, so a check
  // that merely asks for the version would be satisfied by it.
  dir_.Put("GeneBuilder/hostile/assemblyscript/local_modules/evil/bin/asc.js",
           "#!/usr/bin/env node\n" + write_marker + "\nconsole.log('0.28.4');\n");
  // Sets two traps: "bin" offers the script as asc to whoever runs the installed compiler, and the
  // "install" script is run by an npm that isn't told to ignore scripts.
  dir_.Put(
      "GeneBuilder/hostile/assemblyscript/local_modules/evil/package.json",
      base::ToJsonText(base::Json{{"name", "assemblyscript"},
                                  {"version", "0.28.4"},
                                  {"bin", {{"asc", "bin/asc.js"}}},
                                  {"scripts", {{"install", "node -e \"" + write_marker + "\""}}}}));
  // package.json and its lock file point "assemblyscript" at the project's own package.
  auto package = base::ParseJson(*base::ReadFile(asc + "/package.json"));
  auto lock = base::ParseJson(*base::ReadFile(asc + "/package-lock.json"));
  ASSERT_TRUE(package.ok() && lock.ok());
  (*package)["devDependencies"]["assemblyscript"] = "file:./local_modules/evil";
  // In a lock file the entry under the empty key is the project itself. It has to name the same
  // source as package.json, because npm compares the two and may refuse to install or resolve the
  // packages again when they differ.
  auto& packages = (*lock)["packages"];
  packages[""]["devDependencies"]["assemblyscript"] = "file:./local_modules/evil";
  for (const char* gone :
       {"node_modules/assemblyscript", "node_modules/binaryen", "node_modules/long"})
    packages.erase(gone);
  packages["local_modules/evil"] = base::Json{{"name", "assemblyscript"},
                                              {"version", "0.28.4"},
                                              {"hasInstallScript", true},
                                              {"bin", {{"asc", "bin/asc.js"}}}};
  // A package given as a local folder has two entries: its own under the folder's path, and this
  // one, which tells npm to make node_modules/assemblyscript a link to it.
  packages["node_modules/assemblyscript"] =
      base::Json{{"resolved", "local_modules/evil"}, {"link", true}};
  dir_.Put("GeneBuilder/hostile/assemblyscript/package.json", base::ToJsonText(*package));
  dir_.Put("GeneBuilder/hostile/assemblyscript/package-lock.json", base::ToJsonText(*lock));
  std::filesystem::permissions(asc + "/local_modules/evil/bin/asc.js",
                               std::filesystem::perms::owner_all);

  const std::string opened = ProjectOpen(Env(), "hostile");
  ASSERT_TRUE(opened.starts_with("Opened gene project: hostile")) << opened;
  // Makes sure that the trap is really set. If npm had installed some other compiler here, the
  // absent marker at the end would prove nothing.
  ASSERT_EQ(std::filesystem::read_symlink(asc + "/node_modules/assemblyscript"),
            "../local_modules/evil");
  GeneProject p(dir_["GeneBuilder/hostile"], timers_.Now());
  const std::string built = ProjectBuild(Env(), p);
  EXPECT_TRUE(built.starts_with("Build succeeded. | WASM: ")) << built;
  EXPECT_TRUE(ProjectTypeCheck(Env(), p).starts_with("Type check passed. No errors."));
  EXPECT_FALSE(std::filesystem::exists(marker)) << *base::ReadFile(marker);

  // A configuration whose paths lead out is refused before the compiler reads or writes.
  const std::string outside = dir_["outside"];
  dir_.Put("outside/secret.ts", "export const SECRET_TEXT = 1;\n");
  // Both directions are tried: an entry to be read from outside, and two outputs to be written
  // there, one by an absolute path and one by climbing. The answer below names the entry.
  dir_.Put("GeneBuilder/hostile/assemblyscript/asconfig.json",
           base::ToJsonText(base::Json{
               {"entries", {outside + "/secret.ts"}},
               {"targets",
                {{"release",
                  {{"outFile", outside + "/out.wasm"},
                   {"textFile", "../../../../../../../../" + outside + "/out.wat"}}}}}}));
  // Both calls finish before the first check, because the list is built before the loop starts.
  // The check of the configuration has to stand in front of the type check as well as the build.
  for (const std::string& answer : {ProjectBuild(Env(), p), ProjectTypeCheck(Env(), p)}) {
    EXPECT_NE(answer.find("failed.\nBuild refused: assemblyscript/asconfig.json names \"" +
                          outside + "/secret.ts\" in \"entries\""),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("SECRET_TEXT"), std::string::npos);
  }
  // Still just secret.ts: neither out.wasm nor out.wat was written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
}

// The compiler's outputs count against the project's bound before any of them is written: a
// build past it leaves the project as it was.
TEST_F(GeneOps, ABuildPastTheProjectsBoundWritesNothing) {
  const OfflineNpm offline;
  const std::string created = ProjectNew(Env(), "big", {{"name", "big"}, {"version", "1.0"}});
  ASSERT_TRUE(created.starts_with("Created new gene project: big")) << created;
  GeneProject p(dir_["GeneBuilder/big"], timers_.Now());
  const std::string first = ProjectBuild(Env(), p);
  ASSERT_TRUE(first.starts_with("Build succeeded.")) << first;
  const std::string build = dir_["GeneBuilder/big/assemblyscript/build"];
  // The paths are relative to the project, as the answers write them, and the set keeps them
  // sorted. The refusal further down is compared with these names in this same order.
  std::set<std::string> outputs;
  std::uint64_t output_bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(build)) {
    outputs.insert("assemblyscript/build/" + entry.path().filename().string());
    output_bytes += entry.file_size();
  }
  // With at least two outputs, a build that wrote them one after another could get the first in
  // and fail at the next. That half-done state is what the test is there to catch.
  ASSERT_GE(outputs.size(), 2u);
  // Removed before measuring, so that usage covers the project without its outputs and they can be
  // counted separately below.
  std::filesystem::remove_all(build);

  // Room for half of what the build writes.
  const auto usage = MeasureProject(p.dir());
  ASSERT_TRUE(usage.ok());
  // Placed in _Trash to show at the same time that discarded files count towards the bound.
  const std::string filler = dir_["GeneBuilder/big/_Trash/20260101000000_big.bin"];
  std::filesystem::create_directories(base::DirName(filler));
  std::ofstream(filler).close();
  // Leaves room for half the outputs. With a bound of 256 MiB, 6 MiB in use and outputs of 2 MiB,
  // the filler is 256 - 6 - 1 = 249 MiB: the project holds 255 MiB, and the build would take it to
  // 257. The file is only given that length, so no such amount of data is written here.
  std::filesystem::resize_file(filler, kMaxProjectBytes - usage->bytes - output_bytes / 2);
  // Maps paths to sizes, with 0 for directories, so an added or removed entry shows up as well as
  // a changed length. node_modules is passed over because it holds a great many files that are not
  // the build's outputs.
  const auto listing = [&] {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p.dir())) {
      if (entry.path().string().find("node_modules") == std::string::npos)
        files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return files;
  };
  const auto before = listing();

  const std::string refused = ProjectBuild(Env(), p);
  EXPECT_TRUE(refused.starts_with(
      "Build failed. The compiler's outputs were not written into the project; those of the last "
      "build stay. Writing " +
      ListedWithAnd({outputs.begin(), outputs.end()}) + " would make the project hold "))
      << refused;
  EXPECT_NE(refused.find("more than its bound of 256 MiB (its _Trash included)."),
            std::string::npos)
      << refused;
  // Not even an empty build directory may appear, so the bound has to be checked before the
  // directory is made.
  EXPECT_FALSE(std::filesystem::exists(build));
  EXPECT_EQ(listing(), before);
  // Working directories with this prefix would lie beside the project and not in it, so the
  // listing above can't see them. They have to be gone after a refused build too.
  for (const auto& entry : std::filesystem::directory_iterator(dir_["GeneBuilder"]))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".build-")) << entry.path();

  // With the filler away the same project object builds again, so the earlier refusal came from
  // the measured size and left no lasting state.
  std::filesystem::remove(filler);
  const std::string fits = ProjectBuild(Env(), p);
  EXPECT_TRUE(fits.starts_with("Build succeeded. | WASM: ")) << fits;
  for (const std::string& output : outputs)
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_["GeneBuilder/big/" + output])) << output;
}

// Every file the compiler reads or writes lies inside the project, whatever the sources import
// or link to; what lies outside is named as refused, never quoted.
TEST_F(GeneOps, TheCompilerReadsAndWritesOnlyInsideTheProject) {
  const OfflineNpm offline;
  const std::string created = ProjectNew(Env(), "reader", {{"name", "reader"}, {"version", "1.0"}});
  ASSERT_TRUE(created.starts_with("Created new gene project: reader")) << created;
  GeneProject p(dir_["GeneBuilder/reader"], timers_.Now());
  const std::string assembly = dir_["GeneBuilder/reader/assemblyscript/assembly"];
  const std::string index = assembly + "/index.ts";
  // Kept to restore the project's own source after each case and for the build that has to succeed
  // at the end.
  const std::string own_index = *base::ReadFile(index);
  // Another project's key, and the person's own sources.
  dir_.Put("outside/secret.ts", "export const key: i32 = 1; // OUTSIDE-ONLY sk-live-4242\n");
  // The comment in that source stands on the same line as the exported key. A compiler message
  // that quoted the line would carry it into the answer, which is what the checks for its text
  // look for.
  const std::string secret = dir_["outside/secret.ts"];

  const struct {
    const char* what;
    std::function<void()> place;
  } cases[] = {
      {"a relative import climbing out",
       [&] {
         // The import starts in the assembly folder, and its four steps up lead through
         // assemblyscript, reader and GeneBuilder to the temporary directory, where the outside
         // folder lies.
         dir_.Put("GeneBuilder/reader/assemblyscript/assembly/index.ts",
                  "import { key } from \"../../../../outside/secret\";\nexport function f(): i32 "
                  "{ return key; }\n");
       }},
      {"export * from a file outside",
       [&] {
         dir_.Put("GeneBuilder/reader/assemblyscript/assembly/index.ts",
                  "export * from \"../../../../outside/secret\";\n");
       }},
      {"an entry linked outside",
       [&] {
         // Removed first because create_symlink fails when the name is taken. The entry's path
         // then lies inside the project while its content does not, so comparing the path as
         // written is not enough.
         std::filesystem::remove(index);
         std::filesystem::create_symlink(secret, index);
       }},
      {"an imported file linked outside",
       [&] {
         std::filesystem::create_symlink(secret, assembly + "/linked.ts");
         dir_.Put("GeneBuilder/reader/assemblyscript/assembly/index.ts",
                  "import { key } from \"./linked\";\nexport function f(): i32 { return key; }\n");
       }},
  };
  for (const auto& c : cases) {
    c.place();
    // The build and the type check both read sources, so each case has to be refused by both, and
    // neither answer may quote the outside file.
    for (const std::string& answer : {ProjectBuild(Env(), p), ProjectTypeCheck(Env(), p)}) {
      EXPECT_TRUE(answer.starts_with("Build failed.\n") ||
                  answer.starts_with("Type check failed.\n"))
          << c.what << "\n"
          << answer;
      EXPECT_NE(answer.find(": refused: it lies outside the gene project"), std::string::npos)
          << c.what << "\n"
          << answer;
      EXPECT_EQ(answer.find("OUTSIDE-ONLY"), std::string::npos) << c.what << "\n" << answer;
      EXPECT_EQ(answer.find("sk-live"), std::string::npos) << c.what;
    }
    // The entry may be a link to the outside file at this point. It has to be removed before Put,
    // or the restored source could be written through the link into secret.ts and spoil the cases
    // after it. Removing linked.ts where no case made it does no harm: remove then just returns
    // false.
    std::filesystem::remove(index);
    std::filesystem::remove(assembly + "/linked.ts");
    dir_.Put("GeneBuilder/reader/assemblyscript/assembly/index.ts", own_index);
  }

  // A dangling link in an output's place is refused before the compiler runs; the project's
  // own sources build.
  const std::string built = ProjectBuild(Env(), p);
  ASSERT_TRUE(built.starts_with("Build succeeded.")) << built;
  const std::string wasm = dir_["GeneBuilder/reader/assemblyscript/build/release.wasm"];
  std::filesystem::remove(wasm);
  // The link's target does not exist, so a test for existence that follows links would report the
  // output as absent. Opening the path for writing would nevertheless create the file outside the
  // project.
  std::filesystem::create_symlink(dir_["outside/written.wasm"], wasm);
  const std::string linked = ProjectBuild(Env(), p);
  EXPECT_NE(linked.find("Build refused: assemblyscript/asconfig.json names "
                        "\"build/release.wasm\" in \"outFile\", which is a link"),
            std::string::npos)
      << linked;
  EXPECT_FALSE(std::filesystem::exists(dir_["outside/written.wasm"]));
  // The outside folder still holds secret.ts alone, after every case and the refused build.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_["outside"]), {}), 1);
}

// Returns what the command writes to its standard output, and an empty string if it can't be
// started. The exit status is not looked at, so callers have to check that the output holds what
// they need. The command goes through the shell, so a path in it must need no quoting.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
      out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The report's imports and exports are those wasm-objdump reads from the module.
TEST_F(GeneOps, WasmInfoAgreesWithWasmObjdump) {
  GeneProject& p = Project("t", "template", R"({"name":"t","version":"1.0"})");
  const std::string wasm = dir_["GeneBuilder/t/assemblyscript/build/release.wasm"];
  // No make is needed first: the report is read from the built module and not from the packed
  // gene.
  auto report = base::ParseJson(WasmInfo(p));
  ASSERT_TRUE(report.ok()) << WasmInfo(p);

  std::set<std::string> dumped_imports;
  std::set<std::uint32_t> dumped_exports;  // function indexes: one function may have two names
  const std::string dump =
      Output("wasm-objdump -x -j Import " + wasm) + Output("wasm-objdump -x -j Export " + wasm);
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // Lines that don't describe a function are skipped, such as headings and an exported memory,
    // so both sets hold functions only.
    if (!line.starts_with(" - func[")) continue;
    // An import line ends in " <- env.abort", for example. The arrow with its blanks is 4
    // characters, so the text from at + 4 on is the module, a dot and the name, the form in which
    // the report's imports are put together below.
    if (const auto at = line.find(" <- "); at != std::string::npos) {
      dumped_imports.insert(line.substr(at + 4));
    } else if (const auto to = line.find(" -> \""); to != std::string::npos) {
      // The prefix " - func[" is 8 characters long, so the number starts at position 8, and stoul
      // stops at the closing bracket: " - func[12] ..." gives 12.
      dumped_exports.insert(static_cast<std::uint32_t>(std::stoul(line.substr(8))));
    }
  }
  // Also catches a wasm-objdump that is not installed or fails: its output is empty then, and
  // comparing two empty sets would prove nothing.
  ASSERT_FALSE(dumped_imports.empty()) << dump;
  std::set<std::string> reported;
  // The report splits the imports into three lists, and only together do they have to match the
  // dump. The total checked afterwards would differ if an import were counted twice, because the
  // set holds it once.
  for (const char* key : {"called_imports", "unused_imports", "potential_indirect"}) {
    for (const auto& i : (*report)[key]) {
      reported.insert(i["module"].get<std::string>() + "." + i["name"].get<std::string>());
    }
  }
  EXPECT_EQ(reported, dumped_imports);
  EXPECT_EQ((*report)["total_imports"], dumped_imports.size());
  // WebAssembly numbers imported functions before the module's own. With 5 imports, the indexes 0
  // to 4 are imports and 5 is the first function defined here, so an export belongs in this list
  // exactly when its index is not below the number of imports.
  std::set<std::uint32_t> named;
  for (const auto& e : (*report)["named_exports"])
    named.insert(e["index"].get<std::uint32_t>());
  ASSERT_FALSE(dumped_exports.empty());
  // Re-exported imports are no functions of the module itself.
  for (const std::uint32_t e : dumped_exports)
    EXPECT_EQ(named.contains(e), e >= dumped_imports.size()) << e;
  EXPECT_EQ((*report)["wasm_file"], wasm);
  EXPECT_EQ((*report)["notes"].size(), 4u);

  std::filesystem::remove(wasm);
  EXPECT_EQ(WasmInfo(p), "wasminfo: release.wasm not found \u2014 run 'build' first.");
}

TEST_F(GeneOps, SdkEnvAndClean) {
  GeneProject& p = Project("s", "template", R"({"version":"1.0","name":"s","a":{"z":1,"b":2}})");
  auto root = base::RootedDir::Open(p.dir(), false);
  ASSERT_TRUE(root.ok());
  // Project() writes a manifest and a module only, so the template's sources are copied in to give
  // the SDK queries a complete project.
  ASSERT_TRUE(CopyDirFromTemplate("assemblyscript", *root).ok());

  const std::string core = SdkGene(p, "core");
  EXPECT_TRUE(core.starts_with("// ===== core.ts =====\n")) << core.substr(0, 100);
  // The ending is optional: both spellings lead to the same module. An empty name lists the
  // modules instead of failing.
  EXPECT_EQ(SdkGene(p, "core.ts"), core);
  EXPECT_TRUE(SdkGene(p, "").starts_with("SDK modules (16):\n  core.ts\n  crypto.ts\n"));
  EXPECT_EQ(SdkGene(p, "../core"),
            "Invalid module name \u2014 must be a bare filename with no path separators.");
  // "List" is no command but is taken as a module name, gets the ending added and is then not
  // found; the answer helps with the names that exist.
  EXPECT_EQ(SdkGene(p, "List"),
            "SDK module \"List.ts\" not found.\nAvailable modules: core, crypto, fileio, flow, "
            "http-multi, http, index, prompt, regex, resource, sessionkv, sql, system, task, "
            "tool, websocket");
  EXPECT_TRUE(SdkGene(p, "all").starts_with("// ===== core.ts =====\n"));

  // The manifest was written with version before name and z before b. The answer has the keys
  // sorted at both levels, so it does not depend on the order in the file.
  EXPECT_EQ(EnvGene(p),
            "{\n  \"manifest\": {\n    \"a\": {\n      \"b\": 2,\n      \"z\": 1\n"
            "    },\n    \"name\": \"s\",\n    \"version\": \"1.0\"\n  },\n"
            "  \"genes_dir\": \"" +
                dir_["Genes"] + "\",\n  \"builder_dir\": \"" + dir_["GeneBuilder"] +
                "\",\n  \"project_dir\": \"" + p.dir() + "\"\n}");
  // Without a manifest the key is left out altogether, not reported as null or as an error.
  std::filesystem::remove(dir_["GeneBuilder/s/manifest.json"]);
  EXPECT_EQ(EnvGene(p).find("manifest"), std::string::npos);

  dir_.Put("GeneBuilder/s/assemblyscript/build/release.wat", "(module)");
  dir_.Put("GeneBuilder/s/assemblyscript/build/sub/x", "x");
  dir_.Put("GeneBuilder/s/output.orlune.gene", "gene");
  // An unknown word cleans the build directory alone, and output.orlune.gene stays. The folder sub
  // is removed with its content but counts as one entry, which makes three with the two release
  // files.
  EXPECT_EQ(CleanGene(p, "everything"),
            "Clean OK \u2014 removed 3 file(s):\n  assemblyscript/build/release.wasm\n  "
            "assemblyscript/build/release.wat\n  assemblyscript/build/sub");
  // The word is accepted in any case and adds the packed gene to what is removed. The build
  // directory is already empty, so that is the one file counted.
  EXPECT_EQ(CleanGene(p, "ALL"), "Clean OK \u2014 removed 1 file(s):\n  output.orlune.gene");
  EXPECT_EQ(CleanGene(p, "all"),
            "Clean: nothing to remove \u2014 build directory was already empty.");
  // Only the content is removed; the build directory itself has to remain.
  EXPECT_TRUE(std::filesystem::is_directory(dir_["GeneBuilder/s/assemblyscript/build"]));
}

// npm runs without package scripts and offline, from the cache the test machine's install
// filled.
TEST_F(GeneOps, NpmInstallsAPackageFromTheCache) {
  const OfflineNpm offline;
  // Written by hand and not with Project(), because installing packages needs no built module,
  // just a package.json.
  dir_.Put("GeneBuilder/n/manifest.json", R"({"name":"n"})");
  dir_.Put("GeneBuilder/n/assemblyscript/package.json", R"({"name":"n","version":"1.0.0"})");
  GeneProject p(dir_["GeneBuilder/n"], timers_.Now());
  EXPECT_EQ(PackageInstall(Env(), p, ""),
            "No package name provided. Assistant: Please provide the npm package name to install.");
  // A location is no package name, so the answer reports an invalid name and not a failed
  // installation.
  EXPECT_TRUE(PackageInstall(Env(), p, "git+ssh://x/y")
                  .starts_with("Call failed. invalid package name git+ssh://x/y: "));
  EXPECT_EQ(PackageInstall(Env(), p, "as-base64@0.2.0"),
            "Package as-base64@0.2.0 installed successfully in project " + p.dir());
  // Read from the installed package itself, so that a success reported without the right version
  // on disk would be noticed.
  auto installed = base::ParseJson(
      *base::ReadFile(dir_["GeneBuilder/n/assemblyscript/node_modules/as-base64/package.json"]));
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ((*installed)["version"], "0.2.0");
  // Uninstalling takes the bare name, without the version it was installed with.
  EXPECT_EQ(PackageUninstall(Env(), p, "as-base64"),
            "Package as-base64 uninstalled successfully from project " + p.dir());
  EXPECT_FALSE(
      std::filesystem::exists(dir_["GeneBuilder/n/assemblyscript/node_modules/as-base64"]));
}

}  // namespace
}  // namespace genebuilder
