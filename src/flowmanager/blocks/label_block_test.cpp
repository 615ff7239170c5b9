/*
 * Tests the Label block against a scripted model: how its tools are named and offered, how labels
 * travel, what a refused or failed run leaves behind, and how parameters are read. A test queues
 * the model's answers in a script, runs the block on a message, then checks the result, the
 * message's labels and at times the requests sent. The last test runs two blocks with the same
 * name in parallel to show that their labels do not mix.
 */
#include "flowmanager/blocks/label_block.h"

#include <gtest/gtest.h>

#include <thread>

#include "flowmanager/blocks/testing/llm_fixture.h"

namespace flowmanager::blocks {
namespace {

// Adds a builder for Label blocks to the LLM fixture, whose script, client, flow and tool manager
// the tests share.
class LabelBlockTest : public LLMBlockTest {
 protected:
  std::shared_ptr<BlockLLMLabel> Label(LabelOptionList options, std::string name = "Mood check",
                                       ClientPtr with = nullptr) {
    // Without a client of its own, the block talks to the fixture's, which answers from the shared
    // script.
    const BlockServices services{.client = with != nullptr ? with : ClientPtr(client)};
    auto built = NewBlockLLMLabel(tools, std::move(name), "", std::make_shared<ValueMap>(),
                                  {.options = std::move(options)}, services);
    EXPECT_TRUE(built.ok());
    // A failed build is recorded as a test failure and gives null, so that the missing value is
    // not dereferenced here.
    return built.ok() ? *built : nullptr;
  }

  // One option limits its values to a list; the other has an empty list and takes free text.
  static LabelOptionList Tone() {
    return {{"tone", "The tone of the text", {"calm", "angry"}}, {"topic", "The topic", {}}};
  }
};

TEST_F(LabelBlockTest, ToolsAreNamedAfterBlockAndLabel) {
  auto block = Label(Tone());
  EXPECT_EQ(block->LabelTools(), (TextList{"label_Mood_check_tone", "label_Mood_check_topic"}));
  ASSERT_EQ(block->Tools().size(), 2u);
  // The model sees the tool under an "internal_" prefix, which the registered name in LabelTools
  // does not carry.
  EXPECT_EQ(block->Tools()[0].function.name, "internal_label_Mood_check_tone");
  EXPECT_EQ(block->Tools()[0].function.description, "The tone of the text");
  EXPECT_EQ(block->GetType(), BlockTypeLLMLabel);
  // Recorded kind stays the LLM block's.
  EXPECT_NE(block->Serialize().value().find("\"type\":10001"), std::string::npos);

  // The accented letter takes two bytes in UTF-8 but gives one underscore; the space and the
  // hyphen give one each.
  EXPECT_EQ(SafeToolName("ré 1-x"), "r__1_x");
  // A label the listing refuses is registered all the same, just not offered.
  auto odd = Label({{"it's", "odd", {}}}, "Odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->LabelTools(), TextList{"label_Odd_it's"});
  EXPECT_TRUE(odd->Tools().empty());
}

TEST_F(LabelBlockTest, LabelsTheRunSetsGoOnWithTheIncomingMessage) {
  // The script covers three rounds: both labels set, then one refused and one accepted value for
  // "tone", then plain text that ends the run.
  script->Add(Calls({{"internal_label_Mood_check_tone", R"({"labelValue":"calm"})"},
                     {"internal_label_Mood_check_topic", R"({"labelValue":"weather"})"}}));
  script->Add(Calls({{"internal_label_Mood_check_tone", R"({"labelValue":"furious"})"},
                     {"internal_label_Mood_check_tone", R"({"labelValue":"angry"})"}}));
  script->Add(Reply("the model's own words"));
  auto block = Label(Tone());
  auto input = Message("It is raining again.");
  // "topic" is set by the run as well and must be replaced; "kept" is not, and must survive.
  input->GetLabels()["topic"] = "old";
  input->GetLabels()["kept"] = "yes";

  ExecuteResult result = block->Execute(input);
  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(result.connection, ConnectionTypeLLMComplete);
  // Comparing the pointers shows that the very message that entered goes on, not an equal copy.
  EXPECT_EQ(result.message.get(), input.get());
  TextMap labels = input->GetLabels();
  EXPECT_EQ(labels["tone"], "angry");  // the later call; "furious" was refused
  EXPECT_EQ(labels["topic"], "weather");
  EXPECT_EQ(labels["kept"], "yes");
  EXPECT_EQ(labels["finish_reason"], "complete");
  // The model's final words must not replace the text of the incoming message.
  EXPECT_EQ(input->llm_payload.message, "It is raining again.");

  const auto sends = script->Sends();
  // Tool results travel with the next request, so the second send holds the results of the first
  // round and the third send those of the second.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[1].tool_results[0].result["result"], "Ok");
  EXPECT_NE(sends[2].tool_results[0].result.dump().find(
                "value \\\"furious\\\" is not one of the allowed values"),
            std::string::npos);
}

TEST_F(LabelBlockTest, EdgesOfARun) {
  // No options: no tools, only the finish labels.
  script->Add(Reply("fine"));
  auto bare = Label({}, "Bare");
  EXPECT_TRUE(bare->Tools().empty());
  auto input = Message("x");
  bare->Execute(input);
  // The two labels are "finish_reason" and "provider_finish_reason".
  EXPECT_EQ(input->GetLabels().size(), 2u);
  EXPECT_EQ(input->GetLabels()["provider_finish_reason"], "complete");

  // A message of another kind is refused with its type name.
  auto image = NewDefaultFlowMessage(MessageTypeImage, Value(Bytes{1}));
  image->SetFlow(flow);
  ExecuteResult refused = bare->Execute(image);
  EXPECT_EQ(refused.message, nullptr);
  EXPECT_EQ(refused.connection, ConnectionTypeDefault);
  EXPECT_EQ(refused.status.error().message(),
            "invalid message type for LLM Label block: *flowmanager.DefaultFlowMessage");

  // No client: the explanatory reply.
  auto params = std::make_shared<ValueMap>();
  // No services are passed, so the block has no client. The block still builds, and the problem
  // shows when it runs.
  auto unset = NewLLMLabelBlockFromParams("Unset", "", params).value();
  ExecuteResult reply = unset->Execute(Message("x"));
  auto* out = dynamic_cast<LLMFlowMessage*>(reply.message.get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->llm_payload.reason, "client_not_configured");

  // A failed run leaves the incoming labels alone.
  script->Add(Failure("boom"));
  auto tone = Label(Tone(), "Failing");
  auto failing = Message("y");
  failing->GetLabels()["tone"] = "calm";
  // The run ends in an error, yet the incoming message comes back with its old "tone" value
  // untouched.
  ExecuteResult failed = tone->Execute(failing);
  EXPECT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.message.get(), failing.get());
  EXPECT_EQ(failing->GetLabels(), (TextMap{{"tone", "calm"}}));
}

TEST_F(LabelBlockTest, ParametersCountIntegralFloatsAndClampToTheirFloors) {
  struct Row {
    Value retries, timeout, retrywait;
    std::int64_t want_retries, want_timeout, want_wait;
  };
  // In the first row -3 rises to 0, and 5 and 2 rise to 10. In the second, whole-number floats
  // count as integers. In the third, the fractions and the text "12" cannot be read, which leaves
  // the defaults 0, 300 and 10.
  for (const Row& r : {Row{-3, 5, 2, 0, 10, 10}, Row{2.0, 30.0, 12.0, 2, 30, 12},
                       Row{2.5, 30.5, "12", 0, 300, 10}}) {
    auto block = NewLLMLabelBlockFromParams(
        "P", "",
        std::make_shared<ValueMap>(
            ValueMap{{"retries", r.retries}, {"timeout", r.timeout}, {"retrywait", r.retrywait}}));
    auto* label = dynamic_cast<BlockLLMLabel*>(block.value().get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Retries(), r.want_retries);
    EXPECT_EQ(label->Timeout(), r.want_timeout);
    EXPECT_EQ(label->RetryWait(), r.want_wait);
  }
}

// Same-named blocks share their tool names; each call still writes only into
// the run of the model that made it.
TEST_F(LabelBlockTest, SameNamedBlocksInTwoFlowsKeepTheirLabelsApart) {
  // A separate script for the second client keeps its answers out of the first block's queue, so a
  // wrong value could come from the label tools alone.
  auto other_script = std::make_shared<FakeScript>();
  auto other_client = std::make_shared<FakeClient>(other_script, "Local", "tiny-y");
  auto first = Label(Tone());
  auto second = Label(Tone(), "Mood check", other_client);
  // Twenty runs per block give the two threads many chances to overlap.
  for (int i = 0; i < 20; ++i) {
    script->Add(Calls({{"internal_label_Mood_check_topic", R"({"labelValue":"first"})"}}));
    script->Add(Reply("a"));
    other_script->Add(Calls({{"internal_label_Mood_check_topic", R"({"labelValue":"second"})"}}));
    other_script->Add(Reply("b"));
  }
  // One thread writes to each vector, so no lock is needed. The inner scope ends by joining both
  // threads, which makes the reads after it well ordered.
  std::vector<std::string> seen_first, seen_second;
  {
    std::jthread a([&] {
      for (int i = 0; i < 20; ++i) {
        auto m = Message("x");
        first->Execute(m);
        seen_first.push_back(m->GetLabels()["topic"]);
      }
    });
    std::jthread b([&] {
      for (int i = 0; i < 20; ++i) {
        auto m = Message("x");
        second->Execute(m);
        seen_second.push_back(m->GetLabels()["topic"]);
      }
    });
  }
  EXPECT_EQ(seen_first, std::vector<std::string>(20, "first"));
  EXPECT_EQ(seen_second, std::vector<std::string>(20, "second"));
}

}  // namespace
}  // namespace flowmanager::blocks
