// The getters registration reads a gene's items through, on the edge test gene
// built by asc and on a hand-written module for what real genes never answer.
#include "genemanager/exports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "genemanager/gene_runtime.h"
#include "genemanager/host_funcs.h"
#include "genemanager/testing/test_gene.h"

namespace genemanager {
namespace {

using Strings = std::vector<std::string>;

// A gene and one instance of it on this thread.
struct Loaded {
  // Members are destroyed in reverse order, so the instance goes before the gene it was made from.
  // Keep the gene first.
  schemas::WASMGenePtr gene;
  std::unique_ptr<platform::wasm::Instance> instance;
  // Dereferences the gene, so it may be called only once a test has checked that Load succeeded.
  base::ContextPtr ctx() const { return gene->wasm_context; }
};

// Failure is recorded with EXPECT because ASSERT macros need a function that returns void. The
// caller then gets a Loaded with both pointers null and has to stop on its own, which is why the
// tests assert g.instance right after loading.
Loaded Load(const std::vector<std::uint8_t>& bytes) {
  auto gene = testing::MakeTestGene(bytes);
  EXPECT_TRUE(gene.ok()) << gene.error().message();
  if (!gene.ok()) return {};
  auto instance = InstantiateGene((*gene)->wasm_context, **gene);
  EXPECT_TRUE(instance.ok()) << instance.error().message();
  if (!instance.ok()) return {};
  return {*gene, std::move(instance).value()};
}

// Renders a result as one line so that a single string comparison checks both the kind and the
// value. The leading word keeps kinds apart: the text "true" shows as "text true", the truth value
// as "true", and the number 1 as "number 1". List items are joined by spaces, so {"a b"} and {"a",
// "b"} look the same; an empty list is just "list".
std::string Show(const base::Result<PropertyValue>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches must be if constexpr, since the lambda is compiled once per alternative and
        // a plain if would make each body compile for all of them. The last branch takes
        // std::uint32_t.
        if constexpr (std::is_same_v<T, std::string>) {
          return "text " + v;
        } else if constexpr (std::is_same_v<T, Strings>) {
          std::string out = "list";
          for (const auto& s : v)
            out += " " + s;
          return out;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return "number " + std::to_string(v);
        }
      },
      *r);
}

TEST(GeneExports, ItemPropertiesReadAsTheKindTheirNameStandsFor) {
  auto bytes = testing::ReadBuiltGene("edge");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  Loaded g = Load(*bytes);
  ASSERT_TRUE(g.instance);
  auto& i = *g.instance;
  auto ctx = g.ctx();
  // Holds a finished result, not a call to make later.
  struct Case {
    base::Result<PropertyValue> got;
    std::string want;
  };
  // All getters run here, in the order written, before the first comparison. The two refused tool
  // names differ in where they stop: ParameterCount is exported but not in the tool table, so it
  // fails after its call, while Colour is not exported and fails before one.
  const Case cases[] = {
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolName"), "text echo"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolTitle"), "text Edge echo"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolTaskSupport"), "text optional"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolHasTool"), "true"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolCacheable"), "true"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolDestructive"), "false"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolParameterCount"),
       "error: unknown property getOrluneToolParameterCount"},
      {GetOrluneToolProperty(ctx, i, 0, "getOrluneToolColour"),
       "error: function getOrluneToolColour not found in WASM module"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 0, "getOrluneToolParameterName"), "text text"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 0, "getOrluneToolParameterRequired"), "true"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 0, "getOrluneToolParameterMaxLength"),
       "number 200"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 0, "getOrluneToolParameterMinLength"), "number 1"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 1, "getOrluneToolParameterDefault"), "text plain"},
      {GetOrluneToolParameterProperty(ctx, i, 0, 1, "getOrluneToolParameterEnum"),
       "list plain fancy"},
      {GetOrluneToolIconProperty(ctx, i, 0, 0, "getOrluneToolIconMimeType"), "text image/png"},
      {GetOrluneToolIconProperty(ctx, i, 0, 0, "getOrluneToolIconSizes"), "list 48x48 any"},
      {GetOrluneTaskProperty(ctx, i, 0, "getOrluneTaskName"), "text echoTask"},
      {GetOrluneTaskProperty(ctx, i, 0, "getOrluneTaskHasTask"), "true"},
      // Called first, then refused: the task getter does not know tool names.
      {GetOrluneTaskProperty(ctx, i, 0, "getOrluneToolName"),
       "error: unknown task property getOrluneToolName"},
      {GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterName"), "text items"},
      {GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterDefault"), "text 3"},
      {GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterEnum"), "list 1 3 5"},
      {GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterRequired"), "false"},
      {GetOrlunePromptProperty(ctx, i, 0, "getOrlunePromptName"), "text echoPrompt"},
      {GetOrlunePromptParameterProperty(ctx, i, 0, 0, "getOrlunePromptParameterName"),
       "text topic"},
      {GetOrluneResourceProperty(ctx, i, 0, "getOrluneResourceMimeType"), "text text/markdown"},
      {GetOrluneResourceProperty(ctx, i, 1, "getOrluneResourceName"), "text noResource"},
      {GetOrluneFlowProperty(ctx, i, 0, "getOrluneFlowName"), "text RWRnZSBGbG93"},
      {GetOrluneFlowProperty(ctx, i, 0, "getOrluneFlowVersion"), "text 1.0.0"},
  };
  // EXPECT_EQ lets the loop go on, so one run reports all mismatches.
  for (const Case& c : cases)
    EXPECT_EQ(Show(c.got), c.want);
}

TEST(GeneExports, ModuleLevelSecretsAndSettings) {
  auto bytes = testing::ReadBuiltGene("edge");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  Loaded g = Load(*bytes);
  ASSERT_TRUE(g.instance);
  EXPECT_EQ(getOrluneModuleSecretsDescription(g.ctx(), *g.instance).value(),
            "Keys of the edge-case service.");
  EXPECT_EQ(getOrluneModuleSecret(g.ctx(), *g.instance, 1).value(), "API_TOKEN");
  // This gene does not export the settings description, so the failure comes from the export
  // lookup and no memory is read.
  auto description = getOrluneModuleSettingsDescription(g.ctx(), *g.instance);
  ASSERT_FALSE(description.ok());
  EXPECT_EQ(description.error().message(),
            "function getOrluneModuleSettingsDescription not found in WASM module");
  // Covers the whole path of a setting: call, string read, and JSON parsed into a record whose
  // fields are checked below.
  auto setting = getOrluneModuleSetting(g.ctx(), *g.instance, 2);
  ASSERT_TRUE(setting.ok()) << setting.error().message();
  EXPECT_EQ(setting->name, "ratio");
  EXPECT_EQ(setting->type, "range");
  EXPECT_EQ(setting->default_value, "0.5");
}

TEST(GeneExports, AnswersRealGenesNeverGive) {
  // The module imports two test host functions; here they need do nothing.
  struct TestHostFunctions {
    // Must run before Load, because a module's imports have to be supplied when it is
    // instantiated. The object is also declared before `g`, so it is destroyed after the instance
    // that may call these functions.
    TestHostFunctions() {
      std::unique_lock lock(HostFuncTableLock());
      HostFuncRegistrars().push_back([](const HostContext&) {
        for (const char* name : {"testExit", "testStarted"})
          PutHostFunc(name, {platform::wasm::HostFunc([](platform::wasm::HostCall&) {}), "", {}});
      });
    }
    // Undoes the setup so that later tests in the process do not see the two functions. pop_back
    // removes whichever registrar is last, so nothing may push another one and leave it there
    // while this object lives.
    ~TestHostFunctions() {
      std::unique_lock lock(HostFuncTableLock());
      HostFuncRegistrars().pop_back();
      // Dropping the registrar does not take back what it has already put into the table, so the
      // entries are erased by name.
      HostFuncTable().erase("testExit");
      HostFuncTable().erase("testStarted");
    }
  } test_host_functions;
  const char* dir = std::getenv("ORLUNE_GENEMANAGER_FIXTURES");
  // A file that cannot be opened yields no bytes, so a wrong fixture directory shows up as a
  // failed load of an empty module and not as a missing file.
  std::ifstream in(std::string(dir ? dir : ".") + "/mini.wasm", std::ios::binary);
  Loaded g = Load({std::istreambuf_iterator<char>(in), {}});
  ASSERT_TRUE(g.instance);
  auto& i = *g.instance;
  auto ctx = g.ctx();
  EXPECT_EQ(Show(GetOrluneToolProperty(ctx, i, 2, "getOrluneToolHasTool")), "true")
      << "any value but 0 is true";
  EXPECT_EQ(Show(GetOrluneToolProperty(ctx, i, 0, "getOrluneToolHasTool")), "false");
  // The same index 0 was a valid "false" just above. For a text the answer is an address, and 0
  // holds no readable string, so the read fails and is wrapped with the property name.
  EXPECT_EQ(Show(GetOrluneToolProperty(ctx, i, 0, "getOrluneToolName")),
            "error: error reading property getOrluneToolName at 0: failed to read "
            "AssemblyScript header at 0");
  EXPECT_EQ(Show(GetOrluneToolParameterProperty(ctx, i, 0, 0, "getOrluneToolParameterEnum")),
            "error: error reading property getOrluneToolParameterEnum at 0: failed to read "
            "AssemblyScript header at 0");
  EXPECT_EQ(Show(GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterEnum")),
            "error: failed to read AssemblyScript header at 0")
      << "the task parameter list passes the reader's failure on as it is";
  // The task parameter table accepts any name as text, yet an absent export still fails, because
  // the lookup comes before the table is asked.
  EXPECT_EQ(Show(GetOrluneTaskParameterProperty(ctx, i, 0, 0, "getOrluneTaskParameterName")),
            "error: function getOrluneTaskParameterName not found in WASM module");
  // This export exists and is really called, with the single argument 0. The refusal comes
  // afterwards, since the name lacks the "getOrluneTool" prefix.
  EXPECT_EQ(Show(GetOrluneToolProperty(ctx, i, 0, "executeOrluneTool")),
            "error: unknown property executeOrluneTool");

  // Here the string at 1056 reads well and only the parse fails. The check stops at the colon
  // because the rest is the JSON parser's own wording.
  auto setting = getOrluneModuleSetting(ctx, i, 0);
  ASSERT_FALSE(setting.ok());
  EXPECT_TRUE(setting.error().message().starts_with("error unmarshaling setting JSON at 1056: "))
      << setting.error().message();
  EXPECT_EQ(getOrluneModuleSecret(ctx, i, 0).error().message(),
            "function getOrluneModuleSecret not found in WASM module");
}

}  // namespace
}  // namespace genemanager
