/*
 * Exercises the settings service against a real configuration on disk under a temporary home.
 * Start() stands for a process start: it installs the default configuration and builds a service
 * on it, so a second Start() within a test shows what was saved, not what the first service held
 * in memory. The tests rely on that to tell a stored value from one that merely stayed in memory,
 * and they also drive the service through its table of bound methods.
 */
#include "serviceSettings/settings_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/testing/without_file_override.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/testing/test_home.h"

namespace serviceSettings {
namespace {

using base::Json;

// A process whose configuration lives in a throw-away home, as start-up makes it.
class SettingsServiceTest : public ::testing::Test {
 protected:
  // The environment has to be set before InitFolders works out the folders from it. An inherited
  // XDG_CONFIG_HOME could otherwise direct the configuration to a place outside the temporary
  // home.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    registrymanager::InitFolders(registrymanager::SystemEnv());
  }

  // A fresh process as far as the configuration goes: defaults, then the service loads.
  std::unique_ptr<SettingsService> Start() {
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
    return std::make_unique<SettingsService>(
        SettingsOptions{.close_preconfigured = [this] { ++closed_; }});
  }

  registrymanager::testing::TestHome home_;
  // Counts the calls of the close_preconfigured callback. The callback captures the fixture, so a
  // service must not outlive the test that started it.
  int closed_ = 0;
};

TEST_F(SettingsServiceTest, ValuesOfEveryJsonKindComeBackUnchangedAfterARestart) {
  const std::vector<std::pair<std::string, Json>> values = {
      {"count", 42},
      {"ratio", 0.25},
      {"on", true},
      {"name", "Ada"},
      {"nested", Json{{"a", Json::array({1, "two", nullptr})}, {"b", Json::object()}}},
      {"", "the empty key is a key"},
  };
  {
    auto service = Start();
    EXPECT_EQ(closed_, 1) << "the preconfigured-provider window closes once the store is read";
    EXPECT_EQ(service->GetValue("never-set"), nullptr);
    for (const auto& [key, value] : values) {
      ASSERT_TRUE(service->SetValue(key, value).ok()) << key;
      EXPECT_EQ(service->GetValue(key), value) << key;
    }
    ASSERT_TRUE(service->SetValue("count", 43).ok()) << "an existing value is replaced";
  }
  // The first service is gone by now, so the values have to come from the saved configuration. The
  // key count was changed to 43 after the loop, hence its special case below.
  auto restarted = Start();
  for (const auto& [key, value] : values)
    EXPECT_EQ(restarted->GetValue(key), key == "count" ? Json(43) : value) << key;
}

TEST_F(SettingsServiceTest, AFailedSaveIsReturnedAndTheValueIsNotStored) {
  auto service = Start();
  ASSERT_TRUE(service->SetValue("kept", "before").ok());
  const std::string dir = registrymanager::CurrentFolders().config_dir;
  // Mode 0555 takes away write permission on the folder, so no file can be created or renamed in
  // it.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  base::Status set = base::Ok();
  {
    // A process running as root is not held back by mode bits, so the save has to run without that
    // privilege for the failure to occur.
    base::testing::WithoutFileOverride as_a_user;
    ASSERT_TRUE(as_a_user.ok());
    set = service->SetValue("kept", "after");
  }
  // Write access comes back before the result is checked, so a failing assertion does not leave a
  // read-only folder behind.
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  ASSERT_FALSE(set.ok()) << "a value that will not survive a restart must not pass as saved";
  EXPECT_EQ(set.error().message().rfind("failed to save configuration: ", 0), 0u)
      << set.error().message();
  EXPECT_EQ(service->GetValue("kept"), "after") << "kept in memory for the next save";
  EXPECT_EQ(Start()->GetValue("kept"), "before");
}

TEST_F(SettingsServiceTest, ThemePathAndSettingsRecordThroughTheBinding) {
  auto service = Start();
  const auto bound = BindSettingsService(*service);
  // Looks a method up by its bound name. An unknown name yields an error, so a renamed method
  // fails the test instead of being skipped.
  auto call = [&](const std::string& method, Json args) -> base::Result<Json> {
    for (const auto& [name, fn] : bound.methods)
      if (name == method) return fn(args);
    return base::Error("no method " + method);
  };
  EXPECT_EQ(bound.name, "SettingsService");
  EXPECT_EQ(*call("GetThemeCSSPath", Json::array()), kDefaultThemeCSSPath);
  ASSERT_TRUE(call("SetThemeCSSPath", Json::array({"/themes/dark/theme.css"})).ok());
  EXPECT_EQ(*call("GetThemeCSSPath", Json::array()), "/themes/dark/theme.css");
  ASSERT_TRUE(call("SetThemeCSSPath", Json::array({""})).ok());
  EXPECT_EQ(*call("GetThemeCSSPath", Json::array()), kDefaultThemeCSSPath);

  const Json object = {{"x", Json::array({1, 2})}};
  ASSERT_TRUE(call("SetValue", Json::array({"layout", object})).ok());
  EXPECT_EQ(*call("GetValue", Json::array({"layout"})), object);
  ASSERT_TRUE(call("SetValue", Json::array({"cleared"})).ok()) << "a missing value is null";
  EXPECT_EQ(*call("GetValue", Json::array({"cleared"})), nullptr);
  EXPECT_EQ(*call("GetValue", Json::array({"unknown"})), nullptr);

  // A value stored under the key mcp must not show up in the mcp field of the settings record.
  ASSERT_TRUE(service->SetValue("mcp", "ignored").ok());
  EXPECT_EQ(*call("GetSettings", Json::array()), (Json{{"mcp", ""}}));
}

TEST(AllowedSettingTypes, ExactlyTheSixThePagesShow) {
  EXPECT_EQ(allowedSettingTypes(),
            (std::set<std::string>{"string", "text", "number", "boolean", "range", "list"}));
}

}  // namespace
}  // namespace serviceSettings
