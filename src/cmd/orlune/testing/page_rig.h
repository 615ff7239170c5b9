// The rig for page tests: the real start-up in this process, on a temporary HOME, with the
// event loop on the main thread and the tests on another, and a driver that works the main
// window as a person would: script for reading, real keys through XTEST (xdotool) where a
// script event would differ from a key press.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "cmd/orlune/app.h"
#include "platform/webview/webview.h"

namespace orlune::pagetest {

// What a test file arranges around the one start-up it runs.
struct RigOptions {
  // The update endpoint and download page in place of the build's.
  BuildSettings build;
  // A HOME to start in and keep, so that a later start-up (another run of the test
  // program) finds what this one stored; empty: a temporary one, removed at the end.
  std::string home;
  // Runs in the temporary HOME before start-up (gene files into its work folder, say).
  std::function<void(const std::string& home)> prepare_home;
  // Runs on the start-up's thread right before the initial gene load starts.
  std::function<void()> before_gene_load;
  // May change the bound services before the application binds them.
  std::function<void(std::vector<platform::webview::BoundService>&)> adjust_services;
  // Run on the start-up's thread once the event loop has ended: right before the
  // application's shut-down step, and right after it (the services are still there).
  std::function<void()> before_shutdown;
  std::function<void()> after_shutdown;
};

// Runs the start-up with `tests` on a thread of their own once the main window is open;
// the application quits when they return. Returns their status (1 when start-up fails).
int RunWithApp(const std::function<int()>& tests, RigOptions options = {});

// Replaces the method `method` of the bound service `service` by what `wrap` makes of it;
// false when there is none.
bool WrapMethod(std::vector<platform::webview::BoundService>& services, const std::string& service,
                const std::string& method,
                const std::function<platform::webview::Method(platform::webview::Method)>& wrap);

// Valid while RunWithApp runs its tests.
platform::webview::App& App();
OrluneStartup& Startup();
std::shared_ptr<platform::webview::Window> MainWindow();

// Every wait of the driver, and every program it runs, ends within kWaitLimit; a step that
// fails says on standard error which test and step it was, the page's address and why, and
// keeps a screenshot (in ORLUNE_SCREENSHOT_DIR, else the temporary folder).
class Driver {
 public:
  static constexpr std::chrono::milliseconds kWaitLimit{30'000};
  // What a script or a wait may take: the rest of kWaitLimit goes to explaining a failure
  // (the page's address, asked for at most 2 s, and a screenshot).
  static constexpr std::chrono::milliseconds kScriptLimit = kWaitLimit - std::chrono::seconds(3);

  explicit Driver(std::shared_ptr<platform::webview::Window> window);

  // Runs `body` as an async function in the page; fails after kScriptLimit.
  base::Result<base::Json> Run(const std::string& body);
  // Waits, in the page and without polling, until the expression holds: it is checked at
  // every change of the document and every animation frame. False within kScriptLimit.
  bool WaitFor(const std::string& condition);
  // Waits for what the page cannot see (a window the app opens, a call that reaches a
  // service from the shell's call pool): `holds` is asked on the test's thread until it
  // answers true. False, explained as `what`, after kScriptLimit.
  bool WaitUntil(const std::string& what, const std::function<bool()>& holds);
  // The data-page of the document, once it is `want` (empty after kWaitLimit).
  std::string WaitForPage(const std::string& want);
  // The text a person sees in the first element matching `selector` (innerText).
  std::string Text(const std::string& selector);
  // A click on the element as page script would make it.
  bool Click(const std::string& selector);
  // Real key presses to the window with the keyboard focus ("Escape", "Return",
  // "ctrl+Return"), through XTEST.
  bool Key(const std::string& keys);
  // Types `text` with real key presses into the focused element.
  bool Type(const std::string& text);
  // Starts recording the events `name` the page receives; Recorded answers them in order.
  bool Record(const std::string& name);
  base::Json Recorded(const std::string& name);
  // Captures the window, keeps it as <name>.png in ORLUNE_SCREENSHOT_DIR when set, and
  // checks that a person sees the page: mostly `background` (the theme's, or what an
  // overlay makes of it), and `selector` inside the visible part. The failure says what
  // was wrong.
  base::Status Shot(const std::string& name, const std::string& selector,
                    platform::webview::Colour background);

 private:
  bool WaitWithin(const std::string& condition, std::chrono::milliseconds limit);
  // Tells what failed, where and why (see the class comment).
  void Explain(const std::string& step, const std::string& why);

  std::shared_ptr<platform::webview::Window> window_;
  int failures_ = 0;
  bool quiet_ = false;  // inside a wait that explains its own failure
};

// Waits until the initial gene load has ended (ready or failed), as the page at hand
// hears of it: from the load status, or from the event that ends the load.
bool WaitForGeneLoad(Driver& page);

// Gives the main window the keyboard focus, so that real keys reach it.
bool FocusMainWindow();
// Waits for a shown window whose title matches `title` (a regular expression) and gives it
// the keyboard focus.
bool FocusWindow(const std::string& title);

// The source tree (ORLUNE_SOURCE_DIR, else the working folder).
std::string SourceDir();
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// A file of the source tree by its path below it.
std::string ReadSourceFile(const std::string& relative);

// The flows folder of a test HOME with the greeting flow and "ask", a model block that plays
// the next turn of the process's fake script.
void PutFixtureFlows(const std::string& home);

// Runs a program found on PATH with `args` and waits for it; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& args);
// The same, answering what the program wrote to standard output; an error when it fails.
base::Result<std::string> ProgramOutput(const std::vector<std::string>& args);

}  // namespace orlune::pagetest
