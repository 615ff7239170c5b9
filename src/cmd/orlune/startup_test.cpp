#include "cmd/orlune/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cmd/orlune/app.h"

namespace orlune {
namespace {

// Records the steps in the order they run; named steps can be made to fail.
class RecordingSteps final : public StartupSteps {
 public:
  std::vector<std::string> ran;
  std::string failing;

  void PrepareEnvironment() override { ran.push_back("PrepareEnvironment"); }
  void InitPackages() override { ran.push_back("InitPackages"); }
  void InitRegistry() override { ran.push_back("InitRegistry"); }
  void SetAppRootDir() override { ran.push_back("SetAppRootDir"); }
  void ConstructServices() override { ran.push_back("ConstructServices"); }
  void SetDeployHook() override { ran.push_back("SetDeployHook"); }
  void WireServices() override { ran.push_back("WireServices"); }
  void StartDefaultServer() override { ran.push_back("StartDefaultServer"); }
  void LinkToolManager() override { ran.push_back("LinkToolManager"); }
  void StartInitialGeneLoad() override { ran.push_back("StartInitialGeneLoad"); }
  void StartSignalRepair() override { ran.push_back("StartSignalRepair"); }
  base::Status CreateApplication() override { return Step("CreateApplication"); }
  void GiveAppHandle() override { ran.push_back("GiveAppHandle"); }
  void StartScheduler() override { ran.push_back("StartScheduler"); }
  base::Status OpenMainWindow() override { return Step("OpenMainWindow"); }
  void SetupTray() override { ran.push_back("SetupTray"); }
  void StartEmitters() override { ran.push_back("StartEmitters"); }
  base::Status RunEventLoop() override { return Step("RunEventLoop"); }
  void Shutdown() override { ran.push_back("Shutdown"); }

 private:
  base::Status Step(const char* name) {
    ran.push_back(name);
    if (failing == name) return base::Error(std::string(name) + " failed");
    return base::Ok();
  }
};

const std::vector<std::string> kOrder = {
    "PrepareEnvironment", "InitPackages",         "InitRegistry",      "SetAppRootDir",
    "ConstructServices",  "SetDeployHook",        "WireServices",      "StartDefaultServer",
    "LinkToolManager",    "StartInitialGeneLoad", "StartSignalRepair", "CreateApplication",
    "GiveAppHandle",      "StartScheduler",       "OpenMainWindow",    "SetupTray",
    "StartEmitters",      "RunEventLoop",         "Shutdown"};

TEST(Startup, RunsEveryStepInOrderAndEndsWithStatusZero) {
  RecordingSteps steps;
  EXPECT_EQ(RunStartup(steps), 0);
  EXPECT_EQ(steps.ran, kOrder);
}

TEST(Startup, AFailedShellStepEndsWithStatusOneAndRunsNothingAfter) {
  for (const char* failing : {"CreateApplication", "OpenMainWindow", "RunEventLoop"}) {
    SCOPED_TRACE(failing);
    RecordingSteps steps;
    steps.failing = failing;
    EXPECT_EQ(RunStartup(steps), 1);
    const auto at = std::find(kOrder.begin(), kOrder.end(), failing);
    EXPECT_EQ(steps.ran, std::vector<std::string>(kOrder.begin(), at + 1));
  }
}

// The threads of this process.
int Threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// The real start-up's first step, as the program takes it: the steps constructed, then
// run; the process ends there with the number of threads it had when the environment was
// set as its status.
class FirstStepOnly final : public StartupSteps {
 public:
  explicit FirstStepOnly(OrluneStartup& real) : real_(real) {}
  void PrepareEnvironment() override {
    real_.PrepareEnvironment();
    threads_ = Threads();
  }
  void InitPackages() override { std::_Exit(threads_); }
  void InitRegistry() override {}
  void SetAppRootDir() override {}
  void ConstructServices() override {}
  void SetDeployHook() override {}
  void WireServices() override {}
  void StartDefaultServer() override {}
  void LinkToolManager() override {}
  void StartInitialGeneLoad() override {}
  void StartSignalRepair() override {}
  base::Status CreateApplication() override { return base::Ok(); }
  void GiveAppHandle() override {}
  void StartScheduler() override {}
  base::Status OpenMainWindow() override { return base::Ok(); }
  void SetupTray() override {}
  void StartEmitters() override {}
  base::Status RunEventLoop() override { return base::Ok(); }
  void Shutdown() override {}

 private:
  OrluneStartup& real_;
  int threads_ = 0;
};

// setenv races any getenv of another thread, so the environment is set while the process
// has its one thread: in a process of its own (run afresh, not forked from this one, whose
// earlier tests may have left threads).
TEST(Startup, TheEnvironmentIsSetWhileTheProcessHasOneThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OrluneStartup real(Flags{});
        FirstStepOnly steps(real);
        (void)RunStartup(steps);
        std::_Exit(100);  // the first step never ran
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace orlune
