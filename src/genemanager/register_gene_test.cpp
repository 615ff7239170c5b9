// Registration of real genes built by asc, packed into gene files and read back
// as the gene loader does, and of hand-written modules for the getter failures
// real genes never show. Every suite here runs genes on the engine.
#include "genemanager/register_gene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/path.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/loader.h"
#include "genemanager/call_context.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/gene_permissions.h"
#include "genemanager/testing/fixture_test.h"
#include "genemanager/testing/test_gene.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/gene_settings.h"
#include "registrymanager/registries.h"
#include "registrymanager/testing/test_home.h"
#include "secretsmanager/gene_vault.h"

namespace genemanager {
namespace {

using Strings = std::vector<std::string>;

using testing::Fixture;

// A gene that can't be read is reported as a test failure and gives empty bytes, so the calling
// test goes on to its own checks instead of reading a missing value.
std::vector<std::uint8_t> Built(const std::string& name) {
  auto bytes = testing::ReadBuiltGene(name);
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

// Each word brings its own leading space, so the result can follow a "|" directly: read-only and
// idempotent give " readOnly idempotent", and no flag gives an empty text.
std::string Flags(bool read_only, bool destructive, bool idempotent, bool open_world) {
  std::string out;
  if (read_only) out += " readOnly";
  if (destructive) out += " destructive";
  if (idempotent) out += " idempotent";
  if (open_world) out += " openWorld";
  return out;
}

// The comma goes before each entry once the output is no longer empty: "a" and "b" give "[a,b]",
// an empty list gives "[]".
std::string Join(const Strings& list) {
  std::string out;
  for (const auto& s : list)
    out += (out.empty() ? "" : ",") + s;
  return "[" + out + "]";
}

// One line holds all the compared fields, so a failed comparison prints the whole parameter.
// "(set)" shows has_default apart from the default's text: a parameter can carry a default text
// while has_default is false.
std::string Describe(const schemas::MCPToolParam& p) {
  std::ostringstream out;
  out << p.name << " type=" << static_cast<int>(p.type) << " \"" << p.description << "\""
      << (p.required ? " required" : "") << " default=" << p.string_default
      << (p.has_default ? "(set)" : "") << " enum=" << Join(p.string_enum)
      << " len=" << p.string_min_length << ".." << p.string_max_length
      << " pattern=" << p.string_regex;
  return out.str();
}

// The separators stay when a part is empty, so an icon without a MIME type prints two spaces, as
// in "b.svg  []".
std::string Describe(const schemas::MCPToolIcon& i) {
  return i.src + " " + i.mime_type + " " + Join(i.sizes);
}

// Works for parameters and icons alike through the Describe overloads above. Those must stay
// declared before this template: argument-dependent lookup searches the namespace of the item
// types, not this one, so a later overload would not be found.
template <typename Parts>
Strings DescribeAll(const Parts& parts) {
  Strings out;
  for (const auto& p : parts)
    out.push_back(Describe(p));
  return out;
}

// With no flag set the two bars stand side by side with a space between, as in "1.0 | | task=".
// The task support is printed even when empty.
std::string Describe(const schemas::MCPTool& t) {
  return t.name + " | " + t.title + " | " + t.version + " |" +
         Flags(t.read_only, t.destructive, t.idempotent, t.open_world) +
         (t.cacheable ? " cacheable" : "") + " | task=" + t.task_support + " | " + t.description;
}

// Like the tool's description, but without the cacheable mark and the task support.
std::string Describe(const schemas::MCPTask& t) {
  return t.name + " | " + t.title + " | " + t.version + " |" +
         Flags(t.read_only, t.destructive, t.idempotent, t.open_world) + " | " + t.description;
}

// A gene file holding `wasm` under a manifest with `name` and `data_space`,
// read back the way the gene loader reads one.
class GeneFiles {
 public:
  GeneFiles() {
    // A writable array, because mkdtemp replaces the X's in place. Each GeneFiles gets a folder of
    // its own, so tests running side by side don't meet in one.
    char tmpl[] = "/tmp/orlune-genes-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~GeneFiles() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes the manifest and the module, packs them and reads the pack back, with all three paths
  // built from `name`. Calls on several threads are therefore kept apart only by using different
  // names; a repeated name writes the same files again.
  GeneData Read(const std::string& name, const std::vector<std::uint8_t>& wasm,
                const std::string& data_space) {
    const std::string stem = dir_ + "/" + name;
    // The version and user given here are there to be checked against: the tests expect that
    // registration does not carry them into the new gene record.
    base::Json manifest = {
        {"name", name}, {"version", "1.0.0"}, {"user", "tester"}, {"dataspace", data_space}};
    EXPECT_TRUE(base::WriteFile(stem + ".json", manifest.dump(), 0644).ok());
    EXPECT_TRUE(base::WriteFile(
                    stem + ".wasm",
                    std::string_view(reinterpret_cast<const char*>(wasm.data()), wasm.size()), 0644)
                    .ok());
    const std::string path = stem + ".orlune.gene";
    auto made = MakeGene(stem + ".json", stem + ".wasm", path);
    EXPECT_TRUE(made.ok()) << made.error().message();
    auto data = ReadGene(path);
    EXPECT_TRUE(data.ok()) << data.error().message();
    // After a failed read the caller gets an empty GeneData, and its own check of the registration
    // reports what follows.
    return data.ok() ? std::move(data).value() : GeneData{};
  }

  // Must match the path that Read packs to, since a registered gene's file_name is compared with
  // it.
  std::string Path(const std::string& name) const { return dir_ + "/" + name + ".orlune.gene"; }

 private:
  std::string dir_;
};

class GeneRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders come first, because the two calls below read them through CurrentFolders. The
    // root folder must be set before a test registers a gene, as RegisterGene hands AppRootDir()
    // to the host modules it builds.
    registrymanager::InitFolders(home_.env());
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
    SetAppRootDir(registrymanager::CurrentFolders().documents_dir);
  }
  // Runs before the members are destroyed, so saves still under way finish while home_ exists.
  void TearDown() override { registrymanager::WaitForBackgroundSaves(); }

  // Registers into registries_ as the gene loader does.
  base::Result<GeneData> Register(GeneData data, std::shared_ptr<DebugObject> trace = nullptr,
                                  const ExecLimits& limits = {}) {
    auto& r = registries_;
    // Each callback takes its item by value and moves it on to the registry. The registry's answer
    // is returned but registration ignores it, so a refused item doesn't show in the result; tests
    // have to look into registries_.
    return RegisterGene(
        std::move(data), [&r](schemas::MCPTool t) { return r.RegisterTool(std::move(t)); },
        [&r](schemas::MCPPrompt p) { return r.RegisterPrompt(std::move(p)); },
        [&r](schemas::MCPResource x) { return r.RegisterResource(std::move(x)); },
        [&r](schemas::MCPFlow f) { return r.RegisterFlow(std::move(f)); },
        [&r](schemas::MCPTask t) { return r.RegisterTask(std::move(t)); }, std::move(trace),
        limits);
  }

  template <typename Item>
  static Strings Names(const registrymanager::LockedMap<Item>& map) {
    // The names are copied out inside With, so nothing refers to the map's entries once the
    // callback has returned.
    return map.With([](const auto& items) {
      Strings names;
      for (const auto& [name, item] : items)
        names.push_back(name);
      return names;
    });
  }

  template <typename Item>
  static Item Get(const registrymanager::LockedMap<Item>& map, const std::string& name) {
    // Returns a copy of the item. A missing name is a test failure and gives a default item;
    // EXPECT is used because the ASSERT macros return without a value and don't compile in a
    // function that returns one.
    return map.With([&](const auto& items) {
      auto it = items.find(name);
      EXPECT_NE(it, items.end()) << name;
      return it == items.end() ? Item{} : it->second;
    });
  }

  // Declared first and so destroyed last, after the gene files and the registries with the genes
  // they hold.
  registrymanager::testing::TestHome home_;
  GeneFiles files_;
  registrymanager::Registries registries_;
};

// Follows one full gene from its file to the registries, comparing the record, the items, the
// settings, the vault and the permissions, and ends by running a registered prompt.
TEST_F(GeneRegistration, TemplateRegistersEveryItemAsItsSourceDeclares) {
  auto registered = Register(files_.Read("template", Built("template"), "template-space"));
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  const schemas::WASMGenePtr gene = registered->WASMGene;
  ASSERT_TRUE(gene);
  EXPECT_EQ(gene->name, "template");
  EXPECT_EQ(gene->data_space, "template-space");
  EXPECT_EQ(gene->file_name, files_.Path("template"));
  // The manifest said version 1.0.0 and user "tester"; RegisterGene copies only the file name, the
  // name and the data space into the new record.
  EXPECT_EQ(gene->version, "");
  EXPECT_EQ(gene->author, "");
  EXPECT_TRUE(registered->Version.empty() && registered->Expires.empty());
  // The module bytes are moved from the input into the result, so the caller still holds them
  // after registration.
  EXPECT_FALSE(registered->WasmData.empty());
  EXPECT_FALSE(gene->wasm_module.load()) << "the temporary instance outlived registration";
  EXPECT_EQ(DataSpaceFromContext(gene->wasm_context), "template-space");
  EXPECT_EQ(GeneNameFromContext(gene->wasm_context), "template");
  // Register was called without a trace, and only a given trace puts the debugger key into the
  // context.
  EXPECT_FALSE(DebuggerFromContext(gene->wasm_context));
  EXPECT_EQ(GuestMemoryBound(gene->wasm_context), kRuntimeMemoryBound)
      << "asc declares no memory maximum";

  // Tools, in the order of the gene's list, with their index in the gene.
  const Strings tool_names = {"orluneToolExampleSecretsReadWriteFiles",
                              "httpRequestSimple",
                              "OAuth2 Example",
                              "wsEchoTest",
                              "wsConnectionInfo",
                              "wsConversation",
                              "wsWithAuth",
                              "wsPingTest",
                              "cryptoHashTest",
                              "cryptoHmacTest",
                              "cryptoRandomTest",
                              "cryptoEncryptTest",
                              "cryptoEncodingTest"};
  // Stops the test on a different count, before the loop below looks up each name with at(), which
  // throws for a missing one.
  ASSERT_EQ(gene->tools.size(), tool_names.size());
  for (std::uint32_t i = 0; i < tool_names.size(); ++i) {
    EXPECT_EQ(gene->tools.at(tool_names[i]), i) << tool_names[i];
    const schemas::MCPTool tool = Get(registries_.tool_registry, tool_names[i]);
    // The index on the item and the index in the gene's map must agree, since the item's calls
    // pass this number to the execute function.
    EXPECT_EQ(tool.wasm_tool_idx, i);
    EXPECT_EQ(tool.org_gene, gene);
    EXPECT_EQ(tool.gene_file, gene->file_name);
    // Items carry the gene's own context, not the bounded one the getters ran under. That one is
    // cancelled when registration leaves, and calls starting from it would be over before they
    // began.
    EXPECT_EQ(tool.wasm_context, gene->wasm_context);
    EXPECT_EQ(tool.wasm_runtime, gene->wasm_runtime.load());
    EXPECT_TRUE(tool.wasm_execute_func && tool.init_tool && tool.init_tool().ok());
    EXPECT_TRUE(gene->tool_stats.contains(tool_names[i]));
  }
  // The loop above proves that each expected tool is there; the equal count proves that there is
  // no other.
  EXPECT_EQ(Names(registries_.tool_registry).size(), tool_names.size());

  const schemas::MCPTool files = Get(registries_.tool_registry, tool_names[0]);
  EXPECT_EQ(Describe(files),
            "orluneToolExampleSecretsReadWriteFiles | Orlune Tool | 1.0.0 | destructive "
            "openWorld | task=optional | Reads the gene secrets Secret1 and Secret2 and writes, "
            "reads, renames and deletes files with them.");
  EXPECT_TRUE(files.params.empty() && files.icons.empty());
  EXPECT_EQ(
      Describe(Get(registries_.tool_registry, "OAuth2 Example")),
      "OAuth2 Example | OAuth2 Fetch | 1.0.0 | readOnly destructive openWorld | task=forbidden | "
      "Signs in with OAuth2 and reads the user's profile.");
  const schemas::MCPTool hash = Get(registries_.tool_registry, "cryptoHashTest");
  EXPECT_EQ(Describe(hash),
            "cryptoHashTest | Crypto Hash | 1.0.0 | readOnly | task=forbidden | Computes a digest "
            "of a text in hex and Base64.");
  // Both defaults print without "(set)": for these tool parameters only the default's text is
  // filled in. The task parameter further down prints "default=5(set)".
  EXPECT_EQ(DescribeAll(hash.params),
            (Strings{"text type=2 \"Text to hash.\" default=Hello, Orlune! enum=[] len=0..0 "
                     "pattern=",
                     "algorithm type=2 \"md5, sha1, sha256, sha384, sha512, sha3-256 or "
                     "sha3-512.\" default=sha256 "
                     "enum=[md5,sha1,sha256,sha384,sha512,sha3-256,sha3-512] len=0..0 pattern="}));

  // Prompt, resource and task.
  EXPECT_EQ(Names(registries_.prompt_registry), Strings{"orlunePromptX"});
  const schemas::MCPPrompt prompt = Get(registries_.prompt_registry, "orlunePromptX");
  EXPECT_EQ(prompt.title, "Orlune Prompt");
  EXPECT_EQ(prompt.version, "1.0.0");
  EXPECT_EQ(prompt.description, "An example prompt that lists the values it was given.");
  // A maximum length of -1 in the gene reads as the unsigned 32-bit number.
  EXPECT_EQ(DescribeAll(prompt.parameters),
            (Strings{"param 1 type=2 \"One of three options.\" required default=option1 "
                     "enum=[option1,option2,option3] len=0..4294967295 pattern=",
                     "param 2 type=2 \"Any text of up to 100 characters.\" default= enum=[] "
                     "len=0..100 pattern=",
                     "param 3 type=2 \"One of two options.\" required default= "
                     "enum=[optionA,optionB] len=0..75 pattern="}));
  // The prompt is the first of its own list, so its index is 0 although the gene has tools as
  // well; each kind of item counts from 0.
  EXPECT_EQ(gene->prompts, (std::map<std::string, std::uint32_t>{{"orlunePromptX", 0}}));

  const schemas::MCPResource resource = Get(registries_.resource_registry, "orluneResource");
  // The URI is built from the resource's name, here one with no character that needs escaping.
  EXPECT_EQ(resource.uri, "orlune-resource:///orluneResource");
  EXPECT_EQ(resource.mime_type, "text/plain");
  EXPECT_EQ(resource.description, "An example resource with a fixed text.");
  EXPECT_EQ(gene->resources, (std::map<std::string, std::uint32_t>{{"orluneResource", 0}}));

  const schemas::MCPTask task = Get(registries_.task_registry, "taskProgressExample");
  EXPECT_EQ(Describe(task),
            "taskProgressExample | Task Progress Example | 1.0.0 | readOnly idempotent | Counts "
            "through a number of steps and reports progress after each.");
  // The default is still held as text, and has_default is set beside it.
  EXPECT_EQ(DescribeAll(task.params),
            Strings{"steps type=2 \"Number of steps, 1 to 20.\" default=5(set) enum=[] len=0..0 "
                    "pattern="});
  EXPECT_EQ(gene->tasks, (std::map<std::string, std::uint32_t>{{"taskProgressExample", 0}}));
  // The template declares no flows, and a gene without them registers all the same.
  EXPECT_TRUE(Names(registries_.flow_registry).empty());

  // Declared settings: every accepted type; the one of an unknown type is left out.
  Strings settings;
  // Each setting becomes "name:type=default", for example "exampleSetting5:range=5", so one
  // comparison covers names, types and defaults.
  for (const auto& [name, setting] : gene->settings)
    settings.push_back(name + ":" + setting.type + "=" + setting.default_value);
  EXPECT_EQ(settings, (Strings{"exampleSetting1:string=defaultValue1", "exampleSetting2:number=10",
                               "exampleSetting3:boolean=true", "exampleSetting4:list=option1",
                               "exampleSetting5:range=5",
                               "exampleSetting6:text=First line\nSecond line\nThird line"}));
  // The same setting read through the shared gene settings, where it was entered under the gene's
  // name. The limits 1 to 10 and the step 1 must arrive there with it.
  auto [range, found] = registrymanager::GetGeneSetting("template", "exampleSetting5");
  ASSERT_TRUE(found);
  EXPECT_EQ(range.range_lower, 1);
  EXPECT_EQ(range.range_upper, 10);
  EXPECT_EQ(range.range_step, 1);
  EXPECT_EQ(registrymanager::GetGeneSetting("template", "exampleSetting4").first.list_options,
            (Strings{"option1", "option2", "option3"}));
  // A setting of a type that isn't accepted is skipped before either store sees it, so it is
  // absent here as well as from the gene's own map.
  EXPECT_FALSE(registrymanager::GetGeneSetting("template", "exampleSetting7").second);
  // No secrets declared; the vault still knows the gene.
  auto vault = secretsmanager::GeneVault().GetGeneSecretsSnapshot("template");
  // has_value() is the point of this check: loadSecrets enters the gene even with an empty list,
  // and a gene that was never entered would give no snapshot.
  ASSERT_TRUE(vault.has_value());
  EXPECT_TRUE(vault->secrets.empty());

  // Permissions: what the host functions the module reaches declare.
  EXPECT_EQ(gene->permissions_needed, (PermissionMap{
                                          {"", {}},
                                          {"crypto", {}},
                                          {"database", {"c", "r", "w"}},
                                          {"debug", {"r", "w"}},
                                          {"file", {"c", "d", "r", "w"}},
                                          {"secrets", {"r"}},
                                          {"settings", {"r"}},
                                          {"system", {}},
                                          {"task", {"w"}},
                                          {"web", {"c", "r", "w"}},
                                      }));
  for (const char* reached : {"getSecret", "writeFile", "reportProgress", "wsConnect", "cryptoHash",
                              "regexMatch", "kvGet", "println"})
    EXPECT_TRUE(gene->imports_called.contains(reached)) << reached;
  EXPECT_FALSE(gene->imports_called.contains("abort")) << "imported from env";

  // The registered items run: the prompt through its execute function, in a
  // fresh instance, from the item's own context.
  auto answer =
      prompt.wasm_execute_func(prompt.wasm_context, prompt.wasm_tool_idx, {{"param 1", "option2"}});
  // Only "param 1" was passed, although "param 3" is declared required too. The call is expected
  // to succeed without it.
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(answer->success);
  EXPECT_NE(answer->data.find("Key: param 1, Value: option2"), std::string::npos) << answer->data;
}

// Takes a flow's definition from the registry and runs it on the flow engine, which shows that the
// text survived packing, the getter and registration in a form the loader accepts.
TEST_F(GeneRegistration, FlowsGeneGreetingRunsOnTheFlowEngine) {
  auto registered = Register(files_.Read("flows", Built("flows"), "flows-space"));
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  const schemas::MCPFlow greeting = Get(registries_.flow_registry, "Greeting Flow");
  ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
  auto flow = flowmanager::LoadFlowFromString(greeting.flow_data);
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // Bounds the run, so a flow that never answers can't hold the test for good.
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::minutes(1)).ok());
  auto answers = (*flow)->Input(flowmanager::Value("Ada"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  // Must stop the test on any other size, because front() of an empty list is undefined.
  ASSERT_EQ(answers->size(), 1u);
  // std::get throws if the payload is of another kind, so the type of the answer is checked along
  // with its text.
  EXPECT_EQ(
      std::get<const flowmanager::LLMFlowMessagePayload*>(answers->front()->GetPayload())->message,
      "Ada");
}

TEST_F(GeneRegistration, EdgeGeneLeavesOutTheToolWithoutAFunctionOnly) {
  // A value the person stored for a declared setting outlives the declaration.
  schemas::GeneSetting stored{.name = "count", .type = "number", .number_value = 9};
  stored.set_from_config = true;
  registrymanager::SetGeneSettingWithSave("edge-gene", true, stored);
  auto trace = std::make_shared<DebugObject>();
  auto registered = Register(files_.Read("edge-gene", Built("edge"), "edge"), trace);
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  const schemas::WASMGenePtr gene = registered->WASMGene;

  // Here the names stand in alphabetical order. The order of the gene's own list shows only in the
  // indexes compared next.
  EXPECT_EQ(Names(registries_.tool_registry),
            (Strings{"big", "echo", "fail", "settings", "sleep", "spin", "unicode"}));
  // Index 1 is missing because the tool there was left out. The tools after it keep their numbers
  // instead of moving up, since a call passes this number to the module: "fail" stays 2.
  EXPECT_EQ(gene->tools, (std::map<std::string, std::uint32_t>{{"echo", 0},
                                                               {"fail", 2},
                                                               {"spin", 3},
                                                               {"sleep", 4},
                                                               {"big", 5},
                                                               {"unicode", 6},
                                                               {"settings", 7}}));
  // A tool that was left out gets no statistics entry either.
  EXPECT_FALSE(gene->tool_stats.contains("noFunction"));
  const schemas::MCPTool echo = Get(registries_.tool_registry, "echo");
  // The opposite of the tool "fail" below in nearly every flag, so a mix-up of two getters would
  // show in one of the two descriptions.
  EXPECT_EQ(Describe(echo),
            "echo | Edge echo | 2.0.0 | readOnly idempotent cacheable | task=optional | "
            "Edge-case tool echo.");
  // "text" has length limits and no default, "mode" a default and a fixed set of values, so the
  // two together cover the optional parts of a parameter.
  EXPECT_EQ(DescribeAll(echo.params),
            (Strings{"text type=2 \"Parameter text.\" required default= enum=[] len=1..200 "
                     "pattern=",
                     "mode type=2 \"Parameter mode.\" default=plain enum=[plain,fancy] len=0..0 "
                     "pattern="}));
  EXPECT_EQ(DescribeAll(echo.icons), Strings{"data:image/png;base64,iVBORw0KGgo= image/png "
                                             "[48x48,any]"});
  EXPECT_EQ(Describe(Get(registries_.tool_registry, "fail")),
            "fail | Edge fail | 2.0.0 | destructive openWorld | task=forbidden | Edge-case tool "
            "fail.");

  // Resources need no function to be listed; their calls fail later.
  EXPECT_EQ(Names(registries_.resource_registry), (Strings{"echoResource", "noResource"}));
  const schemas::MCPResource resource = Get(registries_.resource_registry, "echoResource");
  EXPECT_EQ(resource.uri, "orlune-resource:///echoResource");
  EXPECT_EQ(resource.mime_type, "text/markdown");
  EXPECT_EQ(resource.wasm_tool_idx, 0u);
  // Resources count on their own from 0, and none was left out here, so the second one has index
  // 1.
  EXPECT_EQ(Get(registries_.resource_registry, "noResource").wasm_tool_idx, 1u);

  const schemas::MCPPrompt prompt = Get(registries_.prompt_registry, "echoPrompt");
  EXPECT_EQ(DescribeAll(prompt.parameters),
            Strings{"topic type=2 \"Parameter topic.\" required default= enum=[] len=0..0 "
                    "pattern="});
  const schemas::MCPTask task = Get(registries_.task_registry, "echoTask");
  EXPECT_EQ(Describe(task),
            "echoTask | Echo Task | 1.0.0 | destructive openWorld | Reports progress twice and "
            "lists its parameters.");
  // The enum values are numbers in meaning but are compared as the texts "1", "3" and "5".
  EXPECT_EQ(DescribeAll(task.params),
            Strings{"items type=2 \"Parameter items.\" default=3(set) enum=[1,3,5] len=0..0 "
                    "pattern="});

  const schemas::MCPFlow flow = Get(registries_.flow_registry, "Edge Flow");
  EXPECT_EQ(flow.description, "A flow for tests");
  EXPECT_EQ(flow.version, "1.0.0");
  // Registration hands the definition on as text. Even an empty object is accepted, as nothing
  // here loads it as a flow.
  EXPECT_EQ(flow.flow_data, "{}");
  EXPECT_EQ(flow.org_gene, gene);
  EXPECT_TRUE(gene->flow_stats.contains("Edge Flow"));

  // Kept in the order of the gene's list, because loadSecrets appends them index by index.
  EXPECT_EQ(gene->secrets, (Strings{"API_KEY", "API_TOKEN"}));
  auto vault = secretsmanager::GeneVault().GetGeneSecretsSnapshot("edge-gene");
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(vault->description, "Keys of the edge-case service.");
  EXPECT_TRUE(vault->secrets.contains("API_KEY") && vault->secrets.contains("API_TOKEN"));
  for (const char* name : {"text", "count", "ratio", "enabled"})
    EXPECT_TRUE(registrymanager::GetGeneSetting("edge-gene", name).second) << name;
  // One setting with two sources: the description can only come from the gene's declaration, as
  // the stored setting had none, while the number is the stored one.
  const auto count = registrymanager::GetGeneSetting("edge-gene", "count").first;
  EXPECT_EQ(count.description, "Setting count.");
  EXPECT_EQ(count.number_value, 9);

  // The trace travels with every item.
  EXPECT_EQ(DebuggerFromContext(echo.wasm_context), trace);
  EXPECT_EQ(DebuggerFromContext(prompt.wasm_context), trace);
  EXPECT_EQ(DebuggerFromContext(resource.wasm_context), trace);
  EXPECT_EQ(DebuggerFromContext(task.wasm_context), trace);
  // "mode" has the default "plain" but isn't passed, and the expected answer lists "text" alone:
  // the call doesn't fill in the defaults of omitted parameters.
  auto answer = echo.wasm_execute_func(echo.wasm_context, echo.wasm_tool_idx, {{"text", "hi"}});
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->data, "text=hi\n");
}

// Instances begin as the start code left them, and start code that read a setting is not run
// again for every call: each call still sees the setting's current value, on this thread and
// on another, in the call's own variant, and with a debugger the start code runs (and traces)
// again.
TEST_F(GeneRegistration, StartCodeThatReadsASettingSeesItsCurrentValue) {
  auto registered = Register(files_.Read("starts", Built("startsetting"), "starts"));
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  // Takes the first tool of the registry, so the test doesn't depend on its name. The item is
  // copied out, as the reference is good only inside With.
  const schemas::MCPTool tool =
      registries_.tool_registry.With([](const auto& tools) { return tools.begin()->second; });
  // An error's text is returned in place of the answer, so a failed call shows its message in the
  // failed comparison.
  const auto call = [&](const base::ContextPtr& ctx) {
    auto answer = tool.wasm_execute_func(ctx, tool.wasm_tool_idx, {});
    return answer.ok() ? answer->data : answer.error().message();
  };
  // Always reads the setting of the plain gene and writes the changed copy under `key`. The plain
  // gene's name changes the setting itself; a variant's key creates one for that variant and
  // leaves the plain one alone.
  const auto set = [](const std::string& key, const std::string& value) {
    auto [setting, found] = registrymanager::GetGeneSetting("starts", "text");
    ASSERT_TRUE(found);
    setting.string_value = value;
    setting.set_from_config = true;
    registrymanager::SetGeneSettingWithSave(key, /*save=*/true, setting);
  };
  const base::ContextPtr ctx = tool.wasm_context;
  // "hello" is the value before any change here. The second call repeats it, because a later
  // instance may begin differently from the first and must give the same answer.
  EXPECT_EQ(call(ctx), "text=hello");
  EXPECT_EQ(call(ctx), "text=hello");
  set("starts", "changed");
  // The first call after a change must not start from a state holding the old value, and the
  // second checks that the new value stays.
  EXPECT_EQ(call(ctx), "text=changed");
  EXPECT_EQ(call(ctx), "text=changed");
  // Joined at once, so the calls and changes happen strictly one after another and each expected
  // value is certain.
  std::thread([&] { EXPECT_EQ(call(ctx), "text=changed"); }).join();
  set("starts", "again");
  // Now another thread makes the first call after a change, and this thread, which last saw
  // "changed", must follow it.
  std::thread([&] { EXPECT_EQ(call(ctx), "text=again"); }).join();
  EXPECT_EQ(call(ctx), "text=again");

  // A call in another variant reads that variant's value at start.
  set(registrymanager::GeneKey("starts", "other"), "in other");
  // Derived from the tool's own context, so the call differs from the others only in the variant
  // named by its metadata.
  const auto in_other =
      WithToolMetadata(ctx, ToolMetadata{{"settings_variant", base::Json("other")}});
  // The calls alternate between variant, plain and variant again, so a start state kept for one
  // and wrongly used for the other would show.
  EXPECT_EQ(call(in_other), "text=in other");
  EXPECT_EQ(call(ctx), "text=again");
  EXPECT_EQ(call(in_other), "text=in other");

  auto trace = std::make_shared<DebugObject>();
  // The debugger is added for this one call; the tool's context itself stays without one.
  EXPECT_EQ(call(WithTextValue(ctx, kDebuggerKey, trace)), "text=again");
  // The start code's reading of the setting appears in the log only if that code really ran in
  // this call.
  EXPECT_NE(trace->Log().find("wasmGetSetting"), std::string::npos)
      << "the start code ran again and traced its setting read";
}

// Both genes declare a tool "echo". The first registered keeps the name, and the second must still
// succeed with the rest of its items.
TEST_F(GeneRegistration, ASecondGeneWithATakenToolNameLosesThatToolOnly) {
  auto first = Register(files_.Read("edge-first", Built("edge"), "edge"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = Register(files_.Read("twin", Built("twin"), "twin"));
  ASSERT_TRUE(second.ok()) << second.error().message();

  EXPECT_EQ(Get(registries_.tool_registry, "echo").org_gene, first->WASMGene);
  const schemas::MCPTool twin = Get(registries_.tool_registry, "twin");
  EXPECT_EQ(twin.org_gene, second->WASMGene);
  // Index 1 because the refused "echo" holds index 0 in the second gene's list. A refusal by the
  // registry doesn't renumber anything.
  EXPECT_EQ(twin.wasm_tool_idx, 1u);
  // The second gene still lists its refused tool as its own.
  EXPECT_EQ(second->WASMGene->tools,
            (std::map<std::string, std::uint32_t>{{"echo", 0}, {"twin", 1}}));
  // The statistics follow what the gene built, not what the registry took.
  EXPECT_TRUE(second->WASMGene->tool_stats.contains("echo"));
}

// What the hand-written fixture hands each callback, in order.
struct Collected {
  std::vector<schemas::MCPTool> tools;
  std::vector<schemas::MCPPrompt> prompts;
  std::vector<schemas::MCPResource> resources;
  std::vector<schemas::MCPFlow> flows;
  std::vector<schemas::MCPTask> tasks;
};

// A callback that keeps every item it is handed.
template <typename Item>
std::function<bool(Item)> Into(std::vector<Item>& items) {
  // Holds the vector by reference, so it must outlive the registration. It always answers true and
  // keeps repeated names, so tests see each item handed on, where a registry would drop the second
  // of a name.
  return [&items](Item item) {
    items.push_back(std::move(item));
    return true;
  };
}

// Registers without the registries and without a trace, so a test sees exactly what registration
// handed to each callback.
base::Result<GeneData> RegisterCollecting(GeneData data, Collected& out,
                                          const ExecLimits& limits = {}) {
  return RegisterGene(std::move(data), Into(out.tools), Into(out.prompts), Into(out.resources),
                      Into(out.flows), Into(out.tasks), nullptr, limits);
}

// Uses a hand-written module in which single getters fail, to pin down what is dropped with them:
// a whole item, one part of it, or nothing but an empty field.
TEST_F(GeneRegistration, ItemsPartsAndIconsWhoseGettersFailAreLeftOut) {
  Collected got;
  auto registered = RegisterCollecting(files_.Read("by-hand", Fixture("register"), "hand"), got);
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  const schemas::WASMGenePtr gene = registered->WASMGene;
  // 64 pages of 65536 bytes are 4194304 bytes. The module's maximum is the smaller of the two
  // bounds and so is the one carried in the context.
  EXPECT_EQ(GuestMemoryBound(gene->wasm_context), 64u * 65536) << "the module's own maximum";

  // Tool 1 has no title and tool 3 no function; both tools named "alpha" are
  // handed on, and the gene's map keeps the later one.
  ASSERT_EQ(got.tools.size(), 2u);
  EXPECT_EQ(Describe(got.tools[0]),
            "alpha | Alpha | 1.0 | readOnly cacheable | task=required | "
            "Does a.");
  EXPECT_EQ(got.tools[0].wasm_tool_idx, 0u);
  // The second parameter is kept although its name and texts are all empty, which is why its line
  // begins with a space.
  EXPECT_EQ(DescribeAll(got.tools[0].params),
            (Strings{"path type=2 \"Where.\" required default=/tmp enum=[a,b] len=1..64 pattern=",
                     " type=2 \"\" default= enum=[] len=0..0 pattern="}));
  EXPECT_EQ(DescribeAll(got.tools[0].icons), (Strings{"a.png image/png [16x16,any]", "b.svg  []"}));
  // Nothing follows "task=", so an empty task support is passed on as it is and not turned into
  // "forbidden".
  EXPECT_EQ(Describe(got.tools[1]), "alpha | Alpha again | 1.0 | destructive | task= | Does a.");
  // Second in the callback's order but third in the gene's list: the index comes from the list,
  // whatever was left out before it.
  EXPECT_EQ(got.tools[1].wasm_tool_idx, 2u);
  EXPECT_EQ(gene->tools, (std::map<std::string, std::uint32_t>{{"alpha", 2}}));
  // Both tools named "alpha" share one statistics entry, as the entries are kept by name.
  EXPECT_EQ(gene->tool_stats.size(), 1u);

  // A task parameter needs only its name; a non-empty default counts as one.
  ASSERT_EQ(got.tasks.size(), 1u);
  EXPECT_EQ(Describe(got.tasks[0]), "job | Job | 2.0 | idempotent | Runs.");
  // "n" has an empty default and no "(set)", "m" has the default 5 and is marked: the mark depends
  // on the text being non-empty.
  EXPECT_EQ(DescribeAll(got.tasks[0].params),
            (Strings{"n type=2 \"\" default= enum=[] len=0..0 pattern=",
                     "m type=2 \"M.\" required default=5(set) enum=[5,7] len=0..0 pattern="}));
  EXPECT_EQ(DescribeAll(got.tasks[0].icons), Strings{"t.png image/png [32x32]"});
  EXPECT_EQ(gene->tasks, (std::map<std::string, std::uint32_t>{{"job", 0}}));

  ASSERT_EQ(got.prompts.size(), 1u);
  EXPECT_EQ(got.prompts[0].name, "ask");
  // A prompt without a title is kept with an empty one, whereas the tool without a title was left
  // out.
  EXPECT_EQ(got.prompts[0].title, "");
  EXPECT_EQ(got.prompts[0].version, "0.1");
  EXPECT_EQ(DescribeAll(got.prompts[0].parameters),
            Strings{"topic type=2 \"T.\" required default= enum=[] len=0..10 pattern="});
  EXPECT_EQ(gene->prompts, (std::map<std::string, std::uint32_t>{{"ask", 0}}));

  ASSERT_EQ(got.resources.size(), 1u);
  EXPECT_EQ(got.resources[0].name, "a b/c:d@e;é");
  // The space becomes %20, the slash %2F and the semicolon %3B, while ":" and "@" stay. The letter
  // é is escaped byte by byte from its UTF-8 form, C3 A9.
  EXPECT_EQ(got.resources[0].uri, "orlune-resource:///a%20b%2Fc:d@e%3B%C3%A9");
  EXPECT_EQ(got.resources[0].mime_type, "");
  EXPECT_EQ(got.resources[0].description, "Res.");

  // Flows: an empty name becomes "unknown"; one whose definition or name is
  // not Base64 is left out.
  ASSERT_EQ(got.flows.size(), 2u);
  EXPECT_EQ(got.flows[0].name, "Flow A");
  EXPECT_EQ(got.flows[0].description, "Desc");
  EXPECT_EQ(got.flows[0].version, "1.0");
  EXPECT_EQ(got.flows[0].flow_data, "{\"a\":1}");
  // This flow is handed on under the replacement name, so both flows also have a statistics entry
  // of their own.
  EXPECT_EQ(got.flows[1].name, "unknown");
  EXPECT_EQ(got.flows[1].flow_data, "{}");
  EXPECT_EQ(gene->flow_stats.size(), 2u);

  // The secret whose name is no text is skipped; so is the setting of type "String".
  EXPECT_EQ(gene->secrets, (Strings{"KEY_A", "KEY_B"}));
  EXPECT_EQ(gene->secrets_description, "Keys");
  auto vault = secretsmanager::GeneVault().GetGeneSecretsSnapshot("by-hand");
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(vault->description, "Keys");
  // Matches the two names in the gene record: the one skipped by the loader doesn't reach the
  // vault either.
  EXPECT_EQ(vault->secrets.size(), 2u);
  EXPECT_EQ(gene->settings_description, "Knobs");
  Strings settings;
  for (const auto& [name, setting] : gene->settings)
    settings.push_back(name);
  // The third declared setting, "mode", is missing. Its type differs from the accepted "string" in
  // its capital letter, so the types are compared exactly.
  EXPECT_EQ(settings, (Strings{"label", "level"}));
  EXPECT_TRUE(registrymanager::GetGeneSetting("by-hand", "level").second);
  EXPECT_FALSE(registrymanager::GetGeneSetting("by-hand", "mode").second);

  // No imports: nothing reached, no permissions.
  EXPECT_TRUE(gene->imports_called.empty());
  EXPECT_TRUE(gene->permissions_needed.empty());
}

// Covers what a gene may lack: the tool count is required, while the task callback and the tools
// themselves are not.
TEST_F(GeneRegistration, TheToolCountIsNeededTheTaskCallbackIsNot) {
  Collected got;
  auto registered = RegisterCollecting(files_.Read("no-tools", Fixture("notools"), "none"), got);
  ASSERT_FALSE(registered.ok());
  // The message arrives without a prefix, because RegisterGene passes the error of the tool loader
  // on as it is.
  EXPECT_EQ(registered.error().message(),
            "function getOrluneModuleToolsLength not found in WASM module");
  // The tools are read before the prompts, so a failure there means that no prompt was handed on.
  EXPECT_TRUE(got.prompts.empty());
  // What the secrets and settings loaders entered before stays: the setting read
  // before the failing one; no secrets, as their count failed.
  EXPECT_TRUE(registrymanager::GetGeneSetting("no-tools", "kept").second);
  // No entry at all, unlike the template's empty one: the failed count returned from loadSecrets
  // before it reached the vault.
  EXPECT_FALSE(secretsmanager::GeneVault().GetGeneSecretsSnapshot("no-tools").has_value());

  // Without a task callback no task is read.
  Collected edge;
  // The {} at the end makes an empty task callback, and RegisterGene tests it before it reads any
  // task. The edge gene does declare one, "echoTask", so the empty map below means that it wasn't
  // read.
  auto without_tasks =
      RegisterGene(files_.Read("edge-no-tasks", Built("edge"), "edge"), Into(edge.tools),
                   Into(edge.prompts), Into(edge.resources), Into(edge.flows), {});
  ASSERT_TRUE(without_tasks.ok()) << without_tasks.error().message();
  EXPECT_TRUE(without_tasks->WASMGene->tasks.empty());
  // Eight tools are declared and one has no function, so seven are handed on.
  EXPECT_EQ(edge.tools.size(), 7u);

  // A gene with no tools at all registers.
  auto empty = RegisterCollecting(files_.Read("nothing", Fixture("empty"), "nothing"), got);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->WASMGene->tools.empty());
  // `got` is shared with the failed registration at the top, so this also shows that nothing was
  // handed on there.
  EXPECT_TRUE(got.tools.empty() && got.prompts.empty() && got.tasks.empty());
}

// Each case must be refused with its own message, and afterwards the registries must still be
// empty.
TEST_F(GeneRegistration, RefusedGenesLeaveNoItems) {
  // The first three cases use a module that registers well elsewhere, so only the data space can
  // be the cause of the refusal.
  const std::vector<std::uint8_t> template_wasm = Built("template");
  const std::string not_wasm = "this is no module";
  // Only the start of each message is compared; for the module that doesn't compile, the rest is
  // the engine's own text.
  const struct {
    std::string name;
    std::vector<std::uint8_t> wasm;
    std::string data_space;
    std::string error;  // the start of the message
  } cases[] = {
      {"escape", template_wasm, "../escape", "invalid data space \"../escape\": must not contain"},
      {"nested", template_wasm, "edge/inner", "invalid data space \"edge/inner\": must not"},
      {"no-space", template_wasm, "", "invalid data space \"\": must not be empty"},
      {"garbage", {not_wasm.begin(), not_wasm.end()}, "garbage", "compile module failed: "},
  };
  for (const auto& c : cases) {
    auto registered = Register(files_.Read(c.name, c.wasm, c.data_space));
    ASSERT_FALSE(registered.ok()) << c.name;
    // The first three messages come from the check of the data space, before a runtime is made.
    // The last one comes from the compile step after it.
    EXPECT_TRUE(registered.error().message().starts_with(c.error))
        << c.name << ": " << registered.error().message();
  }
  // Checked once after all the cases, as they share the fixture's registries and any item left
  // behind would still be there.
  EXPECT_TRUE(Names(registries_.tool_registry).empty());
  EXPECT_TRUE(Names(registries_.prompt_registry).empty());
}

// Start code runs while the temporary instance is being made, so a loop there must be ended by the
// limits of the scope around it.
TEST_F(GeneRegistration, StartCodeThatNeverReturnsFailsWithinTheCallLimits) {
  Collected got;
  ExecLimits limits;
  // Shortened to keep the test quick; the deadline keeps its default, so the idle limit is the one
  // expected to end both modules.
  limits.idle = std::chrono::milliseconds(200);
  // A module of its own, and a gene built by asc whose top-level code loops.
  for (auto [name, wasm] :
       {std::pair{"spin", Fixture("spin")}, std::pair{"stuck", Built("stuck")}}) {
    auto registered = RegisterCollecting(files_.Read(name, wasm, name), got, limits);
    ASSERT_FALSE(registered.ok()) << name;
    // The prefix shows that the failure came from making the instance, not from compiling the
    // module or from a getter afterwards.
    EXPECT_TRUE(registered.error().message().starts_with("instantiate temp module failed: "))
        << registered.error().message();
  }
}

// Registers copies of one gene on several threads at once and checks that no copy ends up with
// another's items, context or settings.
TEST_F(GeneRegistration, FiftyTemplateCopiesRegisterCorrectlyInParallel) {
  constexpr int kGenes = 50;
  constexpr int kWorkers = 8;
  const std::vector<std::uint8_t> wasm = Built("template");
  // Each copy has a name of its own, because names keep apart the files, the settings and the
  // vault entries of the genes.
  auto name_of = [](int i) { return "template-" + std::to_string(i); };
  // Runs work(i) for every gene on the workers, each taking the next index.
  auto on_workers = [&](auto work) {
    std::atomic<int> next{0};
    // Declared after `next` and so destroyed before it. Destroying the jthreads joins them, which
    // means on_workers returns only when all the work is done and the captured references are no
    // longer used.
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&] {
        // The atomic increment gives each index to exactly one worker. With 50 genes the last
        // index is 49, and a worker that draws 50 or more stops.
        for (int i = next++; i < kGenes; i = next++)
          work(i);
      });
    }
  };
  // Sized before the workers start, so each one writes only the element of its own index, without
  // a lock and without the vector being reallocated under another.
  std::vector<GeneData> inputs(kGenes);
  on_workers(
      [&](int i) { inputs[i] = files_.Read(name_of(i), wasm, "space-" + std::to_string(i)); });

  // Each gene's items as its callbacks saw them, and all of them in one set of
  // registries, as the gene loader's workers share them.
  std::vector<Collected> got(kGenes);
  // An empty optional means that the gene was never registered, which the check below reports as
  // "not run".
  std::vector<std::optional<base::Result<GeneData>>> results(kGenes);
  on_workers([&](int i) {
    // Needs no lock: registration calls back on its own thread, so only the worker holding index i
    // touches this entry. The registries, in contrast, are shared by all the workers.
    Collected& mine = got[i];
    auto& reg = registries_;
    results[i] = RegisterGene(
        std::move(inputs[i]),
        [&](schemas::MCPTool t) {
          // Copied before the next line moves the item into the registry; the other way round the
          // list would hold an emptied item.
          mine.tools.push_back(t);
          return reg.RegisterTool(std::move(t));
        },
        [&](schemas::MCPPrompt p) {
          mine.prompts.push_back(p);
          return reg.RegisterPrompt(std::move(p));
        },
        [&](schemas::MCPResource r) {
          mine.resources.push_back(r);
          return reg.RegisterResource(std::move(r));
        },
        [&](schemas::MCPFlow f) {
          mine.flows.push_back(f);
          return reg.RegisterFlow(std::move(f));
        },
        [&](schemas::MCPTask t) {
          mine.tasks.push_back(t);
          return reg.RegisterTask(std::move(t));
        });
  });

  // Every gene carries the same items as the first, described in full, each
  // tied to its own gene, name and data space.
  auto describe = [](const Collected& c) {
    Strings out;
    for (const auto& t : c.tools) {
      // The index is part of the line, so tools with the right texts but swapped numbers would
      // still be noticed.
      out.push_back(Describe(t) + " #" + std::to_string(t.wasm_tool_idx));
      for (const auto& line : DescribeAll(t.params))
        out.push_back("  " + line);
    }
    for (const auto& p : c.prompts) {
      out.push_back(p.name + " " + p.title + " #" + std::to_string(p.wasm_tool_idx));
      for (const auto& line : DescribeAll(p.parameters))
        out.push_back("  " + line);
    }
    for (const auto& r : c.resources)
      out.push_back(r.uri + " " + r.mime_type);
    // Names, texts and indexes are the same in each copy, so these lines can be compared across
    // genes. What differs by gene, such as its context, is checked separately below.
    for (const auto& t : c.tasks) {
      out.push_back(Describe(t));
      for (const auto& line : DescribeAll(t.params))
        out.push_back("  " + line);
    }
    return out;
  };
  const Strings expected = describe(got[0]);
  // Guards the comparison with the first gene: if all the copies had come back empty, they would
  // still equal each other.
  ASSERT_EQ(got[0].tools.size(), 13u);
  for (int i = 0; i < kGenes; ++i) {
    // Stops at the first gene that didn't register, since the lines below read its result.
    ASSERT_TRUE(results[i].has_value() && results[i]->ok())
        << name_of(i) << ": " << (results[i] ? results[i]->error().message() : "not run");
    const schemas::WASMGenePtr gene = (*results[i])->WASMGene;
    EXPECT_EQ(gene->name, name_of(i));
    EXPECT_EQ(gene->data_space, "space-" + std::to_string(i));
    EXPECT_EQ(gene->tools.size(), 13u) << name_of(i);
    EXPECT_EQ(gene->settings.size(), 6u) << name_of(i);
    // Compared with the first gene's permissions, as the copies share one module and must reach
    // the same host functions.
    EXPECT_EQ(gene->permissions_needed, (*results[0])->WASMGene->permissions_needed);
    EXPECT_EQ(describe(got[i]), expected) << name_of(i);
    // The collected tools are used here because the registry keeps only one gene's tool of each
    // name, while the ties to the gene have to be checked in each copy.
    for (const auto& tool : got[i].tools) {
      EXPECT_EQ(tool.org_gene, gene);
      EXPECT_EQ(GeneNameFromContext(tool.wasm_context), name_of(i));
      EXPECT_EQ(DataSpaceFromContext(tool.wasm_context), "space-" + std::to_string(i));
    }
    // The settings and the vault are shared by all the genes too, but they are kept by gene name,
    // so here no copy loses its entry to another.
    EXPECT_TRUE(registrymanager::GetGeneSetting(name_of(i), "exampleSetting1").second);
    EXPECT_TRUE(secretsmanager::GeneVault().GetGeneSecretsSnapshot(name_of(i)).has_value());
  }
  // One gene won each name; the registry holds each item once.
  EXPECT_EQ(Names(registries_.tool_registry).size(), 13u);
  // Fifty tasks of this name were offered and one was taken. Which gene it belongs to depends on
  // the threads, so only the name is checked.
  EXPECT_EQ(Names(registries_.task_registry), Strings{"taskProgressExample"});
}

}  // namespace
}  // namespace genemanager
