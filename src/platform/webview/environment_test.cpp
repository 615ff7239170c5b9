// What the web process finds in the environment, by what the machine's GPU folder holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/webview.h"

namespace platform::webview {
namespace {

constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Keeps an unset variable (none) apart from one set to empty text.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(PrepareProcessEnvironment, PaintsOnTheCpuOnlyWithoutARenderNodeAndKeepsWhatWasSet) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> devices;  // none: no folder at all
    std::optional<std::string> set_before;            // of the compositing switch
    std::optional<std::string> compositing;
    std::optional<std::string> cpu;
  };
  // An expected none means the variable must stay unset. The last row shows that the two are
  // decided separately: compositing keeps its "0" while the CPU switch still becomes "1".
  const Case cases[] = {
      {"a render node", {{"card0", "renderD128"}}, std::nullopt, std::nullopt, std::nullopt},
      {"a display card only", {{"card0"}}, std::nullopt, "1", "1"},
      {"no GPU folder", std::nullopt, std::nullopt, "1", "1"},
      {"a value already set", {{"card0"}}, "0", "0", "1"},
  };
  // The environment belongs to the whole process, so both variables are cleared before each case;
  // otherwise a "1" from one row would count as already set in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dri =
        std::filesystem::path(::testing::TempDir()) / "orlune-dri-test";
    // Clears what an interrupted run may have left. For the row without devices the folder then
    // stays absent.
    std::filesystem::remove_all(dri);
    if (c.devices) {
      // Empty plain files stand in for device nodes, so the rows differ by file name alone.
      std::filesystem::create_directories(dri);
      for (const auto& name : *c.devices)
        std::ofstream(dri / name) << "";
    }
    ::unsetenv(kCompositing);
    ::unsetenv(kCpu);
    if (c.set_before) ::setenv(kCompositing, c.set_before->c_str(), 1);
    PrepareProcessEnvironment(dri.string());
    EXPECT_EQ(Env(kCompositing), c.compositing);
    EXPECT_EQ(Env(kCpu), c.cpu);
    std::filesystem::remove_all(dri);
  }
  ::unsetenv(kCompositing);
  ::unsetenv(kCpu);
}

}  // namespace
}  // namespace platform::webview
