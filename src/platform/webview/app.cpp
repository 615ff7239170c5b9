#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/webview/gtk_shell.h"
#include "platform/webview/page_runtime.h"

namespace platform::webview {

namespace {

void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = app->assets().Find(path ? path : "/");
  const bool found = asset.has_value();
  if (!found) asset = app->assets().NotFound(path ? path : "/");
  GInputStream* stream;
  gint64 size;
  if (!found) app->Log(LogLevel::kWarn, "asset not found", {{"path", path ? path : ""}});
  if (asset) {
    // The embedded data lives as long as the program: no copy, nothing to free.
    stream = g_memory_input_stream_new_from_data(asset->data.data(),
                                                 static_cast<gssize>(asset->data.size()), nullptr);
    size = static_cast<gint64>(asset->data.size());
  } else {
    stream = g_memory_input_stream_new();
    size = 0;
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  if (asset) {
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404,
                                          found ? nullptr : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The prepared view has no window to load again; its process is the windows' process.
void OnPreparedProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer data) {
  static_cast<GtkApp*>(data)->WebProcessEnded(WebProcessEndReason(reason));
}

void OnNoticeResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  app->NoticeAnswered(GTK_WIDGET(dialog), response);
}

}  // namespace

// Without a GPU (no render node, as under Xvfb on a server) WebKit's GL painting runs on
// Mesa's software renderer, whose threads crashed the web process now and then under load,
// and its compositor repaints the whole page for every change. Skia on the CPU without the
// compositor paints only what changed. What the person set stays as set.
void PrepareProcessEnvironment(const std::string& dri_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", /*overwrite=*/0);
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
}

base::Result<std::unique_ptr<App>> App::Create(AppOptions options) {
  auto app = std::make_unique<GtkApp>(std::move(options));
  TRY(app->Init());
  return std::unique_ptr<App>(std::move(app));
}

App::~App() = default;

GtkApp::GtkApp(AppOptions options)
    : options_(std::move(options)),
      assets_(options_.assets, options_.not_found_page),
      runtime_script_(PageRuntimeScript(options_.services)),
      ui_(std::make_shared<UiThread>()) {
  for (const auto& service : options_.services) {
    for (const auto& [name, fn] : service.methods)
      methods_[service.name][name] = fn;
  }
}

base::Status GtkApp::Init() {
  if (!options_.program_name.empty()) g_set_prgname(options_.program_name.c_str());
  if (!options_.name.empty()) g_set_application_name(options_.name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::Error("cannot open display");
  icon_ = PixbufFromPng(options_.icon_png);
  if (icon_) gtk_window_set_default_icon(icon_);

  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, "app", ServeAsset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  PrepareWebProcess();
  return base::Ok();
}

// A web process of its own per window costs its start (seconds on a loaded machine) and the
// parse of the scripts every page brings before anything shows. The windows' views are made
// beside this one, so they all live in the process it starts now, where the prepared page
// leaves those scripts and sheets in the memory cache, parsed.
void GtkApp::PrepareWebProcess() {
  prepared_view_ = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr)));
  g_signal_connect(prepared_view_, "web-process-terminated",
                   G_CALLBACK(OnPreparedProcessTerminated), this);
  LoadPreparedPage();
}

void GtkApp::LoadPreparedPage() {
  if (options_.prepared_page.empty()) {
    webkit_web_view_load_html(prepared_view_, "", (std::string(kPageOrigin) + "/").c_str());
  } else {
    webkit_web_view_load_uri(prepared_view_, PageUrl(options_.prepared_page).c_str());
  }
}

GtkApp::~GtkApp() {
  ui_->Close();
  if (reload_source_) g_source_remove(reload_source_);
  CloseNotice();
  for (auto& w : std::vector(windows_))
    w->Close();
  windows_.clear();
  tray_.reset();
  if (prepared_view_) g_object_unref(prepared_view_);
  if (context_) g_object_unref(context_);
  if (icon_) g_object_unref(icon_);
}

base::Status GtkApp::Run() {
  if (quit_) return base::Ok();
  running_ = true;
  gtk_main();
  running_ = false;
  ui_->Close();
  // Calls the pages sent and that have not started go unanswered: nothing is left to show
  // an answer in.
  calls_.Close();
  return base::Ok();
}

void GtkApp::Quit() {
  ui_->Sync([this] {
    quit_ = true;
    CloseNotice();
    CancelOpenDialogs();
    for (auto& w : std::vector(windows_))
      w->Close();
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
  });
}

bool GtkApp::WaitForCalls(std::chrono::milliseconds limit) {
  return calls_.WaitIdle(limit);
}

base::Result<std::shared_ptr<Window>> GtkApp::OpenWindow(WindowOptions options) {
  std::shared_ptr<GtkWindowImpl> window;
  const bool ran = ui_->Sync([&] {
    if (quit_) return;
    window = std::make_shared<GtkWindowImpl>(*this, ui_);
    window->Build(options);
    windows_.push_back(window);
  });
  if (!ran || !window) return base::Error("the window shell has ended");
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkApp::CurrentWindow() {
  std::shared_ptr<Window> current;
  ui_->Sync([&] {
    for (const auto& w : windows_)
      if (w->HasFocus()) current = w;
  });
  return current;
}

void GtkApp::WindowDestroyed(GtkWindowImpl* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  if (windows_.empty() && running_ && gtk_main_level() > 0) {
    // The loop ends as on a quit: work already queued for this round still runs, and a
    // dialog it asks for must not be shown and hold the end up.
    quit_ = true;
    CloseNotice();
    CancelOpenDialogs();
    gtk_main_quit();
  }
}

bool GtkApp::Listened(std::string_view name) {
  std::lock_guard lock(listened_mu_);
  const auto it = listened_.find(name);
  return it != listened_.end() && it->second > 0;
}

void GtkApp::CountListeners(const std::string& name, int delta) {
  std::lock_guard lock(listened_mu_);
  if ((listened_[name] += delta) <= 0) listened_.erase(name);
}

void GtkApp::WebProcessEnded(const std::string& why) {
  if (quit_ || reload_source_) return;
  // Every view of the process reports its end in the same round of the loop: the pages are
  // loaded again, and the person told, once they all have.
  end_why_ = why;
  reload_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->LoadPagesAgain();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkApp::LoadPagesAgain() {
  reload_source_ = 0;
  if (quit_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool again = last_end_ && now - *last_end_ < kRepeatedEnd;
  last_end_ = now;
  // The prepared view first, so that the windows' views, made beside it, go to the process
  // its load starts.
  LoadPreparedPage();
  for (const auto& w : windows_)
    w->LoadAgain();
  ShowEndNotice(again, end_why_);
}

void GtkApp::ShowEndNotice(bool again, const std::string& why) {
  CloseNotice();
  const std::string name = options_.name.empty() ? "The application" : options_.name;
  // Not modal: the windows work again at once, and the notice only tells why they blinked.
  GtkWidget* notice = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, again ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
      GTK_BUTTONS_NONE, "%s",
      again ? "The pages stopped working again." : "The pages stopped working.");
  gtk_window_set_title(
      GTK_WINDOW(notice),
      (name + (again ? ": the pages stopped again" : ": the pages were loaded again")).c_str());
  const char* detail =
      again ? "The process that shows the windows' pages ended a second time within two "
              "minutes (%s). Every window shows its page again; if this goes on, quit %s and "
              "start it again."
            : "The process that shows the windows' pages ended (%s). Every window shows its "
              "page again; what %s was doing goes on. A page's entries not yet saved need "
              "entering again.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), detail, why.c_str(),
                                           name.c_str());
  if (again) gtk_dialog_add_button(GTK_DIALOG(notice), "_Quit", kNoticeQuit);
  gtk_dialog_add_button(GTK_DIALOG(notice), again ? "_Keep open" : "_OK", GTK_RESPONSE_CLOSE);
  // Return or a stray key press keeps the app: quitting takes the button or its key.
  gtk_dialog_set_default_response(GTK_DIALOG(notice), GTK_RESPONSE_CLOSE);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(notice), GTK_RESPONSE_CLOSE));
  g_signal_connect(notice, "response", G_CALLBACK(OnNoticeResponse), this);
  notice_ = notice;
  gtk_widget_show_all(notice);
  gtk_window_present(GTK_WINDOW(notice));
}

void GtkApp::NoticeAnswered(GtkWidget* notice, int response) {
  if (notice != notice_) return;
  CloseNotice();
  if (response == kNoticeQuit) Quit();
}

void GtkApp::CloseNotice() {
  if (!notice_) return;
  GtkWidget* notice = std::exchange(notice_, nullptr);
  gtk_widget_destroy(notice);
}

void GtkApp::CancelOpenDialogs() {
  const auto ours = [&](gpointer window) {
    return std::ranges::any_of(open_dialogs_, [&](GtkDialog* d) { return d == window; });
  };
  // GTK runs dialogs of its own on top of ours (the save chooser's question whether to
  // replace a file), each in a loop nested in ours: ours cannot end before they do.
  std::vector<std::pair<int, GtkDialog*>> nested;  // how far below one of ours
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (!GTK_IS_DIALOG(l->data) || ours(l->data)) continue;
    int depth = 1;
    for (GtkWindow* w = gtk_window_get_transient_for(GTK_WINDOW(l->data)); w;
         w = gtk_window_get_transient_for(w), ++depth) {
      if (ours(w)) {
        nested.emplace_back(depth, GTK_DIALOG(g_object_ref(l->data)));
        break;
      }
    }
  }
  g_list_free(toplevels);
  std::ranges::stable_sort(nested, std::greater{}, &std::pair<int, GtkDialog*>::first);
  for (const auto& [depth, dialog] : nested) {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    g_object_unref(dialog);
  }
  // Each answer ends that dialog's loop once the dialogs opened inside it have ended.
  for (GtkDialog* dialog : std::vector(open_dialogs_))
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
}

std::vector<Screen> GtkApp::Screens() {
  std::vector<Screen> screens;
  ui_->Sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      GdkRectangle w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      screens.push_back(
          {m == primary, {g.x, g.y, g.width, g.height}, {w.x, w.y, w.width, w.height}});
    }
  });
  return screens;
}

void GtkApp::Emit(std::string_view name, const base::Json& data) {
  Dispatch(CallOrigin(), name, data);
}

void GtkApp::EmitTo(const CallOrigin& to, std::string_view name, const base::Json& data) {
  Dispatch(to, name, data);
}

void GtkApp::Dispatch(const CallOrigin& to, std::string_view name, const base::Json& data) {
  auto script = std::make_shared<std::string>(EventDispatchScript(name, data));
  auto name_held = std::make_shared<std::string>(name);
  if (ui_->closed()) return;
  // Queued even from the UI thread, so an emitter never re-enters page script. The window
  // is looked up there, where windows close, so the last hold on it goes there too.
  PostToUi([this, ui = ui_, script, name = std::move(name_held), to] {
    if (ui->closed()) return;
    const std::shared_ptr<Window> only = to.window();
    if (to.known() && !only) return;
    for (const auto& w : windows_) {
      if (only && w != only) continue;
      // A page that does not listen is not woken: a clock ticking for the loading page
      // would otherwise run script in every page every second.
      if (w->view() && w->Listens(*name)) {
        webkit_web_view_evaluate_javascript(w->view(), script->c_str(),
                                            static_cast<gssize>(script->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
  });
}

void GtkApp::HandleCall(CallOrigin origin, const std::string& service, const std::string& method,
                        base::Json args, WebKitScriptMessageReply* reply, JSCContext* js) {
  Method fn;
  if (auto s = methods_.find(service); s != methods_.end()) {
    if (auto m = s->second.find(method); m != s->second.end()) fn = m->second;
  }
  if (!fn) {
    const std::string text = "no bound method " + service + "." + method;
    Log(LogLevel::kWarn, text);
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // Off the UI thread, so a method may wait without holding the pages up; the pool bounds
  // how many run at once. Only what the call holds goes with it: a call that runs on past
  // the application's end reaches nothing of it.
  calls_.Submit([fn = std::move(fn), args = std::move(args), origin = std::move(origin), reply, js,
                 ui = ui_](bool refused) mutable {
    base::Result<base::Json> result = base::Error("the application is closing");
    try {
      // The method and what it holds go before the call counts as ended.
      if (!refused) {
        const CallOriginScope from(std::move(origin));
        result = std::exchange(fn, nullptr)(args);
      }
    } catch (const std::exception& e) {
      result = base::Error(std::string("internal error: ") + e.what());
    } catch (...) {
      result = base::Error("internal error");
    }
    fn = nullptr;
    auto text = std::make_shared<std::string>(result.ok() ? base::ToJsonText(*result)
                                                          : result.error().message());
    const bool ok = result.ok();
    PostToUi([reply, js, text, ok, ui] {
      if (!ui->closed()) {
        if (ok) {
          JSCValue* value = jsc_value_new_string(js, text->c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(reply, text->c_str());
        }
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
}

void GtkApp::Log(LogLevel level, std::string message, std::vector<LogAttr> attrs) {
  const auto& logger = options_.logger;
  if (!logger || !logger->Enabled(level)) return;
  (void)logger->Handle(
      {std::chrono::system_clock::now(), level, std::move(message), std::move(attrs)});
}

GdkPixbuf* PixbufFromPng(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

GdkRGBA ToRgba(const Colour& c) {
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace platform::webview
