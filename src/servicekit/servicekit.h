// servicekit — what every bound page service shares: the handle of the window-shell
// application, the family of dialog methods (messages as page events, a native
// confirmation), and the binder that reads each bound method's arguments as one typed object
// (args.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "base/wait_group.h"
#include "platform/webview/event_sink.h"
#include "platform/webview/webview.h"
#include "servicekit/args.h"

namespace servicekit {

// What a page service needs from the window shell. The shell's application offers it
// through ShellHandle; tests give a recording fake.
class AppHandle : public platform::webview::EventSink {
 public:
  // Shows a native message dialog and waits for the person: the chosen button's label,
  // the cancel-flagged button's when the dialog is closed without a choice.
  virtual base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions o) = 0;
  // The window that has the focus, or none.
  virtual std::shared_ptr<platform::webview::Window> CurrentWindow() = 0;
  // Opens a further window. Not on the UI thread, and not while holding a lock that its
  // hooks take. A handle without a shell behind it has none to open.
  virtual base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions o) {
    (void)o;
    return base::Error("windows cannot be opened here");
  }
  // Shows the native open-file dialog: the chosen paths, none when the person cancels.
  virtual base::Result<std::vector<std::string>> OpenFileDialog(
      platform::webview::OpenDialogOptions o) {
    (void)o;
    return base::Error("open dialogs are not available here");
  }
  // Shows the native save-file dialog: the chosen path, empty when the person cancels.
  virtual base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions o) {
    (void)o;
    return base::Error("save dialogs are not available here");
  }
};

// The handle over the shell's application, until Close. Page calls may run on past the
// quit (the shell waits for them only a while), so what they reach of the application goes
// through here: Close waits for the uses under way, after which events are dropped and
// dialogs and windows fail, and the application may go. The handle itself is shared, so a
// late call may still hold it.
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(platform::webview::App& app) : app_(&app) {}
  void Emit(std::string_view name, const base::Json& data) override;
  void EmitTo(const platform::webview::CallOrigin& to, std::string_view name,
              const base::Json& data) override;
  base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions o) override;
  std::shared_ptr<platform::webview::Window> CurrentWindow() override;
  base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions o) override;
  base::Result<std::vector<std::string>> OpenFileDialog(
      platform::webview::OpenDialogOptions o) override;
  base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions o) override;
  void Close();

 private:
  // The application, held in use until the token goes; none once closed.
  std::pair<platform::webview::App*, std::optional<base::WaitGroup::Token>> Use();

  std::mutex mu_;
  platform::webview::App* app_;  // null once closed
  base::WaitGroup in_use_;
};

std::shared_ptr<ShellAppHandle> ShellHandle(platform::webview::App& app);

// How a service's native confirmation reads and how long it waits.
struct ConfirmStyle {
  std::string cancel_label = "Cancel";
  std::string ok_label = "OK";
  // Made a child of the shell's current window, when there is one.
  bool attach_to_current_window = false;
  // None: waits until the person answers or closes the dialog.
  std::optional<base::Nanos> limit;
};

// The dialog methods of one service: "modal.error" and "modal.info" events carrying
// {message, source}, and the native confirmation. Callable from any thread. A message sent
// while a page's call runs (on the call's thread) goes to that page's window only; one sent
// from other work goes to every open page.
class Dialogs {
 public:
  Dialogs(std::string source, ConfirmStyle style, base::Timers& timers = base::SystemTimers());
  // Waits for the calls through the handle still under way, as SetApp does.
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // Stores the handle (null clears it). A change of handle waits until every message and
  // confirmation sent through the old one is over, so the old handle may go once this
  // returns; a confirmation given up at its time limit still waits for its dialog on a
  // thread of its own, with the handle it was given. The shell answers them at once after
  // its loop has ended.
  void SetApp(AppHandle* app);
  AppHandle* app() const;
  // The handle, held in use until this goes, so that a change of handle waits for it; no
  // handle without one. For calls the shut-down does not wait for otherwise: a report
  // from a background run or a timer, say.
  struct InUse {
    AppHandle* app = nullptr;
    std::optional<base::WaitGroup::Token> token;
  };
  InUse Use();

  // Without a handle the message is dropped.
  void Error(const std::string& message);
  void Info(const std::string& message);
  // True only for the affirmative button; false without a handle (nothing shown), when
  // the dialog is closed or fails, or when the time limit passes first. An answer after
  // the limit is dropped.
  bool Confirm(const std::string& message);

 private:
  void Emit(const char* event, const std::string& message);

  const std::string source_;
  const ConfirmStyle style_;
  base::Timers& timers_;
  // Held only to read or change the handle: a shared lock would let a steady stream of
  // callers keep a change of handle waiting.
  mutable std::mutex mu_;
  AppHandle* app_ = nullptr;
  base::WaitGroup in_use_;  // calls through the current handle, on any thread
};

// A bound method's answer: null on success, else the error for the page.
inline base::Result<base::Json> Done(base::Status status) {
  if (!status.ok()) return std::move(status).error();
  return base::Json(nullptr);
}

// A bound method's answer from a result: texts as they are, records by their ToJson.
template <typename T>
base::Result<base::Json> AsJson(base::Result<T> result) {
  if (!result.ok()) return std::move(result).error();
  if constexpr (std::is_same_v<T, std::string>) {
    return base::Json(*result);
  } else {
    return result->ToJson();
  }
}

// A bound method's list answer: each record by its ToJson; an empty list, never null.
template <typename T>
base::Json Records(const std::vector<T>& records) {
  base::Json out = base::Json::array();
  for (const T& record : records)
    out.push_back(base::Json(record.ToJson()));
  return out;
}

namespace detail {
// The argument type of a method's function object.
template <typename F>
struct ArgsOfCall : ArgsOfCall<decltype(&F::operator())> {};
template <typename C, typename R, typename A>
struct ArgsOfCall<R (C::*)(A) const> {
  using type = std::remove_cvref_t<A>;
};
template <typename C, typename R, typename A>
struct ArgsOfCall<R (C::*)(A)> {
  using type = std::remove_cvref_t<A>;
};
}  // namespace detail

// Builds a bound service method by method.
class Binder {
 public:
  explicit Binder(std::string service_name) { bound_.name = std::move(service_name); }
  Binder& Add(std::string method, platform::webview::Method fn);
  // A method whose function takes its argument struct (see args.h): the call's JSON is read
  // into it first. One that takes the JSON itself gets it as it came.
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, platform::webview::Method>) Binder& Add(
      std::string method, F fn) {
    using Args = typename detail::ArgsOfCall<std::remove_cvref_t<F>>::type;
    if constexpr (std::is_same_v<Args, base::Json>) {
      return Add(std::move(method), platform::webview::Method(std::move(fn)));
    } else {
      return Add(std::move(method),
                 platform::webview::Method([fn = std::move(fn)](const base::Json& call) {
                   return base::Result<base::Json>(fn(ReadArgs<Args>(call)));
                 }));
    }
  }
  // DialogError, DialogInfo (when `with_info`) and DialogConfirm over `dialogs`. The
  // handle itself is set by start-up: a page has none to give.
  Binder& AddDialogs(Dialogs& dialogs, bool with_info = true);
  platform::webview::BoundService Take() { return std::move(bound_); }

 private:
  platform::webview::BoundService bound_;
};

}  // namespace servicekit
