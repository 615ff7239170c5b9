/*
 * Checks the input and output channel blocks from parameter table to finished run: how settings
 * are read and bounded, what is saved, which connections are listed, what an observer hears, and
 * how the blocks appear in a flow. Blocks are made through NewBlock, which finds their
 * constructors in the engine's tables, so the kinds must be registered first; the fixture sees to
 * that. The last test covers the registration itself, including a refused duplicate and a kind
 * that has no constructor.
 */
#include <gtest/gtest.h>

#include "flowactivity/render.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace {

// The fixture is set up anew for each test, so registration is called many times in one process
// and has to succeed on the repeats too.
class ChannelBlocks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }
};

// Names the block "b", which the flow test relies on when it connects it. A failed build is
// recorded without ending the test, because a function that returns a value cannot use ASSERT;
// callers get null and check for it where it matters.
BlockPtr Build(TypeBlock kind, ValueMap params) {
  auto block = NewBlock("b", "d", kind, std::make_shared<ValueMap>(std::move(params)));
  EXPECT_TRUE(block.ok());
  return block.ok() ? *block : nullptr;
}

TEST_F(ChannelBlocks, InputParameters) {
  // A size that can be read but is too low is raised to 40, so 10 and -5 both give 40. A size that
  // cannot be used, such as "abc", a flag or 1e300, gives the default 1048576 instead. Text is
  // read up to the first character that is not part of the number, so "4096 bytes" gives 4096.
  // Type names must match exactly: "JSON" and " text" both end as "text".
  const struct {
    const char* name;
    ValueMap params;
    const char* want_type;
    std::int64_t want_max;
  } cases[] = {
      {"nothing set", {}, "text", 1048576},
      {"audio", {{"input_type", "audio"}}, "audio", 1048576},
      {"image", {{"input_type", "image"}}, "image", 1048576},
      {"json", {{"input_type", "json"}}, "json", 1048576},
      {"other case", {{"input_type", "JSON"}}, "text", 1048576},
      {"leading blank", {{"input_type", " text"}}, "text", 1048576},
      {"a number", {{"input_type", 5.0}}, "text", 1048576},
      {"small size is raised", {{"max_size", 10.0}}, "text", 40},
      {"negative size is raised", {{"max_size", -5.0}}, "text", 40},
      {"float is truncated", {{"max_size", 2048.9}}, "text", 2048},
      {"integer", {{"max_size", std::int64_t{4096}}}, "text", 4096},
      {"text with a unit", {{"max_size", "4096 bytes"}}, "text", 4096},
      {"text with blanks and sign", {{"max_size", "  +512"}}, "text", 512},
      {"text without digits", {{"max_size", "abc"}}, "text", 1048576},
      {"a flag", {{"max_size", true}}, "text", 1048576},
      {"a huge float", {{"max_size", 1e300}}, "text", 1048576},
  };
  for (const auto& c : cases) {
    // The cast gives null for a failed build as well as for a block of another class, so the one
    // check below covers both.
    auto block = std::dynamic_pointer_cast<BlockInput>(Build(BlockTypeInput, c.params));
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_EQ(block->InputDataType(), c.want_type) << c.name;
    EXPECT_EQ(block->InputDataMaxSize(), c.want_max) << c.name;
    // Stops the test before the next line reads an empty optional.
    ASSERT_TRUE(block->InputChannel().has_value());
    EXPECT_EQ(block->InputChannel()->input_data_max_size, c.want_max) << c.name;
  }
}

TEST_F(ChannelBlocks, OutputParameters) {
  // The lower bound here is 1, not the input block's 40: 0 and -7 become 1, while 10 stays 10.
  const struct {
    const char* name;
    ValueMap params;
    const char* want_type;
    std::int64_t want_max;
  } cases[] = {
      {"nothing set", {}, "text", 1048576},
      {"image", {{"output_type", "image"}}, "image", 1048576},
      {"unknown type", {{"output_type", "png"}}, "text", 1048576},
      {"zero", {{"max_size", 0.0}}, "text", 1},
      {"negative", {{"max_size", -7.0}}, "text", 1},
      {"small stays", {{"max_size", 10.0}}, "text", 10},
      {"bad text", {{"max_size", "x"}}, "text", 1048576},
  };
  for (const auto& c : cases) {
    auto block = std::dynamic_pointer_cast<BlockOutput>(Build(BlockTypeOutput, c.params));
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_EQ(block->OutputDataType(), c.want_type) << c.name;
    EXPECT_EQ(block->OutputDataMaxSize(), c.want_max) << c.name;
    // Having no input channel is what sets this kind apart from the input block, which describes
    // its own type and size there.
    EXPECT_FALSE(block->InputChannel().has_value());
  }
}

TEST_F(ChannelBlocks, BlocksWithoutATableUseTheDefaults) {
  auto input = NewBlock("in", "", BlockTypeInput, nullptr);
  ASSERT_TRUE(input.ok());
  // The whole text is compared, so the order of the members is fixed as well as their values. A
  // block built without a table saves null for it, and the avatar is written even when empty.
  EXPECT_EQ(*(*input)->Serialize(),
            R"({"name":"in","description":"","type":10003,"block_definition":)"
            R"({"parameters_definition":null},"input_type":"text","input_max_size":1048576,)"
            R"("Avatar":""})");
  auto output = NewBlock("out", "", BlockTypeOutput, nullptr);
  ASSERT_TRUE(output.ok());
  (*output)->SetAvatar("owl");
  EXPECT_EQ(*(*output)->Serialize(),
            R"({"name":"out","description":"","type":10004,"block_definition":)"
            R"({"parameters_definition":null},"output_type":"text","output_max_size":1048576,)"
            R"("Avatar":"owl"})");
}

TEST_F(ChannelBlocks, TheTableIsKeptItself) {
  auto params = std::make_shared<ValueMap>(ValueMap{{"max_size", 100.0}, {"note", "kept"}});
  auto block = NewBlock("in", "", BlockTypeInput, params);
  ASSERT_TRUE(block.ok());
  // Compares the shared pointers, not the contents: an equal copy of the table would fail. Keys
  // the block has no use for, like "note", therefore stay available.
  EXPECT_EQ((*block)->GetBlockDefinition().GetParametersDefinition(), params);
}

TEST_F(ChannelBlocks, ConnectionRules) {
  auto input = Build(BlockTypeInput, {});
  auto output = Build(BlockTypeOutput, {});
  // The Allowed lists do not limit what the Valid checks accept: 20010 and 99999 are missing from
  // the output block's list below, and the input block lists no incoming kinds, yet both blocks
  // take every code tried here.
  for (std::int64_t code : {0, 20007, 20010, 20020, 99999}) {
    for (const auto& block : {input, output}) {
      EXPECT_TRUE(block->ValidInputConnection(TypeConnection{code}));
      EXPECT_TRUE(block->ValidOutputConnection(TypeConnection{code}));
    }
  }
  EXPECT_TRUE(input->GetAllowedInputConnections().empty());
  EXPECT_EQ(input->GetAllowedOutputConnections(),
            std::vector<TypeConnection>{ConnectionTypeDefault});
  EXPECT_TRUE(output->GetAllowedOutputConnections().empty());
  std::vector<std::int64_t> codes;
  for (auto k : output->GetAllowedInputConnections())
    codes.push_back(Code(k));
  // The order counts too, and it is not numeric: 20009 comes before 20008.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{20007, 20009, 20008, 20012, 20011, 20013, 20016,
                                              20014, 20017, 20018, 20019}));
  EXPECT_TRUE(input->IsTriggerBlock());
  EXPECT_TRUE(output->IsTriggerBlock());
  EXPECT_EQ(input->GetBlockClient(), nullptr);
  EXPECT_TRUE(input->GetIcon().starts_with("<svg"));
  EXPECT_NE(input->GetIcon(), output->GetIcon());
}

TEST_F(ChannelBlocks, ExecutePassesTheMessageOnAndReports) {
  const struct {
    TypeBlock kind;
    const char* activity_type;
    const char* prefix;
  } cases[] = {
      {BlockTypeInput, "Execute", "Executing INPUT block: "},
      {BlockTypeOutput, "Execution", "Executing OUTPUT block: "},
  };
  for (const auto& c : cases) {
    auto block = Build(c.kind, {});
    std::vector<BlockActivityCallbackData> events;
    block->SetCallback([&](const BlockActivityCallbackData& e) { events.push_back(e); });
    // Text form "{" + 48 bytes, then a two-byte character across byte 50.
    auto message = NewLLMFlowMessage("", std::string(48, 'a') + "\xC3\xA9" + "tail\nmore", "", {});
    ExecuteResult r = block->Execute(message);
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(r.connection, ConnectionTypeDefault);
    EXPECT_TRUE(r.status.ok());
    // The checks below index into the events, so a wrong count has to end the test here.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event_type, "execute");
    EXPECT_EQ(events[0].block_name, "b");
    EXPECT_EQ(events[0].block_icon, block->GetIcon());
    EXPECT_TRUE(events[0].message.empty());
    // Holds the vector by reference, so it also serves the second run after the events are
    // cleared.
    const auto shown = [&events](std::size_t i) {
      return flowactivity::ActivityHTML(events[i].activity);
    };
    EXPECT_EQ(events[1].event_type, "activity");
    EXPECT_EQ(events[1].type, c.activity_type);
    // The payload's text form "{aaa…é…" is cut before the character that would not fit.
    EXPECT_EQ(shown(1), std::string(c.prefix) + "{" + std::string(48, 'a'));
    EXPECT_EQ(events[2].event_type, "finish");
    EXPECT_EQ(events[2].output_msg, message);
    EXPECT_EQ(events[2].conn_type, ConnectionTypeDefault);

    // Without this the second run's events would land at index 3 and up, and index 1 would still
    // show the first run.
    events.clear();
    block->Execute(NewDefaultFlowMessage(MessageTypeDefault, "<b>short</b>"));
    ASSERT_EQ(events.size(), 3u);
    // The activity is rendered as HTML, so markup in a payload comes out escaped. A default
    // message shows its bare text, without the brace that opens the text form of an LLM message.
    EXPECT_EQ(shown(1), std::string(c.prefix) + "&lt;b&gt;short&lt;/b&gt;");

    // Without an observer a block still runs.
    block->SetCallback(nullptr);
    EXPECT_EQ(block->Execute(message).message, message);
  }
}

TEST_F(ChannelBlocks, ACancelledFlowsMessagePassesUntouchedAndUnreported) {
  auto flow = NewFlow("F", "", "");
  // The flow is cancelled before the run, and the block learns of it only through the message that
  // points to the flow.
  flow->CancelExecution();
  for (TypeBlock kind : {BlockTypeInput, BlockTypeOutput}) {
    auto block = Build(kind, {});
    int heard = 0;
    block->SetCallback([&](const BlockActivityCallbackData&) { ++heard; });
    auto message = NewLLMFlowMessage("s", "text", "", {});
    message->SetFlow(flow);
    ExecuteResult r = block->Execute(message);
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(r.connection, ConnectionTypeDefault);
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(message->GetTrace().empty());
    // The get throws if the payload is of another kind, so this checks the message's type along
    // with its text.
    EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(message->GetPayload())->message, "text");
  }
}

TEST_F(ChannelBlocks, InputBlocksJoinTheFlowsInputs) {
  auto flow = NewFlow("F", "", "");
  ASSERT_TRUE(flow->AddBlock(Build(BlockTypeInput, {{"input_type", "image"}})).ok());
  // Made without Build, whose fixed name would give both blocks of the flow the same one.
  ASSERT_TRUE(flow->AddBlock(*NewBlock("out", "", BlockTypeOutput, nullptr)).ok());
  ASSERT_TRUE(flow->AddConnection("b", {"out"}, "", ConnectionTypeErrorImageGeneration).ok());
  ASSERT_EQ(flow->GetInputs().size(), 1u);
  EXPECT_EQ(flow->GetInputs()[0].input_data_type, "image");
  FlowStorageFormat stored = flow->GetStoredForm();
  // The stored form lists inputs by block name, whereas the serialized flow checked below holds an
  // object with the type for each.
  EXPECT_EQ(stored.inputs, TextList{"b"});
  EXPECT_EQ(stored.blocks[0].type, "Input Channel Block");
  EXPECT_EQ(stored.blocks[1].type, "Output Channel Block");
  auto json = base::ParseJson(*flow->Serialize());
  ASSERT_TRUE(json.ok());
  EXPECT_EQ((*json)["inputs"][0]["input_type"], "image");
  EXPECT_EQ((*json)["blocks"][1]["name"], "out");
}

TEST_F(ChannelBlocks, RegistrationHappensOnce) {
  EXPECT_TRUE(RegisterBlockKinds().ok());
  // Offers a different constructor for a kind already entered: a direct second registration is an
  // error, unlike a repeated RegisterBlockKinds.
  auto again = RegisterBlockKind(BlockTypeInput, NewLLMBlockFromParams, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "block kind Input Channel Block is already registered");
  // This kind has a name but no registered constructor, so building it fails with an error that
  // gives the name.
  auto archetype = NewBlock("a", "", BlockTypeArchetype, nullptr);
  ASSERT_FALSE(archetype.ok());
  EXPECT_EQ(archetype.error().message(), "unknown block type: Archetype Block");
}

}  // namespace
}  // namespace flowmanager::blocks
