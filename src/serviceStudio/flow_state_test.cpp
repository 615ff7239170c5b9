/*
 * Checks the life of the service's current flow: the default it starts with, replacing it,
 * resetting it, and doing all of this from several threads. Flows are held by shared pointer, so
 * the tests compare identity as well as content.
 */
#include <thread>
#include <vector>

#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using testing::StudioTest;

TEST_F(StudioTest, StartsWithTheEmptyDefaultFlowAndResetsToANewOne) {
  auto first = Service().GetFlow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), "Studio Default Flow");
  EXPECT_EQ(first->GetDescription(), "A default flow for the Studio");
  EXPECT_EQ(first->GetVersion(), "draft");
  EXPECT_TRUE(first->GetBlocks().empty());
  EXPECT_TRUE(first->GetConnections().empty());
  EXPECT_EQ(first->GetStudioLayout(), nullptr);
  EXPECT_EQ(first->GetDefaultToolPermission(), nullptr);
  EXPECT_EQ(first->GetTimeout().count(), 0);

  auto mine = flowmanager::NewFlow("Mine", "", "1");
  EXPECT_EQ(Service().SetFlow(mine), "Flow set successfully");
  EXPECT_EQ(Service().GetFlow(), mine);
  // Null is accepted with the same reply; the reset that follows must still bring back a usable
  // flow.
  EXPECT_EQ(Service().SetFlow(nullptr), "Flow set successfully");

  Service().ResetFlowState();
  auto reset = Service().GetFlow();
  ASSERT_NE(reset, nullptr);
  // `first` is still held here, so its address cannot have been reused and the inequality proves a
  // new object.
  EXPECT_NE(reset, first);
  EXPECT_EQ(reset->GetName(), "Studio Default Flow");
  EXPECT_TRUE(reset->GetBlocks().empty());
}

// Pages call in on threads of their own: replacing and reading the current flow at once
// must neither race nor hand out a flow that was never set.
TEST_F(StudioTest, FlowSetAndReadFromEightThreads) {
  StudioService& studio = Service();
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  // Filled before the threads start and only read by them, so the vector itself needs no lock.
  std::vector<std::shared_ptr<flowmanager::Flow>> flows;
  for (int i = 0; i < kThreads; ++i)
    flows.push_back(flowmanager::NewFlow("flow " + std::to_string(i), "", "1"));
  {
    // The jthreads join when this block ends, so the final set and read below run with no other
    // thread at work.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          // The order of the tests matters: for t = 0, round 17 resets, but round 51 divides by
          // both 3 and 17 and sets. The remaining rounds read.
          if ((i + t) % 3 == 0) {
            EXPECT_EQ(studio.SetFlow(flows[static_cast<std::size_t>(t)]), "Flow set successfully");
          } else if ((i + t) % 17 == 0) {
            studio.ResetFlowState();
          } else {
            auto flow = studio.GetFlow();
            // Inside the lambda a failed assertion ends only that thread's work, before the null
            // flow would be used.
            ASSERT_NE(flow, nullptr);
            const std::string name = flow->GetName();
            EXPECT_TRUE(name.starts_with("flow ") || name == "Studio Default Flow") << name;
          }
        }
      });
    }
  }
  studio.SetFlow(flows[3]);
  EXPECT_EQ(studio.GetFlow(), flows[3]);
}

}  // namespace
}  // namespace serviceStudio
