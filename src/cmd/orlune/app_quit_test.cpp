// Start-up and quitting, over and over, each in a process of its own: the
// built-in providers register on a thread of their own while the window comes
// up, and a quit that comes first must neither hang nor leave that thread
// writing into a registry that exit is destroying.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmd/orlune/app.h"
#include "providers/registry.h"

namespace orlune {
namespace {

// Whether the registration had ended when the start-up object went: the nine
// built-in providers are in, and the preconfigured set is closed, so a new
// provider is not preconfigured.
bool RegistrationEnded() {
  int built_in = 0;
  for (const auto& provider : providers::DefaultRegistry().ListProviderSnapshots())
    built_in += provider.name.ends_with("-default") && provider.preconfigured;
  if (built_in != 9) return false;
  if (!providers::DefaultRegistry()
           .RegisterProvider("after-quit", "http://127.0.0.1:1", "", "", "openai", "")
           .ok())
    return false;
  const auto probe = providers::DefaultRegistry().GetProviderSnapshot("after-quit");
  return probe && !probe->preconfigured;
}

// The first steps of the application, then the quit: the start-up object
// goes, and the process exits with its destructors, as after the tray's Quit.
[[noreturn]] void StartAndQuit(const std::string& home, bool load_configuration) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  {
    OrluneStartup startup(Flags{});
    startup.InitPackages();
    if (load_configuration) {
      startup.InitRegistry();
      startup.SetAppRootDir();
      startup.ConstructServices();
    }
  }
  std::exit(RegistrationEnded() ? 0 : 1);
}

TEST(AppQuit, StartAndQuitAHundredTimes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("orlune-quit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  for (int i = 0; i < 100; ++i) {
    // Every other start quits before the configuration is loaded, which the
    // registration waits for.
    EXPECT_EXIT(StartAndQuit(home.string(), i % 2 == 0), ::testing::ExitedWithCode(0), "")
        << "start " << i;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orlune
