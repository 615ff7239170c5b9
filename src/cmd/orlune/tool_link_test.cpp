// The in-process link on real genes built by asc: the template, the host-function fixture
// (whose "kv" tool keeps values per MCP session) and the twin/edge pair for a hot reload.
#include "cmd/orlune/tool_link.h"

#include <gtest/gtest.h>

#include "serviceGenes/gene_loading.h"
#include "serviceGenes/testing/gene_files.h"

namespace orlune {
namespace {

using base::Json;
using namespace std::chrono_literals;

class ToolLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [file, name, module] :
         {std::tuple{"tpl", "tpl", "template"}, std::tuple{"hf", "hf", "hostfns"},
          std::tuple{"ed", "ed", "twin"}}) {
      const std::string path = File(file);
      auto made = serviceGenes::testing::MakeGeneFile(path, name, module);
      ASSERT_TRUE(made.ok()) << made.error().message();
      auto loaded = serviceGenes::loadGeneFile(path, registries_);
      ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    }
    ASSERT_EQ(servers_.NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
    ASSERT_EQ(servers_.StartMCPServer("Default"), "");
  }
  void TearDown() override { registries_.ClearGenes(); }

  std::string File(const std::string& name) const {
    return dir_.path() + "/" + name + ".orlune.gene";
  }

  // The {"success", "result", "data"} answer of a gene tool called through the link.
  Json Answer(const std::string& tool, const Json& meta, const Json& args) {
    auto result = tools_.CallToolWithContext(nullptr, tool, meta, args);
    EXPECT_TRUE(result.ok()) << tool << ": " << (result.ok() ? "" : result.error().message());
    if (!result.ok()) return Json();
    return Json::parse((*result)["content"][0]["text"].get<std::string>());
  }

  serviceGenes::testing::GeneHome home_;
  serviceGenes::testing::TempDir dir_;
  registrymanager::Registries registries_;
  serviceMCPServer::MCPServerService servers_{registries_};
  toolmanager::ToolManager tools_;
};

TEST_F(ToolLinkTest, GeneToolsAnswerThroughTheLinkWithTheCallersSession) {
  DefaultToolLink link(servers_, tools_);
  link.LinkAtStartup();
  ASSERT_TRUE(tools_.GetTool("Orlune_cryptoHashTest"));
  ASSERT_TRUE(tools_.GetTool("Orlune_kv"));

  const Json s1 = {{"session_id", "s1"}};
  const Json hashed =
      Answer("Orlune_cryptoHashTest", s1, {{"text", "abc"}, {"algorithm", "sha256"}});
  EXPECT_EQ(hashed["success"], true);
  EXPECT_NE(hashed["data"].get<std::string>().find(
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            std::string::npos)
      << hashed;

  // The gene's session store is keyed by the session id the caller put into the metadata.
  EXPECT_EQ(Answer("Orlune_kv", s1, {{"op", "set"}, {"key", "k"}, {"value", "v1"}})["data"], "1");
  EXPECT_EQ(Answer("Orlune_kv", s1, {{"op", "get"}, {"key", "k"}})["data"], "v1");
  EXPECT_EQ(Answer("Orlune_kv", s1, {{"op", "keys"}})["data"], "k");
  EXPECT_EQ(Answer("Orlune_kv", {{"session_id", "s2"}}, {{"op", "keys"}})["data"], "");

  // The Servers page lists the link first, with the tool manager's figures of "Orlune".
  const auto rows = servers_.ListMCPServers();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].Name, "internal");
  EXPECT_EQ(rows[0].RunMode, "internal");
  EXPECT_EQ(rows[0].Statistics["total_requests"], 5);

  // The same tool over the listener, as a streamable-HTTP provider reaches it.
  const std::string url = "http://" + servers_.ListeningAddress("Default") + "/mcp";
  ASSERT_TRUE(tools_.RegisterProvider("http", "Http", {{"address", url}}).ok());
  EXPECT_EQ(tools_.GetTool("Http_cryptoHashTest")->function.description,
            tools_.GetTool("Orlune_cryptoHashTest")->function.description);
  EXPECT_EQ(Answer("Http_cryptoHashTest", s1, {{"text", "abc"}, {"algorithm", "sha256"}}), hashed);
  ASSERT_TRUE(tools_.DeleteProvider("Http").ok());

  // The link talks to the engine, not to the HTTP listener.
  ASSERT_EQ(servers_.StopMCPServer("Default"), "");
  ASSERT_TRUE(servers_.ListeningAddress("Default").empty());
  EXPECT_EQ(Answer("Orlune_kv", s1, {{"op", "get"}, {"key", "k"}})["data"], "v1");
}

TEST_F(ToolLinkTest, AHotReloadIsSeenThroughTheLinkAndARebuildRelinks) {
  DefaultToolLink link(servers_, tools_);
  link.LinkAtStartup();
  EXPECT_EQ(Answer("Orlune_echo", {}, {{"text", "hi"}})["result"], "twin");

  // The file's new version answers the same tool name differently.
  const std::string path = File("ed");
  ASSERT_TRUE(serviceGenes::testing::MakeGeneFile(path, "ed", "edge").ok());
  ASSERT_TRUE(serviceGenes::RefreshGeneFile(path, registries_).ok());
  servers_.HotReloadGeneFile(path);
  EXPECT_EQ(Answer("Orlune_echo", {}, {{"text", "hi"}})["result"], "echo");

  // A rebuild of "Default" links it again: a new provider, the old one closed.
  auto before = tools_.GetProvider("Orlune");
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(servers_.RebuildDefaultServerFromRegistry().ok());
  auto after = tools_.GetProvider("Orlune");
  ASSERT_TRUE(after.ok());
  EXPECT_NE(*after, *before);
  schemas::Tool echo;
  echo.function.name = "echo";
  EXPECT_FALSE((*before)->CallToolInternal(base::Background(), echo, {}, {{"text", "x"}}).ok());
  EXPECT_EQ(Answer("Orlune_echo", {}, {{"text", "hi"}})["result"], "echo");
  // The figures carry on over the relink.
  EXPECT_EQ(tools_.GetProviderStatistics("Orlune")["total_requests"], 3);
}

TEST(ToolLink, WithoutDefaultStartUpGoesOnAtOnce) {
  registrymanager::Registries registries;
  serviceMCPServer::MCPServerService servers(registries);
  toolmanager::ToolManager tools;
  int waits = 0;
  DefaultToolLink link(servers, tools, {.wait = [&](std::chrono::milliseconds) { ++waits; }});
  link.LinkAtStartup();
  EXPECT_FALSE(tools.GetProvider("Orlune").ok());
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(servers.ListMCPServers().empty());
}

}  // namespace
}  // namespace orlune
