/*
 * Checks the prompt picker through the service with three kinds of prompt: text files loaded from
 * a directory, gene prompts with a fake executor, and a prompt with a plain handler. The fixture
 * writes and loads the files before each test, and tests register the other prompts in the same
 * registries. The fake executor records its last call in the fixture, so a test can compare what
 * the service passed on with what it returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "registrymanager/prompt_templates.h"
#include "serviceWorkbench/testing/fixture.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using testing::WorkbenchTest;

class PromptsTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    // Must run first, as the lines below use the base fixture's home_ and registries.
    WorkbenchTest::SetUp();
    const std::filesystem::path dir = home_.path() + "/prompts";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "review.txt") << "Review {{file}} for {{topic}}.";
    std::ofstream(dir / "plain.txt") << "Be brief.";
    // Each file is listed under its name without the extension: review.txt becomes "review".
    registrymanager::LoadPromptsFromDir(dir.string(), registries);
  }

  // A gene's prompt: its executor answers with `answer`, recording the arguments.
  void GenePrompt(const std::string& name, schemas::OrlunePromptResponse answer) {
    auto gene = std::make_shared<schemas::WASMGene>();
    gene->name = "writer";
    schemas::MCPPrompt prompt;
    prompt.name = name;
    prompt.org_gene = gene;
    prompt.wasm_tool_idx = 7;
    // The executor holds its own copy of the answer but writes through the fixture pointer, so it
    // must not be called once the fixture is gone.
    prompt.wasm_execute_func =
        [this, answer](
            const base::ContextPtr&, std::uint32_t index,
            const schemas::CallParams& params) -> base::Result<schemas::OrlunePromptResponse> {
      seen_index = index;
      seen_params = params;
      return answer;
    };
    ASSERT_TRUE(registries.RegisterPrompt(prompt));
  }

  // Both fields are overwritten by each executor call, so they show only the latest one.
  std::uint32_t seen_index = 0;
  schemas::CallParams seen_params;
};

TEST_F(PromptsTest, PromptFilesListWithoutGeneAndKeepPlaceholdersWithoutArguments) {
  GenePrompt("draft", {.success = true, .data = "Dear reader"});
  Json rows = Json::array();
  for (const auto& row : Service().ListPrompts())
    rows.push_back(Json(row.ToJson()));
  // Sorted by name because ListPrompts promises no order.
  std::sort(rows.begin(), rows.end(),
            [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(rows, Json::parse(R"([{"name":"draft","gene_name":"writer"},{"name":"plain"},
                                   {"name":"review"}])"));

  auto text = Service().GetPromptText(" review ");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "Review {{file}} for {{topic}}.");

  // The given file is filled in, the missing topic keeps its placeholder, and the unknown extra
  // leaves no trace in the text.
  text = Service().GetPromptTextWithArgs("review", {{"file", "main.cpp"}, {"extra", "passed on"}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "Review main.cpp for {{topic}}.");

  auto params = Service().GetPromptParameters("review");
  ASSERT_TRUE(params.ok());
  // Parameters come from the placeholders, here in the order the text uses them; a file without
  // any has none.
  ASSERT_EQ(params->size(), 2u);
  EXPECT_EQ((*params)[0].name, "file");
  EXPECT_EQ((*params)[1].name, "topic");
  params = Service().GetPromptParameters("plain");
  ASSERT_TRUE(params.ok());
  EXPECT_TRUE(params->empty());
}

TEST_F(PromptsTest, GenePromptsRunThroughTheirExecutor) {
  GenePrompt("draft", {.success = true, .data = "Dear {{name}}"});
  auto text = Service().GetPromptTextWithArgs("draft", {{"name", "Ada"}});
  ASSERT_TRUE(text.ok());
  // The placeholder stays although name was given: the service does not substitute into a gene's
  // answer.
  EXPECT_EQ(*text, "Dear {{name}}") << "the gene's own data, as it answered";
  // The 7 set as wasm_tool_idx in GenePrompt must reach the executor unchanged.
  EXPECT_EQ(seen_index, 7u);
  EXPECT_EQ(seen_params, (schemas::CallParams{{"name", "Ada"}}));

  // Empty data with success set is a valid answer and must not turn into an error.
  GenePrompt("empty", {.success = true, .data = ""});
  text = Service().GetPromptText("empty");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
}

TEST_F(PromptsTest, Errors) {
  GenePrompt("fails", {.success = false, .result = "quota at 100% for today"});
  // A result of spaces counts as no message, so the general failure text is expected.
  GenePrompt("fails blank", {.success = false, .result = "  "});
  // Has neither handler nor executor; the registry accepts it, and the error appears only when its
  // text is asked for.
  schemas::MCPPrompt bare;
  bare.name = "bare";
  ASSERT_TRUE(registries.RegisterPrompt(bare));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", "prompt name cannot be empty"},
      {" missing ", "prompt not found: missing"},
      {"fails", "quota at 100% for today"},
      {"fails blank", "prompt execution failed: fails blank"},
      {"bare", "prompt has no handler: bare"},
  };
  for (const auto& [name, message] : cases) {
    auto text = Service().GetPromptText(name);
    ASSERT_FALSE(text.ok()) << name;
    EXPECT_EQ(text.error().message(), message);
  }
  // The parameter lookup shares the name check and search, so it must give the same messages.
  EXPECT_EQ(Service().GetPromptParameters(" ").error().message(), "prompt name cannot be empty");
  EXPECT_EQ(Service().GetPromptParameters("nope").error().message(), "prompt not found: nope");
}

// Of four messages, the blank text and the image are dropped without leaving an empty line, and
// the spaces around "first" survive.
TEST_F(PromptsTest, HandlerAnswersJoinTheirNonBlankTexts) {
  schemas::MCPPrompt prompt;
  prompt.name = "three";
  prompt.handler = [](const base::ContextPtr&, const Json&) -> base::Result<Json> {
    return Json::parse(R"({"messages":[
      {"role":"user","content":{"type":"text","text":" first "}},
      {"role":"user","content":{"type":"text","text":"   "}},
      {"role":"user","content":{"type":"image","data":"AAAA"}},
      {"role":"user","content":{"type":"text","text":"third"}}]})");
  };
  ASSERT_TRUE(registries.RegisterPrompt(prompt));
  auto text = Service().GetPromptText("three");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, " first \nthird");
}

}  // namespace
}  // namespace serviceWorkbench
