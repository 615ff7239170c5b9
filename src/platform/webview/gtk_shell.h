// The GTK and WebKitGTK implementation of the window shell (internal).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/assets.h"
#include "platform/webview/call_pool.h"
#include "platform/webview/ui_thread.h"
#include "platform/webview/webview.h"

namespace platform::webview {

class GtkApp;

// The answer slot of one Evaluate. The first answer holds: WebKit may still report on a
// script whose page was already given up on.
struct EvalAnswer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<base::Json>> result;
  void Set(base::Result<base::Json> r) {
    std::lock_guard lock(mu);
    if (result) return;
    result.emplace(std::move(r));
    cv.notify_all();
  }
};

// WebKit's completion of an Evaluate; `data` holds a std::shared_ptr<EvalAnswer>.
void EvaluateDone(GObject* source, GAsyncResult* res, gpointer data);

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp& app, std::shared_ptr<UiThread> ui) : app_(&app), ui_(std::move(ui)) {}

  // UI thread: builds the window and loads its page.
  void Build(const WindowOptions& options);
  // UI thread: the web view, in the prepared view's web process.
  void MakeView(const WindowOptions& options);

  void Show() override;
  void Hide() override;
  void Focus() override;
  void SetSize(int width, int height) override;
  void Center() override;
  void Close() override;
  void ExecJS(std::string script) override;
  using Window::Evaluate;
  base::Result<base::Json> Evaluate(std::string script, std::chrono::milliseconds limit) override;
  void OnRuntimeReady(std::function<void()> hook) override;
  void OnClosing(std::function<void()> hook) override;

  // UI thread only.
  GtkApp& app() const { return *app_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* view() const { return view_; }
  void RunReadyHooks() { RunHooks(ready_hooks_); }
  void RunClosingHooks() { RunHooks(closing_hooks_); }
  void Destroyed();
  bool HasFocus() const;
  void RunAfterLoad();
  // A new document replaced the one the pending evaluations run in: they fail now, since
  // WebKit never settles a script whose page went to the back-forward cache and does not
  // always report one whose page was torn down.
  void PageLeft();
  // Fails the evaluations pending in the current document with `why` (UI thread only).
  void FailInPage(const std::string& why);
  // The page of this document listens to the event `name` (UI thread only).
  void Listen(const std::string& name);
  bool Listens(std::string_view name) const { return listening_.contains(name); }
  // Loads the page again in a new web process once the one it ran in has ended: the page
  // it showed last, route included, or the one it was opened at when it had shown none (UI
  // thread only).
  void LoadAgain();
  // The view shows the page `uri` now (UI thread only).
  void Showing(std::string uri) { shown_url_ = std::move(uri); }
  // Runs `fn` on the UI thread while the window exists (for the test helpers).
  void OnUiPublic(std::function<void(GtkWindowImpl&)> fn) { OnUi(std::move(fn)); }

 private:
  // Runs `fn` on the UI thread (queued from others) while the window exists.
  void OnUi(std::function<void(GtkWindowImpl&)> fn);
  void RunHooks(const std::vector<std::function<void()>>& list);

  GtkApp* app_;
  std::shared_ptr<UiThread> ui_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  WindowOptions options_;  // as built
  std::string shown_url_;
  // The events the current document listens to (UI thread only).
  std::set<std::string, std::less<>> listening_;
  void StopListening();
  std::mutex hooks_mu_;
  std::vector<std::function<void()>> ready_hooks_;
  std::vector<std::function<void()>> closing_hooks_;
  std::vector<std::function<void(GtkWindowImpl&)>> after_load_;  // UI thread only
  // Evaluations issued in the current document (UI thread only).
  std::vector<std::weak_ptr<EvalAnswer>> in_page_;
};

class GtkApp final : public App {
 public:
  explicit GtkApp(AppOptions options);
  ~GtkApp() override;
  base::Status Init();

  base::Status Run() override;
  void Quit() override;
  bool WaitForCalls(std::chrono::milliseconds limit) override;
  base::Result<std::shared_ptr<Window>> OpenWindow(WindowOptions options) override;
  std::shared_ptr<Window> CurrentWindow() override;
  std::vector<Screen> Screens() override;
  base::Result<std::string> MessageDialog(MessageDialogOptions options) override;
  base::Result<std::vector<std::string>> OpenFileDialog(OpenDialogOptions options) override;
  base::Result<std::string> SaveFileDialog(SaveDialogOptions options) override;
  bool SetTray(TrayOptions options) override;
  void Emit(std::string_view name, const base::Json& data) override;
  void EmitTo(const CallOrigin& to, std::string_view name, const base::Json& data) override;
  bool Listened(std::string_view name) override;

  // Pages start or stop listening to `name` (any thread).
  void CountListeners(const std::string& name, int delta);
  // UI thread: the web process of a view ended; each view of it reports the same end.
  void WebProcessEnded(const std::string& why);
  // Two ends of the web process this close together are told as a repeat, with the offer
  // to quit.
  static constexpr std::chrono::minutes kRepeatedEnd{2};
  // The person's answer to the notice of an end (UI thread).
  void NoticeAnswered(GtkWidget* notice, int response);
  static constexpr int kNoticeQuit = 1;

  // UI thread only.
  // The view every window's view is made beside, so that all share its web process.
  WebKitWebView* prepared_view() const { return prepared_view_; }
  const std::string& runtime_script() const { return runtime_script_; }
  GdkPixbuf* icon() const { return icon_; }
  void WindowDestroyed(GtkWindowImpl* window);
  // A dialog runs its own loop, which would hold up the end of the event loop: the quit
  // (or the last window's going) answers each open one as cancelled, and those GTK opened
  // on top of them, and one asked for after it is never shown.
  bool quitting() const { return quit_; }
  void DialogOpened(GtkDialog* dialog) { open_dialogs_.push_back(dialog); }
  void DialogClosed(GtkDialog* dialog) { std::erase(open_dialogs_, dialog); }
  // A bound call from the page of `origin`: runs the method on the call pool, with `origin`
  // as the thread's call origin meanwhile, and replies.
  void HandleCall(CallOrigin origin, const std::string& service, const std::string& method,
                  base::Json args, WebKitScriptMessageReply* reply, JSCContext* js);
  void Log(LogLevel level, std::string message, std::vector<LogAttr> attrs = {});
  const AssetServer& assets() const { return assets_; }

 private:
  AppOptions options_;
  AssetServer assets_;
  std::map<std::string, std::map<std::string, Method>> methods_;
  std::string runtime_script_;
  std::shared_ptr<UiThread> ui_;
  // The threads of the bound calls; the quit waits for none to be left under way, for a
  // while. Few: a call that waits on the person steps out of the count.
  CallPool calls_{kCallThreads};
  static constexpr int kCallThreads = 8;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* prepared_view_ = nullptr;  // in no window; lives as long as the shell
  void PrepareWebProcess();
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // UI thread only
  bool running_ = false;
  bool quit_ = false;
  std::vector<GtkDialog*> open_dialogs_;  // UI thread only, innermost last
  void CancelOpenDialogs();
  std::shared_ptr<void> tray_;  // the tray's GTK objects, made in tray.cpp
  std::mutex listened_mu_;
  std::map<std::string, int, std::less<>> listened_;  // event name → listening pages
  // The end of the web process, told once to every window and to the person.
  guint reload_source_ = 0;  // the queued loading of every page again
  std::string end_why_;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
  GtkWidget* notice_ = nullptr;  // the open notice of an end, if any
  void LoadPagesAgain();
  void LoadPreparedPage();
  void ShowEndNotice(bool again, const std::string& why);
  void CloseNotice();
  // Queues the event's script for the open pages `to` reaches (see EmitTo).
  void Dispatch(const CallOrigin& to, std::string_view name, const base::Json& data);
};

// GTK pieces shared by the implementation files.
GdkPixbuf* PixbufFromPng(std::string_view png);
GdkRGBA ToRgba(const Colour& c);
// A page path ("/health.html") as a full app:// URL; a full URL as it is.
std::string PageUrl(const std::string& url);
// Why WebKit says a web process ended, in words ("it crashed").
std::string WebProcessEndReason(WebKitWebProcessTerminationReason reason);

}  // namespace platform::webview
