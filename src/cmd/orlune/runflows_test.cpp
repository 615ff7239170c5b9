// The Run Flows page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): a flows folder with a greeting flow, a flow whose model waits
// until it is stopped and a broken file, and the flows of a loaded fixture gene; runs
// started, watched live, stopped and read back after a reload, as a person would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "base/utf8.h"
#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/fake_llm.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/webview/testing/snapshot.h"
#include "serviceGenes/testing/gene_files.h"
#include "toolmanager/toolmanager.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};

std::string Q(const std::string& text) {
  return Json(text).dump();
}

std::string Flow(const std::string& path) {
  return "[data-flow-path=" + Q(path) + "]";
}

class RunFlowsTest : public ::testing::Test {
 protected:
  static std::string Folder() {
    return std::string(std::getenv("HOME")) + "/Documents/Orlune/Flows";
  }

  void Open() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/runflows.html");
    ASSERT_EQ(page.WaitForPage("runflows"), "runflows");
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('[data-flow-path]').length >= 5"));
  }

  // Chooses a flow, types the input with real keys and runs it; the run's log is shown.
  void RunFlow(const std::string& path, const std::string& input) {
    ASSERT_TRUE(page.Click(Flow(path)));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-rf-details')?.dataset.path === " +
                             Q(path) + " && document.querySelector(\"[data-detail='name']\")"));
    ASSERT_TRUE(page.Run("const t = document.querySelector(\"textarea[name='input']\");"
                         "t.focus(); t.select(); return true;")
                    .ok());
    ASSERT_TRUE(page.WaitFor("document.activeElement?.name === 'input'"));
    if (!input.empty()) ASSERT_TRUE(page.Type(input));
    ASSERT_TRUE(page.WaitFor("document.activeElement.value === " + Q(input)));
    const std::string before =
        page.Run("return document.querySelector('.or-rf-logview')?.dataset.runId || '';")
            ->get<std::string>();
    ASSERT_TRUE(page.Click("[data-action='run']"));
    ASSERT_TRUE(
        page.WaitFor("(document.querySelector('.or-rf-logview')?.dataset.runId || '') "
                     "!== " +
                     Q(before)));
  }

  // The entries of the log shown: kind and what a person sees, activity lines as markup.
  Json Entries() {
    return *page.Run(
        "return [...document.querySelectorAll('.or-rf-entry')].map((e) => [e.dataset.kind, "
        "e.dataset.kind === 'activity' ? e.innerHTML : e.textContent]);");
  }

  bool LastEntryIs(const std::string& text) {
    return page.WaitFor(
        "document.querySelector('.or-rf-entry:nth-last-child(2)')?.textContent"
        " === " +
        Q(text));
  }

  // Opens the interactive window of the chosen flow; its session's id.
  std::string OpenInteractive() {
    EXPECT_TRUE(page.Click("[data-action='interactive']"));
    EXPECT_TRUE(page.WaitFor("document.querySelector('[data-session]')"));
    auto id = page.Run("return document.querySelector('[data-session]')?.dataset.session ?? '';");
    return id.ok() && id->is_string() ? id->get<std::string>() : "";
  }

  static void Send(Driver& session, const std::string& text) {
    pagetest::SendInteractive(session, text);
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(RunFlowsTest, FlowsAreListedRunLiveStoppedAndReadBack) {
  Open();
  const std::string greeting = Folder() + "/greeting.orlune.gene.flow";
  const std::string ask = Folder() + "/ask.orlune.gene.flow";
  // All three files, the broken one by its file name, then the gene's two flows.
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll(\"[data-source='gene']\").length === 2"));
  EXPECT_EQ(
      *page.Run("return [...document.querySelectorAll('[data-flow-path]')]"
                ".map((b) => b.querySelector('.or-rf-flow-name').textContent);"),
      Json({"Ask", "broken.orlune.gene.flow", "Greeting Flow", "Greeting Flow", "Unnamed Flow"}));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll(\"[data-source='gene']\")]"
                      ".map((b) => b.dataset.flowPath);"),
            Json({"gene:Greeting Flow", "gene:Unnamed Flow"}));

  // The greeting, live: its start, the engine's activity, the answer and the end.
  RunFlow(greeting, "Ada");
  ASSERT_TRUE(LastEntryIs("Finished"));
  const Json live = Entries();
  ASSERT_GE(live.size(), 5u);
  EXPECT_EQ(live[0], Json({"status", "Started greeting.orlune.gene.flow"}));
  EXPECT_EQ(live[live.size() - 3], Json({"response", "Ada"}));
  EXPECT_TRUE(live[1][1].get<std::string>().find("workbench-block-name") != std::string::npos)
      << live[1];
  EXPECT_EQ(*page.Run("return document.querySelectorAll(\".or-rf-entry[data-kind='activity'] "
                      ".workbench-connection-status--allowed\").length > 0;"),
            true);
  const std::string greeting_run =
      page.Run("return document.querySelector('.or-rf-logview').dataset.runId;")
          ->get<std::string>();

  // The model of "ask" waits until the run is stopped.
  flowmanager::testing::FakeTurn wait;
  wait.error = "slow down";
  wait.error_kind = "rate_limit";
  wait.wait = std::chrono::hours(1);
  flowmanager::testing::ProcessScript()->Add(wait);
  RunFlow(ask, "Ada");
  ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-rf-state[data-state='Running']\")"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-rf-entry').length >= 3"));
  ASSERT_TRUE(page.Click("[data-action='stop']"));
  ASSERT_TRUE(
      page.WaitFor("[...document.querySelectorAll('.or-rf-entry')]"
                   ".some((e) => e.textContent === 'Stop requested')"));
  ASSERT_TRUE(LastEntryIs("Stopped"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector(\"[data-action='stop']\")"));

  // After a reload the greeting's log is read back as it was shown live.
  Open();
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-run=" + Q(greeting_run) + "]')"));
  ASSERT_TRUE(page.Click("[data-run=" + Q(greeting_run) + "]"));
  ASSERT_TRUE(LastEntryIs("Finished"));
  EXPECT_EQ(Entries(), live);

  // A model's reply and its labels; markup typed as input stays text.
  flowmanager::testing::FakeTurn reply;
  reply.text = "Hello, <b>Ada</b>.";
  flowmanager::testing::ProcessScript()->Add(reply);
  RunFlow(ask, "<i>Ada</i>");
  ASSERT_TRUE(LastEntryIs("Finished"));
  const Json answered = Entries();
  EXPECT_EQ(answered[answered.size() - 3], Json({"response", "Hello, <b>Ada</b>."}));
  EXPECT_TRUE(answered[answered.size() - 2][1].get<std::string>().starts_with("Labels: "))
      << answered[answered.size() - 2];
  EXPECT_EQ(*page.Run("return document.querySelectorAll('.or-rf-log b, .or-rf-log i').length;"), 0);

  // The dashboard counts the three files.
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/dashboard_start.html");
  ASSERT_EQ(page.WaitForPage("dashboard"), "dashboard");
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\"[data-count='localFlows']\")?.textContent"
                   " === '3 flows'"));
}

// The pixels of `box` in the shot that stand out from its top left corner: the ink of a
// glyph drawn there.
std::vector<bool> Ink(const platform::webview::testing::Snapshot& shot, const Json& box) {
  const int left = box[0].get<int>(), top = box[1].get<int>();
  const int right = box[2].get<int>(), bottom = box[3].get<int>();
  std::vector<bool> ink;
  if (left < 0 || top < 0 || right > shot.width || bottom > shot.height) return ink;
  const auto& ground = shot.At(left, top);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const auto& p = shot.At(x, y);
      ink.push_back(std::max({std::abs(p.r - ground.r), std::abs(p.g - ground.g),
                              std::abs(p.b - ground.b)}) > 80);
    }
  return ink;
}

// The share of pixels where two inks of one size differ.
double Apart(const std::vector<bool>& a, const std::vector<bool>& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ += a[i] != b[i] ? 1 : 0;
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

TEST_F(RunFlowsTest, JapaneseAndAnEmojiShowAsGlyphsNotBoxes) {
  Open();
  const std::string greeting = Folder() + "/greeting.orlune.gene.flow";
  ASSERT_TRUE(page.Click(Flow(greeting)));
  const std::string description = "[data-detail='description']";
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"" + description + "\")"));
  // Beside the description, a code point no font has: the box a missing glyph is drawn as.
  // Every character gets a box of one size (the widest), from the top of its line.
  const Json boxes = *page.Run(
      "const p = document.querySelector(\"" + description +
      "\");"
      "const missing = document.createElement('span'); missing.textContent = '\\u0378';"
      "p.append(' ', missing); p.scrollIntoView({block: 'center'});"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const text = p.textContent; const out = {};"
      "const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);"
      "const rects = {};"
      "for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
      "  let i = 0;"
      "  for (const ch of n.data) {"
      "    if (['日', '本', '語', '😀', '\\u0378'].includes(ch)) {"
      "      const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + ch.length);"
      "      rects[ch] = r.getBoundingClientRect();"
      "    }"
      "    i += ch.length;"
      "  }"
      "}"
      "const w = Math.ceil(Math.max(...Object.values(rects).map((r) => r.width)));"
      "const h = Math.ceil(Math.max(...Object.values(rects).map((r) => r.height)));"
      "for (const [ch, r] of Object.entries(rects))"
      "  out[ch] = [Math.floor(r.left), Math.floor(r.top), Math.floor(r.left) + w,"
      "             Math.floor(r.top) + h];"
      "return out;");
  ASSERT_EQ(boxes.size(), 5u) << boxes;
  const auto shot = platform::webview::testing::CaptureWindow(*pagetest::MainWindow());
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  if (const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR"))
    std::ofstream(std::string(dir) + "/runflows-scripts.png", std::ios::binary) << shot->png;
  const auto box = Ink(*shot, boxes["\u0378"]);
  for (const char* ch : {"日", "本", "語", "😀"}) {
    SCOPED_TRACE(ch);
    const auto ink = Ink(*shot, boxes[ch]);
    EXPECT_GT(std::count(ink.begin(), ink.end(), true), 0) << "nothing drawn";
    EXPECT_GT(Apart(ink, box), 0.05) << "drawn as the missing-glyph box";
  }
  EXPECT_GT(Apart(Ink(*shot, boxes["日"]), Ink(*shot, boxes["語"])), 0.05)
      << "two characters drawn alike";
  // A colour emoji: pixels of a strong hue, which no text colour of the theme has.
  const Json& e = boxes["😀"];
  int coloured = 0;
  for (int y = e[1].get<int>(); y < e[3].get<int>(); ++y)
    for (int x = e[0].get<int>(); x < e[2].get<int>(); ++x) {
      const auto& p = shot->At(x, y);
      coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 100 ? 1 : 0;
    }
  EXPECT_GT(coloured, 10) << "the emoji is not drawn in colour";
}

// A model answers, and the answer goes both to the output and to a second model that waits
// until the run is stopped.
constexpr char kTwoAnswers[] = R"({
  "name": "Two Answers",
  "blocks": [
    {"name": "question", "type": "Input Channel Block"},
    {"name": "first", "type": "LLM Block", "client_provider": "Scripted", "client_model": "s1"},
    {"name": "second", "type": "LLM Block", "parameters": {"retries": 1, "retrywait": 1},
     "client_provider": "Scripted", "client_model": "s1"},
    {"name": "answer", "type": "Output Channel Block"}
  ],
  "connections": [
    {"from_block": "question", "to_blocks": ["first"], "type": 20007},
    {"from_block": "first", "to_blocks": ["answer", "second"], "type": 20009},
    {"from_block": "second", "to_blocks": ["answer"], "type": 20009}
  ],
  "providers": [{"name": "Scripted", "base_url": "http://127.0.0.1:9", "api_type": "fake"}]
})";

TEST_F(RunFlowsTest, AFlowFileThatDoesNotParseShowsWhereAndOffersNoRun) {
  Open();
  ASSERT_TRUE(page.Click(Flow(Folder() + "/broken.orlune.gene.flow")));
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-detail='error']\")"));
  EXPECT_EQ(page.Text("[data-detail='error']"),
            "Reading the flow failed: broken.orlune.gene.flow: not a flow: invalid JSON at line "
            "1, column 4");
  EXPECT_EQ(*page.Run("return !!document.querySelector(\"[data-action='run']\") ||"
                      " !!document.querySelector('.or-modal') ||"
                      " document.querySelector('.or-rf-details').textContent.includes('Loading');"),
            false);
  // Another flow chosen then offers its Run again.
  ASSERT_TRUE(page.Click(Flow(Folder() + "/greeting.orlune.gene.flow")));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\"[data-action='run']\") &&"
                   " !document.querySelector(\"[data-detail='error']\")"));
}

// The Studio opens such a flow to have its provider changed; a run of it is refused.
TEST_F(RunFlowsTest, AFlowWhoseProviderCannotBeRegisteredIsRefusedNamingTheProvider) {
  const std::string path = Folder() + "/elsewhere.orlune.gene.flow";
  std::ofstream(path) << R"({"name": "Elsewhere",
    "blocks": [{"name": "question", "type": "Input Channel Block"},
               {"name": "model", "type": "LLM Block", "client_provider": "Elsewhere",
                "client_model": "m1"}],
    "connections": [{"from_block": "question", "to_blocks": ["model"], "type": 20007}],
    "providers": [{"name": "Elsewhere", "base_url": "http://127.0.0.1:9",
                   "api_type": "nonesuch"}]})";
  Open();
  ASSERT_TRUE(page.Click(Flow(path)));
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-detail='name']\")"));
  ASSERT_TRUE(page.Click("[data-action='run']"));
  EXPECT_EQ(pagetest::TakeDialog(page),
            "Error: Starting the run failed: failed to register provider Elsewhere: API type "
            "'nonesuch' is not registered");
  std::filesystem::remove(path);
}

TEST_F(RunFlowsTest, AStoppedRunReadsStoppedAndKeepsWhatItHadAnswered) {
  const std::string path = Folder() + "/two-answers.orlune.gene.flow";
  std::ofstream(path) << kTwoAnswers;
  Open();
  flowmanager::testing::FakeTurn first;
  first.text = "The first half";
  flowmanager::testing::ProcessScript()->Add(first);
  flowmanager::testing::FakeTurn wait;
  wait.error = "slow down";
  wait.error_kind = "rate_limit";
  wait.wait = std::chrono::hours(1);
  flowmanager::testing::ProcessScript()->Add(wait);
  RunFlow(path, "Ada");
  // The second model is under way once its block shows in the log.
  ASSERT_TRUE(
      page.WaitFor("[...document.querySelectorAll(\".or-rf-entry[data-kind='activity']\")]"
                   ".some((e) => e.textContent.includes('second'))"));
  ASSERT_TRUE(page.Click("[data-action='stop']"));
  ASSERT_TRUE(LastEntryIs("Stopped"));

  // The run reads "Stopped" in its header and in the list of runs, and the answer the flow
  // had given before the stop is in its log.
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-rf-state')?.textContent === 'Stopped'"));
  const std::string run = page.Run("return document.querySelector('.or-rf-logview').dataset.runId;")
                              ->get<std::string>();
  ASSERT_TRUE(page.WaitFor("document.querySelector('button[data-run=" + Q(run) +
                           "] .or-rf-run-state')?.textContent === 'Stopped'"));
  const Json entries = Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), Json({"response", "The first half"})),
            entries.end())
      << entries;

  // Read back after a reload, the same. The list of runs comes with a call of its own,
  // after the list of flows Open waits for.
  Open();
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-run=" + Q(run) + "]')"));
  ASSERT_TRUE(page.Click("[data-run=" + Q(run) + "]"));
  ASSERT_TRUE(LastEntryIs("Stopped"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-rf-state').textContent;"), "Stopped");
  EXPECT_EQ(Entries(), entries);
  std::filesystem::remove(path);
}

// A local service that wants no key: the flow's provider has none, and the service is sent
// no credential at all, not an empty one; the run answers as with a key.
TEST_F(RunFlowsTest, AProviderWithoutAKeyIsSentNoCredential) {
  const Json reply = {
      {"events",
       Json::array({pagetest::StreamChunk(
                        {{"role", "assistant"}, {"content", "Hello from nearby."}}, nullptr),
                    pagetest::StreamChunk(Json::object(), "stop"),
                    {{"data", "[DONE]"}}})}};
  pagetest::FakeLLM fake;
  ASSERT_TRUE(fake.Start(FAKELLM, {{"routes", {{"POST /v1/chat/completions", {reply}}}}}));

  const std::string path = Folder() + "/keyless.orlune.gene.flow";
  std::ofstream(path) << pagetest::FlowOnService("Keyless", fake.URL());
  Open();
  RunFlow(path, "Ada");
  ASSERT_TRUE(LastEntryIs("Finished"));
  const Json entries = Entries();
  EXPECT_EQ(entries[entries.size() - 3], Json({"response", "Hello from nearby."})) << entries;

  Json request = fake.NextRequest();
  while (request.is_object() && request.value("path", "") != "/v1/chat/completions")
    request = fake.NextRequest();
  ASSERT_TRUE(request.is_object());
  for (const char* header : {"Authorization", "X-Api-Key", "X-Goog-Api-Key", "Api-Key"})
    EXPECT_EQ(pagetest::FakeLLM::Header(request, header), std::vector<std::string>{}) << header;
  std::filesystem::remove(path);
}

// A question to one model block with these parameters, answered by the scripted model.
std::string ModelFlow(const std::string& name, const std::string& parameters) {
  return R"({"name": ")" + name + R"(", "blocks": [
    {"name": "question", "type": "Input Channel Block"},
    {"name": "model", "type": "LLM Block", "client_provider": "Scripted", "client_model": "s1",
     "parameters": )" +
         parameters + R"(},
    {"name": "answer", "type": "Output Channel Block"}],
  "connections": [{"from_block": "question", "to_blocks": ["model"], "type": 20007},
                  {"from_block": "model", "to_blocks": ["answer"], "type": 20009}],
  "providers": [{"name": "Scripted", "base_url": "http://127.0.0.1:9", "api_type": "fake"}]})";
}

// Run Flows, the interactive window, the Studio's inspector and the Workbench bar of the
// Studio's Debug name the same tools for a block, and that many reach the model from the
// interactive window and from Debug.
TEST_F(RunFlowsTest, EveryPageShowsTheToolsABlockIsOffered) {
  const std::size_t offered = toolmanager::DefaultToolManager().GetTools().size();
  ASSERT_GT(offered, 1u);
  struct Case {
    std::string file, text, shown;
    std::size_t sent;
  } cases[] = {
      // Made as the palette makes a block, nothing picked, the pin flags off: the loader
      // offers it every tool of the tool manager.
      {"every-tool",
       ModelFlow("Every Tool", R"({"tools": [], "toolsPinned": false, "toolSelectionPinned":
          false, "tool_selection": {"pinned": false, "tools": []}})"),
       "every tool a model can call (" + std::to_string(offered) + ")", offered},
      // As a hand-written file has it, no pin flag and no names: the loader offers it no tool,
      // and opening and saving it in the Studio must not change that.
      {"no-flag", ModelFlow("No Flag", R"({"systemmessage": "Answer briefly."})"), "none", 0},
  };
  const auto sent_with = [](const std::function<void()>& send) -> std::optional<std::size_t> {
    flowmanager::testing::FakeTurn reply;
    reply.text = "Hello";
    flowmanager::testing::ProcessScript()->Add(reply);
    const std::size_t before = flowmanager::testing::ProcessScript()->SendCount();
    send();
    const auto sends = flowmanager::testing::ProcessScript()->Sends();
    if (sends.size() <= before) return std::nullopt;
    return sends.back().tools.size();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Folder() + "/" + c.file + ".orlune.gene.flow";
    std::ofstream(path) << c.text;

    Open();
    ASSERT_TRUE(page.Click(Flow(path)));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-rf-details')?.dataset.path === " +
                             Q(path) + " && document.querySelector(\"[data-count='tools'] dd\")"));
    EXPECT_EQ(page.Text("[data-count='tools'] dd"), c.shown);

    // The interactive window of the same flow, and the tools its model is sent.
    const std::string id = OpenInteractive();
    Driver session{pagetest::Startup().run_flows().InteractiveWindow(id)};
    ASSERT_EQ(session.WaitForPage("workbench_interactive"), "workbench_interactive");
    ASSERT_TRUE(session.WaitFor("document.querySelector('[data-role=tools]')?.textContent"));
    EXPECT_EQ(session.Text("[data-role=tools]"), c.shown);
    const auto interactive = sent_with([&] {
      ASSERT_NO_FATAL_FAILURE(Send(session, "Ada"));
      ASSERT_TRUE(session.WaitFor(
          "document.querySelector(\".or-conv-message[data-role='flow']\")?.innerText.includes("
          "'Hello')"));
    });
    EXPECT_EQ(interactive, c.sent);
    session = Driver(nullptr);
    pagetest::Startup().run_flows().InteractiveWindow(id)->Close();

    // The Studio's inspector of the block.
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/studio.html");
    ASSERT_EQ(page.WaitForPage("studio"), "studio");
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-toolbar')?.dataset.busy === ''"));
    ASSERT_TRUE(page.Click("[data-action='all-files']"));
    const std::string item = "[data-menu-item=" + Q(path) + "]";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(item) + ")"));
    ASSERT_TRUE(page.Click(item));
    // The canvas kept from the last case has a node of the same name: wait for this flow's.
    const std::string flow_name = base::ParseJson(c.text).value()["name"].get<std::string>();
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('[data-flow-name]')?.textContent === " + Q(flow_name) +
                     " && document.querySelector('.or-st-toolbar')"
                     "?.dataset.busy === ''"));
    const std::string node = ".react-flow__node[data-id='model']";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(node) + ")"));
    ASSERT_TRUE(page.Click(node));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('[data-role=tool-offer]')?.textContent"
                     ".endsWith('.') && !document.querySelector('[data-role=tool-offer]')"
                     ".textContent.includes('\u2026')"));
    EXPECT_EQ(page.Text("[data-role=tool-offer]"), "The block offers " + c.shown + ".");

    // Debug hands the canvas, untouched, to the Workbench: its bar and its request.
    ASSERT_TRUE(page.Click("[data-action='debug']"));
    ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=flow-tools]')?.textContent"));
    EXPECT_EQ(page.Text("[data-role=flow-tools]"), c.shown);
    const auto debugged = sent_with([&] {
      ASSERT_TRUE(pagetest::FocusMainWindow());
      ASSERT_TRUE(pagetest::FocusOn(page, ".or-conv-composer textarea"));
      ASSERT_TRUE(page.Type("Ada"));
      ASSERT_TRUE(page.WaitFor("document.activeElement.value === 'Ada'"));
      ASSERT_TRUE(page.Click("[data-role=send]"));
      ASSERT_TRUE(page.WaitFor(
          "document.querySelector(\".or-conv-message[data-role='flow']\")?.innerText.includes("
          "'Hello')"));
    });
    EXPECT_EQ(debugged, c.sent);
    ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-role=cancel]')"));
    ASSERT_TRUE(page.Click("[data-role=leave-studio-flow]"));
    std::filesystem::remove(path);
  }
}

// A stop while the model's answer streams in: the words that had come are shown, marked
// as cut off, in the run's log and in the interactive window; the log reads back the same.
TEST_F(RunFlowsTest, AStopMidAnswerShowsTheWordsThatHadComeMarkedCutOff) {
  const std::string words = "Quokkas are small marsupials";
  const Json chunk = pagetest::StreamChunk({{"role", "assistant"}, {"content", words}}, nullptr);
  const Json stalled = {{"events", Json::array({chunk, {{"stall", true}}})}};
  pagetest::FakeLLM fake;
  ASSERT_TRUE(
      fake.Start(FAKELLM, {{"routes", {{"POST /v1/chat/completions", {stalled, stalled}}}}}));
  const auto answer_under_way = [&] {
    Json request = fake.NextRequest();
    while (request.is_object() && request.value("path", "") != "/v1/chat/completions")
      request = fake.NextRequest();
    // The first words go out with the answer's head; a moment for the engine to read them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return request.is_object();
  };
  const std::string path = Folder() + "/cut.orlune.gene.flow";
  std::ofstream(path) << pagetest::FlowOnService("Cut", fake.URL());

  Open();
  RunFlow(path, "Tell me about quokkas");
  ASSERT_TRUE(answer_under_way());
  ASSERT_TRUE(page.Click("[data-action='stop']"));
  ASSERT_TRUE(LastEntryIs("Stopped"));
  const std::string cut = ".or-rf-entry[data-kind='cutoff']";
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(cut) + ")"));
  EXPECT_EQ(page.Text(cut + " [data-role=cut-text]"), words);
  EXPECT_EQ(page.Text(cut + " [data-role=cut-off]"), "cut off: the run was stopped");
  const Json entries = Entries();
  const std::string run = page.Run("return document.querySelector('.or-rf-logview').dataset.runId;")
                              ->get<std::string>();
  Open();
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-run=" + Q(run) + "]')"));
  ASSERT_TRUE(page.Click("[data-run=" + Q(run) + "]"));
  ASSERT_TRUE(LastEntryIs("Stopped"));
  EXPECT_EQ(Entries(), entries);

  // The same flow in its interactive window, cancelled mid-answer.
  ASSERT_TRUE(page.Click(Flow(path)));
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-action='interactive']\")"));
  const std::string id = OpenInteractive();
  Driver session{pagetest::Startup().run_flows().InteractiveWindow(id)};
  ASSERT_EQ(session.WaitForPage("workbench_interactive"), "workbench_interactive");
  ASSERT_NO_FATAL_FAILURE(Send(session, "Tell me about quokkas"));
  ASSERT_TRUE(answer_under_way());
  ASSERT_TRUE(session.WaitFor("document.querySelector(\"[data-role='cancel']\")"));
  ASSERT_TRUE(session.Click("[data-role='cancel']"));
  const std::string answer = ".or-conv-message[data-role='flow']";
  ASSERT_TRUE(session.WaitFor("document.querySelector(" + Q(answer + " [data-role=cut-off]") +
                              ") && document.querySelector('.or-interactive').dataset.busy === "
                              "'false'"));
  // The Markdown's paragraph ends in a line break of its own.
  EXPECT_EQ(std::string(base::TrimSpace(session.Text(answer + " .or-markdown"))), words);
  EXPECT_EQ(session.Text(answer + " [data-role=cut-off]"), "cut off: the run was stopped");
  EXPECT_EQ(*session.Run("return document.querySelectorAll(" + Q(answer) + ").length;"), 1);
  session = Driver(nullptr);
  pagetest::Startup().run_flows().InteractiveWindow(id)->Close();
  std::filesystem::remove(path);
}

TEST_F(RunFlowsTest, PageInBothThemes) {
  for (const auto& [theme, background] :
       std::vector<std::pair<std::string, platform::webview::Colour>>{{"dark", kDark},
                                                                      {"default", kBackground}}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(page.Run("OrluneTheme.set(" + Q(theme) + "); return true;").ok());
    Open();
    RunFlow(Folder() + "/greeting.orlune.gene.flow", "Ada");
    ASSERT_TRUE(LastEntryIs("Finished"));
    ASSERT_TRUE(
        page.WaitFor("getComputedStyle(document.querySelector('.or-runflows'))"
                     ".display === 'grid'"));
    const auto shot = page.Shot("runflows-" + theme, ".or-rf-catalogue", background);
    EXPECT_TRUE(shot.ok()) << shot.error().message();
  }
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  options.prepare_home = [](const std::string& home) {
    orlune::pagetest::PutFixtureFlows(home);
    const std::string flows = home + "/Documents/Orlune/Flows";
    std::ofstream(flows + "/broken.orlune.gene.flow") << "{ not a flow";
    const auto made = serviceGenes::testing::MakeGeneFile(
        home + "/Documents/Orlune/Genes/flows.orlune.gene", "flows", "flows");
    if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
  };
  // The fake model's API type, in the process's provider registry.
  options.before_gene_load = [] { (void)flowmanager::testing::ProcessScript(); };
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
