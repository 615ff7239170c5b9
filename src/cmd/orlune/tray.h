// The tray icon and its menu.
#pragma once

#include <memory>
#include <string_view>

#include "platform/webview/webview.h"

namespace orlune {

// The page the main window opens on, and which "Open" brings back.
inline constexpr const char* kStartPage = "/dashboard_start.html";

// Puts the icon with the menu Open, Studio, Workbench, Run Flows, Settings and Quit into
// the tray. Does nothing without an application or when the shell gives no tray.
void SetupSystemTray(platform::webview::App* app, std::shared_ptr<platform::webview::Window> main,
                     std::string_view icon_png);

// The menu itself, for SetupSystemTray and its tests.
platform::webview::TrayOptions TrayMenu(platform::webview::App* app,
                                        std::shared_ptr<platform::webview::Window> main,
                                        std::string_view icon_png);

}  // namespace orlune
