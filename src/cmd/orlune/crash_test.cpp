// The web process that every window's page runs in ends (killed with SIGKILL, as the
// system's memory killer or a crash in the renderer would end it) while the main window
// shows the Workbench, the Schedule Manager is open and an interactive run holds a
// conversation with fakellm, the last answer cut short by a cancel, under a display
// (scripts/test.d/70-app runs it under Xvfb): every window shows again what it showed, the
// interactive run's next message goes to the model with exactly the conversation its window
// shows, the windows and the tray take clicks, the person is told once, and a second end
// soon after offers to quit, which ends the app.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "base/json.h"
#include "cmd/orlune/testing/fake_llm.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using base::Json;
using pagetest::Driver;
using pagetest::Q;

// Ends the one web process the windows share; false when there is not exactly one.
bool KillTheWebProcess() {
  const std::set<int> ids = platform::webview::testing::WebProcessIds();
  EXPECT_EQ(ids.size(), 1u) << "the windows do not share one web process";
  return ids.size() == 1 && ::kill(*ids.begin(), SIGKILL) == 0;
}

// The page of the window, once it is a new document showing `page` (the old one carried a
// mark); what it was when it never became one.
std::string FreshPage(platform::webview::Window& window, const std::string& page) {
  std::string seen;
  for (int attempt = 0; attempt < 300 && seen != page; ++attempt) {
    auto r = window.Evaluate(
        "return window.__beforeEnd ? 'the old page' : document.body?.dataset.page ?? '';", 1s);
    seen = r.ok() && r->is_string() ? r->get<std::string>() : "no answer";
    if (seen != page) std::this_thread::sleep_for(100ms);
  }
  return seen;
}

bool Mark(platform::webview::Window& window) {
  return window.Evaluate("window.__beforeEnd = true; return true;").ok();
}

// Waits for the notice titled `title` and answers it with `keys` as a person would.
bool AnswerNotice(const std::string& title, const std::string& keys) {
  return pagetest::FocusWindow("^" + title + "$") &&
         pagetest::RunProgram({"xdotool", "key", "--clearmodifiers", keys});
}

// The next chat request fakellm received; null once it has stopped.
Json NextChat(pagetest::FakeLLM& fake) {
  Json request = fake.NextRequest();
  while (request.is_object() && request.value("path", "") != "/v1/chat/completions")
    request = fake.NextRequest();
  return request;
}

// [role, content] of the messages a chat request sends, the system message left out.
Json Sent(const Json& request) {
  Json out = Json::array();
  auto body = base::ParseJson(request.is_object() ? request.value("body", "") : "");
  if (!body.ok()) return out;
  for (const auto& m : body->value("messages", Json::array()))
    if (m.value("role", "") != "system") out.push_back({m["role"], m["content"]});
  return out;
}

// [role, text, cut off] of every message the interactive window shows.
Json Shown(Driver& session) {
  auto shown = session.Run(
      "return [...document.querySelectorAll('.or-conv-message')].map((m) => [m.dataset.role, "
      "m.querySelector('.or-markdown, .or-conv-text')?.innerText.trim() ?? '', "
      "!!m.querySelector('[data-role=cut-off]')]);");
  return shown.ok() ? *shown : Json(nullptr);
}

// What the model is to be sent of what the window shows: the words a cancel cut off were
// never the flow's answer.
Json ToBeSent(const Json& shown) {
  Json out = Json::array();
  for (const auto& m : shown)
    if (!m[2].get<bool>()) out.push_back({m[0] == "flow" ? Json("assistant") : m[0], m[1]});
  return out;
}

bool Idle(Driver& session) {
  return session.WaitFor("document.querySelector('.or-interactive')?.dataset.busy === 'false'");
}

TEST(WebProcessEnd, WindowsShowWhatTheyShowedAndASecondEndOffersToQuit) {
  const std::string words = "Wombats dig burrows";
  const Json stalled = {
      {"events",
       Json::array({pagetest::StreamChunk({{"role", "assistant"}, {"content", words}}, nullptr),
                    {{"stall", true}}})}};
  const auto reply = [](const std::string& text) {
    return Json{{"events", Json::array({pagetest::StreamChunk(
                                            {{"role", "assistant"}, {"content", text}}, nullptr),
                                        pagetest::StreamChunk(Json::object(), "stop"),
                                        {{"data", "[DONE]"}}})}};
  };
  pagetest::FakeLLM fake;
  ASSERT_TRUE(
      fake.Start(FAKELLM, {{"routes",
                            {{"POST /v1/chat/completions",
                              {reply("Quokkas hop."), stalled, reply("You are welcome.")}}}}}));
  std::string flow;
  std::promise<void> loop_ended;
  auto ended = loop_ended.get_future();
  pagetest::RigOptions options;
  options.prepare_home = [&](const std::string& home) {
    const std::filesystem::path folder = home + "/Documents/Orlune/Flows";
    std::filesystem::create_directories(folder);
    flow = (folder / "chat.orlune.gene.flow").string();
    std::ofstream(flow) << pagetest::FlowOnService("Chat", fake.URL());
  };
  options.before_shutdown = [&] { loop_ended.set_value(); };
  const int status = pagetest::RunWithApp(
      [&] {
        Driver page(pagetest::MainWindow());
        if (page.WaitForPage("dashboard") != "dashboard") return 1;
        // The Schedule Manager, opened from its box.
        EXPECT_TRUE(page.Click("[data-box='scheduler']"));
        auto& run_flows = pagetest::Startup().run_flows();
        EXPECT_TRUE(page.WaitUntil("the Schedule Manager opens",
                                   [&] { return run_flows.SchedulerMonitorWindow() != nullptr; }));
        const auto monitor_window = run_flows.SchedulerMonitorWindow();
        if (!monitor_window) return 1;
        Driver monitor(monitor_window);
        EXPECT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");

        // The chat flow in its interactive window, from Run Flows.
        EXPECT_TRUE(page.Click("[data-box='runflows']"));
        EXPECT_EQ(page.WaitForPage("runflows"), "runflows");
        const std::string item = "[data-flow-path=" + Q(flow) + "]";
        EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(item) + ")"));
        EXPECT_TRUE(page.Click(item));
        EXPECT_TRUE(page.WaitFor("document.querySelector(\"[data-action='interactive']\")"));
        EXPECT_TRUE(page.Click("[data-action='interactive']"));
        EXPECT_TRUE(page.WaitFor("document.querySelector('[data-session]')"));
        const auto id =
            page.Run("return document.querySelector('[data-session]')?.dataset.session ?? '';");
        const auto session_window =
            run_flows.InteractiveWindow(id.ok() && id->is_string() ? id->get<std::string>() : "");
        if (!session_window) return 1;
        Driver session(session_window);
        EXPECT_EQ(session.WaitForPage("workbench_interactive"), "workbench_interactive");

        // One answer, then one cut short: the words that had come stay, marked cut off.
        pagetest::SendInteractive(session, "Tell me about quokkas");
        EXPECT_EQ(Sent(NextChat(fake)), Json::array({{"user", "Tell me about quokkas"}}));
        EXPECT_TRUE(
            session.WaitFor("document.querySelector(\".or-conv-message[data-role='flow']\")"));
        EXPECT_TRUE(Idle(session));
        pagetest::SendInteractive(session, "And wombats?");
        EXPECT_TRUE(NextChat(fake).is_object());
        // The words go out with the answer's head; a moment for the engine to read them.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(session.WaitFor("document.querySelector(\"[data-role='cancel']\")"));
        EXPECT_TRUE(session.Click("[data-role='cancel']"));
        EXPECT_TRUE(session.WaitFor("document.querySelector('[data-role=cut-off]')"));
        EXPECT_TRUE(Idle(session));
        const Json shown = Shown(session);
        EXPECT_EQ(shown, Json::array({{"user", "Tell me about quokkas", false},
                                      {"flow", "Quokkas hop.", false},
                                      {"user", "And wombats?", false},
                                      {"flow", words, true}}));

        // The main window on the Workbench, entered from the start page.
        EXPECT_TRUE(page.Click(".or-header-home"));
        EXPECT_EQ(page.WaitForPage("dashboard"), "dashboard");
        EXPECT_TRUE(page.Click("[data-box='workbench']"));
        EXPECT_EQ(page.WaitForPage("workbench"), "workbench");

        EXPECT_TRUE(Mark(*pagetest::MainWindow()) && Mark(*monitor_window) &&
                    Mark(*session_window));
        EXPECT_TRUE(KillTheWebProcess());
        EXPECT_EQ(FreshPage(*pagetest::MainWindow(), "workbench"), "workbench");
        EXPECT_EQ(FreshPage(*monitor_window, "scheduler_monitor"), "scheduler_monitor");
        EXPECT_EQ(FreshPage(*session_window, "workbench_interactive"), "workbench_interactive");
        EXPECT_TRUE(AnswerNotice("Orlune: the pages were loaded again", "Return"));

        // The interactive window shows its conversation again, and the next message goes to
        // the model with exactly that.
        EXPECT_TRUE(session.WaitFor("document.querySelectorAll('.or-conv-message').length === " +
                                    std::to_string(shown.size())));
        EXPECT_EQ(Shown(session), shown);
        pagetest::SendInteractive(session, "Thanks");
        Json expected = ToBeSent(shown);
        expected.push_back({"user", "Thanks"});
        EXPECT_EQ(Sent(NextChat(fake)), expected);
        EXPECT_TRUE(
            session.WaitFor("[...document.querySelectorAll(\".or-conv-message[data-role='flow']\")]"
                            ".some((m) => m.innerText.includes('You are welcome.'))"));

        // The pages take clicks and reach their services again.
        EXPECT_TRUE(page.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
        EXPECT_TRUE(page.Click(".or-back"));
        EXPECT_EQ(page.WaitForPage("dashboard"), "dashboard");
        EXPECT_TRUE(page.Click("[data-box='journal']"));
        EXPECT_EQ(page.WaitForPage("journal"), "journal");
        EXPECT_TRUE(
            monitor.WaitFor("document.querySelector(\"[data-role='updated']\")"
                            "?.textContent.startsWith('Updated ')"));
        // The tray's "Open" brings the start page back.
        const auto tray = TrayMenu(&pagetest::App(), pagetest::Startup().TrayMainWindow(), "");
        tray.items[0].action();
        EXPECT_EQ(page.WaitForPage("dashboard"), "dashboard");
        EXPECT_TRUE(
            page.WaitFor("document.querySelector(\"[data-count='genes']\")"
                         "?.textContent !== 'Loading...'"));

        // A second end soon after: the notice says so and offers to quit, which ends the app.
        EXPECT_TRUE(Mark(*pagetest::MainWindow()));
        EXPECT_TRUE(KillTheWebProcess());
        EXPECT_EQ(FreshPage(*pagetest::MainWindow(), "dashboard"), "dashboard");
        EXPECT_TRUE(AnswerNotice("Orlune: the pages stopped again", "alt+q"));
        EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "Quit did not end the app";
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      options);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orlune
