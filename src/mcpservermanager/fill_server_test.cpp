// Filling servers from registries with and without name filters.
#include "mcpservermanager/fill_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcpservermanager/testing/items_test_support.h"

namespace mcpservermanager {
namespace {

using base::Json;
using testing::FakeGene;

// Sorted so that the comparisons do not depend on the order in which the engine lists its tools.
std::vector<std::string> Names(const std::vector<platform::mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools)
    out.push_back(t.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Holds registries with a small mix of entries: two gene tools and a built-in one, two tasks, two
// prompts, and three resources that differ in which addresses they have. Server() builds a server
// from them in the way under test.
class FillServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registries.RegisterTool(gene.Tool("alpha"));
    registries.RegisterTool(gene.Tool("beta"));
    schemas::MCPTool builtin;
    // No gene_file is set, which is what sends this entry through NewCoreServerTool.
    builtin.name = "journal";
    builtin.init_tool = [this] {
      // Counts builds of the built-in tool, since its init runs each time a server is filled with
      // it.
      ++builtin_inits;
      return base::Ok();
    };
    builtin.tool = [](const Json&, const base::ContextPtr&,
                      const std::shared_ptr<schemas::MCPServerHandle>&,
                      const Json&) -> base::Result<schemas::MCPToolResult> {
      return schemas::MCPToolResult{schemas::MCPToolResultType::Text, "journal", "", ""};
    };
    registries.RegisterTool(builtin);
    registries.RegisterTask(gene.Task("crunch"));
    registries.RegisterTask(gene.Task("sift"));
    registries.RegisterPrompt(gene.Prompt("ask"));
    registries.RegisterPrompt(gene.Prompt("tell"));
    registries.RegisterResource(gene.Resource("fixed", "orlune-resource:///fixed"));
    // Has both a URI and a template, to show which of the two is used.
    registries.RegisterResource(gene.Resource("both", "orlune-resource:///both", "both://{id}"));
    // Has neither, so it must be missing from both lists whatever the filter says.
    registries.RegisterResource(gene.Resource("neither", ""));
  }

  // Each filter reaches its own kind of item; tasks get none. The arguments left out are empty
  // filters and so select everything of their kind.
  std::unique_ptr<MCPServer> Server(const NameFilter& tools, const NameFilter& prompts = {},
                                    const NameFilter& resources = {}) {
    // A setup failure shows up here as a failed expectation, before the server is used.
    auto made = NewServer(ServerTypeStreamableHTTP, "fill", "v1", "127.0.0.1:0", std::nullopt,
                          testing::EngineOptions());
    EXPECT_TRUE(made.ok());
    auto server = std::move(*made);
    initTools(*server, tools, registries);
    initTasks(*server, registries);
    initPrompts(server->engine(), prompts, registries);
    initResources(server->engine(), resources, registries);
    return server;
  }

  registrymanager::Registries registries;
  FakeGene gene;
  int builtin_inits = 0;
};

TEST_F(FillServerTest, AnEmptyFilterOffersEverything) {
  auto server = Server({});
  // Tasks are listed together with the tools, hence five names from three tools and two tasks.
  EXPECT_EQ(Names(server->engine().Tools()),
            (std::vector<std::string>{"alpha", "beta", "crunch", "journal", "sift"}));
  EXPECT_EQ(server->engine().Prompts().size(), 2u);
  EXPECT_EQ(builtin_inits, 1);
}

TEST_F(FillServerTest, AToolFilterOffersThoseToolsAndEveryTask) {
  // Mixes known and unknown names: "nonexistent" must be ignored without an error. "neither" is in
  // the registry and selected, yet still not offered, as it has no address.
  auto server = Server({"beta", "journal", "nonexistent"}, {"tell"}, {"both", "neither"});
  EXPECT_EQ(Names(server->engine().Tools()),
            (std::vector<std::string>{"beta", "crunch", "journal", "sift"}));
  EXPECT_EQ(builtin_inits, 1);  // the built-in tool was built as one
  ASSERT_EQ(server->engine().Prompts().size(), 1u);
  EXPECT_EQ(server->engine().Prompts()[0].name, "tell");
  // A resource with a URI and a template is offered as a template only.
  EXPECT_TRUE(server->engine().Resources().empty());
  // One entry from two selected names: "both" is offered and "neither" is not.
  ASSERT_EQ(server->engine().ResourceTemplates().size(), 1u);
  EXPECT_EQ(server->engine().ResourceTemplates()[0].uri_template, "both://{id}");

  // The filter is not empty, so it does not fall back to offering everything; the two tasks remain
  // because no filter applies to them.
  auto unknown = Server({"nonexistent"});
  EXPECT_EQ(Names(unknown->engine().Tools()), (std::vector<std::string>{"crunch", "sift"}));
}

// Of the three registered resources, "fixed" appears as a resource and "both" as a template, which
// leaves "neither" out of both lists.
TEST_F(FillServerTest, ResourcesWithoutUriOrTemplateAreNotOffered) {
  auto server = Server({});
  ASSERT_EQ(server->engine().Resources().size(), 1u);
  EXPECT_EQ(server->engine().Resources()[0].uri, "orlune-resource:///fixed");
  EXPECT_EQ(server->engine().ResourceTemplates().size(), 1u);
}

// An unset hook would convert to false, so the conditions check that the set is complete. The
// request hook is also called, because its result decides whether a request is let in.
TEST(ServerHooksTest, EveryHookIsSetAndAcceptsRequests) {
  initHooks();
  const auto& hooks = ServerHooks();
  EXPECT_TRUE(hooks.before_any && hooks.on_success && hooks.on_error && hooks.before_initialize &&
              hooks.after_initialize && hooks.before_call_tool && hooks.after_call_tool);
  ASSERT_TRUE(hooks.on_request_initialization);
  EXPECT_TRUE(hooks.on_request_initialization("s", platform::mcp::Message{}).ok());
}

}  // namespace
}  // namespace mcpservermanager
