// The tray icon and its menu, and the main window it brings back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/webview/webview.h"

namespace orlune {

// The page the main window opens on, and which "Open" brings back.
inline constexpr const char* kStartPage = "/dashboard_start.html";

// The main window as the tray reaches it. Closing it ends the app only when it was the
// last window; while another window (an interactive run, the Schedule Manager) keeps the
// app running, the tray must still be able to show it, so a closed one is made anew.
class MainWindowKeeper {
 public:
  using Window = platform::webview::Window;
  // Opens a main window at `page` (the start page when empty).
  using Opener = std::function<base::Result<std::shared_ptr<Window>>(const std::string& page)>;
  explicit MainWindowKeeper(Opener open);

  // The open main window, made at `page` when none is; `made` tells which. A window made
  // anew must be opened at its page: a navigation sent before its first page has loaded
  // is lost to that load.
  base::Result<std::shared_ptr<Window>> Get(const std::string& page = {}, bool* made = nullptr);
  // The window last made, open or not; null before the first.
  std::shared_ptr<Window> Current() const;

 private:
  struct State {
    std::mutex mu;
    std::shared_ptr<Window> window;
    bool open = false;
  };
  Opener open_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The main window a menu entry acts on, made at `page` when it was gone (`fresh`); no
// window when there is none to show.
struct MainWindowShown {
  std::shared_ptr<platform::webview::Window> window;
  bool fresh = false;
};
using MainWindowSource = std::function<MainWindowShown(const std::string& page)>;

// Puts the icon with the menu Open, Studio, Workbench, Run Flows, Settings and Quit into
// the tray. Does nothing without an application or when the shell gives no tray.
void SetupSystemTray(platform::webview::App* app, MainWindowSource main, std::string_view icon_png);

// The menu itself, for SetupSystemTray and its tests.
platform::webview::TrayOptions TrayMenu(platform::webview::App* app, MainWindowSource main,
                                        std::string_view icon_png);
// The same over one window that is never made anew.
platform::webview::TrayOptions TrayMenu(platform::webview::App* app,
                                        std::shared_ptr<platform::webview::Window> main,
                                        std::string_view icon_png);

}  // namespace orlune
