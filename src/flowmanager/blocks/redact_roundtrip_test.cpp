// The fixture flow that hides personal data from a scripted model and puts it
// back into the answer, run from its input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/path.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "providers/registry.h"
#include "registrymanager/config.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

namespace fs = std::filesystem;

const fs::path kTestdata = fs::path(ORLUNE_SOURCE_DIR) / "src/flowmanager/testdata";

// The fixture's flow with its scripted model, and a data folder whose
// Reference folder holds a word list.
class RedactRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(registry_, script_).ok());
    root_ = fs::temp_directory_path() /
            ("orlune-roundtrip-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Reference" / "lists");
    std::ofstream(root_ / "Reference" / "lists" / "projects.txt") << "Orion\nVega\n";
    std::unique_lock lock(registrymanager::ConfigLock());
    saved_ = registrymanager::CurrentConfig().data_dir;
    registrymanager::CurrentConfig().data_dir = root_.string();
  }
  void TearDown() override {
    {
      std::unique_lock lock(registrymanager::ConfigLock());
      registrymanager::CurrentConfig().data_dir = saved_;
    }
    fs::remove_all(root_);
  }

  // The fixture with its script, its hiding expression replaced when `hide`
  // is given.
  std::shared_ptr<Flow> Load(const std::string& hide = "") {
    auto parsed = flowmanager::testing::ParseFakeScript(base::Json::parse(
        base::ReadFile((kTestdata / "fake/redact-roundtrip.json").string()).value()));
    EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    if (!parsed.ok()) return nullptr;
    while ((*parsed)->TurnsLeft() > 0)
      script_->Add((*parsed)->Next());
    auto document = base::Json::parse(
        base::ReadFile((kTestdata / "flows/redact-roundtrip.orlune.gene.flow").string()).value());
    if (!hide.empty()) {
      for (auto& block : document["blocks"])
        if (block["name"] == "hide") block["parameters"]["expression"] = hide;
    }
    auto flow = LoadFlowFromStringWithDir(document.dump(), "", {&registry_, &tools_, &clients_});
    EXPECT_TRUE(flow.ok()) << flow.error().message();
    if (!flow.ok()) return nullptr;
    EXPECT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
    return *flow;
  }

  // Runs `input` through `flow`: the one answer's text and what the model was sent.
  std::pair<std::string, std::string> Run(Flow& flow, const std::string& input) {
    auto answers = flow.Input(Value(input));
    EXPECT_TRUE(answers.ok()) << answers.error().message();
    if (!answers.ok() || answers->size() != 1) return {};
    const auto sends = script_->Sends();
    EXPECT_EQ(sends.size(), 1u);
    return {std::get<const LLMFlowMessagePayload*>(answers->front()->GetPayload())->message,
            sends.empty() ? "" : sends.front().content};
  }

  flowmanager::testing::FakeScriptPtr script_ =
      std::make_shared<flowmanager::testing::FakeScript>();
  secretsmanager::testing::FakeKeyring keyring_;
  secretsmanager::ProviderVaultType vault_{[this] { return &keyring_; }};
  providers::Registry registry_{vault_};
  toolmanager::ToolManager tools_;
  LLMClientCache clients_;
  fs::path root_;
  std::string saved_;
};

TEST_F(RedactRoundTrip, TheModelSeesNoPersonalDataAndTheAnswerHasItBack) {
  auto flow = Load();
  ASSERT_NE(flow, nullptr);
  const std::string input =
      "Please write to John Smith at john.smith@example.com or call 555-123-4567.";
  const auto [answer, sent] = Run(*flow, input);
  for (const char* personal : {"john.smith@example.com", "555-123-4567", "John", "Smith"})
    EXPECT_EQ(sent.find(personal), std::string::npos) << personal << " in " << sent;
  EXPECT_NE(sent.find("<<<REDACTED-EMAIL-1>>>"), std::string::npos) << sent;
  EXPECT_EQ(answer, input);
}

// Two calls over one message share its numbering, and a word list adds its
// own tokens: each value comes back where it stood.
TEST_F(RedactRoundTrip, TwoCallsAndAWordListPutEveryValueBackInItsPlace) {
  auto flow = Load(
      "redact(messageText, 'email', {'project': 'lists/projects.txt'}) + ' cc ' + "
      "redact('bob@example.com on Vega', 'email', {'project': 'lists/projects.txt'})");
  ASSERT_NE(flow, nullptr);
  const auto [answer, sent] = Run(*flow, "ann@example.com on Orion");
  EXPECT_EQ(sent,
            "<<<REDACTED-EMAIL-1>>> on <<<REDACTED-PROJECT-1>>> cc <<<REDACTED-EMAIL-2>>> on "
            "<<<REDACTED-PROJECT-2>>>");
  EXPECT_EQ(answer, "ann@example.com on Orion cc bob@example.com on Vega");
}

// The fixture with a Label block after the model and an Emit block speaking
// for it: the spoken message keeps the labels the model set and the map of
// what was hidden.
TEST_F(RedactRoundTrip, AnEmitAfterALabelCarriesLabelsAndTheRedactionMap) {
  auto document = base::Json::parse(
      base::ReadFile((kTestdata / "flows/redact-roundtrip.orlune.gene.flow").string()).value());
  document["blocks"].push_back(base::Json::parse(R"({"name": "Sort", "type": "LLM Label Block",
      "client_provider": "Scripted", "client_model": "any", "parameters": {"labels":
      [{"label": "route", "description": "where to", "enum_values": ["desk", "bin"]}]}})"));
  document["blocks"].push_back(base::Json::parse(
      R"({"name": "thanks", "type": "Emit Block", "parameters": {"emit_message": "Thanks"}})"));
  document["connections"] = base::Json::parse(R"([
      {"from_block": "question", "to_blocks": ["hide"], "type": 20007},
      {"from_block": "hide", "to_blocks": ["Sort"], "type": 20007},
      {"from_block": "Sort", "to_blocks": ["thanks"], "type": 20007},
      {"from_block": "thanks", "to_blocks": ["answer"], "type": 20007}])");
  flowmanager::testing::FakeTurn call;
  schemas::ToolCall label;
  label.id = "call_1";
  label.type = "function";
  label.function = {label.id, "internal_label_Sort_route", R"({"labelValue":"desk"})"};
  call.tool_calls.push_back(std::move(label));
  script_->Add(std::move(call));
  script_->Add(flowmanager::testing::FakeTurn{.text = "ok"});
  auto flow = LoadFlowFromStringWithDir(document.dump(), "", {&registry_, &tools_, &clients_});
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
  auto answers = (*flow)->Input(Value("Mail ann@example.com"));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  const MessagePtr& spoken = answers->front();
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(spoken->GetPayload())->message, "Thanks");
  // The model's own labels ride along; the one the model set is what counts.
  const TextMap labels = spoken->GetLabels();
  const auto route = labels.find("route");
  ASSERT_NE(route, labels.end());
  EXPECT_EQ(route->second, "desk");
  EXPECT_EQ(spoken->KVGet(std::string(kRedactionMapKey)),
            Value(TextMap{{"email-1", "ann@example.com"}}));
}

}  // namespace
}  // namespace flowmanager::blocks
