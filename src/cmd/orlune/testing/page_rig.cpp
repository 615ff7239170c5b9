#include "cmd/orlune/testing/page_rig.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "cmd/orlune/app.h"
#include "gtest/gtest.h"
#include "platform/process/process.h"
#include "platform/webview/testing/snapshot.h"
#include "serviceGenes/gene_loading.h"

namespace orlune::pagetest {
namespace {

platform::webview::App* the_app = nullptr;
OrluneStartup* the_startup = nullptr;
std::shared_ptr<platform::webview::Window> the_window;

// The real steps, with a signal once the main window is open.
class RigSteps final : public StartupSteps {
 public:
  RigSteps(OrluneStartup& real, const RigOptions& options) : real_(real), options_(options) {}
  std::future<bool> WindowOpen() { return window_open_.get_future(); }

  void InitPackages() override { real_.InitPackages(); }
  void InitRegistry() override { real_.InitRegistry(); }
  void SetAppRootDir() override { real_.SetAppRootDir(); }
  void ConstructServices() override { real_.ConstructServices(); }
  void SetDeployHook() override { real_.SetDeployHook(); }
  void WireServices() override { real_.WireServices(); }
  void StartDefaultServer() override { real_.StartDefaultServer(); }
  void LinkToolManager() override { real_.LinkToolManager(); }
  void StartInitialGeneLoad() override {
    if (options_.before_gene_load) options_.before_gene_load();
    real_.StartInitialGeneLoad();
  }
  void StartSignalRepair() override { real_.StartSignalRepair(); }
  base::Status CreateApplication() override {
    if (options_.adjust_services) options_.adjust_services(real_.bound_services());
    return Signal(real_.CreateApplication());
  }
  void GiveAppHandle() override { real_.GiveAppHandle(); }
  void StartScheduler() override { real_.StartScheduler(); }
  base::Status OpenMainWindow() override {
    auto opened = real_.OpenMainWindow();
    if (opened.ok()) {
      the_app = real_.app();
      the_window = real_.main_window();
    }
    return Signal(std::move(opened), /*final=*/true);
  }
  void SetupTray() override { real_.SetupTray(); }
  void StartEmitters() override { real_.StartEmitters(); }
  base::Status RunEventLoop() override { return real_.RunEventLoop(); }
  void Shutdown() override {
    if (options_.before_shutdown) options_.before_shutdown();
    real_.Shutdown();
    if (options_.after_shutdown) options_.after_shutdown();
  }

 private:
  // A failed step ends start-up: the tests learn it at once.
  base::Status Signal(base::Status status, bool final = false) {
    if (!signalled_ && (!status.ok() || final)) {
      signalled_ = true;
      window_open_.set_value(status.ok());
    }
    return status;
  }

  OrluneStartup& real_;
  const RigOptions& options_;
  std::promise<bool> window_open_;
  bool signalled_ = false;
};

// The HOME to start in: `dir`, or a new one of its own, so the stored configuration and
// documents start empty and nothing of the person running the tests is read or changed.
std::string UseHome(std::string dir) {
  if (dir.empty()) {
    dir = (std::filesystem::temp_directory_path() / "orlune-pages-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return "";
  }
  ::setenv("HOME", dir.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
  return dir;
}

// The first line of a script, to name the step that ran it.
std::string FirstLine(const std::string& body) {
  const auto end = body.find('\n');
  return end == std::string::npos ? body : body.substr(0, end) + " …";
}

std::string Quote(const std::string& text) {
  return base::Json(text).dump();
}

}  // namespace

int RunWithApp(const std::function<int()>& tests, RigOptions options) {
  // As the program's entry does, before the start-up starts threads.
  platform::webview::PrepareProcessEnvironment();
  const bool keep = !options.home.empty();
  const std::string home = UseHome(options.home);
  if (home.empty()) return 1;
  if (options.prepare_home) options.prepare_home(home);
  // Any free port: tests run beside each other and beside a running app.
  OrluneStartup real(Flags{"http", "127.0.0.1:0"}, options.build);
  the_startup = &real;
  RigSteps steps(real, options);
  auto open = steps.WindowOpen();
  int rc = 1;
  std::thread runner([&] {
    if (!open.get()) return;
    rc = tests();
    the_window.reset();
    the_app->Quit();
  });
  const int status = RunStartup(steps);
  runner.join();
  // As the app does: the genes' compiled code goes while the engine is still up.
  serviceGenes::clearWASMEntries("");
  std::error_code ignored;
  if (!keep) std::filesystem::remove_all(home, ignored);
  return status != 0 ? status : rc;
}

bool WrapMethod(std::vector<platform::webview::BoundService>& services, const std::string& service,
                const std::string& method,
                const std::function<platform::webview::Method(platform::webview::Method)>& wrap) {
  for (auto& bound : services) {
    if (bound.name != service) continue;
    for (auto& [name, existing] : bound.methods) {
      if (name != method) continue;
      existing = wrap(std::move(existing));
      return true;
    }
  }
  return false;
}

platform::webview::App& App() {
  return *the_app;
}

OrluneStartup& Startup() {
  return *the_startup;
}

std::shared_ptr<platform::webview::Window> MainWindow() {
  return the_window;
}

std::string SourceDir() {
  const char* dir = std::getenv("ORLUNE_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadSourceFile(const std::string& relative) {
  return ReadFile(SourceDir() + "/" + relative);
}

void PutFixtureFlows(const std::string& home) {
  const std::string flows = home + "/Documents/Orlune/Flows";
  std::filesystem::create_directories(flows);
  for (const char* name : {"src/flowmanager/testdata/flows/greeting.orlune.gene.flow",
                           "src/serviceRunFlows/testdata/ask.orlune.gene.flow"}) {
    std::ofstream(flows + "/" + std::filesystem::path(name).filename().string())
        << ReadSourceFile(name);
  }
}

namespace {

platform::process::RunResult RunWithinLimit(const std::vector<std::string>& args,
                                            platform::process::Output output) {
  // `xdotool search --sync` waits for a window for ever: a window that never comes fails the
  // step within the kit's limit instead of holding the test program.
  platform::process::Spec spec{.argv = args};
  auto ran = platform::process::Run(base::Background(), std::move(spec), output,
                                    {.time = Driver::kWaitLimit});
  if (ran.timed_out) {
    std::fprintf(stderr, "window test: %s did not end within %lld s\n", args[0].c_str(),
                 static_cast<long long>(Driver::kWaitLimit.count() / 1000));
  }
  return ran;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args) {
  return RunWithinLimit(args, platform::process::Output::kCombined).ok();
}

base::Result<std::string> ProgramOutput(const std::vector<std::string>& args) {
  auto ran = RunWithinLimit(args, platform::process::Output::kStdoutOnly);
  if (!ran.ok()) return base::Error(args[0] + ": " + ran.status.error().message());
  return std::move(ran.output);
}

bool WaitForGeneLoad(Driver& page) {
  // The listener goes on before the status is asked, so an end in between is heard.
  auto r = page.Run(
      "const ended = (s) => s && (s.phase === 'ready' || s.phase === 'error');\n"
      "return await new Promise(async (resolve) => {\n"
      "  orlune.events.on('genes.load-status', (e) => {\n"
      "    if (ended(e) || ended(e && e.data)) resolve(true);\n"
      "  });\n"
      "  if (ended(await orlune.services.GeneService.GetInitialLoadStatus())) resolve(true);\n"
      "  setTimeout(() => resolve(false), " +
      std::to_string((Driver::kScriptLimit - std::chrono::seconds(2)).count()) +
      ");\n"
      "});");
  return r.ok() && *r == true;
}

bool FocusMainWindow() {
  return FocusWindow("^Orlune$");
}

bool FocusWindow(const std::string& title) {
  // A window that goes while xdotool walks the tree (a keyring prompter that cannot start,
  // say) ends that walk with an X error; the next walk no longer meets it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RunProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus",
                    "--sync"}))
      return true;
  }
  return false;
}

Driver::Driver(std::shared_ptr<platform::webview::Window> window) : window_(std::move(window)) {}

void Driver::Explain(const std::string& step, const std::string& why) {
  // The page may be the thing that hangs: its address is asked for briefly, and the
  // screenshot is taken by the toolkit, not by the page.
  auto url = window_->Evaluate("return location.href;", std::chrono::seconds(2));
  std::string where = "(no answer: " + (url.ok() ? "not an address" : url.error().message()) + ")";
  if (url.ok() && url->is_string()) where = url->get<std::string>();
  std::string test = "(no test)";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  std::string shot_note = "no screenshot";
  if (auto shot = platform::webview::testing::CaptureWindow(*window_); shot.ok()) {
    const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR");
    std::string file = std::string(dir ? dir : std::filesystem::temp_directory_path().c_str()) +
                       "/failed-" + test + "-" + std::to_string(++failures_) + ".png";
    std::ofstream(file, std::ios::binary) << shot->png;
    shot_note = "screenshot " + file;
  }
  std::fprintf(stderr, "window test %s: %s\n  on %s\n  %s; %s\n", test.c_str(), step.c_str(),
               where.c_str(), why.c_str(), shot_note.c_str());
}

base::Result<base::Json> Driver::Run(const std::string& body) {
  auto r = window_->Evaluate(body, kScriptLimit);
  if (!r.ok()) Explain("script: " + FirstLine(body), r.error().message());
  return r;
}

bool Driver::WaitFor(const std::string& condition) {
  return WaitWithin(condition, kScriptLimit);
}

bool Driver::WaitUntil(const std::string& what, const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + kScriptLimit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      Explain("waiting until " + what,
              "it did not happen within " + std::to_string(kScriptLimit.count() / 1000) + " s");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Driver::WaitWithin(const std::string& condition, std::chrono::milliseconds limit) {
  // The page gives up a little before the limit, so that a condition that never holds is
  // told apart from a page that never answers.
  const auto in_page = std::max(limit - std::chrono::seconds(2), std::chrono::milliseconds(0));
  auto r = window_->Evaluate(
      "const holds = () => { try { return !!(" + condition +
          "); } catch { return false; } };\n"
          "if (holds()) return true;\n"
          "return await new Promise((resolve) => {\n"
          "  let done = false;\n"
          "  const finish = (v) => { if (done) return; done = true; obs.disconnect();"
          " resolve(v); };\n"
          "  const obs = new MutationObserver(() => holds() && finish(true));\n"
          "  obs.observe(document, {subtree: true, childList: true, attributes: true,"
          " characterData: true});\n"
          "  const frame = () => { if (done) return; if (holds()) finish(true);"
          " else requestAnimationFrame(frame); };\n"
          "  requestAnimationFrame(frame);\n"
          "  setTimeout(() => finish(holds()), " +
          std::to_string(in_page.count()) +
          ");\n"
          "});",
      limit);
  if (r.ok() && *r == true) return true;
  if (!quiet_)
    Explain("waiting for " + condition,
            r.ok() ? "it did not hold within " + std::to_string(limit.count() / 1000) + " s"
                   : "the page did not answer: " + r.error().message());
  return false;
}

std::string Driver::WaitForPage(const std::string& want) {
  // The document changes under the script while a page is left, which ends an Evaluate;
  // each such end is followed by a new look in the new page, within one limit for all.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto give_up = std::chrono::steady_clock::now() + kScriptLimit;
  const std::string condition = "document.body && document.body.dataset.page === " + Quote(want);
  quiet_ = true;
  bool found = false;
  for (auto left = kScriptLimit; !found && left > milliseconds(0);
       left = duration_cast<milliseconds>(give_up - std::chrono::steady_clock::now()))
    found = WaitWithin(condition, left);
  quiet_ = false;
  if (found) return want;
  Explain("waiting for the page " + want,
          "it did not show within " + std::to_string(kScriptLimit.count() / 1000) + " s");
  return "";
}

std::string Driver::Text(const std::string& selector) {
  auto r = Run("const e = document.querySelector(" + Quote(selector) +
               "); return e ? e.innerText : null;");
  return r.ok() && r->is_string() ? r->get<std::string>() : "";
}

bool Driver::Click(const std::string& selector) {
  // A page just loaded again may not have drawn the element yet: wait for it as for any other.
  if (!WaitFor("document.querySelector(" + Quote(selector) + ")")) return false;
  auto r = Run("const e = document.querySelector(" + Quote(selector) +
               "); if (!e) return false; e.click(); return true;");
  return r.ok() && *r == true;
}

bool Driver::Key(const std::string& keys) {
  return RunProgram({"xdotool", "key", "--clearmodifiers", keys});
}

bool Driver::Type(const std::string& text) {
  // "--": a text that starts with "-" is typed, not read as an option. xdotool types a
  // character missing from the keymap by remapping a spare key for the moment; at 1 ms a
  // busy app reads such a key after the next remap and gets another character, so keys go
  // at xdotool's own pace.
  return RunProgram({"xdotool", "type", "--delay", "12", "--", text});
}

bool Driver::Record(const std::string& name) {
  auto r =
      Run("window.__rigEvents = window.__rigEvents || {};\n"
          "const name = " +
          Quote(name) +
          ";\n"
          "window.__rigEvents[name] = [];\n"
          "orlune.events.on(name, (d) => window.__rigEvents[name].push(d ?? null));\n"
          "return true;");
  return r.ok() && *r == true;
}

base::Json Driver::Recorded(const std::string& name) {
  auto r = Run("return (window.__rigEvents || {})[" + Quote(name) + "] || [];");
  return r.ok() ? *r : base::Json::array();
}

base::Status Driver::Shot(const std::string& name, const std::string& selector,
                          platform::webview::Colour background) {
  auto in_view = Run("const e = document.querySelector(" + Quote(selector) +
                     "); if (!e) return false; const r = e.getBoundingClientRect();"
                     " return r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 &&"
                     " r.bottom <= innerHeight && r.right <= innerWidth;");
  if (!in_view.ok()) return in_view.error();
  if (*in_view != true) return base::Error(selector + " is not in view");
  auto shot = platform::webview::testing::CaptureWindow(*window_);
  if (!shot.ok()) return shot.error();
  if (const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR"))
    std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary) << shot->png;
  std::size_t near = 0;
  for (const auto& p : shot->pixels) {
    if (std::abs(p.r - background.r) <= 12 && std::abs(p.g - background.g) <= 12 &&
        std::abs(p.b - background.b) <= 12)
      ++near;
  }
  if (shot->pixels.empty() || near * 5 < shot->pixels.size())
    return base::Error(name + ": the background colour covers less than a fifth of the window");
  return base::Ok();
}

}  // namespace orlune::pagetest
