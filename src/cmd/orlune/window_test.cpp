// The main window with the real embedded pages, under a display (scripts/test.d/70-app
// runs it under Xvfb): the loading page shows the welcome lines sent by the real welcome
// emitter, stores that loading is done through a bound method, and turns into the start
// page. Snapshots of both go to ORLUNE_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "cmd/orlune/app.h"
#include "cmd/orlune/endpoint.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using platform::webview::testing::CaptureWindow;
using platform::webview::testing::Navigate;
using platform::webview::testing::Snapshot;

platform::webview::App* app = nullptr;

// Bound UtilService.SetUIState: records what the page stores.
struct UiState {
  std::mutex mu;
  std::vector<base::Json> calls;
} ui_state;

// Lets the welcome loop through one wait per Release().
class StepClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(std::chrono::nanoseconds, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return permits_ > 0; });
    if (stop.stop_requested()) return false;
    --permits_;
    return true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    ++permits_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int permits_ = 0;
};

// The data-page of the document the window shows, looked at again and again until it is
// `want` (pages come and go under the script that looks, so each look is short).
// Reads the shown page's name every 50 ms (for up to 15 s) until `done` accepts it.
std::string WaitForPage(platform::webview::Window& w,
                        const std::function<bool(const std::string&)>& done) {
  std::string page;
  for (int i = 0; i < 300; ++i) {
    auto r = w.Evaluate(
        "await new Promise((r) => setTimeout(r, 50));"
        "return document.readyState !== 'loading' && document.body ? document.body.dataset.page : "
        "'';");
    page = r.ok() && r->is_string() ? r->get<std::string>() : "";
    if (done(page)) break;
  }
  return page;
}

std::string PageOf(platform::webview::Window& w, const std::string& want) {
  return WaitForPage(w, [&](const std::string& page) { return page == want; });
}

// The page the window moves on to from `left`.
std::string PageAfter(platform::webview::Window& w, const std::string& left) {
  return WaitForPage(w, [&](const std::string& page) { return !page.empty() && page != left; });
}

// Waits in the page until `condition` (an expression) holds.
bool WaitInPage(platform::webview::Window& w, const std::string& condition) {
  auto r = w.Evaluate("for (let i = 0; i < 600 && !(" + condition +
                      "); i++) await new Promise((r) => setTimeout(r, 50));\nreturn !!(" +
                      condition + ");");
  return r.ok() && *r == true;
}

void Keep(const Snapshot& shot, const std::string& name) {
  const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR");
  if (!dir) return;
  std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary) << shot.png;
}

// Share of pixels close to `c`.
double Share(const Snapshot& shot, platform::webview::Colour c, int tolerance = 24) {
  std::size_t n = 0;
  for (const auto& p : shot.pixels) {
    if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
        std::abs(p.b - c.b) <= tolerance)
      ++n;
  }
  return shot.pixels.empty() ? 0 : static_cast<double>(n) / static_cast<double>(shot.pixels.size());
}

constexpr platform::webview::Colour kOrange{246, 173, 85, 255};  // the loading image's centre

TEST(MainWindow, OpensOnTheStartPageSizedFromTheScreen) {
  auto window = OpenMainWindow(*app);
  ASSERT_TRUE(window.ok()) << window.error().message();
  auto w = *window;
  EXPECT_EQ(PageOf(*w, "dashboard"), "dashboard");
  const auto expected = MainWindowSize(app->Screens());
  ASSERT_TRUE(WaitInPage(*w, "innerWidth === " + std::to_string(expected.width)));
  auto size = w->Evaluate("return [innerWidth, innerHeight];");
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, base::Json::array({expected.width, expected.height}));
  auto title = w->Evaluate("return document.title;");
  EXPECT_EQ(*title, "Orlune Dashboard");
  w->Close();
}

TEST(MainWindow, LoadingPageShowsTheWelcomeLinesAndTurnsIntoTheStartPage) {
  auto window = OpenMainWindow(*app);
  ASSERT_TRUE(window.ok()) << window.error().message();
  auto w = *window;
  RegisterMainWindowHooks(*app, *w);
  ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
  Navigate(*w, "/loading_page.html");
  ASSERT_EQ(PageOf(*w, "loading"), "loading");
  // The theme loader ran and the page's stylesheets are in place.
  auto theme = w->Evaluate("return document.documentElement.dataset.theme;");
  EXPECT_EQ(*theme, "default");

  StepClock clock;
  const EmitFunc emit = [](std::string_view name, const base::Json& data) {
    app->Emit(name, data);
  };
  std::jthread welcome([&](std::stop_token stop) { RunWelcomeEmitter(emit, clock, stop); });
  for (int line = 1; line <= 5; ++line) {
    ASSERT_TRUE(WaitInPage(
        *w, "document.querySelectorAll('.log-line').length === " + std::to_string(line)));
    if (line < 5) clock.Release();
  }
  auto lines =
      w->Evaluate("return [...document.querySelectorAll('.log-line')].map((e) => e.textContent);");
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines->size(), 5u);
  EXPECT_EQ((*lines)[2], kLoadingMessages[2]);
  ASSERT_TRUE(WaitInPage(*w, "document.querySelector('.loading-image').complete"));
  auto loading = CaptureWindow(*w);
  ASSERT_TRUE(loading.ok()) << loading.error().message();
  Keep(*loading, "loading-page");

  // "ready": the page stores the key through the bound method, then leaves.
  clock.Release();
  ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
  auto start = CaptureWindow(*w);
  ASSERT_TRUE(start.ok()) << start.error().message();
  Keep(*start, "start-page");
  {
    std::lock_guard lock(ui_state.mu);
    ASSERT_EQ(ui_state.calls.size(), 1u);
    EXPECT_EQ(ui_state.calls[0], base::Json::array({"local", "orlune_loading_done", "1"}));
  }

  // What a person sees: the loading page shows its image, the start page does not,
  // and both are drawn on the application's background colour.
  EXPECT_GT(Share(*loading, kOrange), 0.001);
  EXPECT_LT(Share(*start, kOrange), 0.0001);
  EXPECT_GT(Share(*loading, kBackground), 0.3);
  EXPECT_GT(Share(*start, kBackground), 0.3);
  w->Close();
}

TEST(MainWindow, HealthPageListsHealthEvents) {
  auto window = OpenMainWindow(*app);
  ASSERT_TRUE(window.ok());
  auto w = *window;
  RegisterMainWindowHooks(*app, *w);
  ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
  Navigate(*w, "/health.html");
  ASSERT_EQ(PageOf(*w, "health"), "health");
  app->Emit("health",
            {{"check", "Database"}, {"status", "ok"}, {"message", "fine"}, {"time", "now"}});
  ASSERT_TRUE(WaitInPage(*w, "document.querySelectorAll('.health-entry').length === 1"));
  auto entry = w->Evaluate("return document.querySelector('.health-entry').textContent;");
  EXPECT_EQ(*entry, "Databaseokfinenow");
  w->Close();
}

// The tray's pages do not all exist yet: each that does not, and any other page path,
// answers a page that says so, drawn as the others are, with a link back; "Open" brings
// the start page back from there.
TEST(MainWindow, OpenBringsTheStartPageBackFromAPageThatDoesNotExist) {
  auto window = OpenMainWindow(*app);
  ASSERT_TRUE(window.ok());
  auto w = *window;
  ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
  const auto tray = TrayMenu(app, w, AppIcon());
  ASSERT_EQ(tray.items[0].label, "Open");
  struct Way {
    std::string name;
    std::function<void()> go;
  };
  // Tray entries lead to their pages once those are built and to the not-found page until
  // then; Open brings the start page back from either.
  std::vector<Way> ways;
  for (std::size_t i = 1; i <= 4; ++i)
    ways.push_back({"tray " + tray.items[i].label, tray.items[i].action});
  ways.push_back({"a nested path", [w] { Navigate(*w, "/no/such/page"); }});
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.go();
    const std::string page = PageAfter(*w, "dashboard");
    if (&way == &ways.back()) ASSERT_EQ(page, "not-found");
    if (page != "not-found") {
      tray.items[0].action();
      ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
      continue;
    }
    auto back = w->Evaluate("return document.getElementById('back').getAttribute('href');");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, kStartPage);
    auto shot = CaptureWindow(*w);
    ASSERT_TRUE(shot.ok()) << shot.error().message();
    if (&way == &ways.back()) Keep(*shot, "not-found-page");
    EXPECT_GT(Share(*shot, kBackground), 0.3);

    tray.items[0].action();
    ASSERT_EQ(PageOf(*w, "dashboard"), "dashboard");
  }
  w->Close();
}

// Waits until the window is gone: its page no longer answers.
bool Gone(platform::webview::Window& w) {
  for (int i = 0; i < 200; ++i) {
    if (!w.Evaluate("return 1;", 1s).ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Closed while another window (here the anchor) keeps the app running, the main window
// comes back through the tray: "Open" and a page entry each show a new one.
TEST(MainWindow, TheTrayBringsTheMainWindowBackOnceItWasClosed) {
  MainWindowKeeper keeper([](const std::string& page) { return OpenMainWindow(*app, page); });
  auto first = keeper.Get();
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(PageOf(**first, "dashboard"), "dashboard");
  const auto tray = TrayMenu(
      app,
      [&keeper](const std::string& page) -> MainWindowShown {
        bool made = false;
        auto w = keeper.Get(page, &made);
        return w.ok() ? MainWindowShown{*w, made} : MainWindowShown{};
      },
      AppIcon());

  // This shell binds no page services, so a page entry settles on its page under the
  // dialog that says its service is missing, dimmed by the dialog's backdrop; the shot waits
  // for that, since it follows the page's own failed calls, not the window.
  struct Way {
    std::size_t item;
    std::function<bool(const std::string&)> shows;
    std::string settled;
    platform::webview::Colour seen;
  };
  constexpr platform::webview::Colour kDimmed{12, 17, 24, 255};  // 45 % of kBackground
  const Way ways[] = {
      {0, [](const std::string& page) { return page == "dashboard"; }, "true", kBackground},
      {3, [](const std::string& page) { return page == "runflows"; },
       "document.querySelector('.or-modal-backdrop') && document.getAnimations().length === 0 &&"
       " document.body.innerText.includes('The Run Flows service is not available.')",
       kDimmed},
  };
  std::shared_ptr<platform::webview::Window> shown = *first;
  for (const Way& way : ways) {
    SCOPED_TRACE(tray.items[way.item].label);
    shown->Close();
    ASSERT_TRUE(Gone(*shown));
    tray.items[way.item].action();
    const auto again = keeper.Current();
    ASSERT_NE(again, shown) << "a new main window";
    EXPECT_TRUE(way.shows(WaitForPage(*again, way.shows)));
    EXPECT_TRUE(WaitInPage(*again, "document.visibilityState === 'visible'"));
    EXPECT_TRUE(WaitInPage(*again, way.settled));
    auto shot = CaptureWindow(*again);
    ASSERT_TRUE(shot.ok()) << shot.error().message();
    Keep(*shot, "main-window-again-" + std::to_string(way.item));
    EXPECT_GT(Share(*shot, way.seen), 0.3);
    shown = again;
  }
  shown->Close();
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  using namespace orlune;
  testing::InitGoogleTest(&argc, argv);
  std::vector<platform::webview::BoundService> services = {
      {"UtilService", {{"SetUIState", [](const base::Json& args) -> base::Result<base::Json> {
                          std::lock_guard lock(ui_state.mu);
                          ui_state.calls.push_back(args);
                          return base::Json();
                        }}}}};
  auto created = platform::webview::App::Create(ShellOptions(std::move(services)));
  if (!created.ok()) {
    std::fprintf(stderr, "orlune_window_test: %s\n", created.error().message().c_str());
    return 1;
  }
  app = created->get();
  auto anchor =
      app->OpenWindow({.title = "anchor", .url = "/index.html", .width = 200, .height = 200});
  if (!anchor.ok()) return 1;
  int rc = 1;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    app->Quit();
  });
  (void)app->Run();
  tests.join();
  return rc;
}
