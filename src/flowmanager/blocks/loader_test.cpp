/*
 * Checks the flow loader by feeding it JSON texts and stored fixture files, then comparing what
 * the flow holds, what it saves and what it answers when run. The Loading fixture registers the
 * block kinds and one API type before each test, and its registry, tool manager and client cache
 * go to the loader by pointer. Inputs builds on Loading with small flows whose input blocks all
 * lead to one output, so the answers show which inputs ran. Tests outside the fixtures call the
 * parameter readers, the classifier and the tool selectors directly. Many checks are round trips:
 * load, save, and compare with the text or with a second save.
 */
#include "flowmanager/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/testing/test_client.h"
#include "providers/registry.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// The stream is not checked, so a file that cannot be opened reads as an empty text and shows up
// later, as a load failure or a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The macro is wrapped in a std::string first because two string literals cannot be joined with +.
std::string Testdata(const std::string& name) {
  return ReadFile(std::string(ORLUNE_SOURCE_DIR) + "/src/flowmanager/testdata/flows/" + name);
}

// A flow document around the given blocks, connections and providers.
std::string Document(const std::string& blocks, const std::string& connections = "[]",
                     const std::string& providers = "null") {
  // The arguments are spliced in unescaped, so each must be valid JSON by itself. Document("[]")
  // gives "blocks": [], "connections": [] and "providers": null. The "inputs" and "outputs"
  // members are left out.
  return R"({"name": "F", "description": "", "version": "1", "blocks": )" + blocks +
         R"(, "connections": )" + connections + R"(, "providers": )" + providers + "}";
}

// Null parameters stand for a block that was stored without a table of settings.
const char* kInput = R"({"name": "in", "type": "Input Channel Block", "parameters": null})";
const char* kOutput =
    R"({"name": "out", "type": "Output Channel Block", "parameters": {"icon": "<b>"}})";

class Loading : public ::testing::Test {
 protected:
  // This runs before each test, so registering the block kinds has to succeed again when several
  // tests share one process. A failed ASSERT here keeps the test body from running on a half-built
  // fixture.
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    // "openai" is the one API type these tests add to the registry. The failure cases count on
    // "nope" staying unknown, and the fixture walk skips files whose type is missing.
    ASSERT_TRUE(
        registry
            .RegisterAPIType(
                "openai",
                [](const std::string& provider, const std::string&, const std::string&,
                   const std::string& model, const std::string&, const std::string&,
                   const clients::ClientConfig&) -> base::Result<providers::LLMProviderPtr> {
                  // Just the provider name and the model reach the client; the address, key and
                  // configuration arguments are ignored.
                  return providers::LLMProviderPtr(
                      std::make_shared<testing::NamedClient>(provider, model));
                },
                nullptr)
            .ok());
  }
  // The empty second argument is the folder the document came from. Tests that need a folder call
  // the loader themselves. The services are passed as pointers to fixture members, so nothing is
  // copied between loads within a test.
  base::Result<std::shared_ptr<Flow>> Load(const std::string& text) {
    return LoadFlowFromStringWithDir(text, "", {&registry, &tools, &clients});
  }

  // The order of these members matters. The vault's lambda returns the address of keyring and the
  // registry is built from the vault, so each is declared before the one that uses it and is
  // destroyed after it.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry registry{vault};
  toolmanager::ToolManager tools;
  LLMClientCache clients;
};

// Only the start of each message is compared, which fixes the loading step and the name it reports
// while leaving the detail after it free to change.
TEST_F(Loading, FailuresNameWhatWasRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_start;
  };
  // The cases follow the load from parsing through providers, kinds, creation and adding to
  // connections. "Archetype Block" passes the kind lookup but has no factory, so it fails one step
  // later than "Teleporter". The repeated name is used by two different kinds, which shows that
  // the name alone decides. The last message lists both targets, "[nowhere out]", although the
  // document holds neither.
  const std::vector<Case> cases{
      {"not a document", "[1, 2", "failed to unmarshal flow from string: "},
      {"provider without name",
       Document("[]", "[]", R"([{"name": "", "base_url": "u", "api_type": "openai"}])"),
       "failed to register provider : "},
      {"provider of an unknown API type",
       Document("[]", "[]", R"([{"name": "p", "base_url": "u", "api_type": "nope"}])"),
       "failed to register provider p: "},
      {"unknown kind", Document(R"([{"name": "x", "type": "Teleporter"}])"),
       "block type Teleporter not found in registry"},
      {"kind without factory", Document(R"([{"name": "x", "type": "Archetype Block"}])"),
       "failed to create block x: unknown block type: "},
      {"a repeated block name", Document(R"([{"name": "b", "type": "Output Channel Block"},
                    {"name": "b", "type": "Input Channel Block"}])"),
       "failed to add block b: block with name b already exists in flow F"},
      {"a block the flow refuses",
       Document(R"([{"name": "x", "type": "LLM Block", "parameters": {"tools": 7}}])"),
       "failed to add block x: invalid tools parameter type for block x"},
      {"missing target",
       Document(std::string("[") + kInput + "]",
                R"([{"from_block": "in", "to_blocks": ["nowhere", "out"], "type": 20007}])"),
       "failed to create connection from in to [nowhere out]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto flow = Load(c.text);
    // This must stop the test on a load that succeeds, because the next line reads the error.
    ASSERT_FALSE(flow.ok());
    EXPECT_TRUE(flow.error().message().starts_with(c.error_start)) << flow.error().message();
  }
}

// If names were compared without case, the second block would be refused as a repeat of the first.
// The connection also has to tell the two names apart to join them.
TEST_F(Loading, BlockNamesThatDifferOnlyInCaseAreTwoBlocks) {
  auto flow = Load(Document(
      R"([{"name": "Writer", "type": "Input Channel Block"},
          {"name": "writer", "type": "Output Channel Block"}])",
      R"([{"from_block": "Writer", "to_blocks": ["writer"], "type": 20007}])"));
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  ASSERT_EQ((*flow)->GetBlocks().size(), 2u);
  // Blocks keep the document's order, so index 1 is the second one written.
  EXPECT_EQ((*flow)->GetBlocks()[1]->GetName(), "writer");
}

// The file's entry for p has an unknown API type, which alone would fail the load. A load that
// succeeds therefore shows that the entry of a name already registered is passed over, while the
// new name q is registered from the file.
TEST_F(Loading, RegisteredProvidersStayAsTheyAre) {
  ASSERT_TRUE(registry.RegisterProvider("p", "http://127.0.0.1:1", "/chat", "", "openai", "").ok());
  auto flow = Load(Document("[]", "[]",
                            R"([{"name": "p", "base_url": "http://elsewhere", "api_type": "nope"},
          {"name": "q", "base_url": "http://127.0.0.1:2", "api_type": "openai"}])"));
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  EXPECT_EQ(registry.GetProviderSnapshot("p")->base_url, "http://127.0.0.1:1");
  EXPECT_EQ(registry.GetProviderSnapshot("q")->base_url, "http://127.0.0.1:2");
}

// An https address may name a remote host, while plain http has to point at loopback. The vault
// holds a key under the very name the file uses, and the registered provider must still end up
// with an empty key.
TEST_F(Loading, AFilesProviderIsReachedOnlyOverTlsOrLoopbackAndWithoutAStoredKey) {
  const struct {
    std::string base_url;
    bool registers;
  } cases[] = {
      {"https://llm.example/v1", true},
      {"HTTP://127.0.0.1:8080/v1", true},
      {"http://localhost/v1", true},
      {"http://[::1]:9/v1", true},
      {"http://127.9.9.9", true},
      {"http://example.com/v1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://user@10.0.0.1/v1", false},
      {"http://localhost.example", false},
      {"ftp://127.0.0.1", false},
      {"", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // Every case needs a fresh name, since the registry lives through the loop and a name
    // registered earlier would be passed over instead of tested.
    const std::string name = "file provider " + std::to_string(i++);
    ASSERT_TRUE(vault.SetAPIKey(name, "stored-secret").ok());
    auto flow = Load(Document("[]", "[]",
                              R"([{"name": ")" + name + R"(", "base_url": ")" + c.base_url +
                                  R"(", "api_type": "openai"}])"));
    // A refused provider fails the whole load and must leave no entry behind in the registry,
    // which the snapshot check below confirms.
    EXPECT_EQ(flow.ok(), c.registers);
    const auto snapshot = registry.GetProviderSnapshot(name);
    ASSERT_EQ(snapshot.has_value(), c.registers);
    // Refused cases have no snapshot to look into, so the key is read only when one exists.
    if (snapshot) EXPECT_EQ(snapshot->api_key, "");
  }
}

// Loading and then saving must not double anything the flow builds up while loading, such as its
// list of inputs or its blocks.
TEST_F(Loading, SaveAfterLoadWritesTheDocumentOnce) {
  const std::string text = Testdata("greeting.orlune.gene.flow");
  auto flow = Load(text);
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  auto saved = SaveToString(**flow, registry);
  ASSERT_TRUE(saved.ok());
  auto original = ParseFlowDocument(text);
  auto again = ParseFlowDocument(*saved);
  ASSERT_TRUE(original.ok() && again.ok());
  // Both sides go through the parser and the writer, so differences in spacing between the file
  // and the saved text do not count here.
  EXPECT_EQ(WriteFlowDocument(*again), WriteFlowDocument(*original));
  EXPECT_EQ(again->blocks.size(), 2u);
  EXPECT_EQ(again->inputs, TextList{"guest"});

  // And the loaded flow runs: the guest's name comes back.
  auto answers =
      (*flow)->Execute("guest", NewLLMFlowMessage("", "Ada", "", {}), std::chrono::hours(1));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  // std::get throws when the answer carries another kind of payload, which fails the test as well.
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(answers->front()->GetPayload())->message, "Ada");
}

// The saved text is compared byte for byte with the file, which is stricter than comparing parsed
// documents. It works only while these fixtures are stored in the exact layout the writer
// produces.
TEST_F(Loading, SavingKeepsNullAndEmptyListsApart) {
  // relay's input and output lists are null, echo's inputs empty and outputs
  // null, untitled's both empty: each saves as it was read.
  for (const char* name : {"relay.orlune.gene.flow", "echo.orlune.gene.flow",
                           "untitled.orlune.gene.flow", "greeting.orlune.gene.flow"}) {
    SCOPED_TRACE(name);
    const std::string text = Testdata(name);
    auto flow = Load(text);
    ASSERT_TRUE(flow.ok()) << flow.error().message();
    auto saved = SaveToString(**flow, registry);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, text);
  }

  // Lists a document leaves out save as null; a null input list that gains an
  // Input block is a list again.
  auto bare = Load(R"({"name": "B", "blocks": [], "connections": []})");
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  auto saved = SaveToString(**bare, registry);
  ASSERT_TRUE(saved.ok());
  // The searched text spans several members up to the closing brace, so it also fixes their order,
  // the two-space indent and the end of the document.
  EXPECT_NE(saved->find("\"blocks\": [],\n  \"connections\": [],\n  \"inputs\": null,\n"
                        "  \"outputs\": null,\n  \"providers\": null\n}"),
            std::string::npos)
      << *saved;
  // Adding an input block to a flow whose input list was null has to turn that list into ["in"].
  // The output list gained nothing and must stay null.
  auto input = NewBlock("in", "", BlockTypeInput, nullptr);
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE((*bare)->AddBlock(*input).ok());
  saved = SaveToString(**bare, registry);
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->find("\"inputs\": [\n    \"in\"\n  ],\n  \"outputs\": null,"), std::string::npos)
      << *saved;
}

// The icon text becomes the block's avatar unchanged, markup included.
TEST_F(Loading, IconBecomesTheAvatarAndLeavesTheParameters) {
  auto flow = Load(Document(std::string("[") + kOutput + "]"));
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  EXPECT_EQ((*flow)->GetBlocks()[0]->GetAvatar(), "<b>");
  auto saved = SaveToString(**flow, registry);
  ASSERT_TRUE(saved.ok());
  // The whole saved text is searched, so this holds only while no other key or value of the
  // document contains "icon".
  EXPECT_EQ(saved->find("icon"), std::string::npos);
}

// Every fixture loads as the app loads a file (from its folder) and saves; the saved text
// loads and saves to itself.
TEST_F(Loading, EveryFixtureSavesToTextThatSavesToItself) {
  const std::string folder = std::string(ORLUNE_SOURCE_DIR) + "/src/flowmanager/testdata/flows";
  // TRY hands a failed load back as the lambda's own result, which is why the return type is
  // spelled out.
  const auto load_and_save = [&](const std::string& text) -> base::Result<std::string> {
    auto flow = TRY(LoadFlowFromStringWithDir(text, folder, {&registry, &tools, &clients}));
    return SaveToString(*flow, registry);
  };
  // The registry is shared by all rounds, so a provider registered by one file is still there for
  // the next and is then left as it is. The order in which the files are visited is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadFile(entry.path().string());
    auto saved = load_and_save(text);
    // A fixture of a provider API type this program does not register is the Studio
    // round-trip test's, which registers them all.
    if (!saved.ok() && saved.error().message().ends_with("is not registered")) continue;
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto again = load_and_save(*saved);
    ASSERT_TRUE(again.ok()) << again.error().message();
    // The first save may differ from the fixture's text, because loading can bring settings to a
    // normal form. From then on another round must change nothing.
    EXPECT_EQ(*again, *saved);
  }
}

// Settings typed by hand (numbers as texts, whole and broken floats, choices in another
// case) are read into each kind's settings, and the file saves as it was written.
TEST_F(Loading, HandWrittenSettingsAreReadAndSavedAsWritten) {
  const std::string text = Testdata("hand-written.orlune.gene.flow");
  auto flow = Load(text);
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // The text is checked before the settings are, so reading may convert a value for the block
  // while the file keeps the form it was written in.
  EXPECT_EQ(SaveToString(**flow, registry).value(), text);

  // Looking up a missing name with [] inserts a null pointer, and casting null gives null again.
  // The single ASSERT after the casts thus catches both a missing block and one of the wrong kind.
  std::map<std::string, BlockPtr> blocks;
  for (const BlockPtr& block : (*flow)->GetBlocks())
    blocks[block->GetName()] = block;
  const auto in = std::dynamic_pointer_cast<BlockInput>(blocks["in"]);
  const auto painter = std::dynamic_pointer_cast<BlockGenImage>(blocks["painter"]);
  const auto writer = std::dynamic_pointer_cast<BlockLLMDefault>(blocks["writer"]);
  const auto hello = std::dynamic_pointer_cast<BlockEmit>(blocks["hello"]);
  const auto back = std::dynamic_pointer_cast<BlockUndo>(blocks["back"]);
  const auto out = std::dynamic_pointer_cast<BlockOutput>(blocks["out"]);
  ASSERT_TRUE(in && painter && writer && hello && back && out);
  // These are the values the blocks work with: choices in lower case, sizes as numbers, and
  // defaults such as the image timeout filled in.
  EXPECT_EQ(in->InputDataType(), "json");
  EXPECT_EQ(in->InputDataMaxSize(), 2048);
  EXPECT_EQ(painter->Settings().size, "512x256");
  EXPECT_EQ(painter->Settings().response_format, "url");
  EXPECT_EQ(painter->Settings().save_to_dataspaces, TextList{"notes"});
  EXPECT_EQ(painter->Settings().timeout, kDefaultGenImageTimeoutSeconds);
  EXPECT_EQ(writer->SystemMessage(), "Be brief.");
  EXPECT_EQ(writer->Retries(), 0);
  EXPECT_EQ(writer->Timeout(), 300);
  EXPECT_EQ(writer->MaxHistory(), 8);
  EXPECT_EQ(hello->EmitMessageType(), "text");
  EXPECT_EQ(hello->EmitMessage(), "Hello");
  EXPECT_EQ(back->UndoLevel(), 2);
  EXPECT_FALSE(back->Strict());
  EXPECT_EQ(out->OutputDataType(), "text");
  EXPECT_EQ(out->OutputDataMaxSize(), 10);
}

// A kind that only reads its settings gives its stored parameters back as they came, member
// for member and in their order; the image kind keeps its members in their normal form, by
// key bytes.
TEST(StoredParameters, KindsThatOnlyReadKeepTheMembersAsWritten) {
  // This test has no fixture, so it registers the kinds itself and does not depend on another test
  // having run first.
  ASSERT_TRUE(RegisterBlockKinds().ok());
  // The last row shows the normal form of the image kind: " 512 X 256 " becomes "512x256", the
  // missing response_format is added, and the members are sorted b, response_format, size,
  // timeout. The timeout "30" remains a text and the unknown member b stays.
  const struct {
    TypeBlock kind;
    const char* parameters;
    const char* stored;  // the parameters themselves when empty
  } cases[] = {
      {BlockTypeInput, R"({"max_size": "2048", "input_type": "JSON", "x": [1.5]})", ""},
      {BlockTypeOutput, R"({"max_size": 10.75, "output_type": 3})", ""},
      {BlockTypeEmit, R"({"emit_message_type": null, "emit_message": "Hi"})", ""},
      {BlockTypeUndo, R"({"undo_level": "2", "strict": 1})", ""},
      {BlockTypeLLM, R"({"retries": "3", "timeout": 12.5, "systemmessage": 7})", ""},
      {BlockTypeExpression, R"({"z": 1, "expression": "messageText"})", ""},
      {BlockTypeGenImage, R"({"timeout": "30", "size": " 512 X 256 ", "b": 2.0})",
       R"({"b":2.0,"response_format":"b64_json","size":"512x256","timeout":"30"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.kind));
    const auto parameters = base::ParseOrderedJson(c.parameters).value();
    const auto read = ReadStoredParameters(c.kind, parameters);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // The dumped texts are compared rather than the JSON values, so the order of the members
    // counts too.
    EXPECT_EQ(read->dump(),
              *c.stored != 0 ? base::ParseOrderedJson(c.stored)->dump() : parameters.dump());
  }
  // An expression without its right operand is refused while its parameters are read, before any
  // block exists. Searching backwards from position 0 can match only at the start, so a result of
  // 0 means that the message begins with this text.
  EXPECT_EQ(
      ReadStoredParameters(BlockTypeExpression,
                           base::ParseOrderedJson(R"({"expression": "messageText +"})").value())
          .error()
          .message()
          .rfind("failed to compile expression: ", 0),
      0u);
}

// Loading reads the record and gives the block a table of its own: what the block does
// to its table never reaches the file, and a block stored without one saves without one.
TEST_F(Loading, TheBlockAndTheSavedRecordKeepTablesApart) {
  const std::string text = Document(
      R"([{"name": "in", "type": "Input Channel Block", "parameters": null},
          {"name": "llm", "type": "LLM Block", "parameters": {"systemmessage": "Hi",
            "tools": ["Orlune_a", "Orlune_b"], "client": "old", "icon": 7}}])");
  auto flow = LoadFlowFromStringWithDir(text, "/flows", {&registry, &tools, &clients});
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // This text is taken before the blocks' tables are touched, to serve as the reference for the
  // second save.
  const std::string saved = SaveToString(**flow, registry).value();

  for (const BlockPtr& block : (*flow)->GetBlocks()) {
    const ParamsPtr& table = block->GetBlockDefinition().GetParametersDefinition();
    // The input block was stored with null parameters and still has to own a table, or the write
    // below would go through a null pointer.
    ASSERT_NE(table, nullptr) << block->GetName();
    (*table)["changed"] = "by the block";
  }
  EXPECT_EQ(SaveToString(**flow, registry).value(), saved);

  auto document = ParseFlowDocument(saved);
  ASSERT_TRUE(document.ok());
  // The live table of this block gained a key above, yet its record still says null.
  EXPECT_TRUE(document->blocks[0].parameters.is_null());
  // The picked tools move to the record's own list; the keys of the services and an
  // icon that is no text leave the table.
  const StorageBlockType& llm = document->blocks[1];
  EXPECT_EQ(llm.tools, (TextList{"Orlune_a", "Orlune_b"}));
  EXPECT_EQ(llm.parameters, base::OrderedJson({{"systemmessage", "Hi"}}));
  // The selection is read from the stored record after the names have moved out of its parameters,
  // so the move loses none of them.
  EXPECT_EQ(StoredToolSelection(llm).names, (TextList{"Orlune_a", "Orlune_b"}));
}

// A flow made in code starts with empty lists, unlike a document that leaves them out, which saves
// null. The providers are null in both.
TEST_F(Loading, AnEmptyFlowSavesEmptyLists) {
  auto flow = NewFlow("F", "", "1");
  auto saved = SaveToString(*flow, registry);
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->find("\"blocks\": []"), std::string::npos) << *saved;
  EXPECT_NE(saved->find("\"connections\": [],\n  \"inputs\": [],\n  \"outputs\": [],\n"
                        "  \"providers\": null"),
            std::string::npos);
}

// Asking for an unknown provider fails, and that failure must not be remembered: once p is
// registered, the same provider and model succeed.
TEST_F(Loading, ClientsAreSharedPerProviderAndModel) {
  auto missing = clients.NewClient(registry, "p", "m");
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(registry.RegisterProvider("p", "http://127.0.0.1:1", "", "", "openai", "").ok());
  auto first = clients.NewClient(registry, "p", "m");
  auto second = clients.NewClient(registry, "p", "m");
  auto other = clients.NewClient(registry, "p", "n");
  ASSERT_TRUE(first.ok() && second.ok() && other.ok());
  // The raw pointers are compared, because the point is that the very same client object is handed
  // out for an equal pair. Another model of the same provider gets its own.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_NE(first->get(), other->get());
}

// Unpinning takes a flag that is present and clearly reads as false. A missing flag, null, an
// unreadable text or a list all leave the selection as not unpinned.
TEST(PinFlags, OnlyAValueThatReadsFalseUnpins) {
  struct Case {
    const char* name;
    ValueMap params;
    bool unpinned;
  };
  // Texts are read without regard to case or outer blanks, so " OFF " unpins. In the last row
  // toolSelectionPinned is true and decides alone; the false toolsPinned is not consulted.
  const std::vector<Case> cases{
      {"no flag", {}, false},
      {"false", {{"toolSelectionPinned", false}}, true},
      {"zero", {{"toolSelectionPinned", 0.0}}, true},
      {"text off", {{"toolSelectionPinned", " OFF "}}, true},
      {"text no", {{"toolSelectionPinned", "no"}}, true},
      {"text false", {{"toolsPinned", "false"}}, true},
      {"null", {{"toolSelectionPinned", nullptr}}, false},
      {"garbage", {{"toolSelectionPinned", "maybe"}}, false},
      {"a list", {{"toolSelectionPinned", ValueList{}}}, false},
      {"first flag decides", {{"toolSelectionPinned", true}, {"toolsPinned", false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsExplicitlyUnpinnedToolSelection(&c.params), c.unpinned);
  }
  EXPECT_FALSE(IsExplicitlyUnpinnedToolSelection(nullptr));
  EXPECT_TRUE(ParseBoolLike(Value(" Yes ")));
  // Null reads as false here but does not unpin above, so the pin check cannot rest on this
  // function's result alone.
  EXPECT_FALSE(ParseBoolLike(Value(nullptr)));
}

// Of the six entries two remain. The second and third repeat internal_a after trimming, the fourth
// is null and the fifth has a blank name.
TEST(ToolSelectionParameters, FirstOccurrenceOfANameWins) {
  ValueMap params{
      {"tool_selection",
       ValueMap{{"tools",
                 ValueList{Value("internal_a"), Value("  internal_a "),
                           Value(ValueMap{{"name", "internal_a"}, {"settings_variant", "v"}}),
                           Value(nullptr), Value(ValueMap{{"name", " "}}),
                           Value(ValueMap{{"name", "Default_b"}, {"secrets_variant", "s"}})}}}}};
  auto selection = ParseToolSelectionFromParameters(&params);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->names, (TextList{"internal_a", "Default_b"}));
  // The first mention was a plain text without a variant. The later map with "v" is dropped whole
  // and does not fill the gap. Configurations stand at the same index as their names.
  EXPECT_EQ(selection->configs[0].settings_variant, "");
  EXPECT_EQ(selection->configs[1].secrets_variant, "s");
  // A selection that is not a map gives no selection at all, which callers can tell from an empty
  // one.
  ValueMap none{{"tool_selection", "text"}};
  EXPECT_FALSE(ParseToolSelectionFromParameters(&none).has_value());
}

// The content of the bytes decides, since the value carries no name or declared type.
TEST(FlowInput, ClassifiesByContent) {
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
  // This and the next value agree in their first eight bytes and differ in the four that follow,
  // so those must be looked at to tell audio from video.
  const Bytes wave{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 0};
  const Bytes avi{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' ', 0};
  const Bytes mp4{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
  const Bytes mp4_brand{0, 0, 0, 16, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0};
  // Bytes that are neither image nor audio, including videos, cut-off signatures and no bytes at
  // all, are "binary". "unknown" is for values that are neither text nor bytes.
  const struct {
    const char* name;
    Value value;
    const char* kind;
  } cases[] = {
      {"text", Value("hi"), "text"},
      {"png", Value(png), "image"},
      {"jpeg", Value(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), "image"},
      {"gif", Value(Bytes{'G', 'I', 'F', '8', '9', 'a'}), "image"},
      {"wave", Value(wave), "audio"},
      {"id3", Value(Bytes{'I', 'D', '3', 4}), "audio"},
      {"avi is video", Value(avi), "binary"},
      {"mp4 is video", Value(mp4_brand), "binary"},
      {"ftyp without mp4 brand", Value(mp4), "binary"},
      {"ogg is application", Value(Bytes{'O', 'g', 'g', 'S', 0}), "binary"},
      {"short png", Value(Bytes{0x89, 'P', 'N'}), "binary"},
      {"no bytes", Value(Bytes{}), "binary"},
      {"number", Value(3.0), "unknown"},
      {"nothing", Value(), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyInput(c.value), c.kind);
  }
}

class Inputs : public Loading {
 protected:
  // The inputs are block objects joined by commas without brackets, and at least one is needed
  // because a comma and the output block follow. ASSERT cannot be used in a function that returns
  // a value, so a failed load gives null and callers check for it.
  std::shared_ptr<Flow> Make(const std::string& inputs, const std::string& edges) {
    auto flow = Load(
        Document("[" + inputs + R"(, {"name": "out", "type": "Output Channel Block"}])", edges));
    EXPECT_TRUE(flow.ok()) << flow.error().message();
    if (!flow.ok()) return nullptr;
    // The long limit keeps a slow machine from ending a run early and changing the answers.
    EXPECT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
    return *flow;
  }
};

// A maximum of 0 leaves max_size out, so the block's default applies. InputBlock("in", "text",
// 1000) has the parameters {"input_type": "text", "max_size": 1000}.
std::string InputBlock(const std::string& name, const std::string& type, int max = 0) {
  std::string params = R"({"input_type": ")" + type + "\"";
  if (max > 0) params += R"(, "max_size": )" + std::to_string(max);
  return R"({"name": ")" + name + R"(", "type": "Input Channel Block", "parameters": )" + params +
         "}}";
}

// A comma is added only once something follows the opening bracket. Two names give two connections
// to "out", and no names give "[]".
std::string Edges(const std::vector<std::string>& from) {
  std::string out = "[";
  for (const auto& name : from) {
    if (out.size() > 1) out += ",";
    out += R"({"from_block": ")" + name + R"(", "to_blocks": ["out"], "type": 20007})";
  }
  return out + "]";
}

// Fits only answers with an LLM payload; std::get throws on others, such as the image message
// below.
std::string AnswerText(const MessagePtr& m) {
  return std::get<const LLMFlowMessagePayload*>(m->GetPayload())->message;
}

TEST_F(Inputs, TextRunsOnceFromEveryTextInputInOrder) {
  auto flow = Make(InputBlock("first", "text") + "," + InputBlock("second", "text"),
                   Edges({"first", "second"}));
  ASSERT_NE(flow, nullptr);
  auto answers = flow->Input(Value("Ada"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  // Each of the two text inputs starts a run of its own, and each run contributes one answer.
  ASSERT_EQ(answers->size(), 2u);
  EXPECT_EQ(AnswerText((*answers)[0]), "Ada");
  // The same message went through both runs, so the first run's start comes first.
  const auto& trace = (*answers)[1]->GetTrace();
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const TraceEvent& e) { return e.event_type == "flow_start"; }),
            2);
}

// Raw text is classified as text even when it looks like JSON, so the json input does not match
// and the call succeeds with no answers. InputMessage is told the kind by its caller and therefore
// runs the block.
TEST_F(Inputs, JsonInputsRunOnlyForReadyMessages) {
  auto flow = Make(InputBlock("in", "json"), Edges({"in"}));
  ASSERT_NE(flow, nullptr);
  auto none = flow->Input(Value("{}"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto ran = flow->InputMessage(NewLLMFlowMessage("", "{}", "", {}), "json");
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->size(), 1u);
}

// The text has 2000 characters against a limit of 1000. A raw input over the limit is passed over
// without an error, whereas a message that is already built is not measured.
TEST_F(Inputs, OversizedTextSkipsTheBlockButNotAReadyMessage) {
  auto flow = Make(InputBlock("in", "text", 1000), Edges({"in"}));
  ASSERT_NE(flow, nullptr);
  const std::string big(2000, 'x');
  auto skipped = flow->Input(Value(big));
  ASSERT_TRUE(skipped.ok());
  EXPECT_TRUE(skipped->empty());
  auto ran = flow->InputMessage(NewLLMFlowMessage("", big, "", {}), "text");
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->size(), 1u);
}

TEST_F(Inputs, ImageBytesEnterAsADefaultMessage) {
  auto flow = Make(InputBlock("text", "text") + "," + InputBlock("picture", "image"),
                   Edges({"text", "picture"}));
  ASSERT_NE(flow, nullptr);
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2};
  auto answers = flow->Input(Value(png));
  ASSERT_TRUE(answers.ok());
  // A single answer shows that the text input stayed out of it.
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ((*answers)[0]->GetMessageType(), MessageTypeImage);
  // The payload is a Value here, not an LLM message, and must hold the same bytes that went in.
  EXPECT_EQ(*std::get<const Value*>((*answers)[0]->GetPayload())->get_if<Bytes>(), png);
}

// Having nowhere to send the text is not an error: the call succeeds with an empty list.
TEST_F(Inputs, AFlowWithoutInputsAnswersNothing) {
  auto flow = NewFlow("F", "", "1");
  auto answers = flow->Input(Value("hi"));
  ASSERT_TRUE(answers.ok());
  EXPECT_TRUE(answers->empty());
}

TEST_F(Inputs, FiltersSendEachInputToTheOutputsTheyAllow) {
  auto flow = Load(Testdata("routing.orlune.gene.flow"));
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
  // Short and long exclude each other in these cases, while the word filter works beside them.
  // "urgent" is both short and a match, so it reaches two outputs.
  const struct {
    const char* input;
    std::set<std::string> outputs;
  } cases[] = {
      {"hi", {"short"}},
      {"a long message without the word", {"long"}},
      {"an urgent long message", {"long", "urgent"}},
      {"urgent", {"short", "urgent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto answers = (*flow)->Input(Value(c.input));
    ASSERT_TRUE(answers.ok()) << answers.error().message();
    // The flow_end events in the traces name the outputs that were reached. A set is used because
    // neither the order of the answers nor repeats matter.
    std::set<std::string> reached;
    for (const auto& m : *answers) {
      for (const auto& e : m->GetTrace())
        if (e.event_type == "flow_end") reached.insert(e.block_name);
    }
    EXPECT_EQ(reached, c.outputs);
  }
}

// The tools are added as "a" and "b" but listed as internal_a and internal_b. Selecting by
// provider uses the short names, selecting by full name the joined ones.
TEST(BlockTools, SelectionByProviderAndByFullName) {
  toolmanager::ToolManager tools;
  const auto answer = [](const toolmanager::Metadata&) { return std::string("one"); };
  ASSERT_TRUE(AddInternalToolWithOptions(tools, "a", "first", answer, {}, std::nullopt).ok());
  ASSERT_TRUE(AddInternalToolWithOptions(tools, "b", "second", answer, {}, std::nullopt).ok());

  const auto names = [](const ToolList& list) {
    // A multiset ignores the order of the tools but keeps repeats, which is where the two
    // selections differ.
    std::multiset<std::string> out;
    for (const auto& t : list)
      out.insert(t.function.name);
    return out;
  };
  // Asking for "a" twice returns it twice. The selection by full name below returns a repeated
  // name once and drops one it does not know, without an error.
  EXPECT_EQ(names(GetToolSelection(tools, {{"internal", {"a", "b", "a"}}})),
            (std::multiset<std::string>{"internal_a", "internal_a", "internal_b"}));
  EXPECT_TRUE(GetToolSelection(tools, {{"other", {"a"}}}).empty());
  EXPECT_EQ(names(FlowLoadToolSelection(tools, {"internal_a", "internal_a", "internal_zzz"})),
            (std::multiset<std::string>{"internal_a"}));
}

// The names of an LLM block's tools.
TextList ToolNames(const BlockType& block) {
  TextList names;
  for (const auto& tool : dynamic_cast<const BlockLLMDefault&>(block).Tools())
    names.push_back(tool.function.name);
  return names;
}

// What the loader reads of a Label or Extract block is saved as the records
// it read: members it does not know dropped, the ones it reads written even
// when the file left them out, elements of other kinds gone.
TEST_F(Loading, LabelAndExtractParametersSaveAsTheRecordsRead) {
  // In the first case "loose" and 7 are dropped as they are no objects, 2 is dropped from the enum
  // values, and a missing description is written as "". Extraction attributes differ: without enum
  // values they save no such member, and an example's empty attributes are left out. A value that
  // is not a list is kept untouched. Tool configurations beside the parameters, or plain tool
  // names inside them, end up as tool_configs in the saved parameters.
  const struct {
    const char* name;
    std::string block;
    std::string parameters;  // as saved, compact
  } cases[] = {
      {"label options",
       R"({"name": "L", "type": "LLM Label Block", "parameters": {"labels": [
           {"other": 1, "description": "where", "label": "route"}, "loose", 7,
           {"label": "tone", "enum_values": ["calm", 2, "loud"]}]}})",
       R"({"labels":[{"label":"route","description":"where","enum_values":[]},)"
       R"({"label":"tone","description":"","enum_values":["calm","loud"]}]})"},
      {"labels that are no list stay as they are",
       R"({"name": "L", "type": "LLM Label Block", "parameters": {"labels": "route"}})",
       R"({"labels":"route"})"},
      {"extraction classes",
       R"({"name": "E", "type": "LLM Extract Block", "parameters": {"extraction_classes": [
           {"examples": [{"text": "By May.", "extracted": "May", "attributes": {"z": 1, "a": 2}},
                         {"text": "t", "attributes": {}}],
            "description": "A deadline", "class_name": "due", "extra": true,
            "attributes": [{"name": "kind"}, {"name": "how", "enum_values": ["hard"],
                            "description": "d", "x": 0}, 3]},
           {"class_name": "bare"}, "text"]}})",
       R"({"extraction_classes":[{"class_name":"due","description":"A deadline","attributes":)"
       R"([{"name":"kind","description":""},{"name":"how","description":"d","enum_values":)"
       R"(["hard"]}],"examples":[{"text":"By May.","extracted":"May","attributes":{"a":2,)"
       R"("z":1}},{"text":"t","extracted":""}]},{"class_name":"bare","description":""}]})"},
      {"extraction classes as JSON text stay text",
       R"({"name": "E", "type": "LLM Extract Block", "parameters": {"extraction_classes":
           "[{\"class_name\": \"due\", \"x\": 1}]"}})",
       R"({"extraction_classes":"[{\"class_name\": \"due\", \"x\": 1}]"})"},
      {"tool configurations of a Label block",
       R"({"name": "L", "type": "LLM Label Block", "parameters": {}, "tool_configs": [
           {"name": "internal_b", "secrets_variant": "s", "settings_variant": "w",
            "permission": {"approval_policy": "deny"}}, {"name": "internal_a"}]})",
       R"({"tool_configs":[{"name":"internal_b","permission":{"approval_policy":"deny"},)"
       R"("settings_variant":"w","secrets_variant":"s"},{"name":"internal_a"}]})"},
      {"tool names of an Extract block",
       R"({"name": "E", "type": "LLM Extract Block", "parameters": {"tools": ["internal_x"]}})",
       R"({"tool_configs":[{"name":"internal_x"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto flow = Load(Document("[" + c.block + "]"));
    ASSERT_TRUE(flow.ok()) << flow.error().message();
    auto saved = SaveToString(**flow, registry);
    ASSERT_TRUE(saved.ok());
    auto document = base::ParseOrderedJson(*saved);
    ASSERT_TRUE(document.ok());
    // Compact text is compared, so the order in which the record's members are written is fixed as
    // well.
    EXPECT_EQ(base::ToJsonText((*document)["blocks"][0]["parameters"]), c.parameters);
    // And what was saved loads and saves the same.
    auto again = Load(*saved);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(SaveToString(**again, registry).value(), *saved);

    // A block built again on the loaded table reads what the first one read,
    // and leaves the table as it was.
    const BlockPtr first = (*flow)->GetBlocks().at(0);
    const ParamsPtr table = first->GetBlockDefinition().GetParametersDefinition();
    auto rebuilt = NewBlock("rebuilt", "", first->GetType(), table);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
    EXPECT_EQ(ToolNames(**rebuilt).size(), ToolNames(*first).size());
    // The live table is held to the same text as the saved record, so the normal form,
    // tool_configs included, is already in the table the block was built on.
    EXPECT_EQ(base::ToJsonText(ValueMapToJson(*table)), c.parameters);
  }
}

// Labels and values keep their blanks, a description that is no text becomes empty, and 1.0 is
// dropped from the list, leaving "a" and " b". Both list types are accepted for the values.
TEST(LabelOptions, TextsAreTakenAsWrittenFromLooseOrTextLists) {
  const BlockLLMLabelOption loose = MapToBlockLLMLabelOption(
      {{"label", " route "}, {"description", 3.0}, {"enum_values", ValueList{"a", 1.0, " b"}}});
  EXPECT_EQ(loose, (BlockLLMLabelOption{" route ", "", {"a", " b"}}));
  const BlockLLMLabelOption texts = MapToBlockLLMLabelOption({{"enum_values", TextList{"x", "y"}}});
  EXPECT_EQ(texts, (BlockLLMLabelOption{"", "", {"x", "y"}}));
}

}  // namespace
}  // namespace flowmanager::blocks
