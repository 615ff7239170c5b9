/*
 * Keeps one main window reachable and builds the tray menu that acts on it. A page entry asks its
 * window source for a window, brings it up, and sends it to the page by script unless it was just
 * made there. The keeper returns its window while that is open and makes another once the closing
 * hook has cleared the flag, with both sides sharing one locked state.
 */
#include "cmd/orlune/tray.h"

#include <string>

namespace orlune {

MainWindowKeeper::MainWindowKeeper(Opener open) : open_(std::move(open)) {}

base::Result<std::shared_ptr<MainWindowKeeper::Window>> MainWindowKeeper::Get(
    const std::string& page, bool* made_now) {
  if (made_now != nullptr) *made_now = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->window && state_->open) return state_->window;
  }
  // Made outside the lock: the window's own hooks take it.
  std::shared_ptr<Window> made = TRY(open_(page));
  if (made_now != nullptr) *made_now = true;
  // The hook holds the state weakly, so it does nothing once the keeper is gone. It holds the
  // window as a bare pointer, used only for comparison, so the window does not keep itself alive.
  made->OnClosing([weak = std::weak_ptr<State>(state_), closing = made.get()] {
    const auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mu);
    // A late close of an earlier window must not mark its successor closed.
    if (state->window.get() == closing) state->open = false;
  });
  std::lock_guard lock(state_->mu);
  state_->window = made;
  state_->open = true;
  return made;
}

std::shared_ptr<MainWindowKeeper::Window> MainWindowKeeper::Current() const {
  std::lock_guard lock(state_->mu);
  return state_->window;
}

platform::webview::TrayOptions TrayMenu(platform::webview::App* app, MainWindowSource main,
                                        std::string_view icon_png) {
  platform::webview::TrayOptions tray;
  tray.label = "Orlune";
  tray.tooltip = "Orlune — quick access";
  tray.icon_png = icon_png;
  // The way back from anywhere, a page that does not exist included.
  auto open = [main] {
    const MainWindowShown shown = main ? main(kStartPage) : MainWindowShown{};
    if (!shown.window) return;
    shown.window->Focus();
    if (!shown.fresh)
      shown.window->ExecJS(std::string("window.location.href = '") + kStartPage + "'");
  };
  auto go = [main](std::string page) {
    return [main, page] {
      const MainWindowShown shown = main ? main(page) : MainWindowShown{};
      if (!shown.window) return;
      shown.window->Show();
      if (!shown.fresh) shown.window->ExecJS("window.location.href = '" + page + "'");
    };
  };
  // The activate_item set below is an index into this list, so Open has to stay first.
  tray.items = {
      {"Open", open},
      {"Studio", go("/studio")},
      {"Workbench", go("/workbench")},
      {"Run Flows", go("/runflows")},
      {"Settings", go("/secrets")},
      {"", nullptr},
      {"Quit", [app] { app->Quit(); }},
  };
  tray.activate_item = 0;  // a click on the icon opens the main window
  return tray;
}

// The source leaves `fresh` false, so every page entry navigates the window. A null window becomes
// an empty source, on which those entries return at once while Quit still works.
platform::webview::TrayOptions TrayMenu(platform::webview::App* app,
                                        std::shared_ptr<platform::webview::Window> main,
                                        std::string_view icon_png) {
  return TrayMenu(
      app,
      main ? MainWindowSource([main](const std::string&) { return MainWindowShown{main}; })
           : MainWindowSource(),
      icon_png);
}

void SetupSystemTray(platform::webview::App* app, MainWindowSource main,
                     std::string_view icon_png) {
  if (!app) return;
  app->SetTray(TrayMenu(app, std::move(main), icon_png));
}

}  // namespace orlune
