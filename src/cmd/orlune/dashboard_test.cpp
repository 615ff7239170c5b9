// The start page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): counts that follow a gene load, the theme switch, the update
// check against a loopback endpoint, the message card, the introduction and the way into
// the Workbench. One start-up serves every test here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/websocket/testing/echo_server.h"
#include "platform/webview/testing/snapshot.h"
#include "registrymanager/config.h"
#include "registrymanager/registries.h"
#include "serviceGenes/testing/gene_files.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using platform::http::testing::TestServer;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};
constexpr const char* kDownloadPage = "https://127.0.0.1:9/download";
constexpr const char* kMessageLink = "https://127.0.0.1:9/learn";

// Holds the gene-settings lock, which the fixture gene's start code needs to read its
// setting: while it is held the gene's load cannot end. Opened once, from any thread.
class LoadGate {
 public:
  void Close() {
    std::promise<void> held;
    auto is_held = held.get_future();
    holder_ = std::thread([this, &held] {
      std::unique_lock lock(registrymanager::GeneSettingsLock());
      held.set_value();
      open_.get_future().wait();
    });
    is_held.wait();
  }
  void Open() {
    std::call_once(opened_, [this] { open_.set_value(); });
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::promise<void> open_;
  std::once_flag opened_;
  std::thread holder_;
};

LoadGate gate;
// Where the fake desktop browser launcher reports each address it is given.
TestServer* browser = nullptr;
// The page's calls of GeneService.GetRegistryCounts so far.
std::atomic<int> registry_polls{0};
// The maker's version endpoint; gone when a test needs it unreachable.
std::unique_ptr<TestServer> updates;
// While set, the update check answers as a build without an update address does; the
// page's checks are counted.
std::atomic<bool> no_update_address{false};
std::atomic<int> update_checks{0};

// Whether a tooltip window is shown on the display.
bool TooltipShown() {
  return pagetest::RunProgram(
      {"sh", "-c",
       "for w in $(xwininfo -root -children | sed -n 's/^ *\\(0x[0-9a-f]*\\) .*/\\1/p'); do"
       "  xprop -id \"$w\" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP &&"
       "  xwininfo -id \"$w\" | grep -q IsViewable && exit 0;"
       " done; exit 1"});
}

// Keeps a picture of the whole display (tooltips are windows of their own, outside the
// page's snapshot) as <name>.png in ORLUNE_SCREENSHOT_DIR.
void KeepScreen(const std::string& name) {
  if (const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR"))
    (void)pagetest::RunProgram(
        {"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

// A folder of its own (runs go side by side) with an xdg-open that posts its one argument
// to `browser`.
std::string FakeBrowserLauncher(int port) {
  std::string dir = std::filesystem::temp_directory_path() / "orlune-dashboard-bin-XXXXXX";
  if (!::mkdtemp(dir.data())) return "";
  const std::string path = dir + "/xdg-open";
  std::ofstream(path)
      << "#!/bin/bash\n"
         "exec 3<>/dev/tcp/127.0.0.1/"
      << port
      << "\n"
         "printf 'POST /opened HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n"
         "Content-Length: %d\\r\\nConnection: close\\r\\n\\r\\n%s' \"${#1}\" \"$1\" >&3\n"
         "cat <&3 >/dev/null\n";
  ::chmod(path.c_str(), 0755);
  return dir;
}

// The next address the launcher was given after `seen` earlier ones.
std::string OpenedAfter(std::size_t seen) {
  const bool arrived =
      browser->WaitFor([seen](const auto& requests) { return requests.size() > seen; });
  return arrived ? browser->Requests()[seen].body : "";
}

std::string VersionAnswer(const std::string& version) {
  return R"({"version":")" + version + R"(","entries":[]})";
}

std::size_t BuiltInTools() {
  return registrymanager::DefaultRegistries().tool_registry.With([](const auto& tools) {
    std::size_t n = 0;
    for (const auto& [name, tool] : tools)
      n += tool.gene_file.empty() ? 1 : 0;
    return n;
  });
}

std::string Cell(Driver& page, const std::string& key) {
  return page.Text("[data-count='" + key + "']");
}

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenStartPage();
    ASSERT_TRUE(pagetest::FocusMainWindow());
  }
  void OpenStartPage() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), kStartPage);
    ASSERT_EQ(page.WaitForPage("dashboard"), "dashboard");
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-overview')"));
  }
  // The dialog's title and message once one is shown.
  std::pair<std::string, std::string> Dialog() {
    EXPECT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
    return {page.Text(".or-modal-title"), page.Text(".or-modal-message")};
  }
  void WaitDialogGone() { ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal')")); }

  Driver page{pagetest::MainWindow()};
};

TEST_F(DashboardTest, CountsRiseWithEachLoadStatusBeforeAnyPoll) {
  const std::size_t builtin_tools = BuiltInTools();
  const std::string builtins = std::to_string(builtin_tools) + " tools";
  // The fixture gene is still in its start code: no gene yet, only the built-in tools.
  ASSERT_TRUE(
      page.WaitFor("![...document.querySelectorAll('[data-count]')]"
                   ".some((c) => c.textContent === 'Loading...')"));
  EXPECT_EQ(Cell(page, "genes"), "0 genes");
  EXPECT_EQ(Cell(page, "tools"), builtins);
  EXPECT_EQ(Cell(page, "prompts"), "0 prompts");
  EXPECT_EQ(Cell(page, "resources"), "0 resources");
  EXPECT_EQ(Cell(page, "geneFlows"), "0 flows");
  EXPECT_EQ(Cell(page, "localFlows"), "0 flows") << "the flows folder starts empty";

  // The page has asked for the counts it asks for at load.
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-overview').getAttribute('aria-busy') === 'false'"));
  const int polls = registry_polls.load();
  EXPECT_GE(polls, 1) << "the page asks for the counts at load";
  ASSERT_TRUE(page.Record("genes.load-status"));
  gate.Open();
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\"[data-count='genes']\").textContent"
                   " === '1 gene'"));
  EXPECT_EQ(Cell(page, "tools"), std::to_string(builtin_tools + 1) + " tools");
  EXPECT_EQ(registry_polls.load(), polls) << "the event, not a poll, moved the cells";
  bool told = false;
  for (const Json& e : page.Recorded("genes.load-status"))
    told = told || (e.contains("progress") && e["progress"].value("genes", 0) == 1);
  EXPECT_TRUE(told);
  // The load's last word ("ready", with the same counts) comes after its last file's; an event
  // sent before it would be overwritten by it.
  ASSERT_TRUE(
      page.WaitFor("(window.__rigEvents['genes.load-status'] || [])"
                   ".some((e) => e && e.phase === 'ready')"));

  // One of a kind is said without an "s".
  pagetest::App().Emit(
      "genes.load-status",
      Json{{"phase", "loading"},
           {"progress",
            {{"genes", 1}, {"tools", 1}, {"prompts", 1}, {"resources", 1}, {"flows", 1}}}});
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\"[data-count='tools']\").textContent"
                   " === '1 tool'"));
  EXPECT_EQ(Cell(page, "prompts"), "1 prompt");
  EXPECT_EQ(Cell(page, "geneFlows"), "1 flow");
}

TEST_F(DashboardTest, ThemeSwitchTakesTheDarkThemeKeepsItAndSwitchesBack) {
  pagetest::MainWindow()->SetSize(1050, 675);
  ASSERT_TRUE(page.WaitFor("innerWidth === 1050 && innerHeight === 675"));
  const std::string all_in_view =
      "[...document.querySelectorAll('.or-nav-box, .or-overview, .or-theme-switch,"
      " .or-version')].every((e) => { const r = e.getBoundingClientRect();"
      " return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight &&"
      " r.right <= innerWidth; })";
  auto tips = page.Run("return [...document.querySelectorAll('.or-nav-box')].map((b) => b.title);");
  EXPECT_EQ(*tips,
            (Json::array({"Studio — visually create and orchestrate flows",
                          "WorkBench — run and test flows with providers/models",
                          "RunFlows — run and test flows with providers/models",
                          "Journal — list and read saved entries",
                          "Schedule Manager — monitor and manage scheduled flows",
                          "Genes — manage gene settings", "Secrets — manage API keys and secrets",
                          "AI Providers — configure model providers",
                          "MCP Servers — manage remote MCP servers"})));
  const auto background = [&](const char* rgb) {
    return page.WaitFor(std::string("getComputedStyle(document.body).backgroundColor === '") + rgb +
                        "'");
  };
  ASSERT_TRUE(background("rgb(27, 38, 54)"));
  ASSERT_TRUE(page.WaitFor(all_in_view));
  // Both themes are dark: the default end is named after its blue, not "Light".
  EXPECT_EQ(*page.Run("return document.querySelector('.or-theme-switch').innerText"
                      ".split(/\\s+/).filter(Boolean);"),
            (Json::array({"Blue", "Dark"})));
  auto shot = page.Shot("dashboard-default", ".or-overview", kBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  auto knob = pagetest::KnobInTrack(page, ".or-theme-switch .or-switch-track", /*on=*/false);
  EXPECT_TRUE(knob.ok()) << knob.error().message();
  ASSERT_TRUE(page.Click(".or-theme-switch input"));
  ASSERT_TRUE(background("rgb(12, 15, 20)"));
  EXPECT_EQ(*page.Run("return document.documentElement.dataset.theme;"), "dark");
  ASSERT_TRUE(page.WaitFor(all_in_view));
  knob = pagetest::KnobInTrack(page, ".or-theme-switch .or-switch-track", /*on=*/true);
  EXPECT_TRUE(knob.ok()) << knob.error().message();
  shot = page.Shot("dashboard-dark", ".or-overview", kDark);
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  OpenStartPage();
  ASSERT_TRUE(background("rgb(12, 15, 20)")) << "the choice survives a reload";
  EXPECT_EQ(*page.Run("return document.querySelector('.or-theme-switch input').checked;"), true);
  shot = page.Shot("dashboard-dark-reloaded", ".or-overview", kDark);
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  ASSERT_TRUE(page.Click(".or-theme-switch input"));
  ASSERT_TRUE(background("rgb(27, 38, 54)"));
  EXPECT_EQ(*page.Run("return document.documentElement.dataset.theme;"), "default");

  // A theme chosen elsewhere (another page's script) moves the switch with it.
  ASSERT_TRUE(page.Run("OrluneTheme.set('dark'); return true;").ok());
  ASSERT_TRUE(background("rgb(12, 15, 20)"));
  EXPECT_TRUE(page.WaitFor("document.querySelector('.or-theme-switch input').checked"));
  knob = pagetest::KnobInTrack(page, ".or-theme-switch .or-switch-track", /*on=*/true);
  EXPECT_TRUE(knob.ok()) << knob.error().message();
  ASSERT_TRUE(page.Run("OrluneTheme.set('default'); return true;").ok());
  EXPECT_TRUE(page.WaitFor("!document.querySelector('.or-theme-switch input').checked"));
}

TEST_F(DashboardTest, ABuildWithoutUpdateAddressSaysSoInPlace) {
  no_update_address = true;
  const int before = update_checks.load();
  ASSERT_TRUE(page.Run("const link = document.querySelector('.or-update-link');"
                       "link.click(); link.click(); link.click(); return true;")
                  .ok());
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-update-status')"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-update-status').textContent;"),
            " - updates are not checked in this build");
  EXPECT_EQ(*page.Run("return [!!document.querySelector('.or-modal'),"
                      " !!document.querySelector('.or-update-link')];"),
            Json::array({false, false}));
  EXPECT_EQ(update_checks.load() - before, 1) << "clicks during a check were queued";
  no_update_address = false;
}

TEST_F(DashboardTest, EveryCardCanBeScrolledToAtTheDefaultSize) {
  pagetest::MainWindow()->SetSize(1050, 675);
  ASSERT_TRUE(page.WaitFor("innerWidth === 1050 && innerHeight === 675"));
  // A narrow window, whose cards stack: the message card's button lies below the fold.
  pagetest::MainWindow()->SetSize(700, 500);
  ASSERT_TRUE(page.WaitFor("innerWidth === 700 && document.querySelector('.or-message button')"));
  const std::string in_view =
      "(() => { const r = document.querySelector('.or-message button').getBoundingClientRect();"
      " return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; })()";
  ASSERT_FALSE(*page.Run("return " + in_view + ";") == true)
      << "nothing to scroll: a taller window?";
  auto at = pagetest::CentreOf(page, ".or-overview");
  ASSERT_TRUE(at.ok()) << at.error().message();
  ASSERT_TRUE(pagetest::MouseWheel(*at, 10));
  EXPECT_TRUE(page.WaitFor(in_view));
  pagetest::MainWindow()->SetSize(1050, 675);
  ASSERT_TRUE(page.WaitFor("innerWidth === 1050"));
}

TEST_F(DashboardTest, ATooltipGoesWithThePageOfItsBox) {
  pagetest::MainWindow()->SetSize(1050, 675);
  ASSERT_TRUE(page.WaitFor("innerWidth === 1050 && innerHeight === 675"));
  auto at = pagetest::CentreOf(page, "[data-box=genes]");
  ASSERT_TRUE(at.ok()) << at.error().message();
  ASSERT_TRUE(pagetest::MouseMove(*at));
  ASSERT_TRUE(page.WaitUntil("hovering the box shows a tooltip", TooltipShown));
  KeepScreen("tooltip-on-dashboard");
  // Pressed with the pointer where it is: the next page comes, and the tooltip goes.
  ASSERT_TRUE(pagetest::MouseClick(*at));
  ASSERT_EQ(page.WaitForPage("genesettings"), "genesettings");
  // Longer than the toolkit waits before it shows a tooltip again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  KeepScreen("tooltip-gone-on-genes");
  EXPECT_FALSE(TooltipShown()) << "the start page's tooltip stays over the Genes page";
}

TEST_F(DashboardTest, UpdateCheckShowsWhatTheEndpointSays) {
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-version-text').textContent === 'v2.1.0'"));
  // Every text the link shows, in order, from here on.
  auto watched = page.Run(
      "const link = document.querySelector('.or-update-link'); window.__linkTexts = [];"
      "new MutationObserver(() => window.__linkTexts.push(link.textContent))"
      ".observe(link, {subtree: true, childList: true, characterData: true});"
      "return true;");
  ASSERT_TRUE(watched.ok());
  struct Case {
    std::string name;
    std::string answer;  // empty: the endpoint is gone
    std::string title;
    std::vector<std::string> lines;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"newer",
       VersionAnswer("2.2.0"),
       "Update Available",
       {"Newer version available!", "Current: 2.1.0", "Latest: 2.2.0",
        "Go to downloads to update?"},
       "Return"},
      {"equal",
       VersionAnswer("2.1.0"),
       "Information",
       {"You are running the latest version (2.1.0)."},
       "Escape"},
      {"unreachable", "", "Error", {"Error checking for updates:"}, "Return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    if (c.answer.empty()) {
      updates.reset();
    } else {
      updates->SetAnswer(serviceUtil::kLatestVersionPath, 200, c.answer);
      asked = updates->Requests().size();
    }
    ASSERT_TRUE(page.Run("window.__linkTexts.length = 0;"
                         "const link = document.querySelector('.or-update-link');"
                         "link.click(); link.click(); return true;")
                    .ok());
    const auto [title, message] = Dialog();
    EXPECT_EQ(title, c.title);
    for (const auto& line : c.lines)
      EXPECT_NE(message.find(line), std::string::npos) << message;
    EXPECT_EQ(message.rfind(c.lines.front(), 0), 0u) << message;
    if (updates) {
      EXPECT_EQ(updates->Requests().size(), asked + 1) << "the second click waited";
    }
    const std::size_t opened = browser->Requests().size();
    ASSERT_TRUE(page.Key(c.key));
    WaitDialogGone();
    if (c.name == "newer") EXPECT_EQ(OpenedAfter(opened), kDownloadPage);
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-update-link').textContent"
                     " === ' - check for updates'"));
    const Json texts = *page.Run("return window.__linkTexts;");
    EXPECT_EQ(texts.front(), "checking...") << texts.dump();
  }
  ASSERT_TRUE(page.Click(".or-health-link"));
  EXPECT_EQ(page.WaitForPage("health"), "health");
}

TEST_F(DashboardTest, MessageCardWithoutButtonTextOffersLearnMoreAndOpensTheLink) {
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-message button')"));
  EXPECT_EQ(page.Text(".or-message h2"), "A <b>word</b> from us");
  EXPECT_EQ(page.Text(".or-message button"), "Learn More");
  const std::size_t opened = browser->Requests().size();
  ASSERT_TRUE(page.Click(".or-message button"));
  EXPECT_EQ(OpenedAfter(opened), kMessageLink);
}

TEST_F(DashboardTest, IntroductionStepsThroughSixAndClosesOnEscape) {
  ASSERT_TRUE(page.Click("[data-role='wizard']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-wizard')"));
  const std::vector<std::string> titles = {
      "Welcome to Orlune Dashboard",     "Understanding Orlune Genes", "Your Resource Overview",
      "Orchestrate, Control and Create", "Additional Features",        "You're All Set!"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    ASSERT_TRUE(page.WaitFor("document.querySelector('#or-wizard-title').textContent === " +
                             Json(titles[i]).dump()));
    EXPECT_EQ(page.Text(".or-wizard-count"), "Step " + std::to_string(i + 1) + " of 6");
    EXPECT_EQ(*page.Run("return document.querySelector(\"[data-role='back']\").disabled;"), i == 0);
    EXPECT_EQ(page.Text("[data-role='next']"), i + 1 == titles.size() ? "Get Started" : "Next");
    if (i + 1 < titles.size()) ASSERT_TRUE(page.Click("[data-role='next']"));
  }
  {
    // The page under the dimmed background (black at 55 %) around the step.
    const auto shot = page.Shot("dashboard-introduction", ".or-wizard",
                                platform::webview::Colour{12, 17, 24, 255});
    EXPECT_TRUE(shot.ok()) << shot.error().message();
  }
  ASSERT_TRUE(page.Click(".or-wizard-dots button:nth-child(3)"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('#or-wizard-title').textContent ==="
                   " 'Your Resource Overview'"));
  ASSERT_TRUE(page.Key("Escape"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-wizard')"));

  // "Get Started" and the dimmed background close it too.
  for (const char* closer : {"get started", "background"}) {
    SCOPED_TRACE(closer);
    ASSERT_TRUE(page.Click("[data-role='wizard']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-wizard')"));
    if (std::string(closer) == "background") {
      ASSERT_TRUE(page.Click(".or-wizard-backdrop"));
    } else {
      ASSERT_TRUE(page.Click(".or-wizard-dots button:nth-child(6)"));
      ASSERT_TRUE(
          page.WaitFor("document.querySelector(\"[data-role='next']\").textContent"
                       " === 'Get Started'"));
      ASSERT_TRUE(page.Click("[data-role='next']"));
    }
    ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-wizard')"));
  }
}

TEST_F(DashboardTest, WorkBenchBoxTellsTheWorkbenchItCameFromTheDashboard) {
  for (const char* key : {"Return", "space"}) {
    SCOPED_TRACE(key);
    // Another entry first, so that only the dashboard's word can turn it back.
    ASSERT_TRUE(
        page.Run("return await orlune.services.WorkbenchService.SetEntrySource('studio');").ok());
    OpenStartPage();
    ASSERT_TRUE(page.Run("document.querySelector(\"[data-box='workbench']\").focus();"
                         "return true;")
                    .ok());
    ASSERT_TRUE(page.WaitFor("document.activeElement.dataset.box === 'workbench'"));
    ASSERT_TRUE(page.Key(key));
    ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
    ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
    EXPECT_EQ(*page.Run("return document.querySelector('.or-back').getAttribute('href');"),
              "/dashboard_start.html");
    auto context = page.Run("return await orlune.services.WorkbenchService.GetEntryContext();");
    ASSERT_TRUE(context.ok()) << context.error().message();
    EXPECT_EQ((*context)["entrySource"], "dashboard");
    // The Workbench took the word out of the session store: a reload keeps its own context.
    auto stored = page.Run(
        "return await orlune.services.UtilService.ConsumeUIState('session',"
        " 'orlune:workbenchEntry');");
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    EXPECT_EQ((*stored)["found"], false);
  }
}

// The loopback servers, the fake launcher, the slow gene and the message, then the tests.
int RunDashboardTests() {
  TestServer fake_browser;
  fake_browser.SetAnswer("/opened", 200, "ok");
  browser = &fake_browser;
  const std::string bin = FakeBrowserLauncher(fake_browser.port());
  if (bin.empty()) return 1;
  ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);

  const auto cert = platform::websocket::testing::MakeSelfSigned("localhost");
  updates =
      std::make_unique<TestServer>(platform::http::testing::TLSConfig{cert.cert_pem, cert.key_pem});
  pagetest::RigOptions options;
  options.build.update = {updates->URL("", "localhost"), std::chrono::seconds(10), cert.cert_pem};
  options.build.download_page = kDownloadPage;
  options.prepare_home = [](const std::string& home) {
    // One tool, and a start code that reads a setting: its load waits at the gate.
    const auto made = serviceGenes::testing::MakeGeneFile(
        home + "/Documents/Orlune/Genes/slow.orlune.gene", "slow", "startsetting");
    if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
  };
  options.before_gene_load = [] { gate.Close(); };
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    // A message as the page may get one: markup as text and no button label.
    pagetest::WrapMethod(services, "MessagesService", "GetMessages", [](auto) {
      return [](const base::Json&) {
        return base::Result<base::Json>(base::Json{{"partnerMSG",
                                                    {{"id", "t"},
                                                     {"mainTitle", "A <b>word</b> from us"},
                                                     {"subTitle", "Sub"},
                                                     {"msgText", "Text"},
                                                     {"btnText", ""},
                                                     {"webLink", kMessageLink},
                                                     {"imageBase64", ""}}}});
      };
    });
    pagetest::WrapMethod(services, "UtilService", "CheckForUpdates", [](auto check) {
      return [check](const base::Json& args) -> base::Result<base::Json> {
        ++update_checks;
        if (no_update_address)
          return serviceUtil::CheckForUpdates("2.1.0", serviceUtil::UpdateEndpoint{}).ToJson();
        return check(args);
      };
    });
    pagetest::WrapMethod(services, "GeneService", "GetRegistryCounts", [](auto counts) {
      return [counts](const base::Json& args) {
        ++registry_polls;
        return counts(args);
      };
    });
  };
  const int rc = pagetest::RunWithApp(
      [] {
        const int status = RUN_ALL_TESTS();
        gate.Open();
        return status;
      },
      std::move(options));
  gate.Open();
  updates.reset();
  std::filesystem::remove_all(bin);
  return rc;
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return orlune::RunDashboardTests();
}
