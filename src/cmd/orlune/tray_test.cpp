/*
 * Checks the tray menu without a display, by running its actions against a fake window and a fake
 * application. The window logs the calls it gets as strings and the application counts its quits,
 * so a test can compare the exact sequence an entry causes. Both tests build the menu over a fixed
 * window, or over none, so making a closed window anew is not exercised here.
 */
#include "cmd/orlune/tray.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

namespace wv = platform::webview;

// Logs show, hide, focus, close and scripts in call order, a script as "js:" plus its text; the
// other overrides do nothing or answer empty.
struct FakeWindow final : wv::Window {
  std::vector<std::string> calls;
  void Show() override { calls.push_back("show"); }
  void Hide() override { calls.push_back("hide"); }
  void Focus() override { calls.push_back("focus"); }
  void SetSize(int, int) override {}
  void Center() override {}
  void Close() override { calls.push_back("close"); }
  void ExecJS(std::string script) override { calls.push_back("js:" + script); }
  using Window::Evaluate;
  base::Result<base::Json> Evaluate(std::string, std::chrono::milliseconds) override {
    return base::Json();
  }
  void OnRuntimeReady(std::function<void()>) override {}
  void OnClosing(std::function<void()>) override {}
};

// Only Quit leaves a trace; OpenWindow fails, so no window can come from the application itself.
struct FakeApp final : wv::App {
  int quits = 0;
  base::Status Run() override { return base::Ok(); }
  void Quit() override { ++quits; }
  base::Result<std::shared_ptr<wv::Window>> OpenWindow(wv::WindowOptions) override {
    return base::Error("no");
  }
  std::shared_ptr<wv::Window> CurrentWindow() override { return nullptr; }
  std::vector<wv::Screen> Screens() override { return {}; }
  base::Result<std::string> MessageDialog(wv::MessageDialogOptions) override {
    return std::string();
  }
  base::Result<std::vector<std::string>> OpenFileDialog(wv::OpenDialogOptions) override {
    return std::vector<std::string>{};
  }
  base::Result<std::string> SaveFileDialog(wv::SaveDialogOptions) override { return std::string(); }
  bool SetTray(wv::TrayOptions) override { return true; }
  void Emit(std::string_view, const base::Json&) override {}
  bool WaitForCalls(std::chrono::milliseconds) override { return true; }
};

TEST(Tray, MenuOpensPagesInTheMainWindowAndQuits) {
  FakeApp app;
  auto window = std::make_shared<FakeWindow>();
  const auto tray = TrayMenu(&app, window, "png");
  EXPECT_EQ(tray.label, "Orlune");
  EXPECT_EQ(tray.tooltip, "Orlune — quick access");
  EXPECT_EQ(tray.icon_png, "png");

  std::vector<std::string> labels;
  for (const auto& item : tray.items)
    labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Studio", "Workbench", "Run Flows",
                                              "Settings", "", "Quit"}));
  // Fatal on purpose: a negative index cast to size_t would read far outside the list.
  ASSERT_GE(tray.activate_item, 0);
  EXPECT_EQ(tray.items[static_cast<std::size_t>(tray.activate_item)].label, "Open");

  // Entries 0 to 4 are the ones that lead to a page. Entry 5 has an empty label and a null action,
  // so it must not be called, and entry 6 is Quit.
  for (std::size_t i = 0; i < 5; ++i)
    tray.items[i].action();
  // Open focuses the window while the others show it, and each does so before its script. The
  // scripts appear because this window is never reported as fresh.
  EXPECT_EQ(window->calls, (std::vector<std::string>{
                               "focus",
                               "js:window.location.href = '/dashboard_start.html'",
                               "show",
                               "js:window.location.href = '/studio'",
                               "show",
                               "js:window.location.href = '/workbench'",
                               "show",
                               "js:window.location.href = '/runflows'",
                               "show",
                               "js:window.location.href = '/secrets'",
                           }));
  tray.items[6].action();
  EXPECT_EQ(app.quits, 1);
}

TEST(Tray, PageItemsDoNothingWithoutAMainWindow) {
  FakeApp app;
  // The typed null pointer selects the overload that takes a window, which turns it into an empty
  // source.
  const auto tray = TrayMenu(&app, std::shared_ptr<wv::Window>(), "");
  for (std::size_t i = 0; i < 5; ++i)
    tray.items[i].action();  // must not crash
  tray.items[6].action();
  EXPECT_EQ(app.quits, 1);
}

}  // namespace
}  // namespace orlune
