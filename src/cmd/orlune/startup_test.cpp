#include "cmd/orlune/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
    "InitPackages",         "InitRegistry",      "SetAppRootDir",      "ConstructServices",
    "SetDeployHook",        "WireServices",      "StartDefaultServer", "LinkToolManager",
    "StartInitialGeneLoad", "StartSignalRepair", "CreateApplication",  "GiveAppHandle",
    "StartScheduler",       "OpenMainWindow",    "SetupTray",          "StartEmitters",
    "RunEventLoop",         "Shutdown"};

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

// The entry answering --help, then 0 when it has set the environment the web process reads.
int EnvironmentAfterHelp() {
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  char program[] = "orlune";
  char help[] = "--help";
  char* argv[] = {program, help, nullptr};
  if (Main(2, argv) != 0) return 2;
  const char* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const char* cpu = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  return compositing && cpu && std::string(compositing) == "1" && std::string(cpu) == "1" ? 0 : 1;
}

// setenv races any getenv of another thread, and constructing the start-up already starts
// threads: the entry sets the environment before it does anything else, so even when it
// only answers --help. In a process of its own, run afresh, whose environment is its own.
TEST(Startup, TheEntrySetsTheEnvironmentBeforeAnythingElse) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD"))
      GTEST_SKIP() << "this machine has a GPU render node: WebKit keeps its GPU painting";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(EnvironmentAfterHelp()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orlune
