// The pages in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): in-page dialogs, the native confirmation answered with real keys,
// and the loading page handing over to the start page through the UI state store.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;

constexpr const char* kOverlay = ".or-modal-backdrop";
// The start page's background under the dialog backdrop (black at 55 %).
constexpr platform::webview::Colour kDimmed{12, 17, 24, 255};

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), kStartPage);
    ASSERT_EQ(page.WaitForPage("dashboard"), "dashboard");
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-header')"));
    // Real keys go to the window with the focus.
    ASSERT_TRUE(pagetest::FocusMainWindow());
  }
  void TearDown() override {
    ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal-backdrop')"));
  }

  // Opens an in-page dialog through the page kit; its answer lands in window.__answer.
  void Open(const std::string& call) {
    auto r = page.Run(
        "const kit = await import('/assets/kit.js'); window.__answer = undefined;"
        "kit." +
        call + ".then((v) => { window.__answer = v; }); return true;");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(
        page.WaitFor("document.activeElement && document.activeElement.closest('.or-modal')"));
  }
  Json Answer() {
    EXPECT_TRUE(page.WaitFor("window.__answer !== undefined"));
    auto r = page.Run("return window.__answer;");
    return r.ok() ? *r : Json("evaluate failed");
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(PagesTest, ErrorMessageIsShownAsTextOnTwoLines) {
  auto sent = page.Run("await orlune.services.UtilService.DialogError('a<b\\nc'); return true;");
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(page.Text(".or-modal-title"), "Error");
  EXPECT_EQ(page.Text(".or-modal-message"), "a<b\nc");
  // Nothing was read as markup: the only element inside the text is the line break.
  auto inner = page.Run(
      "return [...document.querySelector('.or-modal-message').querySelectorAll('*')]"
      ".map((e) => e.tagName);");
  EXPECT_EQ(*inner, Json::array({"BR"}));
  auto lines = page.Run(
      "const r = document.createRange(); r.selectNodeContents("
      "document.querySelector('.or-modal-message'));"
      "return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;");
  EXPECT_EQ(*lines, 2);
  ASSERT_TRUE(page.WaitFor(
      "getComputedStyle(document.querySelector('.or-modal-backdrop')).opacity === '1'"));
  const auto shot = page.Shot("modal-error", ".or-modal", kDimmed);
  EXPECT_TRUE(shot.ok()) << shot.error().message();
  ASSERT_TRUE(page.Key("Escape"));
}

TEST_F(PagesTest, KeysAnswerDialogsAsAPersonExpects) {
  struct Case {
    std::string call;
    std::string key;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"showConfirmDialog('Delete it?')", "Escape", false},
      {"showConfirmDialog('Delete it?')", "Return", true},
      {"showErrorDialog('Broken')", "Escape", true},
      {"showErrorDialog('Broken')", "Return", true},
      {"showNoticeDialog('Heads up')", "Escape", true},
      {"showInputDialog('Name?', { multiline: false })", "Return", ""},
      {"showInputDialog('Name?')", "ctrl+Return", ""},
      {"showInputDialog('Name?', { multiline: false })", "Escape", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " + " + c.key);
    Open(c.call);
    ASSERT_TRUE(page.Key(c.key));
    EXPECT_EQ(Answer(), c.answer);
    ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal-backdrop')"));
  }
}

TEST_F(PagesTest, InputDialogTakesTypedTextAsText) {
  Open("showInputDialog('Name?', { multiline: false, defaultValue: 'old' })");
  // The default is selected, so typing replaces it.
  ASSERT_TRUE(page.Type("<b>Ada</b>"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-input').value === '<b>Ada</b>'"));
  ASSERT_TRUE(page.Click(".or-modal [data-role='confirm']"));
  EXPECT_EQ(Answer(), "<b>Ada</b>");
}

TEST_F(PagesTest, SettingUpModalEventsTwiceShowsOneDialog) {
  auto r = page.Run(
      "const kit = await import('/assets/kit.js'); kit.setupModalEvents(); kit.setupModalEvents();"
      "await orlune.services.UtilService.DialogInfo('Saved'); return true;");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-backdrop')"));
  // Listeners of one event run in one go: a second dialog would be here by now.
  auto count = page.Run("return document.querySelectorAll('.or-modal-backdrop').length;");
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(page.Text(".or-modal-title"), "Information");
  ASSERT_TRUE(page.Click(".or-modal [data-role='confirm']"));
}

TEST_F(PagesTest, NativeConfirmationIsAnsweredWithRealKeys) {
  struct Case {
    std::string key;
    bool answer;
  };
  // Escape closes the dialog without a choice, as the window manager's close does.
  for (const auto& c : std::vector<Case>{{"Return", true}, {"Escape", false}}) {
    SCOPED_TRACE(c.key);
    auto asked = page.Run(
        "window.__native = undefined;"
        "orlune.services.UtilService.DialogConfirm('Go on?').then((v) => { window.__native = v; });"
        "return true;");
    ASSERT_TRUE(asked.ok());
    // The focus goes to the dialog once it is shown; the previous round's dialog may still
    // be listed while the X server takes it down, and focusing it fails, so the search is
    // made again.
    bool focused = false;
    for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
      focused =
          pagetest::RunProgram({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible",
                                "--name", "^Confirm$", "windowfocus", "--sync"});
    }
    ASSERT_TRUE(focused);
    ASSERT_TRUE(page.Key(c.key));
    ASSERT_TRUE(page.WaitFor("window.__native !== undefined"));
    EXPECT_EQ(*page.Run("return window.__native;"), c.answer);
  }
}

TEST_F(PagesTest, LoadingPageStoresItsKeyAndReachesTheStartPage) {
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/loading_page.html");
  ASSERT_EQ(page.WaitForPage("loading"), "loading");
  // The document names its page before its module runs; an event sent before that is
  // heard by nobody. Module scripts have run once the document is complete.
  ASSERT_TRUE(page.WaitFor("document.readyState === 'complete'"));
  // The start-up's loading emitter says "ready" once; this page came after it.
  pagetest::App().Emit("ready", nullptr);
  ASSERT_EQ(page.WaitForPage("dashboard"), "dashboard");
  auto stored = page.Run(
      "return await orlune.services.UtilService.GetUIState('local', 'orlune_loading_done');");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(*stored, (Json{{"found", true}, {"value", "1"}}));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-header')"));
  const auto shot = page.Shot("start-page-after-loading", ".or-header", kBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();
}

// The kit itself: a step the page never answers fails within the kit's limit, and what it
// says names the step, the page's address and why, so that a stuck test is told, not timed
// out by the program's last guard.
TEST_F(PagesTest, AStepThePageNeverAnswersFailsWithinTheLimitNamingItsCause) {
  struct Case {
    const char* name;
    std::function<bool(Driver&)> step;
    const char* says;
  };
  const std::vector<Case> cases = {
      // The promise is kept where the page can reach it: one nothing holds is collected,
      // and WebKit then ends the call at once.
      {"a script that never resolves",
       [](Driver& d) {
         return d
             .Run(
                 "await new Promise((resolve) => { window.__stuck = resolve; });\n"
                 "return true;")
             .ok();
       },
       "script: await new Promise((resolve) => { window.__stuck = resolve; }); …"},
      {"a condition that never holds",
       [](Driver& d) { return d.WaitFor("window.__neverSet === 1"); },
       "waiting for window.__neverSet === 1"},
  };
  const std::string address = page.Run("return location.href;")->get<std::string>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const bool passed = c.step(page);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(passed);
    // It waited for the page as long as the kit lets it, and no longer.
    EXPECT_GT(took, Driver::kScriptLimit - std::chrono::seconds(3)) << said;
    EXPECT_LT(took, Driver::kWaitLimit);
    EXPECT_NE(said.find("PagesTest.AStepThePageNeverAnswers"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("on " + address + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("screenshot "), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); });
}
