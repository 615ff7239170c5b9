// Agent tools on small flow files in a temporary folder: names, definitions,
// where a flow file is looked for, the file cache, depth and time limits, the
// answer text, and which block's agent a call reaches.
#include "flowmanager/blocks/agent_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/agent_test_support.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/testing/fake_client.h"
#include "genemanager/testing/temp_dir_test.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

using genemanager::testing::TempDir;
using testing::FlowsDirScope;
namespace fs = std::filesystem;

// Input "in" → Emit "say" (saying `text`) → Output "out"; the flow's name is `name`.
std::string EmitFlow(const std::string& text, const std::string& name = "emit") {
  // The answer is `text` whatever the input was, so a test can tell from it which file ran. `name`
  // serves the cache test, which looks at the loaded record without running it.
  base::Json document = {{"name", name},
                         {"description", ""},
                         {"version", "1"},
                         {"blocks",
                          {{{"name", "in"},
                            {"description", ""},
                            {"type", "Input Channel Block"},
                            {"parameters", {{"input_type", "text"}}}},
                           {{"name", "say"},
                            {"description", ""},
                            {"type", "Emit Block"},
                            {"parameters", {{"emit_message", text}}}},
                           {{"name", "out"},
                            {"description", ""},
                            {"type", "Output Channel Block"},
                            {"parameters", nullptr}}}},
                         {"connections",
                          {{{"from_block", "in"}, {"to_blocks", {"say"}}, {"type", 20007}},
                           {{"from_block", "say"}, {"to_blocks", {"out"}}, {"type", 20007}}}}};
  return document.dump();
}

void Write(const std::string& path, const std::string& text) {
  // Missing parent folders are created, so tests can name nested files directly.
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete, with its
  // final modification time, before the next line runs.
  std::ofstream(path, std::ios::binary) << text;
}

toolmanager::Metadata Meta(std::initializer_list<std::pair<const std::string, base::Json>> items) {
  return toolmanager::Metadata(items);
}

// Builds real LLM blocks over a fake client and calls their agent tools by session id, the way a
// model's tool call arrives. Each test gets its own fixture object and therefore its own temporary
// folder.
class AgentToolsTest : public ::testing::Test {
 protected:
  // Runs before each test, so registering the kinds has to succeed again when several tests share
  // a process.
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }

  // An LLM block named `name` with `agents`, whose flow files start from `dir`,
  // holding a session of its own.
  std::shared_ptr<BlockLLMDefault> Block(const std::string& name, const base::Json& agents,
                                         const std::string& dir,
                                         toolmanager::ToolManager* tools = nullptr) {
    auto params = std::make_shared<ValueMap>();
    (*params)["agents"] = ValueFromJson(agents);
    // With a null `tools` the block's agents land on the default tool manager, which is the one
    // Call uses.
    const BlockServices services{
        .client = std::make_shared<flowmanager::testing::FakeClient>(
            std::make_shared<flowmanager::testing::FakeScript>(), "p", "m"),
        .tool_manager = tools,
        .flow_dir = dir};
    auto built = NewLLMBlockFromParams(name, "", params, services);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this helper returns a
    // block.
    EXPECT_TRUE(built.ok());
    auto block = std::dynamic_pointer_cast<BlockLLMDefault>(*built);
    // Opens the session whose id the tests hand to Call; the agent set is found through that id.
    EXPECT_TRUE(block->ReplaceSessionHistory({}).ok());
    return block;
  }

  static base::Result<base::Json> Call(const std::string& tool, const std::string& session,
                                       const std::string& input = "hi") {
    // The tool manager knows an agent tool under its name with "internal_" in front, and
    // "session_id" in the metadata decides whose agent runs.
    return toolmanager::DefaultToolManager().CallToolWithContext(
        base::Background(), "internal_" + tool, {{"session_id", session}}, {{"input", input}});
  }

  // A failed call becomes a text as well, so a comparison that goes wrong shows the error message.
  static std::string ResultText(const base::Result<base::Json>& output) {
    if (!output.ok()) return "error: " + output.error().message();
    // The outer "result" is the tool manager's wrapping, the inner one the key RunAgentTool fills.
    return (*output)["result"]["result"].get<std::string>();
  }

  TempDir dir;
};

// Characters that are not allowed turn into "_" one by one, and empty names leave just the two
// separators.
TEST(AgentToolNames, BlockAndAgentNamesMadeSafe) {
  const struct {
    const char* block;
    const char* agent;
    const char* tool;
  } cases[] = {
      {"LLM 1", "Web search", "agent_LLM_1_Web_search"},
      {"b", "ré", "agent_b_r_"},  // one "_" for the two-byte character
      {"a-b", "x.y/z", "agent_a_b_x_y_z"},
      {"", "", "agent__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentToolName(c.block, c.agent), c.tool) << c.block << " / " << c.agent;
  }
}

TEST(AgentDefs, ReadFromTheAgentsParameter) {
  const base::Json one = {{"name", "web"},
                          {"description", "Searches"},
                          {"input_description", "Query"},
                          {"flow_file", "web.flow"}};
  // Each case lists the agent names that should survive. In the mixed list only the last item
  // does: the others lack a name or a flow file, have a number for a name, or are no table at all.
  const struct {
    const char* what;
    base::Json agents;
    std::vector<std::string> names;
  } cases[] = {
      {"a list of tables", base::Json::array({one}), {"web"}},
      {"a table holding the list", {{"agents", base::Json::array({one})}}, {"web"}},
      {"items without a name or a flow file, or not tables",
       base::Json::array({{{"name", ""}, {"flow_file", "x"}},
                          {{"name", "x"}},
                          {{"name", 5}, {"flow_file", "x"}},
                          "web",
                          one}),
       {"web"}},
      {"a text", "web", {}},
      {"null", nullptr, {}},
  };
  for (const auto& c : cases) {
    // Going through ValueFromJson gives the parser the same kind of value that the Block helper
    // stores under "agents".
    ValueMap params{{"agents", ValueFromJson(c.agents)}};
    std::vector<std::string> names;
    for (const AgentDef& agent : ParseAgentDefsFromParams(&params))
      names.push_back(agent.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
  // The table above compares names only, so the other three fields are checked once on a complete
  // item.
  ValueMap full{{"agents", ValueFromJson(base::Json::array({one}))}};
  const auto agents = ParseAgentDefsFromParams(&full);
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].description, "Searches");
  EXPECT_EQ(agents[0].input_description, "Query");
  EXPECT_EQ(agents[0].flow_file, "web.flow");
  // A null parameter map means no agents, not an error.
  EXPECT_TRUE(ParseAgentDefsFromParams(nullptr).empty());
}

// Both values come from call metadata and may have any JSON type, so the tables mix good values
// with odd ones.
TEST(AgentCallLimits, DepthAndTimeLimitFromTheCallMetadata) {
  // 9.9 is truncated to 9, the text "9" and null count as 0, and negative values are raised to 0.
  // -1e18 still fits 64 bits, so it takes the cast and is clamped afterwards.
  const struct {
    base::Json depth;
    std::int64_t want;
  } depths[] = {{9, 9}, {10, 10}, {9.9, 9}, {"9", 0}, {nullptr, 0}, {-1, 0}, {-1e18, 0}};
  for (const auto& c : depths) {
    EXPECT_EQ(AgentCallDepth(Meta({{"_agent_depth", c.depth}})), c.want) << c.depth;
  }
  EXPECT_EQ(AgentCallDepth({}), 0);

  // 600 is cut to the 300-second limit; 0, -5, 30.5 and "30" are not integers above 0 and get the
  // full limit instead.
  const struct {
    base::Json timeout;
    std::int64_t seconds;
  } limits[] = {{30, 30}, {600, 300}, {300, 300}, {0, 300}, {-5, 300}, {30.5, 300}, {"30", 300}};
  for (const auto& c : limits) {
    EXPECT_EQ(AgentTimeLimit(Meta({{"timeout", c.timeout}})).count(), c.seconds) << c.timeout;
  }
  EXPECT_EQ(AgentTimeLimit({}).count(), 300);
}

TEST_F(AgentToolsTest, PathsResolveAbsoluteThenOwningFolderThenFlowsFolder) {
  const std::string owner = dir / "owner";
  const std::string flows = dir / "flows";
  // The contents do not matter here, since resolving only asks whether a file exists.
  Write(owner + "/both.flow", "{}");
  Write(flows + "/both.flow", "{}");
  Write(flows + "/sub/only-flows.flow", "{}");
  // Makes `flows` the configured flows folder, which the resolver reads anew on each call.
  FlowsDirScope scope(flows);

  // "both.flow" exists in both folders, so getting the owner's copy proves the order. The "./",
  // "sub/.." and trailing slash cases check that the result comes back cleaned, and an empty
  // parent goes straight to the flows folder.
  const struct {
    std::string file;
    std::string parent;
    std::string want;
  } cases[] = {
      {owner + "/./both.flow", "", owner + "/both.flow"},
      {"both.flow", owner, owner + "/both.flow"},
      {"sub/../both.flow", owner + "/", owner + "/both.flow"},
      {"sub/only-flows.flow", owner, flows + "/sub/only-flows.flow"},
      {"both.flow", "", flows + "/both.flow"},
  };
  for (const auto& c : cases) {
    auto path = ResolveAgentFlowPath(c.file, c.parent);
    ASSERT_TRUE(path.ok()) << c.file << ": " << path.error().message();
    EXPECT_EQ(*path, c.want) << c.file;
  }

  // The whole message is compared: it quotes the file as asked for, then both folders in the order
  // they were tried.
  auto missing = ResolveAgentFlowPath("gone.flow", owner);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "agent flow file \"gone.flow\" not found in \"" + owner + "\" or \"" + flows + "\"");
  // The flows folder as the owning folder is looked into once, and named twice.
  auto same = ResolveAgentFlowPath("gone.flow", flows);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().message(),
            "agent flow file \"gone.flow\" not found in \"" + flows + "\" or \"" + flows + "\"");
}

TEST_F(AgentToolsTest, AFileIsReadAgainOnlyWhenItsModificationTimeChanges) {
  const std::string path = dir / "agent.flow";
  Write(path, EmitFlow("x", "first"));
  // This spelling cleans to the same text as `path`, so the load fills the cache entry that the
  // later loads look up.
  auto loaded = LoadAgentFlowStorage(dir / "./agent.flow");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->name, "first");

  // New contents under the old time: the cached record answers.
  const auto stamp = fs::last_write_time(path);
  Write(path, EmitFlow("x", "second"));
  // Puts the old time back after the write has moved it; without this the next load would see a
  // changed file.
  fs::last_write_time(path, stamp);
  EXPECT_EQ(LoadAgentFlowStorage(path)->name, "first");

  // The cache compares times for equality, so a difference of one second is enough to drop the old
  // record.
  fs::last_write_time(path, stamp + std::chrono::seconds(1));
  EXPECT_EQ(LoadAgentFlowStorage(path)->name, "second");

  auto missing = LoadAgentFlowStorage(dir / "gone.flow");
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, because the rest is the system's own wording.
  EXPECT_EQ(missing.error().message().rfind("agent flow file not found: ", 0), 0u)
      << missing.error().message();
  // A folder where the file should be cannot be read.
  fs::create_directories(dir / "folder.flow");
  // A folder does have a modification time, so this gets past the first check and fails at the
  // read.
  auto folder = LoadAgentFlowStorage(dir / "folder.flow");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message().rfind("failed to read agent flow " + (dir / "folder.flow"), 0),
            0u)
      << folder.error().message();
  // Bounded as every flow file: by its size before a byte is read.
  Write(dir / "huge.flow", "{");
  // Grows the file by setting its size, without writing 64 MiB from the test. One byte over the
  // limit is the smallest size that must be refused.
  fs::resize_file(dir / "huge.flow", kMaxFlowFileBytes + 1);
  auto huge = LoadAgentFlowStorage(dir / "huge.flow");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "failed to read agent flow " + (dir / "huge.flow") + ": read " +
                                        (dir / "huge.flow") + ": larger than 67108864 bytes");
  // Reading succeeds here, so the error has to carry the parse prefix and not the read one.
  Write(dir / "bad.flow", "{not json");
  auto bad = LoadAgentFlowStorage(dir / "bad.flow");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("failed to parse agent flow " + (dir / "bad.flow"), 0), 0u)
      << bad.error().message();
}

// Calls RunAgentTool directly, without block, session or tool manager, to check depth, result
// shape and error texts on their own.
TEST_F(AgentToolsTest, OneCallRunsTheFlowWithinTheDepthLimit) {
  Write(dir / "say.flow", EmitFlow("said"));
  const AgentDef agent{"Say", "", "", "say.flow"};
  int hooks = 0;
  // The hook runs once per started flow, so the counter tells runs from refusals. It refers to a
  // local variable and must be removed before the test ends.
  SetAgentFlowPreRunHook([&hooks] { ++hooks; });

  // 9 is the deepest level that still runs, and 9.9 counts as 9. Null stands for a call with no
  // metadata at all, which starts at depth 0.
  const struct {
    base::Json depth;
    bool runs;
  } cases[] = {{9, true}, {9.9, true}, {10, false}, {nullptr, true}};
  for (const auto& c : cases) {
    auto meta = c.depth.is_null() ? toolmanager::Metadata{} : Meta({{"_agent_depth", c.depth}});
    auto result = RunAgentTool(agent, dir.path(), "hello", meta);
    if (!c.runs) {
      ASSERT_FALSE(result.ok()) << c.depth;
      EXPECT_EQ(result.error().message(), "agent nesting depth limit (10) exceeded");
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.depth << ": " << result.error().message();
    // The Emit flow asks no model, so both token counts are 0; comparing the whole object also
    // proves there are no further keys.
    EXPECT_EQ(*result,
              (base::Json{
                  {"result", "said"}, {"_agent_prompt_tokens", 0}, {"_agent_response_tokens", 0}}));
  }
  // The refused call never got as far as starting a flow.
  EXPECT_EQ(hooks, 3);
  // The hook is shared by the process, so left in place it would be called by later tests with a
  // dangling reference to `hooks`.
  SetAgentFlowPreRunHook(nullptr);

  // Failures name the agent.
  Write(dir / "no-input.flow",
        R"({"name":"x","blocks":[{"name":"out","type":"Output Channel Block"}]})");
  // The first agent fails while its path is resolved. The second has a flow that loads and builds,
  // and fails only when no block to start from is found.
  const struct {
    AgentDef agent;
    std::string prefix;
  } failures[] = {
      {{"Lost", "", "", "lost.flow"}, "agent \"Lost\": agent flow file \"lost.flow\" not found"},
      {{"Blind", "", "", "no-input.flow"}, "agent \"Blind\": flow has no Input block"},
  };
  for (const auto& f : failures) {
    auto result = RunAgentTool(f.agent, dir.path(), "hello", {});
    ASSERT_FALSE(result.ok());
    // Comparing prefixes leaves out the folder names, which differ from run to run.
    EXPECT_EQ(result.error().message().rfind(f.prefix, 0), 0u) << result.error().message();
  }
}

TEST(AgentOutput, PiecesOfTheAnswers) {
  // Builds a picture part from bytes, media type, URL and revised prompt; an empty argument stands
  // for a field the model did not fill.
  const auto image = [](schemas::Bytes data, std::string mime, std::string url,
                        std::string revised) {
    schemas::ContentPart part;
    part.type = std::string(schemas::ContentTypeImage);
    part.image = schemas::ImageContent{};
    part.image->data = std::move(data);
    part.image->mime_type = std::move(mime);
    part.image->url = std::move(url);
    part.image->revised_prompt = std::move(revised);
    return part;
  };
  const auto llm = [](std::string text, std::vector<schemas::ContentPart> parts) -> MessagePtr {
    return NewLLMFlowMessage("out", std::move(text), "", std::move(parts));
  };
  // Not an LLM message, so its text comes from FormatPayload and has to be trimmed there too.
  auto plain = std::make_shared<DefaultFlowMessage>();
  plain->payload = Value("  plain text \n");

  // The base64 texts can be checked by hand: the bytes "PNG" give "UE5H" and the single byte 1
  // gives "AQ==". The picture without a source carries the prompt "lost", which must vanish with
  // it.
  const struct {
    const char* what;
    std::vector<MessagePtr> answers;
    std::string want;
  } cases[] = {
      {"text and a picture without a media type",
       {llm(" hello ", {image({'P', 'N', 'G'}, "", "", "")})},
       "hello\n![Generated image](data:image/png;base64,UE5H)"},
      {"a picture by URL with its revised prompt, after a picture with its own type",
       {llm("", {image({1}, "image/webp", "", ""), image({}, "", "https://x/y.png", "a red sky")})},
       "![Generated image](data:image/webp;base64,AQ==)\n![Generated image](https://x/y.png)\n"
       "*Revised prompt: a red sky*"},
      {"a picture with no source, and blank text", {llm("  ", {image({}, "", "", "lost")})}, ""},
      {"an answer that is no LLM message", {plain}, "plain text"},
      {"several answers", {llm("one", {}), llm("two", {})}, "one\ntwo"},
      {"no answers", {}, ""},
  };
  for (const auto& c : cases) {
    // An empty `want` stands for the sentence used when no piece was found.
    const std::string want = c.want.empty() ? "Agent completed with no output." : c.want;
    EXPECT_EQ(AgentOutputText(c.answers), want) << c.what;
  }
}

TEST_F(AgentToolsTest, ABlockRegistersOneToolPerAgentAndSerialisesThem) {
  Write(dir / "a.flow", EmitFlow("from a"));
  // The first agent leaves out its description and the second gives one, so both the fallback text
  // and the given text are covered.
  auto block = Block("LLM 1",
                     {{{"name", "Web search"}, {"flow_file", "a.flow"}},
                      {{"name", "Mail"}, {"description", "Sends mail"}, {"flow_file", "a.flow"}}},
                     dir.path());
  // Names come in the order of the parameter's list, without the "internal_" prefix under which
  // the model sees them.
  EXPECT_EQ(block->AgentTools(), (TextList{"agent_LLM_1_Web_search", "agent_LLM_1_Mail"}));
  // Keyed by name, so the checks below do not depend on the order in which the block offers its
  // tools.
  std::map<std::string, schemas::Tool> offered;
  for (const auto& tool : block->Tools())
    offered[tool.function.name] = tool;
  ASSERT_EQ(offered.size(), 2u);
  const auto& search = offered.at("internal_agent_LLM_1_Web_search");
  EXPECT_EQ(search.function.description, "Run the \"Web search\" agent flow");
  EXPECT_EQ(search.function.parameters.properties.at("input")["description"],
            "The input to send to the agent");
  EXPECT_EQ(search.task_support, "optional");
  EXPECT_EQ(offered.at("internal_agent_LLM_1_Mail").function.description, "Sends mail");

  // The stored input description stays empty as given: the fallback sentence goes to the tool only
  // and is not written into the flow.
  const base::Json stored = base::Json::parse(*block->Serialize());
  EXPECT_EQ(stored["agents"][1], (base::Json{{"name", "Mail"},
                                             {"description", "Sends mail"},
                                             {"input_description", ""},
                                             {"flow_file", "a.flow"}}));
  EXPECT_EQ(stored["agent_tools"], (base::Json{"agent_LLM_1_Web_search", "agent_LLM_1_Mail"}));

  // Without agents neither key is written.
  const base::Json bare = base::Json::parse(*Block("Bare", nullptr, dir.path())->Serialize());
  EXPECT_FALSE(bare.contains("agents"));
  EXPECT_FALSE(bare.contains("agent_tools"));
}

TEST_F(AgentToolsTest, ACallRunsTheAgentOfTheBlockWhoseModelMadeIt) {
  // Two open flows, each with a block "LLM" and an agent "helper" of its own.
  Write(dir / "one/helper.flow", EmitFlow("from one"));
  Write(dir / "two/helper.flow", EmitFlow("from two"));
  // Both blocks use the same relative file name, so the right answer also needs the right folder
  // for each of them.
  const base::Json helper = {{{"name", "helper"}, {"flow_file", "helper.flow"}}};
  auto one = Block("LLM", helper, dir / "one");
  auto two = Block("LLM", helper, dir / "two");
  // Same block name and agent name give the same tool name, so the name alone cannot tell the two
  // apart.
  ASSERT_EQ(one->AgentTools(), TextList{"agent_LLM_helper"});
  ASSERT_EQ(two->AgentTools(), TextList{"agent_LLM_helper"});

  // The first block must still answer after the second registered the same tool; only the session
  // id differs between these calls.
  EXPECT_EQ(ResultText(Call("agent_LLM_helper", one->SessionID())), "from one");
  EXPECT_EQ(ResultText(Call("agent_LLM_helper", two->SessionID())), "from two");

  // A session of no block, or of a block that is gone, reaches nothing.
  const std::string gone = one->SessionID();
  // The registry holds the agent set weakly, so once its owner is destroyed the old session id
  // leads nowhere.
  one.reset();
  for (const std::string& session : {std::string("session_unknown"), gone}) {
    auto call = Call("agent_LLM_helper", session);
    ASSERT_FALSE(call.ok()) << session;
    // The error code and the text are the same for both sessions: the tool is still registered,
    // but no agent stands behind it for them.
    EXPECT_TRUE(call.error().Is(toolmanager::ErrToolNotFound)) << call.error().message();
    EXPECT_EQ(call.error().message(), "tool not found: internal_agent_LLM_helper");
  }

  // A new session of the same block is bound when it opens.
  ASSERT_TRUE(two->ReplaceSessionHistory({}).ok());
  EXPECT_EQ(ResultText(Call("agent_LLM_helper", two->SessionID())), "from two");

  // A block a loader builds on a tool manager of its own has its agents there.
  toolmanager::ToolManager own;
  auto three = Block("LLM", helper, dir / "two", &own);
  // Call always goes to the default tool manager, so this one is addressed directly.
  auto there = own.CallToolWithContext(base::Background(), "internal_agent_LLM_helper",
                                       {{"session_id", three->SessionID()}}, {{"input", "hi"}});
  EXPECT_EQ(ResultText(there), "from two");
}

// "a b" and "a-b" both become "a_b". The name is registered twice without an error, and the set,
// keyed by tool name, keeps one agent for it.
TEST_F(AgentToolsTest, AgentsWhoseSafeNamesCoincideShareOneToolAndTheLaterRuns) {
  Write(dir / "x.flow", EmitFlow("x"));
  Write(dir / "y.flow", EmitFlow("y"));
  auto block = Block(
      "LLM",
      {{{"name", "a b"}, {"flow_file", "x.flow"}}, {{"name", "a-b"}, {"flow_file", "y.flow"}}},
      dir.path());
  // The list has one entry per agent, so the shared name appears twice.
  EXPECT_EQ(block->AgentTools(), (TextList{"agent_LLM_a_b", "agent_LLM_a_b"}));
  // "y" is the answer of the second agent's file, which shows that the later definition replaced
  // the earlier one.
  EXPECT_EQ(ResultText(Call("agent_LLM_a_b", block->SessionID())), "y");
}

}  // namespace
}  // namespace flowmanager::blocks
