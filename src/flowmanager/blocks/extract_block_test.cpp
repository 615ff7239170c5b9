/*
 * Runs the extract block against a scripted model and checks what the model is shown, what the
 * block returns and how it treats odd parameters. A test queues the model's turns on a script,
 * builds the block on the fixture's tool manager and executes it on a text. The block sends a
 * prompt, the scripted tool calls fill the run's list, and the final reply or failure ends the
 * run. Turns have to be queued before Execute, and the results of one turn's calls are found in
 * the next recorded send.
 */
#include "flowmanager/blocks/extract_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "flowmanager/blocks/testing/llm_fixture.h"

namespace flowmanager::blocks {
namespace {

// Compares with a committed text; ORLUNE_UPDATE_GOLDEN=1 rewrites it instead,
// for review in the diff.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path =
      std::string(ORLUNE_SOURCE_DIR) + "/src/flowmanager/blocks/testdata/" + name;
  // Being set is enough, even to "0" or to nothing. The early return skips the comparison, so a
  // rewriting run proves nothing about the text.
  if (std::getenv("ORLUNE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // A golden file that cannot be opened reads as empty text, so the comparison fails for any
  // non-empty output. Binary mode keeps line ends as they are on disk.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(actual, buffer.str()) << name;
}

ExtractionClassList Classes() {
  return {
      {"person", "A named person", {{"role", "role or title", {}}}, {}},
      {"due date",
       "A deadline",
       {{"party", "who must meet it", {"buyer", "seller"}}, {"kind", "hard or soft", {}}},
       {{"Pay by 1 May.", "1 May", ValueMap{{"kind", "hard"}, {"amount", 3}}},
        {"Soon.", "Soon", {}}}},
  };
}

class ExtractBlockTest : public LLMBlockTest {
 protected:
  // Overlap stays at its default of 400, which is below even the smallest chunk size used here,
  // 401. A null `with` means the fixture's own client.
  std::shared_ptr<BlockLLMExtract> Extract(std::int64_t chunk_size = 4000,
                                           std::string name = "Doc reader",
                                           ClientPtr with = nullptr) {
    const BlockServices services{.client = with != nullptr ? with : ClientPtr(client)};
    auto built = NewBlockLLMExtract(tools, std::move(name), "", std::make_shared<ValueMap>(),
                                    {.classes = Classes(), .chunk_size = chunk_size}, services);
    EXPECT_TRUE(built.ok());
    return built.ok() ? *built : nullptr;
  }

  // Calls a tool as if from the run that owns `session`. A failed call comes back as its message
  // in a JSON string, not as an object with a "result".
  base::Json CallTool(const std::string& name, base::Json args, std::string session) {
    auto out = tools.CallToolWithContext(nullptr, name, base::Json{{"session_id", session}}, args);
    return out.ok() ? *out : base::Json(out.error().message());
  }
};

TEST_F(ExtractBlockTest, ToolsPromptAndDescriptionsMatchTheirGoldenTexts) {
  auto block = Extract();
  // Spaces in block and class names become underscores, so "due date" gives
  // extract_Doc_reader_due_date. The list follows the order of the classes, with the chunk reader
  // last.
  EXPECT_EQ(block->ExtractTools(),
            (TextList{"extract_Doc_reader_person", "extract_Doc_reader_due_date",
                      "read_chunk_Doc_reader"}));
  std::string described;
  for (const auto& tool : block->Tools()) {
    described += tool.function.name + "\n" + tool.function.description + "\n" +
                 tool.function.SanitizedParameters().dump(1) + "\n";
  }
  ExpectGolden("extract_tools.golden", described);
  const std::string text = "Ann Lee must pay by 1 May.";
  // The text has 26 characters: within a chunk of 4000 it is put in the prompt, and over a chunk
  // of 20 the prompt asks for chunk reads instead.
  ExpectGolden("extract_inline.golden", BuildExtractionPrompt(text, 26, 4000, Classes()));
  ExpectGolden("extract_chunked.golden", BuildExtractionPrompt(text, 26, 20, Classes()));
  EXPECT_EQ(
      BuildAttributeSchemaDescription({}),
      R"(A JSON object string with any relevant attributes for this extraction. Example: {"key": "value"})");
}

TEST_F(ExtractBlockTest, ParametersFromAFlowFile) {
  struct Row {
    ValueMap params;
    std::int64_t chunk, overlap, timeout, wait;
  };
  // Out-of-range values fall back rather than fail: a chunk of 300 gives 4000, a timeout or retry
  // wait of 5 gives 300 or 10. Fractions differ by parameter, as 4500.7 is cut to 4500 while a
  // timeout of 30.5 is refused. An overlap of 5000 is not below the chunk of 4000, so it becomes a
  // quarter of it, 1000.
  const std::vector<Row> rows = {
      {{{"chunk_size", 300}}, 4000, 400, 300, 10},
      {{{"chunk_size", "5000"}, {"timeout", 5}, {"retrywait", 5}}, 5000, 400, 300, 10},
      {{{"chunk_size", 4500.7}, {"timeout", 30.0}, {"retrywait", 12.0}}, 4500, 400, 30, 12},
      {{{"chunk_size", -2}, {"chunk_overlap", 5000}, {"timeout", 30.5}}, 4000, 1000, 300, 10},
      {{{"chunk_size", "abc"}, {"chunk_overlap", "0"}}, 4000, 400, 300, 10},
  };
  for (const Row& r : rows) {
    auto built =
        NewLLMExtractBlockFromParams("Params", "", std::make_shared<ValueMap>(r.params)).value();
    auto* block = dynamic_cast<BlockLLMExtract*>(built.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->ChunkSize(), r.chunk);
    EXPECT_EQ(block->ChunkOverlap(), r.overlap);
    EXPECT_EQ(block->Timeout(), r.timeout);
    EXPECT_EQ(block->RetryWait(), r.wait);
    EXPECT_EQ(block->GetType(), BlockTypeLLMExtract);
  }
  // The bare 5 is no class object and is skipped, and the number 2 among the enum values is
  // dropped, as just texts are kept there.
  const Value json_text(
      R"( [{"class_name":"a","attributes":[{"name":"x","enum_values":["1",2]}]}, 5] )");
  auto parsed = ParseExtractionClasses(&json_text);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].attributes[0].enum_values, TextList{"1"});
  const Value junk("not json");
  EXPECT_TRUE(ParseExtractionClasses(&junk).empty());
}

TEST_F(ExtractBlockTest, ARunCollectsGroundsAndCounts) {
  // 42 characters and 460 dots make 502, more than the chunk size of 401 used below.
  const std::string text = "Ann Lee must pay by 1 May. ann lee agreed." + std::string(460, '.');
  // A negative start reads from 0 and a count of 0 reads a whole chunk. Position 502 is one past
  // the last character, so the second call gets an error text and the run goes on.
  script->Add(Calls({{"internal_read_chunk_Doc_reader", R"({"startPos":-5,"numChars":0})"},
                     {"internal_read_chunk_Doc_reader", R"({"startPos":502,"numChars":5})"}}));
  // A turn of its own puts Ann Lee on the list before the next turn repeats it, so the duplicate
  // answer does not depend on the order of calls within a round.
  script->Add(Calls({{"internal_extract_Doc_reader_person",
                      R"({"extractionText":"Ann Lee","attributesJSON":"{\"role\":\"payer\"}"})"}}));
  // One repeat, one quote in the wrong case with unreadable attributes, and one quote the text
  // does not hold. Of the three, the second alone reaches the result.
  script->Add(Calls({{"internal_extract_Doc_reader_person",
                      R"({"extractionText":"Ann Lee","attributesJSON":""})"},
                     {"internal_extract_Doc_reader_due_date",
                      R"({"extractionText":"1 may","attributesJSON":"not json"})"},
                     {"internal_extract_Doc_reader_person",
                      R"({"extractionText":"Nobody Here At All","attributesJSON":""})"}}));
  script->Add(Reply("Done – extracted 2 entities."));
  // 401 is the smallest chunk size that is kept; 400 would turn into 4000 and the text would go
  // out whole.
  auto block = Extract(401);
  ExecuteResult result = block->Execute(Message(text));
  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(result.connection, ConnectionTypeLLMComplete);
  auto* out = dynamic_cast<LLMFlowMessage*>(result.message.get());
  ASSERT_NE(out, nullptr);
  // The message passed on is the input text, not the model's closing summary.
  EXPECT_EQ(out->llm_payload.message, text);
  EXPECT_EQ(out->llm_payload.reason, "complete");
  EXPECT_EQ(out->labels["extraction_count"], "2");
  ASSERT_EQ(out->extractions.size(), 2u);
  EXPECT_EQ(out->extractions[0].text, "Ann Lee");
  EXPECT_EQ(*out->extractions[0].attributes.at("role").get_if<std::string>(), "payer");
  // The model quoted "1 may", but the result takes the document's spelling and its place, after
  // the 20 characters of "Ann Lee must pay by ". Attributes that do not parse are left empty
  // without losing the entity.
  EXPECT_EQ(out->extractions[1].text, "1 May");
  EXPECT_EQ(out->extractions[1].offset, 20);
  EXPECT_TRUE(out->extractions[1].attributes.empty());

  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[0].content, BuildExtractionPrompt(text, 502, 401, Classes()));
  EXPECT_EQ(sends[0].content.find("Ann Lee"), std::string::npos);
  EXPECT_EQ(sends[1].tool_results[0].result["result"], text.substr(0, 401));
  EXPECT_EQ(sends[1].tool_results[1].result["result"],
            "Error: startPos 502 exceeds document length 502 runes");
  EXPECT_EQ(sends[3].tool_results[0].result["result"],
            "Already extracted 'Ann Lee' as person. Do not extract the same text span twice. "
            "Continue to the next entity or finish with a summary.");
}

TEST_F(ExtractBlockTest, AFailedRunKeepsWhatItCollected) {
  script->Add(Calls(
      {{"internal_extract_Doc_reader_person", R"({"extractionText":"Ann","attributesJSON":""})"}}));
  script->Add(Failure("model went away"));
  auto block = Extract();
  ExecuteResult partial = block->Execute(Message("Ann and Bo"));
  ASSERT_TRUE(partial.status.ok());
  EXPECT_EQ(partial.connection, ConnectionTypeLLMComplete);
  auto* out = dynamic_cast<LLMFlowMessage*>(partial.message.get());
  EXPECT_EQ(out->llm_payload.reason, "partial");
  EXPECT_EQ(out->labels["finish_reason"], "partial");
  ASSERT_EQ(out->extractions.size(), 1u);

  // Nothing collected: the run's failure as it came.
  script->Add(Failure("again"));
  // The same block runs again with a fresh list. Had "Ann" been carried over, this failure would
  // come back as a partial success.
  ExecuteResult failed = block->Execute(Message("Ann and Bo"));
  EXPECT_FALSE(failed.status.ok());

  // A clean run with nothing, over an empty text.
  script->Add(Calls({{"internal_read_chunk_Doc_reader", R"({"startPos":0,"numChars":5})"}}));
  script->Add(Reply("nothing"));
  ExecuteResult empty = block->Execute(Message(""));
  auto* none = dynamic_cast<LLMFlowMessage*>(empty.message.get());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->labels["extraction_count"], "0");
  EXPECT_EQ(none->llm_payload.reason, "complete");
  EXPECT_EQ(script->Sends().back().tool_results[0].result["result"],
            "Error: no source text available");
}

// Same-named blocks in two flows share tool names; each model reads and fills
// only its own block's run, and a call from no run touches nothing.
TEST_F(ExtractBlockTest, SameNamedBlocksKeepDocumentsAndExtractionsApart) {
  auto other_script = std::make_shared<FakeScript>();
  auto other_client = std::make_shared<FakeClient>(other_script, "Local", "tiny-y");
  auto first = Extract(4000, "Twin");
  auto second = Extract(4000, "Twin", other_client);
  constexpr int kRuns = 15;
  // Both scripts are filled before the threads start, two turns for each run.
  for (int i = 0; i < kRuns; ++i) {
    for (auto [s, who] : {std::pair{script, "Ann"}, std::pair{other_script, "Bo"}}) {
      s->Add(Calls({{"internal_read_chunk_Twin", R"({"startPos":0,"numChars":3})"},
                    {"internal_extract_Twin_person",
                     std::string(R"({"extractionText":")") + who + R"(","attributesJSON":""})"}}));
      s->Add(Reply("done"));
    }
  }
  std::vector<std::string> got_first, got_second;
  {
    // The threads join at the end of this scope, so the vectors, each written by one thread, are
    // read below without a lock.
    std::jthread a([&] {
      for (int i = 0; i < kRuns; ++i) {
        auto r = first->Execute(Message("Ann was here"));
        auto* m = dynamic_cast<LLMFlowMessage*>(r.message.get());
        // A run that met the other block's text could not ground its quote, and would leave an
        // empty string here.
        got_first.push_back(m->extractions.empty() ? "" : m->extractions[0].text);
      }
    });
    std::jthread b([&] {
      for (int i = 0; i < kRuns; ++i) {
        auto r = second->Execute(Message("Bo was here"));
        auto* m = dynamic_cast<LLMFlowMessage*>(r.message.get());
        got_second.push_back(m->extractions.empty() ? "" : m->extractions[0].text);
      }
    });
  }
  EXPECT_EQ(got_first, std::vector<std::string>(kRuns, "Ann"));
  EXPECT_EQ(got_second, std::vector<std::string>(kRuns, "Bo"));
  for (const auto& send : script->Sends()) {
    if (!send.tool_results.empty()) {
      EXPECT_EQ(send.tool_results[0].result["result"], "Ann");
    }
  }

  EXPECT_EQ(
      CallTool("internal_extract_Twin_person", {{"extractionText", "x"}, {"attributesJSON", ""}},
               "no-such-session")["result"],
      "Error: extraction accumulator not initialized");
  // The finished run can still be read through its session: two characters of "Ann was here".
  EXPECT_EQ(CallTool("internal_read_chunk_Twin", {{"startPos", 0}, {"numChars", 2}},
                     first->SessionID())["result"],
            "An");
}

}  // namespace
}  // namespace flowmanager::blocks
