// platform::webview — the desktop window shell: one application with windows that show
// the embedded pages in a webview, served from memory under the scheme "app"
// (app://localhost/<path>). No GTK or WebKit type shows through this header.
//
// Pages reach the application through the page runtime, a small script put into every
// page before its own scripts run. It offers
//   orlune.call(service, method, ...args) → Promise of the method's JSON result
//   orlune.services.<Service>.<Method>(...args), the same call by name
//   orlune.events.on(name, fn) → function that removes the listener; .once, .off
// A bound method that fails rejects the promise with an Error carrying the failure's text.
// Events go the other way: EventSink::Emit reaches the listeners of every open page, EmitTo
// those of one window's page (the window a call came from: CallOrigin::Current()); a page
// that listens to no event of that name is not woken for it.
//
// Every window's page runs in one web process. When that process ends (a crash, the
// system's memory killer), every window loads the page it showed again (its address and
// route) in a new one: the application's state lives in the services, not in the pages. A notice
// says once what happened; a second end soon after says so too and offers to quit.
//
// Threads: the application is created on the thread that then calls Run; every GTK call
// happens there. The other operations may be called from any thread; those that wait for
// the UI thread (windows, screens, dialogs, Evaluate, Quit) must not be called while
// holding a lock that UI-thread code takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/webview/bound_service.h"
#include "platform/webview/event_sink.h"

namespace platform::webview {

// The scheme and host under which the pages are served.
inline constexpr std::string_view kPageOrigin = "app://localhost";

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Screen {
  bool primary = false;
  Rect bounds;     // the whole screen
  Rect work_area;  // without panels and docks; may be empty
};

struct Colour {
  std::uint8_t r = 255;
  std::uint8_t g = 255;
  std::uint8_t b = 255;
  std::uint8_t a = 255;
};

// The structured logger behind the shell's own messages (asset misses, failed calls).
enum class LogLevel { kDebug, kInfo, kWarn, kError };

struct LogAttr {
  std::string key;
  base::Json value;
};

struct LogRecord {
  std::chrono::system_clock::time_point time;
  LogLevel level = LogLevel::kInfo;
  std::string message;
  std::vector<LogAttr> attrs;
};

class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual bool Enabled(LogLevel level) const = 0;
  virtual base::Status Handle(const LogRecord& record) = 0;
  // A handler that adds `attrs` to every record it handles.
  virtual std::shared_ptr<LogHandler> WithAttrs(std::vector<LogAttr> attrs) const = 0;
  // A handler that puts the attributes of later records into the group `name`.
  virtual std::shared_ptr<LogHandler> WithGroup(std::string name) const = 0;
};

struct AppOptions {
  std::string name;           // application name, window class
  std::string description;    // shown nowhere by this shell; kept for the desktop entry
  std::string program_name;   // the program name GLib reports (g_set_prgname)
  std::string_view icon_png;  // the application icon (windows, tray); may be empty
  std::vector<BoundService> services;
  std::shared_ptr<LogHandler> logger;  // none: the shell's messages go nowhere
  // The page tree: the folder of `assets` that holds "index.html" is its root.
  base::EmbeddedFiles assets;
  // The page (a path in the tree) answered, with status 404, for a page that does not
  // exist; empty for an empty answer.
  std::string not_found_page;
  // A page of the tree loaded at start, out of sight, in the web process every window
  // shares: the scripts and sheets it names are fetched and parsed before a window needs
  // them. Empty: the process starts on an empty page.
  std::string prepared_page;
};

struct WindowOptions {
  std::string title;
  std::string url = "/";  // a page path ("/health.html") or a full app:// URL
  int width = 1024;
  int height = 768;
  bool center = true;
  Colour background;
  bool context_menu = false;
  bool developer_tools = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Shows the window and gives it the focus.
  virtual void Focus() = 0;
  virtual void SetSize(int width, int height) = 0;
  // Centres the window on the screen it is on.
  virtual void Center() = 0;
  virtual void Close() = 0;
  // Runs script in the window's page; its value and any failure are dropped.
  virtual void ExecJS(std::string script) = 0;
  // Runs `body` as the body of an async function in the page and answers the value it
  // returns, once settled, as JSON (null for undefined). Fails when the script throws or
  // its promise rejects, when its page is left or the window is gone before it settles,
  // when it has not settled within `limit` (a promise may never settle), or when called on
  // the UI thread.
  virtual base::Result<base::Json> Evaluate(std::string body, std::chrono::milliseconds limit) = 0;
  base::Result<base::Json> Evaluate(std::string body) {
    return Evaluate(std::move(body), kEvaluateLimit);
  }
  static constexpr std::chrono::milliseconds kEvaluateLimit{30'000};
  // Hooks, run on the UI thread: when the page runtime of a newly loaded page reports
  // ready, and when the window is about to close (neither can cancel).
  virtual void OnRuntimeReady(std::function<void()> hook) = 0;
  virtual void OnClosing(std::function<void()> hook) = 0;
};

struct DialogButton {
  std::string label;
  bool is_cancel = false;   // chosen when the dialog is dismissed
  bool is_default = false;  // chosen by Enter
};

enum class DialogKind { kInfo, kWarning, kError, kQuestion };

struct MessageDialogOptions {
  DialogKind kind = DialogKind::kInfo;
  std::string title;
  std::string message;
  std::vector<DialogButton> buttons;  // none: one button "OK"
  std::shared_ptr<Window> parent;     // optional
};

struct FileFilter {
  std::string display_name;
  std::vector<std::string> patterns;  // "*.json"
};

struct OpenDialogOptions {
  std::string title;
  std::string directory;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool folders = false;  // choose folders instead of files
};

struct SaveDialogOptions {
  std::string title;
  std::string directory;
  std::string file_name;
  std::vector<FileFilter> filters;
};

struct TrayItem {
  std::string label;  // empty: a separator
  std::function<void()> action;
};

struct TrayOptions {
  std::string label;
  std::string tooltip;
  std::string_view icon_png;
  std::vector<TrayItem> items;
  // The item whose action a click on the icon runs, where the tray host reports such
  // clicks apart from opening the menu (a middle click on most); -1 for none.
  int activate_item = -1;
};

// Sets what the web process reads from the environment at its start: where `dri_dir` holds
// no GPU render node, WebKit paints on the CPU and without its compositor (values already set
// stay). Call it before the process starts any thread: setenv races every getenv of another
// thread, and GLib, GTK and the libraries under them read the environment from any thread.
void PrepareProcessEnvironment(const std::string& dri_dir = "/dev/dri");

class App : public EventSink {
 public:
  // Opens the display and sets the shell up. Call on the thread that will call Run.
  // Fails with "cannot open display" when there is no display.
  static base::Result<std::unique_ptr<App>> Create(AppOptions options);
  ~App() override;

  // Runs the event loop on the calling thread until Quit, or until the last window has
  // closed.
  virtual base::Status Run() = 0;
  // Closes every window and ends the event loop; waits until that is done (unless called
  // on the UI thread, where it happens at once).
  virtual void Quit() = 0;
  // Once the loop has ended: waits until every bound method a page called has returned,
  // for at most `limit`; false when some still run after `limit`. A call still running
  // then holds nothing of the application, but reaches into the services: what it reaches
  // of the application through them must refuse it once the application goes.
  virtual bool WaitForCalls(std::chrono::milliseconds limit) = 0;

  virtual base::Result<std::shared_ptr<Window>> OpenWindow(WindowOptions options) = 0;
  // The window that has the focus, or none.
  virtual std::shared_ptr<Window> CurrentWindow() = 0;
  // The screens, the primary one marked; empty when the shell knows none.
  virtual std::vector<Screen> Screens() = 0;

  // Native dialogs; each waits for the person's answer.
  // The label of the chosen button ("" when dismissed without a cancel button).
  virtual base::Result<std::string> MessageDialog(MessageDialogOptions options) = 0;
  // The chosen paths; empty when cancelled.
  virtual base::Result<std::vector<std::string>> OpenFileDialog(OpenDialogOptions options) = 0;
  // The chosen path; empty when cancelled.
  virtual base::Result<std::string> SaveFileDialog(SaveDialogOptions options) = 0;

  // Puts the icon and its menu into the tray. False when the shell gives no tray; a
  // desktop without a tray host is not a failure (the icon waits for one).
  virtual bool SetTray(TrayOptions options) = 0;

  // Whether the page of some window listens to the event `name` (orlune.events.on), so that
  // a sender can skip work whose event nobody would see. Any thread. An application that
  // cannot tell answers true.
  virtual bool Listened(std::string_view name) {
    (void)name;
    return true;
  }

 protected:
  App() = default;
};

}  // namespace platform::webview
