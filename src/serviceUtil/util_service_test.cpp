/*
 * Tests the service as a whole: the machine description with and without its records, and the
 * methods as page script reaches them. Call stands in for the page, finding a bound method by name
 * and passing it a JSON array of arguments. The bound calls share one service, so their order
 * matters: each step sees the state the earlier ones left.
 */
#include "serviceUtil/util_service.h"

#include <gtest/gtest.h>

namespace serviceUtil {
namespace {

using base::Json;

base::Result<Json> Call(const platform::webview::BoundService& bound, const std::string& method,
                        Json args) {
  for (const auto& [name, fn] : bound.methods)
    if (name == method) return fn(args);
  // A misspelt or unbound name comes back as an error, so it fails the test's expectations instead
  // of passing unnoticed.
  return base::Error("no method " + method);
}

TEST(UtilServiceTest, MachineInfoFallsBackWhenRecordsAreMissing) {
  // Both machine records are left unset here, so all three values are the fallbacks.
  UtilService bare({.app_version = "2.1.0"});
  EXPECT_EQ(bare.GetMachineInfo(),
            (std::map<std::string, std::string>{
                {"os", "linux"}, {"version", "unknown"}, {"username", "unknown"}}));
  machineid::OSInfo os;
  os.name = "Debian GNU/Linux";
  os.version = "12";
  machineid::CurrentUser user;
  user.username = "ada";
  UtilService full({.app_version = "2.1.0", .machine = {os, user}});
  EXPECT_EQ(full.GetMachineInfo(),
            (std::map<std::string, std::string>{
                {"os", "Debian GNU/Linux"}, {"version", "12"}, {"username", "ada"}}));
}

TEST(UtilServiceTest, BoundMethodsReachTheStore) {
  UtilService service({.app_version = "2.1.0"});
  const auto bound = BindUtilService(service);
  EXPECT_EQ(bound.name, "UtilService");
  ASSERT_TRUE(Call(bound, "SetUIState", Json::array({"local", "orlune_loading_done", "1"})).ok());
  EXPECT_EQ(*Call(bound, "GetUIState", Json::array({"local", "orlune_loading_done"})),
            (Json{{"found", true}, {"value", "1"}}));
  EXPECT_EQ(*Call(bound, "ListUIState", Json::array({"local"})),
            (Json{{"orlune_loading_done", "1"}}));
  // Consume returns the value and removes it, which is why the Get that follows reports it
  // missing.
  EXPECT_EQ(*Call(bound, "ConsumeUIState", Json::array({"local", "orlune_loading_done"})),
            (Json{{"found", true}, {"value", "1"}}));
  EXPECT_EQ(*Call(bound, "GetUIState", Json::array({"local", "orlune_loading_done"})),
            (Json{{"found", false}, {"value", ""}}));
  const auto empty = Call(bound, "SetUIState", Json::array({"local", "", "1"}));
  ASSERT_FALSE(empty.ok());
  // The store's own message must reach the page unchanged through the binding.
  EXPECT_EQ(empty.error().message(), "ui state key is empty");
  EXPECT_EQ(*Call(bound, "GetVersion", Json::array()), "2.1.0");
  // A file address is refused by its scheme, before any browser process is started.
  EXPECT_FALSE(Call(bound, "OpenURLInBrowser", Json::array({"file:///etc/passwd"})).ok());
  // Without an application handle the confirmation answers false at once.
  EXPECT_EQ(*Call(bound, "DialogConfirm", Json::array({"sure?"})), false);
}

}  // namespace
}  // namespace serviceUtil
