#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/webview/gtk_shell.h"
#include "platform/webview/page_runtime.h"

namespace platform::webview {

namespace {

// Set on a view from the moment one of our pages is let replace its document until that load
// ends: WebKit may drop the old document's scripts before the view reports loading.
constexpr const char* kLeavingKey = "orlune-page-leaving";

bool SameDocument(const char* a, const char* b) {
  if (!a || !b) return false;
  const std::string_view x(a), y(b);
  return x.substr(0, x.find('#')) == y.substr(0, y.find('#'));
}

bool IsPageUri(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with(std::string(kPageOrigin) + "/") || u == kPageOrigin;
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  // Only our own pages may reach the bound methods.
  if (!window->view() || !IsPageUri(webkit_web_view_get_uri(window->view()))) {
    webkit_script_message_reply_return_error_message(reply, "not allowed from this page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "page message: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto message = ParsePageMessage(text);
  g_free(text);
  if (!message.ok()) {
    webkit_script_message_reply_return_error_message(reply, message.error().message().c_str());
    return TRUE;
  }
  if (message->type != PageMessage::Type::kCall) {
    JSCValue* undefined = jsc_value_new_undefined(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, undefined);
    g_object_unref(undefined);
    if (message->type == PageMessage::Type::kListen) {
      window->Listen(message->event);
    } else {
      window->RunReadyHooks();
    }
    return TRUE;
  }
  window->app().HandleCall(CallOrigin(window->weak_from_this()), message->service, message->method,
                           std::move(message->args), reply, jsc_value_get_context(value));
  return TRUE;
}

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The windows show the embedded pages only; a page never navigates a window elsewhere.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !IsPageUri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!SameDocument(uri, webkit_web_view_get_uri(view)))
    g_object_set_data(G_OBJECT(view), kLeavingKey, GINT_TO_POINTER(1));
  return FALSE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no menu
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->RunClosingHooks();
  return FALSE;
}

void OnDestroy(GtkWidget*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->Destroyed();
}

// Fails the evaluations of a page once another replaces it; runs those that waited for the
// page to finish loading.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The web view keeps the tooltip of the element under a still pointer across a page
    // change; the next page has no such element, so the tip goes with the page.
    gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
    gtk_widget_trigger_tooltip_query(GTK_WIDGET(view));
    window->PageLeft();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    g_object_set_data(G_OBJECT(view), kLeavingKey, nullptr);
    window->RunAfterLoad();
  }
}

// The page a window shows, kept by the window: once its web process has ended, WebKit no
// longer reports the view's address, and a page's own route (its hash) changes it without a
// load.
void OnUriChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  if (IsPageUri(uri)) static_cast<GtkWindowImpl*>(data)->Showing(uri);
}

// Every window shares one web process; when it goes, its scripts never settle and the
// window keeps its last picture and takes no input, so its end is told with the reason
// WebKit gives, and the shell loads every page again.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  const std::string why = WebProcessEndReason(reason);
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "orlune: the web process of %s ended: %s\n", uri ? uri : "a window",
               why.c_str());
  auto* window = static_cast<GtkWindowImpl*>(data);
  window->FailInPage("the web process ended: " + why);
  window->app().WebProcessEnded(why);
}

constexpr const char* kPageLeft = "the page was left before the script finished";

}  // namespace

std::string WebProcessEndReason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    default:
      return "it was ended";
  }
}

std::string PageUrl(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kPageOrigin) + (url.starts_with('/') ? "" : "/") + url;
}

void EvaluateDone(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<EvalAnswer>> held(
      static_cast<std::shared_ptr<EvalAnswer>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    // Scripts are issued only once a page has loaded, so one that fails while the view loads
    // failed because its page is being replaced. WebKit may drop it before the new page
    // commits, which is when the window fails the rest itself: the same failure, in its words.
    const bool page_going = webkit_web_view_is_loading(WEBKIT_WEB_VIEW(source)) ||
                            g_object_get_data(source, kLeavingKey) != nullptr;
    (*held)->Set(base::Error(page_going ? kPageLeft : error ? error->message : "script failed"));
    if (error) g_error_free(error);
    return;
  }
  base::Json json;  // null for undefined
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) {
      auto parsed = base::ParseJson(text);
      if (parsed.ok()) json = std::move(*parsed);
      g_free(text);
    }
  }
  g_object_unref(value);
  (*held)->Set(std::move(json));
}

void GtkWindowImpl::RunAfterLoad() {
  auto pending = std::move(after_load_);
  after_load_.clear();
  for (auto& fn : pending)
    fn(*this);
}

void GtkWindowImpl::PageLeft() {
  StopListening();
  FailInPage(kPageLeft);
}

void GtkWindowImpl::Listen(const std::string& name) {
  if (listening_.insert(name).second) app_->CountListeners(name, 1);
}

void GtkWindowImpl::StopListening() {
  for (const auto& name : listening_)
    app_->CountListeners(name, -1);
  listening_.clear();
}

void GtkWindowImpl::LoadAgain() {
  if (!window_ || !view_) return;
  // The old document's listeners went with its process.
  StopListening();
  const std::string page = shown_url_;
  const bool focused = gtk_widget_is_focus(GTK_WIDGET(view_));
  // A view that loads again after its process ended gets a process of its own; one made anew
  // beside the prepared view (loaded again first) shares that view's new process, as every
  // window's view did before.
  gtk_widget_destroy(GTK_WIDGET(view_));
  MakeView(options_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page.c_str());
}

void GtkWindowImpl::FailInPage(const std::string& why) {
  auto pending = std::move(in_page_);
  in_page_.clear();
  for (auto& weak : pending) {
    if (auto answer = weak.lock()) answer->Set(base::Error(why));
  }
}

void GtkWindowImpl::MakeView(const WindowOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* runtime =
      webkit_user_script_new(app_->runtime_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, runtime);
  webkit_user_script_unref(runtime);
  g_signal_connect(content, "script-message-with-reply-received::orlune",
                   G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Beside the prepared view: in its web process, and so in its web context.
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", app_->prepared_view(),
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  const GdkRGBA background = ToRgba(options.background);
  webkit_web_view_set_background_color(view_, &background);
  if (!options.context_menu)
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(OnUriChanged), this);
}

void GtkWindowImpl::Build(const WindowOptions& options) {
  options_ = options;
  MakeView(options);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  width_ = options.width;
  height_ = options.height;
  gtk_window_set_default_size(GTK_WINDOW(window_), width_, height_);
  if (options.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (app_->icon()) gtk_window_set_icon(GTK_WINDOW(window_), app_->icon());
  // The window itself wears the page's background too: until the web view draws its first
  // frame, GTK would paint the theme's grey.
  GtkCssProvider* css = gtk_css_provider_new();
  const Colour& c = options.background;
  // Alpha in thousandths, written without the locale's decimal sign.
  const int alpha = c.a * 1000 / 255;
  const std::string rule =
      "window { background-color: rgba(" + std::to_string(int{c.r}) + "," +
      std::to_string(int{c.g}) + "," + std::to_string(int{c.b}) + "," +
      (alpha >= 1000 ? std::string("1") : "0." + std::to_string(1000 + alpha).substr(1)) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  gtk_widget_show_all(window_);
  shown_url_ = PageUrl(options.url);
  webkit_web_view_load_uri(view_, shown_url_.c_str());
}

void GtkWindowImpl::OnUi(std::function<void(GtkWindowImpl&)> fn) {
  auto self = shared_from_this();
  auto run = [self, fn = std::move(fn)] {
    if (self->window_) fn(*self);
  };
  if (ui_->OnUiThread()) {
    run();
  } else if (!ui_->closed()) {
    PostToUi(std::move(run));
  }
}

void GtkWindowImpl::Show() {
  OnUi([](GtkWindowImpl& w) { gtk_widget_show(w.window_); });
}

void GtkWindowImpl::Hide() {
  OnUi([](GtkWindowImpl& w) { gtk_widget_hide(w.window_); });
}

void GtkWindowImpl::Focus() {
  OnUi([](GtkWindowImpl& w) {
    gtk_widget_show(w.window_);
    gtk_window_present(GTK_WINDOW(w.window_));
  });
}

void GtkWindowImpl::SetSize(int width, int height) {
  OnUi([width, height](GtkWindowImpl& w) {
    w.width_ = width;
    w.height_ = height;
    gtk_window_resize(GTK_WINDOW(w.window_), width, height);
  });
}

void GtkWindowImpl::Center() {
  OnUi([](GtkWindowImpl& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window_);
    GdkWindow* gdk_window = gtk_widget_get_window(w.window_);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) {
      gtk_window_set_position(GTK_WINDOW(w.window_), GTK_WIN_POS_CENTER);
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(GTK_WINDOW(w.window_), area.x + (area.width - w.width_) / 2,
                    area.y + (area.height - w.height_) / 2);
  });
}

void GtkWindowImpl::Close() {
  OnUi([](GtkWindowImpl& w) {
    w.RunClosingHooks();
    gtk_widget_destroy(w.window_);
  });
}

void GtkWindowImpl::ExecJS(std::string script) {
  OnUi([script = std::move(script)](GtkWindowImpl& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

base::Result<base::Json> GtkWindowImpl::Evaluate(std::string script,
                                                 std::chrono::milliseconds limit) {
  if (ui_->OnUiThread()) return base::Error("Evaluate cannot wait on the UI thread");
  using Answer = EvalAnswer;
  auto answer = std::make_shared<Answer>();
  auto issue = [answer, script = std::move(script)](GtkWindowImpl& w) {
    if (!w.view_) {
      answer->Set(base::Error("the window is closed"));
      return;
    }
    std::erase_if(w.in_page_, [](const auto& weak) {
      auto a = weak.lock();
      if (!a) return true;
      std::lock_guard lock(a->mu);
      return a->result.has_value();
    });
    w.in_page_.push_back(answer);
    // The callback owns one reference to the answer until WebKit calls it.
    auto* held = std::make_unique<std::shared_ptr<Answer>>(answer).release();
    webkit_web_view_call_async_javascript_function(w.view_, script.c_str(),
                                                   static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, &EvaluateDone, held);
  };
  const bool queued = ui_->Sync([&] {
    if (!window_) {
      answer->Set(base::Error("the window is closed"));
      return;
    }
    // Script run while a page is still loading would be lost with the old document.
    if (webkit_web_view_is_loading(view_)) {
      after_load_.push_back(std::move(issue));
    } else {
      issue(*this);
    }
  });
  if (!queued) return base::Error("the window shell has ended");
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(answer->mu);
  while (!answer->cv.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return answer->result.has_value(); })) {
    if (ui_->closed()) return base::Error("the window shell has ended");
    if (std::chrono::steady_clock::now() >= give_up)
      return base::Error("the script had not settled after " + std::to_string(limit.count()) +
                         " ms");
  }
  return std::move(*answer->result);
}

void GtkWindowImpl::OnRuntimeReady(std::function<void()> hook) {
  std::lock_guard lock(hooks_mu_);
  ready_hooks_.push_back(std::move(hook));
}

void GtkWindowImpl::OnClosing(std::function<void()> hook) {
  std::lock_guard lock(hooks_mu_);
  closing_hooks_.push_back(std::move(hook));
}

void GtkWindowImpl::RunHooks(const std::vector<std::function<void()>>& list) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooks_mu_);
    hooks = list;  // copied, so a hook may add hooks
  }
  for (auto& h : hooks)
    h();
}

void GtkWindowImpl::Destroyed() {
  auto self = shared_from_this();  // the app's list may hold the last reference
  window_ = nullptr;
  view_ = nullptr;
  StopListening();
  RunAfterLoad();  // they find the window gone
  FailInPage("the window is closed");
  app_->WindowDestroyed(this);
}

bool GtkWindowImpl::HasFocus() const {
  return window_ && gtk_window_is_active(GTK_WINDOW(window_));
}

}  // namespace platform::webview
