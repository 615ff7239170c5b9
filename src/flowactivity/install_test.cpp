/*
 * Runs a real two-block flow with the renderers installed and reads what arrives at a recording
 * sink. A test builds its own flow, installs callbacks through an Owner made by Lines, and calls
 * Run, which feeds one value in and takes the recorded lines. The lines of a live run are set
 * against the silence after teardown or after muting.
 */
#include "flowactivity/install.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"

namespace flowactivity {
namespace {

// Lines as a sink records them, from any thread.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  OwnerPtr Owner(LineStyle style) {
    // The sink holds a plain pointer to this Lines, which must therefore outlive every flow that
    // still has the callback; here the fixture member outlives the flow local to each test.
    return std::make_shared<flowactivity::Owner>(style, [this](const std::string& html) {
      std::lock_guard lock(mu);
      lines.push_back(html);
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    // Returns the lines and leaves the list empty, so the next run is judged on its own lines
    // alone.
    return std::exchange(lines, {});
  }
};

// guest (Input) -> greeting (Output).
std::shared_ptr<flowmanager::Flow> GreetingFlow() {
  auto flow = flowmanager::NewFlow("greeting", "", "1");
  for (auto [name, kind] : {std::pair{"guest", flowmanager::BlockTypeInput},
                            std::pair{"greeting", flowmanager::BlockTypeOutput}}) {
    auto block = flowmanager::NewBlock(name, "", kind, nullptr);
    EXPECT_TRUE(block.ok());
    (*block)->SetAvatar(name == std::string("guest") ? "owl" : "");
    EXPECT_TRUE(flow->AddBlock(*block).ok());
  }
  EXPECT_TRUE(
      flow->AddConnection("guest", {"greeting"}, "", flowmanager::ConnectionTypeDefault).ok());
  EXPECT_TRUE(flow->SetTimeout(std::chrono::minutes(1)).ok());
  return flow;
}

class InstallTest : public ::testing::Test {
 protected:
  // SetUp runs before each test, so registering the kinds has to succeed again when tests share a
  // process.
  void SetUp() override { ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok()); }

  std::vector<std::string> Run(flowmanager::Flow& flow) {
    auto results = flow.Input(flowmanager::Value("Ada"));
    EXPECT_TRUE(results.ok()) << (results.ok() ? "" : results.error().message());
    return lines.Take();
  }

  Lines lines;
};

TEST_F(InstallTest, EveryDecisionAndFinishOfARunBecomesALine) {
  auto flow = GreetingFlow();
  InstallFlowCallbacks(flow.get(), lines.Owner(LineStyle::kBackgroundRun));
  const auto got = Run(*flow);
  ASSERT_FALSE(got.empty());
  bool connection = false;
  bool finish_with_ada = false;
  // The flags gather over all lines, as the order of the lines is not checked.
  for (const std::string& line : got) {
    connection |= line.find("workbench-connection-status--allowed") != std::string::npos &&
                  line.find("\"guest\"") != std::string::npos;
    finish_with_ada |=
        line.find(
            "\"greeting\"</span> finished with message "
            "'<span class='workbench-block-message'>{Ada  []}</span>'") != std::string::npos;
    // Background runs write no avatar on a finish line.
    if (line.find("finished with") != std::string::npos) {
      EXPECT_EQ(line.find("<img"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(connection);
  EXPECT_TRUE(finish_with_ada);
}

TEST_F(InstallTest, NothingReachesTheSinkAfterTeardownOrMute) {
  auto flow = GreetingFlow();
  InstallFlowCallbacks(flow.get(), lines.Owner(LineStyle::kSession));
  ASSERT_FALSE(Run(*flow).empty());
  TeardownFlowCallbacks(flow.get());
  EXPECT_TRUE(Run(*flow).empty());

  // A new owner replaces the do-nothing callbacks, so the silence below comes from Mute and not
  // from the teardown above.
  auto owner = lines.Owner(LineStyle::kSession);
  InstallFlowCallbacks(flow.get(), owner);
  owner->Mute();
  EXPECT_TRUE(Run(*flow).empty());
}

TEST_F(InstallTest, MissingFlowBlockOrOwnerChangesNothing) {
  auto flow = GreetingFlow();
  InstallFlowCallbacks(nullptr, lines.Owner(LineStyle::kSession));
  InstallFlowCallbacks(flow.get(), nullptr);
  InstallBlockCallbacks(nullptr, lines.Owner(LineStyle::kSession));
  TeardownFlowCallbacks(nullptr);
  (void)Run(*flow);
  EXPECT_TRUE(lines.Take().empty());
}

}  // namespace
}  // namespace flowactivity
