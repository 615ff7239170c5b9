// The operations that run the toolchain or a gene: packing, deploying, test runs, npm and the
// module report, on genes built by the real compiler ($ORLUNE_GENES_DIR).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/path.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/templates.h"
#include "coreTools/genebuilder/test_dir_test.h"
#include "genemanager/register_gene.h"
#include "genemanager/testing/test_gene.h"
#include "platform/http/testing/http_test_server.h"
#include "registrymanager/config.h"
#include "registrymanager/registries.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/keyring.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// A keyring that remembers which items were asked for.
class RecordingKeyring final : public secretsmanager::KeyringProvider {
 public:
  base::Status Delete(std::string_view, std::string_view user) override {
    return Note(user), base::Ok();
  }
  base::Status DeleteAll(std::string_view) override { return base::Ok(); }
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
  std::set<std::string> users() const {
    std::lock_guard lock(mu_);
    return users_;
  }

 private:
  void Note(std::string_view user) {
    std::lock_guard lock(mu_);
    users_.emplace(user);
  }
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;
  std::set<std::string> users_;
};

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
    dir_.Put("GeneBuilder/" + folder + "/manifest.json", manifest);
    auto wasm = genemanager::testing::ReadBuiltGene(module);
    EXPECT_TRUE(wasm.ok()) << wasm.error().message();
    if (wasm.ok()) {
      dir_.Put("GeneBuilder/" + folder + "/assemblyscript/build/release.wasm",
               std::string(wasm->begin(), wasm->end()));
    }
    project_ = std::make_unique<GeneProject>(dir_["GeneBuilder/" + folder], timers_.Now());
    return *project_;
  }

  OpEnv Env() { return OpEnv{dir_["GeneBuilder"], "s1", sessions_, base::Background()}; }

  TempDir dir_;
  base::ManualTimers timers_;
  Sessions sessions_{timers_};
  std::unique_ptr<GeneProject> project_;
};

TEST_F(GeneOps, MakePacksTheLastBuildAndFailsWithoutOne) {
  GeneProject& p = Project("p", "template", R"({"name":"p","version":"1.0"})");
  EXPECT_EQ(ProjectMake(p),
            "Gene file created successfully: " + dir_["GeneBuilder/p/output.orlune.gene"]);
  std::filesystem::remove(dir_["GeneBuilder/p/assemblyscript/build/release.wasm"]);
  EXPECT_TRUE(ProjectMake(p).starts_with("Failed to create gene file: ")) << ProjectMake(p);
}

// A project named like an installed gene runs as the test identity: the vault is never asked
// for the installed gene's secrets.
TEST_F(GeneOps, TestRunsUnderATestIdentity) {
  RecordingKeyring keyring;
  struct Restore {
    secretsmanager::KeyringProvider* before;
    ~Restore() { secretsmanager::testing::ReplaceActiveKeyring(before); }
  } restore{secretsmanager::testing::ReplaceActiveKeyring(&keyring)};
  const std::string test_user = "genebuilder-test:hostfns-test::TOKEN";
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

  const std::string description = TestGene(Env(), p, "", {});
  EXPECT_TRUE(description.starts_with("This gene has the properties as shown after the ---\n"));
  auto json = base::ParseJson(description.substr(description.rfind("---\n\t") + 5));
  ASSERT_TRUE(json.ok()) << description;
  EXPECT_TRUE(json->contains("tools"));
  EXPECT_FALSE(json->contains("prompts"));
  EXPECT_TRUE((*json)["tools"].contains("multiCount"));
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
    auto [ctx, cancel] = base::WithCancel(base::Background());
    OpEnv env = Env();
    env.ctx = ctx;
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = TestGene(env, p, tool, {});
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_TRUE(answer.starts_with("Tool execution failed: ")) << answer;
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << tool;
  }
  EXPECT_TRUE(TestGene(Env(), p, "tool:quick", {}).starts_with("done\n")) << "next test";
}

TEST_F(GeneOps, DeployReplacesTheFileAtomicallyAndRunsTheHook) {
  GeneProject& p = Project("w", "template", R"({"name":" Weather ","version":"1.0"})");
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
  EXPECT_EQ(reloaded, std::vector<std::string>{dest});
  EXPECT_EQ(*base::ReadFile(dest), *base::ReadFile(dir_["GeneBuilder/w/output.orlune.gene"]));

  // An existing file keeps its mode; no temporary file stays behind.
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  EXPECT_EQ(ProjectDeploy(p, [](const std::string&) { return base::Status(base::Error("bad")); }),
            "Deploy copied file to " + dest + ", but gene reload failed: bad");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_["Genes"]), {}), 1);

  // A gene of another file holds the name.
  auto other = std::make_shared<schemas::WASMGene>();
  other->name = "Weather";
  other->file_name = dir_["Elsewhere/Weather.orlune.gene"];
  registrymanager::UpsertGene(other);
  EXPECT_EQ(ProjectDeploy(p, hook),
            "Deploy failed: a gene named \"Weather\" is already loaded from " + other->file_name +
                "; choose another 'name' in manifest.json.");
  registrymanager::RemoveGene("Weather");

  const struct {
    const char* manifest;
    std::string want;
  } cases[] = {
      {R"({"name":"Storm.ORLUNE.GENE"})", "Deploy succeeded: copied "},
      {R"({"name":"../x"})", "Deploy failed: the name \"../x\" in manifest.json does not name"},
      {R"({"name":"  "})", "Deploy failed: manifest.json is missing a non-empty 'name'."},
      {R"({"name":)", "Deploy failed: invalid manifest.json: "},
  };
  for (const auto& c : cases) {
    dir_.Put("GeneBuilder/w/manifest.json", c.manifest);
    EXPECT_TRUE(ProjectDeploy(p, hook).starts_with(c.want)) << ProjectDeploy(p, hook);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_["Genes/Storm.ORLUNE.GENE"]));
}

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
  auto report = base::ParseJson(WasmInfo(p));
  ASSERT_TRUE(report.ok()) << WasmInfo(p);

  std::set<std::string> dumped_imports;
  std::set<std::uint32_t> dumped_exports;  // function indexes: one function may have two names
  const std::string dump =
      Output("wasm-objdump -x -j Import " + wasm) + Output("wasm-objdump -x -j Export " + wasm);
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" - func[")) continue;
    if (const auto at = line.find(" <- "); at != std::string::npos) {
      dumped_imports.insert(line.substr(at + 4));
    } else if (const auto to = line.find(" -> \""); to != std::string::npos) {
      dumped_exports.insert(static_cast<std::uint32_t>(std::stoul(line.substr(8))));
    }
  }
  ASSERT_FALSE(dumped_imports.empty()) << dump;
  std::set<std::string> reported;
  for (const char* key : {"called_imports", "unused_imports", "potential_indirect"}) {
    for (const auto& i : (*report)[key]) {
      reported.insert(i["module"].get<std::string>() + "." + i["name"].get<std::string>());
    }
  }
  EXPECT_EQ(reported, dumped_imports);
  EXPECT_EQ((*report)["total_imports"], dumped_imports.size());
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
  ASSERT_TRUE(CopyDirFromTemplate("assemblyscript", *root).ok());

  const std::string core = SdkGene(p, "core");
  EXPECT_TRUE(core.starts_with("// ===== core.ts =====\n")) << core.substr(0, 100);
  EXPECT_EQ(SdkGene(p, "core.ts"), core);
  EXPECT_TRUE(SdkGene(p, "").starts_with("SDK modules (16):\n  core.ts\n  crypto.ts\n"));
  EXPECT_EQ(SdkGene(p, "../core"),
            "Invalid module name \u2014 must be a bare filename with no path separators.");
  EXPECT_EQ(SdkGene(p, "List"),
            "SDK module \"List.ts\" not found.\nAvailable modules: core, crypto, fileio, flow, "
            "http-multi, http, index, prompt, regex, resource, sessionkv, sql, system, task, "
            "tool, websocket");
  EXPECT_TRUE(SdkGene(p, "all").starts_with("// ===== core.ts =====\n"));

  EXPECT_EQ(EnvGene(p),
            "{\n  \"manifest\": {\n    \"a\": {\n      \"b\": 2,\n      \"z\": 1\n"
            "    },\n    \"name\": \"s\",\n    \"version\": \"1.0\"\n  },\n"
            "  \"genes_dir\": \"" +
                dir_["Genes"] + "\",\n  \"builder_dir\": \"" + dir_["GeneBuilder"] +
                "\",\n  \"project_dir\": \"" + p.dir() + "\"\n}");
  std::filesystem::remove(dir_["GeneBuilder/s/manifest.json"]);
  EXPECT_EQ(EnvGene(p).find("manifest"), std::string::npos);

  dir_.Put("GeneBuilder/s/assemblyscript/build/release.wat", "(module)");
  dir_.Put("GeneBuilder/s/assemblyscript/build/sub/x", "x");
  dir_.Put("GeneBuilder/s/output.orlune.gene", "gene");
  EXPECT_EQ(CleanGene(p, "everything"),
            "Clean OK \u2014 removed 3 file(s):\n  assemblyscript/build/release.wasm\n  "
            "assemblyscript/build/release.wat\n  assemblyscript/build/sub");
  EXPECT_EQ(CleanGene(p, "ALL"), "Clean OK \u2014 removed 1 file(s):\n  output.orlune.gene");
  EXPECT_EQ(CleanGene(p, "all"),
            "Clean: nothing to remove \u2014 build directory was already empty.");
  EXPECT_TRUE(std::filesystem::is_directory(dir_["GeneBuilder/s/assemblyscript/build"]));
}

// npm runs without package scripts and offline, from the cache the test machine's install
// filled.
TEST_F(GeneOps, NpmInstallsAPackageFromTheCache) {
  ::setenv("npm_config_offline", "true", 1);
  dir_.Put("GeneBuilder/n/manifest.json", R"({"name":"n"})");
  dir_.Put("GeneBuilder/n/assemblyscript/package.json", R"({"name":"n","version":"1.0.0"})");
  GeneProject p(dir_["GeneBuilder/n"], timers_.Now());
  EXPECT_EQ(PackageInstall(Env(), p, ""),
            "No package name provided. Assistant: Please provide the npm package name to install.");
  EXPECT_TRUE(PackageInstall(Env(), p, "git+ssh://x/y")
                  .starts_with("Call failed. invalid package name git+ssh://x/y: "));
  EXPECT_EQ(PackageInstall(Env(), p, "as-base64@0.2.0"),
            "Package as-base64@0.2.0 installed successfully in project " + p.dir());
  auto installed = base::ParseJson(
      *base::ReadFile(dir_["GeneBuilder/n/assemblyscript/node_modules/as-base64/package.json"]));
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ((*installed)["version"], "0.2.0");
  EXPECT_EQ(PackageUninstall(Env(), p, "as-base64"),
            "Package as-base64 uninstalled successfully from project " + p.dir());
  EXPECT_FALSE(
      std::filesystem::exists(dir_["GeneBuilder/n/assemblyscript/node_modules/as-base64"]));
  ::unsetenv("npm_config_offline");
}

}  // namespace
}  // namespace genebuilder
