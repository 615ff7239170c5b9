// Quitting the real start-up while a page call is still inside a service and a native file
// dialog is open (under Xvfb, see scripts/test.d/70-app): each call runs on a thread of its
// own, and the services it works in go with the start-up object, so the shut-down must wait
// for it; the dialog runs a loop of its own, which must not hold up the quit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "cmd/orlune/testing/page_rig.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using base::Json;
using platform::webview::Method;

TEST(Quit, APageCallReturnsBeforeTheServicesGoAndAnOpenDialogAnswersCancelled) {
  std::promise<void> entered;
  std::promise<void> quitting;
  std::shared_future<void> quit = quitting.get_future().share();
  std::atomic<bool> returned = false;
  std::atomic<bool> returned_at_shutdown_end = false;

  pagetest::RigOptions options;
  options.adjust_services = [&](std::vector<platform::webview::BoundService>& services) {
    const bool wrapped =
        pagetest::WrapMethod(services, "UtilService", "GetVersion", [&](Method inner) -> Method {
          return [&, inner](const Json& args) {
            // The pages' own calls go through; the test's is marked.
            if (args != Json::array({"held"})) return inner(args);
            entered.set_value();
            quit.wait();
            // A call that still has work to do when the loop has ended: it outlasts a
            // shut-down that does not wait for it.
            std::this_thread::sleep_for(300ms);
            auto answer = inner(args);
            returned = true;
            return answer;
          };
        });
    EXPECT_TRUE(wrapped);
  };
  options.before_shutdown = [&] { quitting.set_value(); };
  options.after_shutdown = [&] { returned_at_shutdown_end = returned.load(); };

  std::future<base::Result<std::string>> save;
  const int status = pagetest::RunWithApp(
      [&] {
        save = std::async(std::launch::async,
                          [] { return pagetest::App().SaveFileDialog({.title = "Save at quit"}); });
        // xdotool may trip over a window that goes while it looks (an X error): it looks again.
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
          shown = pagetest::RunProgram(
              {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Save at quit$"});
        }
        EXPECT_TRUE(shown);
        pagetest::Driver page(pagetest::MainWindow());
        // Not awaited: the call is still running when the page goes.
        const auto sent = page.Run("orlune.services.UtilService.GetVersion('held'); return true;");
        EXPECT_TRUE(sent.ok()) << (sent.ok() ? "" : sent.error().message());
        EXPECT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
        return 0;
      },
      options);

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(returned_at_shutdown_end);
  ASSERT_EQ(save.wait_for(30s), std::future_status::ready) << "the dialog still waits";
  const auto saved = save.get();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, "") << "a dialog cancelled by the quit chooses no file";
}

}  // namespace
}  // namespace orlune
