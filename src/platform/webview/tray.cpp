#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/webview/gtk_shell.h"

namespace platform::webview {

namespace {

// The indicator, its menu and the folder its icon file lives in (tray hosts load icons by
// file name, not from memory).
//
// The icon is named by its absolute path, never as a name within an icon theme folder:
// with a theme folder set, the indicator's stand-in for desktops without a tray host
// (a GtkStatusIcon) reads past the end of GTK's search path list as soon as it shows.
struct TrayState {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;
  std::vector<std::unique_ptr<std::function<void()>>> actions;

  ~TrayState() {
    if (indicator) g_object_unref(indicator);
    if (menu) gtk_widget_destroy(menu);
    if (!icon_dir.empty()) {
      std::remove((icon_dir + "/orlune-tray.png").c_str());
      rmdir(icon_dir.c_str());
    }
  }
};

void RunAction(GtkMenuItem*, gpointer data) {
  auto& action = *static_cast<std::function<void()>*>(data);
  if (action) action();
}

}  // namespace

bool GtkApp::SetTray(TrayOptions options) {
  bool made = false;
  ui_->Sync([&] {
    auto state = std::make_shared<TrayState>();
    std::string icon_name = "application-x-executable";
    if (!options.icon_png.empty()) {
      gchar* dir = g_dir_make_tmp("orlune-tray-XXXXXX", nullptr);
      if (dir) {
        state->icon_dir = dir;
        g_free(dir);
        const std::string file = state->icon_dir + "/orlune-tray.png";
        if (g_file_set_contents(file.c_str(), options.icon_png.data(),
                                static_cast<gssize>(options.icon_png.size()), nullptr))
          icon_name = file;
      }
    }
    const std::string id = options.label.empty() ? "orlune" : options.label;
    state->indicator =
        app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!state->indicator) return;
    app_indicator_set_title(state->indicator, options.label.c_str());
    state->menu = gtk_menu_new();
    g_object_ref_sink(state->menu);
    for (std::size_t i = 0; i < options.items.size(); ++i) {
      auto& item = options.items[i];
      GtkWidget* widget = item.label.empty() ? gtk_separator_menu_item_new()
                                             : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.label.empty()) {
        state->actions.push_back(std::make_unique<std::function<void()>>(std::move(item.action)));
        g_signal_connect(widget, "activate", G_CALLBACK(RunAction), state->actions.back().get());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
      if (static_cast<int>(i) == options.activate_item)
        app_indicator_set_secondary_activate_target(state->indicator, widget);
    }
    gtk_widget_show_all(state->menu);
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray_ = std::move(state);
    made = true;
  });
  return made;
}

}  // namespace platform::webview
