/*
 * Runs the Emit and Undo blocks through the block factory and checks what they return and what
 * they report. Blocks are built from plain parameter maps, so the reading of parameters is tested
 * along with the run. A Recorder attached to a block before Execute collects its events, whose
 * order and texts are then compared with the returned message, connection and status. Undo is
 * driven by a table of history lengths and levels; both blocks are also checked for their saved
 * JSON.
 */
#include <gtest/gtest.h>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/block_recorder_test.h"
#include "flowmanager/blocks/testing/message_text_test.h"
#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace {

using testing::Recorder;
using testing::TextOf;

class EmitUndo : public ::testing::Test {
 protected:
  // NewBlock can build a kind once it is registered. gtest calls SetUp before each test, so
  // registering again in the same process has to succeed too; a failure here skips the test body.
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }
};

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed build
// the caller therefore gets null, and a test that dereferences the result at once would crash
// instead of failing neatly.
BlockPtr Build(TypeBlock kind, ValueMap params) {
  auto block = NewBlock("blk", "d", kind, std::make_shared<ValueMap>(std::move(params)));
  EXPECT_TRUE(block.ok());
  return block.ok() ? *block : nullptr;
}

std::shared_ptr<LLMFlowMessage> Text(std::string text) {
  return NewLLMFlowMessage("src", std::move(text), "why", {});
}

TEST_F(EmitUndo, EmitSpeaksItsTextAndCarriesLabelsAndTheRedactionMap) {
  // Longer than the 50 bytes an activity record quotes, so the cut shows: the message must keep
  // all 80 letters and the "<b>", the record 50 letters.
  const std::string said(80, 'x');
  auto block = Build(BlockTypeEmit, {{"emit_message", said + "<b>"}});
  Recorder events(*block);
  auto flow = NewFlow("F", "", "1");
  auto in = Text("dropped");
  in->labels = {{"a", "x"}};
  in->KVSet("redactionMap", TextMap{{"email-1", "a@b.co"}});
  // This key, the history entry and the token count are set so that their absence from the output
  // proves something: Emit builds a new message instead of passing on a changed copy of the
  // incoming one.
  in->KVSet("other", "not carried");
  in->AddHistory(Text("earlier"));
  in->usage.total_tokens = 7;
  in->SetFlow(flow);

  auto [out, conn, status] = block->Execute(in);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(conn, ConnectionTypeDefault);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(TextOf(out), said + "<b>");
  EXPECT_EQ(out->GetSender(), "blk");
  EXPECT_EQ(out->GetMessageType(), MessageTypeLLM);
  EXPECT_EQ(out->GetLabels(), (TextMap{{"a", "x"}}));
  EXPECT_EQ(out->KVGet("redactionMap"), Value(TextMap{{"email-1", "a@b.co"}}));
  EXPECT_FALSE(out->KVGet("other").has_value());
  EXPECT_TRUE(out->GetHistory().empty());
  EXPECT_TRUE(out->GetTrace().empty());
  EXPECT_EQ(out->GetTokenUsage().total_tokens, 0);
  EXPECT_EQ(out->GetFlow(), flow);
  // The copy is the emitted message's own.
  out->GetLabels()["b"] = "y";
  EXPECT_EQ(in->labels.size(), 1u);

  // The order matters for the index checks that follow: 0 is the start, 1 the activity record, 2
  // the finish with the message and its connection.
  EXPECT_EQ(events.kinds(), (std::vector<std::string>{"execute", "activity:Execute", "finish"}));
  const auto seen = events.events();
  EXPECT_EQ(events.Shown(1), "Executing EMIT block: " + std::string(50, 'x'));
  EXPECT_EQ(seen[2].output_msg, out);
  EXPECT_EQ(seen[2].conn_type, ConnectionTypeDefault);
  EXPECT_EQ(seen[0].block_icon, block->GetIcon());
}

TEST_F(EmitUndo, EmitParametersRecordAndCancellation) {
  // A number where text is expected falls back to "text" instead of failing the build, and the
  // absent message becomes empty.
  auto plain = Build(BlockTypeEmit, {{"emit_message_type", 3.0}});
  auto emit = std::dynamic_pointer_cast<BlockEmit>(plain);
  ASSERT_NE(emit, nullptr);
  EXPECT_EQ(emit->EmitMessageType(), "text");
  EXPECT_EQ(emit->EmitMessage(), "");
  // The stored parameters are saved as given, with 3.0 written as 3, while the setting read from
  // them appears beside them as "text". An empty emit_message is left out of the record
  // altogether.
  EXPECT_EQ(*plain->Serialize(),
            R"({"name":"blk","description":"d","type":10005,"block_definition":)"
            R"({"parameters_definition":{"emit_message_type":3}},"emit_message_type":"text",)"
            R"("Avatar":""})");
  auto [out, conn, status] = plain->Execute(Text("x"));
  EXPECT_EQ(TextOf(out), "");
  auto llm = Build(BlockTypeEmit, {{"emit_message_type", "llm"}, {"emit_message", "hi & bye"}});
  EXPECT_NE(llm->Serialize()->find(R"("emit_message_type":"llm","emit_message":"hi \u0026 bye")"),
            std::string::npos);

  Recorder events(*llm);
  auto flow = NewFlow("F", "", "1");
  // Cancelled before the run: the block must hand back the very same message pointer and report
  // nothing, not even the start.
  flow->CancelExecution();
  auto in = Text("stays");
  in->SetFlow(flow);
  auto cancelled = llm->Execute(in);
  EXPECT_EQ(cancelled.message, in);
  EXPECT_EQ(cancelled.connection, ConnectionTypeDefault);
  EXPECT_TRUE(events.events().empty());

  EXPECT_TRUE(llm->IsTriggerBlock());
  EXPECT_EQ(llm->GetAllowedInputConnections().size(), 14u);
  EXPECT_TRUE(llm->ValidOutputConnection(ConnectionTypeErrorUndoFailed));
  EXPECT_EQ(llm->GetAllowedOutputConnections(), std::vector<TypeConnection>{ConnectionTypeDefault});
}

// A message whose history holds `count` entries "m0" (oldest) to "m<count-1>".
std::shared_ptr<LLMFlowMessage> WithHistory(int count) {
  // Entries are added oldest first, so GetHistory()[0] is "m0" and the last one is the newest.
  auto m = Text("now");
  for (int i = 0; i < count; ++i)
    m->AddHistory(Text("m" + std::to_string(i)));
  return m;
}

// The entry picked has index count - 1 - level: with 3 entries, level 1 gives index 1, "m1". A
// level that reaches past the oldest entry takes "m0" and reports one more activity, or fails when
// strict. An empty history fails in both modes.
TEST_F(EmitUndo, UndoPicksTheEntryLevelStepsBack) {
  const struct {
    int history;
    double level;
    bool strict;
    const char* want_text;  // null: fails on Undo Failed
    const char* want_error;
    std::vector<std::string> want_events;
  } cases[] = {
      {3, 0, false, "m2", "", {"execute", "activity:Execute", "finish"}},
      {3, 1, false, "m1", "", {"execute", "activity:Execute", "finish"}},
      {3, 2, false, "m0", "", {"execute", "activity:Execute", "finish"}},
      {2, 2, false, "m0", "", {"execute", "activity:Execute", "activity:Execute", "finish"}},
      {1, 3, false, "m0", "", {"execute", "activity:Execute", "activity:Execute", "finish"}},
      {2,
       2,
       true,
       nullptr,
       "cannot undo 2 steps, only 2 messages in history",
       {"execute", "activity:Execute", "error"}},
      {0,
       0,
       false,
       nullptr,
       "no message history available to undo",
       {"execute", "activity:Execute", "error"}},
      {0,
       5,
       true,
       nullptr,
       "no message history available to undo",
       {"execute", "activity:Execute", "error"}},
      // A negative level counts as 0: the newest entry.
      {3, -4, true, "m2", "", {"execute", "activity:Execute", "finish"}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.history) + " entries, level " +
                             std::to_string(c.level) + (c.strict ? ", strict" : "");
    auto block = Build(BlockTypeUndo, {{"undo_level", c.level}, {"strict", c.strict}});
    Recorder events(*block);
    auto in = WithHistory(c.history);
    auto [out, conn, status] = block->Execute(in);
    EXPECT_EQ(events.kinds(), c.want_events) << name;
    if (c.want_text == nullptr) {
      ASSERT_FALSE(status.ok()) << name;
      EXPECT_EQ(status.error().message(), c.want_error) << name;
      EXPECT_EQ(conn, ConnectionTypeErrorUndoFailed) << name;
      // A failed undo passes the incoming message itself on, not a copy, so that the Undo Failed
      // path still has something to work with.
      EXPECT_EQ(out, in) << name;
      EXPECT_EQ(events.events().back().message, c.want_error) << name;
      continue;
    }
    ASSERT_TRUE(status.ok()) << name;
    EXPECT_EQ(conn, ConnectionTypeDefault) << name;
    EXPECT_EQ(TextOf(out), c.want_text) << name;
    // Four events mean that the level was too high and the oldest entry was used; the extra
    // activity at index 2 explains it. The cast prints level 2.0 as "2", where to_string of the
    // double would give "2.000000".
    if (c.want_events.size() == 4) {
      EXPECT_EQ(events.Shown(2), "Cannot undo " + std::to_string(static_cast<int>(c.level)) +
                                     " steps, only " + std::to_string(c.history) +
                                     " messages in history. Proceeding with available history.")
          << name;
    }
  }
}

TEST_F(EmitUndo, UndoPassesACopyOfTheEntryAsItIsNow) {
  // Without parameters the level is 1, which with two entries picks index 0, the entry changed
  // below.
  auto block = Build(BlockTypeUndo, {});
  auto in = WithHistory(2);
  auto entry = std::static_pointer_cast<LLMFlowMessage>(in->GetHistory()[0]);
  // A later block changed the very message it was given.
  entry->labels["error"] = "late";
  auto [out, conn, status] = block->Execute(in);
  ASSERT_TRUE(status.ok());
  EXPECT_NE(out, entry);
  EXPECT_EQ(out->GetLabels().at("error"), "late");
  // Writing to the result must not reach the history: the entry keeps its single label, "error".
  out->GetLabels()["mine"] = "x";
  EXPECT_EQ(entry->labels.size(), 1u);
}

TEST_F(EmitUndo, UndoParameters) {
  // Only a whole number counts as a level, whether stored as integer or float; 2.5 and the text
  // "2" give the default 1. A negative level becomes 0, and strict needs a real boolean.
  const struct {
    const char* name;
    ValueMap params;
    std::int64_t want_level;
    bool want_strict;
  } cases[] = {
      {"nothing set", {}, 1, false},
      {"integer", {{"undo_level", std::int64_t{2}}}, 2, false},
      // Flow files hold every number as a float.
      {"whole float", {{"undo_level", 2.0}}, 2, false},
      {"zero", {{"undo_level", 0.0}}, 0, false},
      {"fraction", {{"undo_level", 2.5}}, 1, false},
      {"text", {{"undo_level", "2"}}, 1, false},
      {"negative", {{"undo_level", std::int64_t{-2}}}, 0, false},
      {"strict flag", {{"strict", true}}, 1, true},
      {"strict text", {{"strict", "true"}}, 1, false},
  };
  for (const auto& c : cases) {
    auto undo = std::dynamic_pointer_cast<BlockUndo>(Build(BlockTypeUndo, c.params));
    ASSERT_NE(undo, nullptr) << c.name;
    EXPECT_EQ(undo->UndoLevel(), c.want_level) << c.name;
    EXPECT_EQ(undo->Strict(), c.want_strict) << c.name;
  }
  // Settings are written after the stored parameters. The next check shows that level 0 and a
  // strict of false are left out there, though the stored parameters still hold the 0.
  auto strict = Build(BlockTypeUndo, {{"undo_level", 3.0}, {"strict", true}});
  EXPECT_EQ(*strict->Serialize(),
            R"({"name":"blk","description":"d","type":10006,"block_definition":)"
            R"({"parameters_definition":{"strict":true,"undo_level":3}},"undo_level":3,)"
            R"("strict":true,"Avatar":""})");
  EXPECT_EQ(*Build(BlockTypeUndo, {{"undo_level", 0.0}})->Serialize(),
            R"({"name":"blk","description":"d","type":10006,"block_definition":)"
            R"({"parameters_definition":{"undo_level":0}},"Avatar":""})");
  // The list of allowed inputs is empty, yet ValidInputConnection accepts an error connection: the
  // two answers are independent.
  EXPECT_FALSE(strict->IsTriggerBlock());
  EXPECT_TRUE(strict->GetAllowedInputConnections().empty());
  EXPECT_TRUE(strict->ValidInputConnection(ConnectionTypeErrorImageGeneration));
}

}  // namespace
}  // namespace flowmanager::blocks
