/*
 * Checks the flow listings and the details against real files in the fixture's folder and flows
 * put straight into its registry. Each test prepares the folder or registry first, then asks
 * Service() and compares names, whole JSON objects or exact error texts. Together they pin down
 * that a list tolerates files it can't read while the details refuse them with a reason, and that
 * neither one registers a provider that a flow declares.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "flowruns/flow_files.h"
#include "serviceRunFlows/testing/fixture.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace serviceRunFlows {
namespace {

namespace fs = std::filesystem;

class Catalogue : public testing::ServiceTest {};

// Keeps the order of the records, so comparing the names checks the sorting as well.
std::vector<std::string> Names(const std::vector<FlowListRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    out.push_back(r.name);
  return out;
}

TEST_F(Catalogue, ListsFlowFilesByLowerCaseNameNewestTwinFirst) {
  EXPECT_TRUE(Service().ListAllFlows()->empty());  // no folder set
  // A folder that is set but doesn't exist must fail, unlike the unset one above.
  flows_dir_setting = (dir / "missing").string();
  EXPECT_FALSE(Service().ListAllFlows().ok());

  // Blanks around the setting and a /./ inside it must both disappear: the path expected further
  // down is the plain folder joined with the file name.
  flows_dir_setting = " " + dir.string() + "/./ ";
  const auto now = fs::file_time_type::clock::now();
  // The two names differ only in the case of one letter, so they tie in the sort and the time
  // decides. This needs a file system that tells case apart.
  const std::string older = Write("Twin.orlune.gene.flow", R"({"name": "Older twin"})");
  const std::string newer = Write("twin.orlune.gene.flow", R"({"name": "Newer twin"})");
  // The times are set by hand, as two files written in a row could carry times too close to rely
  // on. Twin is two hours old and twin one hour, so twin comes first.
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  Write("b-greeting.ORLUNE.GENE.FLOW", testing::FixtureFlow("greeting.orlune.gene.flow"));
  // A blank name falls back to the file name, while the description of the same document is still
  // used, trimmed to d.
  Write("a-blank-name.orlune.gene.flow", R"({"name": "  ", "description": " d "})");
  Write("c-broken.orlune.gene.flow", "{ not json");
  // Neither of these may show up: the text file has the wrong ending, and the folder has the right
  // one but is not a file.
  Write("notes.txt", "{}");
  fs::create_directories(dir / "folder.orlune.gene.flow");

  auto flows = Service().ListAllFlows();
  ASSERT_TRUE(flows.ok()) << flows.error().message();
  // Greeting Flow stands second because its file begins with b. Sorted by the names shown, it
  // would come after c-broken.
  EXPECT_EQ(Names(*flows),
            (std::vector<std::string>{"a-blank-name.orlune.gene.flow", "Greeting Flow",
                                      "c-broken.orlune.gene.flow", "Newer twin", "Older twin"}));
  EXPECT_EQ((*flows)[0].description, "d");
  EXPECT_EQ((*flows)[2].description, "");
  // The ending in capitals is accepted, and the path keeps the case it has on disk.
  EXPECT_EQ((*flows)[1].path, (dir / "b-greeting.ORLUNE.GENE.FLOW").string());
  // The broken file is still allowed in the list; only its details would fail.
  EXPECT_TRUE((*flows)[2].allowed);
  // Whole seconds with the zone.
  EXPECT_EQ((*flows)[3].modified.find('.'), std::string::npos);
}

// A pipe would hold the listing until someone writes to it, /dev/zero would never end, a huge
// file would fill the memory and one of 100 000 blocks cost seconds and hundreds of megabytes:
// each is listed by its file name and refused in detail.
TEST_F(Catalogue, WhatIsNoFlowFileIsListedButNeverRead) {
  flows_dir_setting = dir.string();
  Write("greeting.orlune.gene.flow", testing::FixtureFlow("greeting.orlune.gene.flow"));
  const std::string pipe = (dir / "pipe.orlune.gene.flow").string();
  // Opening a pipe for reading normally waits for a writer, so code that opened it carelessly
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string endless = (dir / "zero.orlune.gene.flow").string();
  // The link has a proper flow name but leads to a device, so the check has to look at what the
  // path resolves to.
  fs::create_symlink("/dev/zero", endless);
  const std::string huge = Write("huge.orlune.gene.flow", "");
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(huge, kMaxFlowFileBytes + 1);  // sparse: no disk is used
  // Block b0 is written without a comma and the loop adds b1 to b99999, each with one in front,
  // which makes 100000 blocks with distinct names. The text comes to about 5 MB and is refused for
  // its blocks, not its size.
  std::string blocks = R"({"name": "b0", "type": "Input Channel Block"})";
  for (int i = 1; i < 100000; ++i)
    blocks += R"(, {"name": "b)" + std::to_string(i) + R"(", "type": "Input Channel Block"})";
  const std::string wide =
      Write("wide.orlune.gene.flow", R"({"name": "Wide", "blocks": [)" + blocks + "]}");

  auto flows = Service().ListAllFlows();
  ASSERT_TRUE(flows.ok()) << flows.error().message();
  // The last flow does have a name, Wide, yet it is listed by its file name: the block limit stops
  // the parse before the name can be used.
  EXPECT_EQ(Names(*flows), (std::vector<std::string>{
                               "Greeting Flow", "huge.orlune.gene.flow", "pipe.orlune.gene.flow",
                               "wide.orlune.gene.flow", "zero.orlune.gene.flow"}));
  // The first three fail while being read, and their errors give the full path. The wide one is
  // read but not accepted as a flow, so its error starts with the file name alone.
  const struct {
    std::string path, error;
  } refused[] = {
      {pipe, "read " + pipe + ": not a regular file"},
      {endless, "read " + endless + ": not a regular file"},
      {huge, "read " + huge + ": larger than " + std::to_string(kMaxFlowFileBytes) + " bytes"},
      {wide, "wide.orlune.gene.flow: not a flow: flow holds more than 5000 blocks"},
  };
  // The details must give the exact reason. Opening an interactive run and starting the flow only
  // have to fail, so that no other way in gets past the same limits.
  for (const auto& r : refused) {
    auto details = Service().GetFlowDetails(r.path);
    ASSERT_FALSE(details.ok()) << r.path;
    EXPECT_EQ(details.error().message(), r.error);
    EXPECT_FALSE(Service().OpenInteractiveRun(r.path).ok()) << r.path;
    EXPECT_FALSE(Service().StartFlowFromPath(r.path).ok()) << r.path;
  }
}

TEST_F(Catalogue, ListingAndDetailsRegisterNoProvider) {
  flows_dir_setting = dir.string();
  // The flow both declares the provider Stranger and uses it in a block, so a real load would have
  // a reason to register it.
  const std::string path =
      Write("llm.orlune.gene.flow",
            R"({"name": "LLM", "blocks": [{"name": "m", "type": "LLM Block", "parameters": {},
          "client_provider": "Stranger", "client_model": "m1"}],
          "providers": [{"name": "Stranger", "base_url": "https://stranger.example",
                         "api_type": "fake"}]})");
  // Makes the api_type of the flow a known one. Otherwise Stranger could be absent merely because
  // its type was refused, and the test would prove nothing.
  ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(registry, nullptr).ok());
  const auto before = registry.ListProviderSnapshots().size();
  ASSERT_TRUE(Service().ListAllFlows().ok());
  auto details = Service().GetFlowDetails(path);
  ASSERT_TRUE(details.ok()) << details.error().message();
  // The name is read from the block's client_provider, so it is shown although no such provider is
  // registered.
  EXPECT_EQ(details->providers, std::vector<std::string>{"Stranger"});
  // The count catches a provider added under some other name, and the lookup below catches
  // Stranger itself.
  EXPECT_EQ(registry.ListProviderSnapshots().size(), before);
  EXPECT_FALSE(registry.GetProviderSnapshot("Stranger").has_value());
}

TEST_F(Catalogue, DetailsCountBlocksToolsProvidersAndModels) {
  // The name is blank, to force the file name; the version is padded; the tools stand both on a
  // block and in its parameters; and emit occurs twice, the second time with a provider and model
  // of its own that must not appear.
  const std::string path = Write("x.orlune.gene.flow", R"({
    "name": " ", "description": "", "version": " 2.1 ",
    "blocks": [
      {"name": "in", "type": "Input Channel Block"},
      {"name": "a", "type": "LLM Block", "parameters": {}, "client_provider": "P",
       "client_model": "m", "tools": ["Orlune_echo", " Orlune_echo ", "  "]},
      {"name": "b", "type": "LLM Block", "parameters": {"tools": ["Orlune_echo", "Orlune_time"]},
       "client_provider": "P", "client_model": "m"},
      {"name": "c", "type": "LLM Block", "parameters": {}, "client_provider": "Q",
       "client_model": " "},
      {"name": "emit", "type": "Emit Block", "parameters": {}},
      {"name": "emit", "type": "LLM Block", "client_provider": "R", "client_model": "r"},
      {"name": "out", "type": "Output Channel Block"}],
    "connections": [{"from_block": "in", "to_blocks": ["a", "b"], "type": 20007},
                    {"from_block": "a", "to_blocks": ["out"], "type": 20009}]})");
  // Only echo is loaded: Orlune_time's gene is not (uninstalled, still loading).
  const auto orlune = std::make_shared<toolmanager::InternalMCP>("Orlune", false);
  // The provider is registered while it is still empty. The tool is added afterwards, so
  // RefreshProvider has to run before the details are asked for, or the manager may not know of
  // Orlune_echo.
  ASSERT_TRUE(tools
                  .RegisterProvider("internal", "Orlune",
                                    {{"provider", toolmanager::MCPProviderPtr(orlune)}})
                  .ok());
  const auto answer = [](const toolmanager::Metadata&) { return std::string("ok"); };
  ASSERT_TRUE(orlune->AddToolWithOptions("echo", "Echoes", answer, {}, std::nullopt).ok());
  ASSERT_TRUE(tools.RefreshProvider("Orlune").ok());
  // The padding around the path must not reach the result, where path is expected bare.
  auto d = Service().GetFlowDetails("  " + path + "  ");
  ASSERT_TRUE(d.ok()) << d.error().message();
  // Six of the seven blocks count, and the connections are 2 + 1 targets. P is named twice but
  // listed once, and Q has only a blank model and so no pair. R and r belong to the repeated emit
  // and are left out.
  EXPECT_EQ(d->ToJson(), base::Json({{"name", "x.orlune.gene.flow"},
                                     {"description", ""},
                                     {"version", "2.1"},
                                     {"path", path},
                                     {"fileName", "x.orlune.gene.flow"},
                                     {"sourceType", "local"},
                                     {"sourceLabel", "Local"},
                                     {"modified", d->modified},
                                     {"blocks", 6},
                                     {"connections", 3},
                                     {"inputBlocks", 1},
                                     {"outputBlocks", 1},
                                     {"triggerBlocks", 3},
                                     {"toolCount", 1},
                                     {"tools",
                                      {{"everyTool", false},
                                       {"count", 1},
                                       {"names", {"Orlune_echo"}},
                                       // Names match byte for byte, as the loader matches them: the
                                       // model gets no tool for these.
                                       {"missing", {"  ", " Orlune_echo ", "Orlune_time"}}}},
                                     {"providers", {"P", "Q"}},
                                     {"providerCount", 2},
                                     {"models", {"m"}},
                                     {"modelCount", 1},
                                     {"providerModels", {"P/m"}}}));
  // The comparison above takes modified from the result itself and would hold for an empty text
  // too, so it is checked here.
  EXPECT_FALSE(d->modified.empty());
}

TEST_F(Catalogue, GeneFlowsAndTheirDetails) {
  const std::string data = testing::FixtureFlow("greeting.orlune.gene.flow");
  // Three cases: zeta is complete, Alpha has only blanks for data, and builtin has data but no
  // gene_file. The first two are listed, Alpha first, and builtin is not.
  registries.RegisterFlow(
      {.name = "zeta", .description = " z ", .flow_data = data, .gene_file = "/g/a.orlune.gene"});
  registries.RegisterFlow({.name = "Alpha", .flow_data = "  ", .gene_file = "/g/a.orlune.gene"});
  registries.RegisterFlow({.name = "builtin", .flow_data = data});
  const auto flows = Service().ListGeneFlows();
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(
      flows[0].ToJson(),
      base::Json::parse(
          R"({"name":"Alpha","description":"","path":"gene:Alpha","modified":"","allowed":false,"blockedReason":"This gene flow has no flow data."})"));
  EXPECT_EQ(flows[1].path, "gene:zeta");
  EXPECT_TRUE(flows[1].allowed);

  // The blanks behind the prefix and at the end are dropped, and the path comes back as the list
  // gives it.
  auto d = Service().GetFlowDetails("gene: zeta ");
  ASSERT_TRUE(d.ok()) << d.error().message();
  // The details take the name from the flow's document, while the list shows the registry name
  // zeta.
  EXPECT_EQ(d->name, "Greeting Flow");
  EXPECT_EQ(d->path, "gene:zeta");
  EXPECT_EQ(d->source_label, "Gene");
  // A registry flow has no file behind it and so no time.
  EXPECT_EQ(d->modified, "");
}

TEST_F(Catalogue, DetailErrors) {
  registries.RegisterFlow({.name = "empty", .flow_data = " ", .gene_file = "/g"});
  // The block has no name either, but the unknown type is what gets reported, under the name of
  // the file.
  const std::string bad = Write("bad.orlune.gene.flow", R"({"blocks": [{"type": "Teleporter"}]})");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"  ", "path is required"},
      {"gene:   ", "flow name is required"},
      {"gene:nope", "flow not found in registry: nope"},
      {"gene:empty", "registry flow has empty flow data: empty"},
      {"/tmp/x.json", "not a flow file: /tmp/x.json"},
      {"GENE:x", "not a flow file: GENE:x"},
      {bad, "bad.orlune.gene.flow: block type Teleporter not found in registry"},
  };
  // The texts are compared whole. The paths /tmp/x.json and GENE:x need not exist, as both are
  // refused by their names before anything is read.
  for (const auto& c : cases) {
    auto d = Service().GetFlowDetails(c.path);
    ASSERT_FALSE(d.ok()) << c.path;
    EXPECT_EQ(d.error().message(), c.error);
  }
}

}  // namespace
}  // namespace serviceRunFlows
