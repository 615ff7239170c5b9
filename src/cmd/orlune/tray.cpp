#include "cmd/orlune/tray.h"

#include <string>

namespace orlune {

platform::webview::TrayOptions TrayMenu(platform::webview::App* app,
                                        std::shared_ptr<platform::webview::Window> main,
                                        std::string_view icon_png) {
  platform::webview::TrayOptions tray;
  tray.label = "Orlune";
  tray.tooltip = "Orlune — quick access";
  tray.icon_png = icon_png;
  // The way back from anywhere, a page that does not exist included.
  auto open = [main] {
    if (!main) return;
    main->Focus();
    main->ExecJS(std::string("window.location.href = '") + kStartPage + "'");
  };
  auto go = [main](std::string page) {
    return [main, page] {
      if (!main) return;
      main->Show();
      main->ExecJS("window.location.href = '" + page + "'");
    };
  };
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

void SetupSystemTray(platform::webview::App* app, std::shared_ptr<platform::webview::Window> main,
                     std::string_view icon_png) {
  if (!app) return;
  app->SetTray(TrayMenu(app, std::move(main), icon_png));
}

}  // namespace orlune
