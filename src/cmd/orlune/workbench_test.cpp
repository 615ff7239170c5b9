// The Workbench page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app), with fakellm as a custom provider: provider and model chosen in
// the page, a reply shown as Markdown while the flow's activity arrives live, a stalled
// reply cancelled (the words that had come kept, marked cut off), attachments (and the 20 MiB
// refusal), a tool of the template gene called through the in-process link, a prompt filling the
// message, the conversation back after a reload, the way back to where the page was entered from,
// and a generated image saved through the save dialog, answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "base/utf8.h"
#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/fake_llm.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/webview/testing/snapshot.h"
#include "providers/registry.h"
#include "schemas/base64.h"
#include "serviceGenes/testing/gene_files.h"
#include "servicekit/servicekit.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::FakeLLM;
using pagetest::Q;

// One streamed chunk of an OpenAI-compatible reply.
Json Chunk(const Json& delta, const Json& finish = nullptr) {
  return {
      {"data",
       {{"id", "chatcmpl-wb"},
        {"object", "chat.completion.chunk"},
        {"created", 1700000000},
        {"model", "wb-model"},
        {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}}};
}

// A reply of `text`; with a gate, its end waits until the test releases it.
Json TextReply(const std::string& text, const std::string& gate = "") {
  Json end = Chunk(Json::object(), "stop");
  if (!gate.empty()) end["gate"] = gate;
  return {{"events",
           Json::array(
               {Chunk({{"role", "assistant"}, {"content", text}}), end, {{"data", "[DONE]"}}})}};
}

Json ToolCallReply(const std::string& tool, const Json& arguments) {
  const Json call = {{"index", 0},
                     {"id", "call_1"},
                     {"type", "function"},
                     {"function", {{"name", tool}, {"arguments", arguments.dump()}}}};
  return {
      {"events", Json::array({Chunk({{"role", "assistant"}, {"tool_calls", Json::array({call})}}),
                              Chunk(Json::object(), "tool_calls"),
                              {{"data", "[DONE]"}}})}};
}

// The application's handle with the save dialog answered by the test.
class ScriptedSaveDialog : public servicekit::AppHandle {
 public:
  explicit ScriptedSaveDialog(platform::webview::App& app) : shell_(servicekit::ShellHandle(app)) {}
  void Emit(std::string_view name, const Json& data) override { shell_->Emit(name, data); }
  base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions o) override {
    return shell_->MessageDialog(std::move(o));
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override {
    return shell_->CurrentWindow();
  }
  base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions o) override {
    std::lock_guard lock(mu_);
    asked_.push_back(o.file_name);
    return answer_;
  }
  void Answer(std::string path) {
    std::lock_guard lock(mu_);
    answer_ = std::move(path);
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::shared_ptr<servicekit::AppHandle> shell_;
  std::mutex mu_;
  std::string answer_;
  std::vector<std::string> asked_;
};

// What the page's next SaveImage call answers, once the service has written the file.
std::mutex save_mu;
std::optional<std::promise<Json>> save_done;

std::future<Json> NextSave() {
  std::lock_guard lock(save_mu);
  save_done.emplace();
  return save_done->get_future();
}

platform::webview::Method SignalSaves(platform::webview::Method inner) {
  return [inner](const Json& args) {
    auto answer = inner(args);
    std::lock_guard lock(save_mu);
    if (save_done) {
      save_done->set_value(answer.ok() ? *answer : Json(answer.error().message()));
      save_done.reset();
    }
    return answer;
  };
}

std::string Home() {
  return std::getenv("HOME");
}

class WorkbenchPageTest : public ::testing::Test {
 protected:
  // The Workbench's handle, with the save dialog answered here, for the whole program.
  static void SetUpTestSuite() {
    if (dialogs) return;
    dialogs = std::make_unique<ScriptedSaveDialog>(pagetest::App());
    pagetest::Startup().workbench().SetApp(dialogs.get());
  }
  static inline std::unique_ptr<ScriptedSaveDialog> dialogs;

  // The page as after a reload; with `fresh`, the conversation of an earlier test gone
  // from the page's store and the service first.
  void Open(bool fresh = true) {
    if (fresh) {
      ASSERT_TRUE(page.Run("for (const key of ['orlune:workbenchConversation', "
                           "'orlune:workbenchConversationAside', 'orlune:workbenchHandOver'])"
                           "  await orlune.services.UtilService.DeleteUIState('local', key);"
                           "await orlune.services.WorkbenchService.ClearConversationHistory();"
                           "return true;")
                      .ok());
    }
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/workbench.html");
    ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
    ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
  }

  // fakellm as the custom provider `name` of the API type `api` ("openai" or
  // "anthropic"), offering the model "wb-model" and answering the chat calls with
  // `replies` in turn.
  void Serve(FakeLLM& fake, const std::string& name, const Json& replies,
             const std::string& api = "openai") {
    const std::string chat = api == "anthropic" ? "/v1/messages" : "/v1/chat/completions";
    const Json models = {{"data", Json::array({{{"id", "wb-model"}}})}};
    const Json script = {
        {"routes",
         {{"GET /v1/models", Json::array({{{"body", models}}})}, {"POST " + chat, replies}}}};
    ASSERT_TRUE(fake.Start(FAKELLM, script));
    ASSERT_TRUE(providers::DefaultRegistry()
                    .RegisterProvider(name, fake.URL(), chat, "/v1/models", api, "sk-test")
                    .ok());
  }

  // Hands `files` (script that makes a list of File objects) to the attach field as its
  // picker would.
  void Attach(const std::string& files) {
    ASSERT_TRUE(page.Run("const files = " + files +
                         ";"
                         "const input = document.querySelector('[data-role=attach-files]');"
                         "const dt = new DataTransfer();"
                         "for (const f of files) dt.items.add(f);"
                         "input.files = dt.files;"
                         "input.dispatchEvent(new Event('change', { bubbles: true }));"
                         "return true;")
                    .ok());
  }

  // Picks an option of the drop-down `choice` as a person would.
  void Pick(const std::string& choice, const std::string& value) {
    ASSERT_TRUE(pagetest::PickOption(page, choice, value)) << choice << " " << value;
  }

  // Provider and model through the pickers, until the service holds them.
  void Choose(const std::string& provider) {
    Pick(".or-wb-provider-choice", provider);
    Pick(".or-wb-model-choice", "wb-model");
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-wb-model-choice .or-combobox-value')"
                     "?.textContent === 'wb-model'"));
    const Json selection =
        *page.Run("return await orlune.services.WorkbenchService.GetProviderSelection();");
    ASSERT_EQ(selection, Json({{"provider", provider}, {"model", "wb-model"}}));
  }

  // Real keys into the message box, then Send.
  void Send(const std::string& text) {
    ASSERT_TRUE(pagetest::FocusMainWindow());
    ASSERT_TRUE(pagetest::FocusOn(page, ".or-conv-composer textarea"));
    ASSERT_TRUE(page.Type(text));
    ASSERT_TRUE(page.WaitFor("document.activeElement.value === " + Q(text)));
    ASSERT_TRUE(page.Click("[data-role=send]"));
  }

  bool Idle() {
    return page.WaitFor(
        "!document.querySelector('[data-role=cancel]') && "
        "!document.querySelector('.or-conv-composer textarea').disabled");
  }

  // [role, what a person reads] of every message, without the blocks' copy buttons.
  Json Messages() {
    return *page.Run(
        "return [...document.querySelectorAll('.or-conv-message')]"
        ".map((m) => [m.dataset.role, m.innerText.replaceAll('\u29c9', '').trim()]);");
  }

  bool SendEnabled() {
    return page.Run("return !document.querySelector('[data-role=send]').disabled;")->get<bool>();
  }

  // The texts of the messages of a chat request, system message left out.
  static Json Said(const Json& request) {
    Json out = Json::array();
    if (!request.is_object()) return out;
    auto body = base::ParseJson(request.value("body", ""));
    if (!body.ok()) return out;
    for (const auto& m : body->value("messages", Json::array()))
      if (m.value("role", "") != "system") out.push_back(m["content"]);
    return out;
  }

  // The names of the tools a chat request offers, sorted.
  static Json Offered(const Json& request) {
    std::vector<std::string> names;
    auto body = base::ParseJson(request.value("body", ""));
    if (!body.ok()) return Json::array();
    for (const auto& t : body->value("tools", Json::array()))
      names.push_back(t["function"].value("name", ""));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The next chat request the fake received (model lists and transcriptions skipped);
  // null once it has gone.
  static Json NextChat(FakeLLM& fake) {
    for (Json request = fake.NextRequest(); request.is_object(); request = fake.NextRequest())
      if (const std::string path = request.value("path", "");
          path == "/v1/chat/completions" || path == "/v1/messages")
        return request;
    return nullptr;
  }

  // What the model was sent as the newest message of the chat request.
  static Json LastMessage(const Json& request) {
    if (!request.is_object()) return nullptr;
    auto body = base::ParseJson(request.value("body", ""));
    if (!body.ok()) return nullptr;
    const Json messages = body->value("messages", Json::array());
    return messages.empty() ? Json(nullptr) : messages.back();
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(WorkbenchPageTest, EnteredFromTheDashboardAReplyShowsAsMarkdownAndComesBackAfterAReload) {
  FakeLLM fake;
  Serve(fake, "fake-chat",
        Json::array(
            {TextReply("Here you are:\n\n- first\n- second\n\n```\nint x = 1;\n```", "answer")}));
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/dashboard_start.html");
  ASSERT_EQ(page.WaitForPage("dashboard"), "dashboard");
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-box=workbench]')"));
  ASSERT_TRUE(page.Click("[data-box=workbench]"));
  ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
  ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-back').getAttribute('href');"),
            "/dashboard_start.html");

  Choose("fake-chat");
  Send("hello");
  // The reply waits at the gate: the run goes on, the page stays live and shows what the
  // flow does so far.
  ASSERT_TRUE(page.WaitFor(
      "document.querySelector('[data-role=cancel]') && "
      "document.querySelector(\".or-conv-activity-line [class*='workbench-connection']\")"));
  EXPECT_EQ(Messages(), Json::array({Json::array({"user", "hello"})}));
  const Json request = NextChat(fake);
  EXPECT_EQ(FakeLLM::Header(request, "Authorization"), std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(LastMessage(request), Json({{"role", "user"}, {"content", "hello"}})) << request;
  ASSERT_TRUE(fake.Release("answer"));

  ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-conv-message[data-role='flow']\")"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(
      *page.Run("const m = document.querySelector(\".or-conv-message[data-role='flow']\");"
                "return [[...m.querySelectorAll('ul > li')].map((l) => l.firstChild.textContent),"
                " m.querySelector('pre code')?.textContent];"),
      Json::array({Json::array({"first", "second"}), "int x = 1;\n"}));
  ASSERT_TRUE(
      page.WaitFor("[...document.querySelectorAll('.or-conv-activity-line')]"
                   ".some((l) => l.textContent.startsWith('Labels: '))"));
  const auto shots = pagetest::ShotBothThemes(page, "workbench", ".or-conv-message");
  EXPECT_TRUE(shots.ok()) << shots.error().message();

  // A reload shows the conversation and the activity recorded so far.
  const Json shown = Messages();
  const std::string lines_js =
      "return [...document.querySelectorAll('.or-conv-activity-line')].map((l) => l.innerHTML);";
  const Json lines = *page.Run(lines_js);
  Open(/*fresh=*/false);
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-conv-message').length === 2"));
  EXPECT_EQ(Messages(), shown);
  // The history first; the flow rebuilt for the stored provider and model adds its own.
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-conv-activity-line').length > " +
                           std::to_string(lines.size())));
  const Json after = *page.Run(lines_js);
  EXPECT_EQ(Json(std::vector<Json>(after.begin(), after.begin() + lines.size())), lines);
  EXPECT_EQ(after.back(),
            "No tools selected for the default workbench flow; proceeding without MCP tools.");
  EXPECT_EQ(
      *page.Run("return await orlune.services.WorkbenchService.GetConversationHistory();"),
      Json::array({{{"role", "user"}, {"text", "hello"}},
                   {{"role", "assistant"},
                    {"text", "Here you are:\n\n- first\n- second\n\n```\nint x = 1;\n```"}}}));

  // Back leads where the page was entered from.
  ASSERT_TRUE(page.Click(".or-back"));
  EXPECT_EQ(page.WaitForPage("dashboard"), "dashboard");
}

TEST_F(WorkbenchPageTest, PopUpsCloseOnAChoiceOnEscapeAndOnAPressOutside) {
  FakeLLM fake;
  Serve(fake, "fake-popups", Json::array({TextReply("unused")}));
  Open();
  ASSERT_TRUE(pagetest::FocusMainWindow());
  const auto closed = [&](const std::string& what) {
    return page.WaitFor("document.querySelector(" + Q(what) +
                        ")?.dataset.open === 'false' && "
                        "!document.querySelector('.or-combobox-panel, .or-wb-tools-panel')");
  };
  const auto open_list = [&](const std::string& choice) {
    ASSERT_TRUE(page.WaitFor("!document.querySelector(" + Q(choice + " button") + ").disabled"));
    ASSERT_TRUE(page.Click(choice + " .or-combobox-trigger"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(choice + " .or-combobox-panel") + ")"));
  };
  // A choice by a real click closes the list it came from.
  for (const auto& [choice, value] : std::vector<std::pair<std::string, std::string>>{
           {".or-wb-provider-choice", "fake-popups"}, {".or-wb-model-choice", "wb-model"}}) {
    SCOPED_TRACE(choice);
    open_list(choice);
    const std::string option = ".or-combobox-options [data-value=" + Q(value) + "]";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(option) + ")"));
    auto at = pagetest::CentreOf(page, option);
    ASSERT_TRUE(at.ok()) << at.error().message();
    ASSERT_TRUE(pagetest::MouseClick(*at));
    EXPECT_TRUE(closed(choice));
    EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(choice + " .or-combobox-value") +
                             ")?.textContent === " + Q(value)));
  }
  // Escape closes it and leaves the choice as it was.
  open_list(".or-wb-model-choice");
  ASSERT_TRUE(page.Key("Escape"));
  EXPECT_TRUE(closed(".or-wb-model-choice"));
  EXPECT_EQ(page.Text(".or-wb-model-choice .or-combobox-value"), "wb-model");

  // The tool picker: Escape, and a press on the conversation beside it.
  for (const std::string how : {"Escape", "press outside"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(page.Click("[data-role=tools]"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-wb-tools-panel')"));
    if (how == "Escape") {
      ASSERT_TRUE(page.Key("Escape"));
    } else {
      auto at = pagetest::CentreOf(page, ".or-conv-messages");
      ASSERT_TRUE(at.ok()) << at.error().message();
      ASSERT_TRUE(pagetest::MouseClick(*at));
    }
    EXPECT_TRUE(closed(".or-wb-tools"));
  }
}

// The whole-answer copy and a block's own copy are two controls a person tells apart, and
// a real click on each, where the pointer finds it, copies what it says: the whole answer,
// or that block alone. The whole-answer button once lay under the first block's button.
TEST_F(WorkbenchPageTest, CopyPutsTheWholeAnswerOnTheClipboard) {
  const std::string answer =
      "# Quokka facts\n\nQuokkas live on Rottnest Island.\n\n- They are marsupials\n"
      "- They weigh about 3 kg";
  FakeLLM fake;
  Serve(fake, "fake-copy", Json::array({TextReply(answer)}));
  Open();
  Choose("fake-copy");
  Send("say something long");
  const std::string whole = ".or-conv-message[data-role='flow'] [data-role=copy-answer]";
  const std::string heading = ".or-conv-message[data-role='flow'] h1 > .or-copy-block";
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(whole) + ") && document.querySelector(" +
                           Q(heading) + ")"));
  ASSERT_TRUE(Idle());
  // A drawn icon, not a character that a font may lack; the whole-answer control says what
  // it copies beside it (drawn by the sheet, so it stays out of the answer's text), a
  // block's shows its icon alone.
  EXPECT_EQ(*page.Run("const b = document.querySelector(" + Q(whole) +
                      ");"
                      "return [getComputedStyle(b, '::after').content, !!b.querySelector('svg'),"
                      " b.title];"),
            Json::array({"\"Copy answer\"", true, "Copy answer to the clipboard"}));
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(heading) + ").title;"),
            "Copy to clipboard");
  ASSERT_TRUE(pagetest::FocusMainWindow());

  struct Case {
    std::string control;
    std::string copied;
  } cases[] = {{heading, "Quokka facts"}, {whole, answer}, {heading, "Quokka facts"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // The pointer first rests on the heading, so its own button shows, as it does for a
    // person moving to the answer's controls.
    auto rest = pagetest::CentreOf(page, ".or-conv-message[data-role='flow'] h1");
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    ASSERT_TRUE(pagetest::MouseMove(*rest));
    ASSERT_TRUE(page.WaitFor("getComputedStyle(document.querySelector(" + Q(heading) +
                             ")).opacity === '1'"));
    auto at = pagetest::CentreOf(page, c.control);
    ASSERT_TRUE(at.ok()) << at.error().message();
    // What the pointer finds there is the control itself, nothing drawn over it.
    EXPECT_EQ(*page.Run("const r = document.querySelector(" + Q(c.control) +
                        ").getBoundingClientRect();"
                        "return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)"
                        ".closest('button') === document.querySelector(" +
                        Q(c.control) + ");"),
              true);
    ASSERT_TRUE(pagetest::MouseClick(*at));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector(" + Q(c.control) + ").dataset.state === 'check'"));
    const auto copied = pagetest::ProgramOutput({"xclip", "-selection", "clipboard", "-o"});
    ASSERT_TRUE(copied.ok()) << copied.error().message();
    EXPECT_EQ(*copied, c.copied);
    ASSERT_TRUE(
        page.WaitFor("document.querySelector(" + Q(c.control) + ").dataset.state === 'copy'"));
  }
}

TEST_F(WorkbenchPageTest, AStalledReplyIsCancelledWithoutAnErrorAndFreesTheInput) {
  FakeLLM fake;
  Serve(fake, "fake-stall",
        Json::array({{{"events", Json::array({Chunk({{"role", "assistant"}, {"content", "Let me"}}),
                                              {{"stall", true}}})}}}));
  Open();
  Choose("fake-stall");
  Send("wait for it");
  ASSERT_TRUE(NextChat(fake).is_object());
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=cancel]')"));
  ASSERT_TRUE(page.Click("[data-role=cancel]"));
  ASSERT_TRUE(Idle());
  // A dialog would have been sent before the call ended; one more call makes sure every
  // event of the run has reached the page.
  ASSERT_TRUE(page.Run("return await orlune.services.WorkbenchService.GetEntryContext();").ok());
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-modal');"), false);
  // No answer shows as if it had come whole (words that had come show marked cut off).
  EXPECT_EQ(
      *page.Run("return [...document.querySelectorAll(\".or-conv-message[data-role='flow']\")]"
                ".filter((m) => !m.querySelector('[data-role=cut-off]')).length;"),
      0);
  EXPECT_EQ(*page.Run("return document.querySelector('[data-role=send]').disabled;"), true);
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-conv-composer textarea"));
  ASSERT_TRUE(page.Type("x"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-role=send]').disabled"));
}

// An answer cancelled mid-stream shows the words that had come, marked cut off as the Run
// Flows and interactive windows mark them, after a reload too; they never go to the model
// as an answer.
TEST_F(WorkbenchPageTest, AnAnswerCancelledMidStreamShowsTheWordsThatHadComeMarkedCutOff) {
  const std::string words = "Quokkas are small marsupials";
  FakeLLM fake;
  Serve(fake, "wb-cut",
        Json::array({{{"events", Json::array({Chunk({{"role", "assistant"}, {"content", words}}),
                                              {{"stall", true}}})}},
                     TextReply("They live on Rottnest Island.")}));
  Open();
  Choose("wb-cut");
  Send("Tell me about quokkas");
  ASSERT_TRUE(NextChat(fake).is_object());
  // The first words go out with the answer's head; a moment for the engine to read them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=cancel]')"));
  ASSERT_TRUE(page.Click("[data-role=cancel]"));
  ASSERT_TRUE(Idle());
  const std::string answer = ".or-conv-message[data-role='flow']";
  const auto shows_cut_off = [&] {
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(answer + " [data-role=cut-off]") + ")"));
    EXPECT_EQ(*page.Run("return document.querySelectorAll(" + Q(answer) + ").length;"), 1);
    EXPECT_EQ(std::string(base::TrimSpace(page.Text(answer + " .or-markdown"))), words);
    EXPECT_EQ(page.Text(answer + " [data-role=cut-off]"), "cut off: the run was stopped");
  };
  shows_cut_off();
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-modal');"), false);

  Open(/*fresh=*/false);
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-conv-message').length === 2"));
  shows_cut_off();
  EXPECT_EQ(*page.Run("return await orlune.services.WorkbenchService.GetConversationHistory();"),
            Json::array({{{"role", "user"}, {"text", "Tell me about quokkas"}}}));

  Send("Where do they live?");
  const Json said = Said(NextChat(fake));
  EXPECT_EQ(said.back(), "Where do they live?");
  for (const Json& text : said)
    EXPECT_EQ(text.dump().find("marsupials"), std::string::npos) << said;
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll(" + Q(answer) + ").length === 2"));
  EXPECT_EQ(Messages().back(), Json::array({"flow", "They live on Rottnest Island."}));
}

TEST_F(WorkbenchPageTest, AttachedPictureAndSoundReachTheModelAndOversizedFilesAreRefused) {
  FakeLLM fake;
  Serve(fake, "fake-eyes", Json::array({TextReply("A square.")}));
  Open();
  Choose("fake-eyes");
  const std::string png = pagetest::ReadSourceFile("src/platform/image/testdata/square.png");
  ASSERT_FALSE(png.empty());
  const std::string base64 = schemas::EncodeBase64(schemas::Bytes(png.begin(), png.end()));
  Attach("[new File([Uint8Array.from(atob(" + Q(base64) +
         "), (c) => c.charCodeAt(0))], 'square.png', { type: 'image/png' }),"
         " new File([new Uint8Array(20 * 1024 * 1024 + 1)], 'big.pdf',"
         " { type: 'application/pdf' }),"
         " new File(['RIFF....WAVE'], 'hum.wav', { type: 'audio/wav' })]");
  EXPECT_EQ(pagetest::TakeDialog(page),
            "Error: attachment too large: big.pdf is larger than 20 MiB");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('[data-attachment]').length === 2"));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('[data-attachment]')]"
                      ".map((a) => [a.dataset.attachment, a.dataset.type]);"),
            Json::array({Json::array({"square.png", "image"}), Json::array({"hum.wav", "audio"})}));

  Send("what is this?");
  const Json request = NextChat(fake);
  const Json last = LastMessage(request);
  ASSERT_TRUE(last.is_object() && last["content"].is_array()) << request;
  const Json content = last["content"];
  bool image = false;
  bool sound = false;
  for (const auto& part : content) {
    image |= part.value("type", "") == "image_url" &&
             part["image_url"].value("url", "") == "data:image/png;base64," + base64;
    sound |= part.value("type", "") == "input_audio" &&
             part["input_audio"] == Json({{"data", "UklGRi4uLi5XQVZF"}, {"format", "wav"}});
  }
  EXPECT_TRUE(image) << content.dump().substr(0, 300);
  EXPECT_TRUE(sound) << content.dump().substr(0, 300);
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-conv-attached li')]"
                      ".map((l) => l.textContent);"),
            Json::array({"square.png", "hum.wav"}));
  EXPECT_EQ(*page.Run("return document.querySelectorAll('[data-attachment]').length;"), 0);
}

TEST_F(WorkbenchPageTest, AnAttachedDocumentReachesAModelThatReadsDocuments) {
  const Json text_block = {{"type", "text"}, {"text", ""}};
  const Json reply = {
      {"events",
       Json::array(
           {{{"event", "message_start"},
             {"data",
              {{"type", "message_start"},
               {"message",
                {{"id", "msg_1"},
                 {"type", "message"},
                 {"role", "assistant"},
                 {"content", Json::array()},
                 {"model", "wb-model"},
                 {"usage", {{"input_tokens", 9}, {"output_tokens", 1}}}}}}}},
            {{"event", "content_block_start"},
             {"data",
              {{"type", "content_block_start"}, {"index", 0}, {"content_block", text_block}}}},
            {{"event", "content_block_delta"},
             {"data",
              {{"type", "content_block_delta"},
               {"index", 0},
               {"delta", {{"type", "text_delta"}, {"text", "One page."}}}}}},
            {{"event", "content_block_stop"},
             {"data", {{"type", "content_block_stop"}, {"index", 0}}}},
            {{"event", "message_delta"},
             {"data",
              {{"type", "message_delta"},
               {"delta", {{"stop_reason", "end_turn"}}},
               {"usage", {{"output_tokens", 3}}}}}},
            {{"event", "message_stop"}, {"data", {{"type", "message_stop"}}}}})}};
  FakeLLM fake;
  Serve(fake, "fake-reader", Json::array({reply}), "anthropic");
  Open();
  Choose("fake-reader");
  Attach("[new File(['%PDF-1.4 one page'], 'note.pdf', { type: 'application/pdf' })]");
  ASSERT_TRUE(page.WaitFor(
      "document.querySelector(\"[data-attachment='note.pdf'][data-type='document']\")"));
  Send("how long is it?");
  const Json last = LastMessage(NextChat(fake));
  ASSERT_TRUE(last.is_object() && last["content"].is_array()) << last;
  bool document = false;
  for (const auto& part : last["content"])
    document |= part == Json({{"type", "document"},
                              {"source",
                               {{"type", "base64"},
                                {"media_type", "application/pdf"},
                                {"data", "JVBERi0xLjQgb25lIHBhZ2U="}}}});
  EXPECT_TRUE(document) << last["content"].dump().substr(0, 300);
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  EXPECT_EQ(Messages().back(), Json::array({"flow", "One page."}));
}

TEST_F(WorkbenchPageTest, AToolOfTheTemplateGeneIsChosenAndCalledThroughTheLink) {
  FakeLLM fake;
  Serve(fake, "fake-tools",
        Json::array({ToolCallReply("Orlune_cryptoHashTest", {{"text", "abc"}}),
                     TextReply("The sha256 of abc starts with ba7816bf.")}));
  Open();
  ASSERT_TRUE(pagetest::WaitForGeneLoad(page));
  Choose("fake-tools");

  ASSERT_TRUE(page.Click("[data-role=tools]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-wb-tools-search')"));
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-wb-tools-search"));
  ASSERT_TRUE(page.Type("cryptoHash"));
  const std::string row = "[data-tool='Orlune_cryptoHashTest']";
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.or-wb-tool').length === 1 && "
                   "document.querySelector(" +
                   Q(row) + ")"));
  EXPECT_EQ(page.Text(row + " .or-wb-tool-gene"), "tpl");
  const Json categories = *page.Run("return [...document.querySelectorAll(" +
                                    Q(row + " [data-category]") + ")].map((c) => c.textContent);");
  EXPECT_FALSE(categories.empty()) << "the template's tools need host permissions";
  const auto shot = page.Shot("workbench-tools", ".or-wb-tools-panel", kBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();
  ASSERT_TRUE(page.Click(row + " input[type=checkbox]"));
  ASSERT_TRUE(page.Click("[data-role=tools-apply]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-role=tools-status]')?.textContent === "
                   "'Tool selection updated (1 active)'"));
  const Json offered_all =
      *page.Run("return (await orlune.services.WorkbenchService.GetToolInventory()).length;");
  EXPECT_EQ(page.Text("[data-role=tools]"), "Tools: 1 of " + offered_all.dump() + " tools");
  ASSERT_TRUE(page.Click("[data-role=tools]"));

  Send("hash abc");
  const Json first = NextChat(fake);
  auto body = base::ParseJson(first.value("body", ""));
  ASSERT_TRUE(body.ok());
  std::vector<std::string> offered;
  for (const auto& t : body->value("tools", Json::array()))
    offered.push_back(t["function"].value("name", ""));
  EXPECT_EQ(offered, std::vector<std::string>{"Orlune_cryptoHashTest"});
  // The tool's answer, computed by the gene, goes back to the model.
  const Json second = NextChat(fake);
  EXPECT_NE(second.value("body", "")
                .find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            std::string::npos)
      << second.value("body", "").substr(0, 600);
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  EXPECT_EQ(Messages().back(), Json::array({"flow", "The sha256 of abc starts with ba7816bf."}));

  // Back to no tools, so the other tests' flows offer none.
  ASSERT_TRUE(
      page.Run("await orlune.services.WorkbenchService.SetToolSelection([]); return true;").ok());
}

// A provider whose service refuses the key: its empty model list says why.
TEST_F(WorkbenchPageTest, AnEmptyModelListSaysWhyItIsEmpty) {
  FakeLLM fake;
  ASSERT_TRUE(fake.Start(FAKELLM, Json::parse(R"({"routes": {"GET /v1/models": [{"status": 401,
      "body": {"error": {"message": "Incorrect API key provided: sk-test."}}}]}})")));
  ASSERT_TRUE(providers::DefaultRegistry()
                  .RegisterProvider("wb-refused", fake.URL(), "/v1/chat/completions", "/v1/models",
                                    "openai", "sk-test")
                  .ok());
  Open();
  ASSERT_TRUE(pagetest::FocusMainWindow());
  Pick(".or-wb-provider-choice", "wb-refused");
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-wb-model-choice button').disabled"));
  ASSERT_TRUE(page.Click(".or-wb-model-choice .or-combobox-trigger"));
  ASSERT_TRUE(page.WaitFor(
      "document.querySelector('.or-wb-model-choice .or-combobox-empty')?.textContent === "
      "'No models: unexpected status code: 401: Incorrect API key provided: sk-test.'"));
  ASSERT_TRUE(providers::DefaultRegistry().DeleteProvider("wb-refused").ok());
}

TEST_F(WorkbenchPageTest, APromptWithOneArgumentFillsTheMessage) {
  Open();
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-conv-prompt-choice button').disabled"));
  ASSERT_TRUE(page.Click(".or-conv-prompt-choice .or-combobox-trigger"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\".or-combobox-options [data-value='greet']\")"));
  ASSERT_TRUE(page.Click(".or-combobox-options [data-value='greet']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-arg=name]')"));
  EXPECT_EQ(*page.Run("return document.querySelectorAll('[data-arg]').length;"), 1);
  ASSERT_TRUE(pagetest::FocusOn(page, "[data-arg=name]"));
  ASSERT_TRUE(page.Type("Ada"));
  ASSERT_TRUE(page.WaitFor("document.activeElement.value === 'Ada'"));
  ASSERT_TRUE(page.Click("[data-role=prompt-insert]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-conv-composer textarea').value === "
                   "'Say hello to Ada in one line.'"));
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-conv-prompt-form');"), false);
}

// The pickers name the flow the next message goes to: a provider picked without a model
// leaves Send off, and once its model is chosen the message reaches that provider only.
TEST_F(WorkbenchPageTest, AnotherProviderPickedLeavesSendOffUntilItsModelIsChosen) {
  FakeLLM first, second;
  Serve(first, "wb-first", Json::array({TextReply("from the first")}));
  Serve(second, "wb-second", Json::array({TextReply("from the second")}));
  Open();
  Choose("wb-first");
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-conv-composer textarea"));
  ASSERT_TRUE(page.Type("which one?"));
  ASSERT_TRUE(page.WaitFor("document.activeElement.value === 'which one?'"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-role=send]').disabled"));

  Pick(".or-wb-provider-choice", "wb-second");
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=send]').disabled"));
  EXPECT_EQ(page.Text(".or-wb-model-choice .or-combobox-placeholder"), "Choose a model");
  // Enter sends no more than the button does.
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-conv-composer textarea"));
  ASSERT_TRUE(page.Key("Return"));
  EXPECT_EQ(Messages(), Json::array());

  Pick(".or-wb-model-choice", "wb-model");
  ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-role=send]').disabled"));
  ASSERT_TRUE(page.Click("[data-role=send]"));
  EXPECT_EQ(LastMessage(NextChat(second)), Json({{"role", "user"}, {"content", "which one?"}}));
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  EXPECT_EQ(Messages().back(), Json::array({"flow", "from the second"}));
  first.Stop();
  EXPECT_EQ(NextChat(first), nullptr) << "nothing went to the provider the pickers left";
}

// A message whose send failed is marked and stays out of what the next one sends.
TEST_F(WorkbenchPageTest, AMessageThatFailedIsMarkedAndNotSentAgain) {
  const Json refused = {{"status", 400},
                        {"body", {{"error", {{"message", "Bad request; try again in 1s"}}}}}};
  FakeLLM fake;
  Serve(fake, "wb-failing", Json::array({refused, refused, TextReply("second answered")}));
  Open();
  Choose("wb-failing");
  Send("lost question");
  EXPECT_TRUE(pagetest::TakeDialog(page).starts_with("Error: Error processing input: "));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\".or-conv-message[data-state='not-answered'] "
                   "[data-role=not-answered]\")"));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-conv-message')]"
                      ".map((m) => [m.dataset.state ?? '', m.querySelector('.or-conv-text')"
                      "?.textContent]);"),
            Json::array({Json::array({"not-answered", "lost question"})}));
  ASSERT_TRUE(NextChat(fake).is_object());
  ASSERT_TRUE(NextChat(fake).is_object());

  Send("second question");
  EXPECT_EQ(Said(NextChat(fake)), Json::array({"second question"}));
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  // Still marked after a reload, and still not handed back.
  Open(/*fresh=*/false);
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-conv-message').length === 3"));
  EXPECT_EQ(*page.Run("return document.querySelectorAll(\"[data-state='not-answered']\").length;"),
            1);
  EXPECT_EQ(*page.Run("return await orlune.services.WorkbenchService.GetConversationHistory();"),
            Json::array({{{"role", "user"}, {"text", "second question"}},
                         {{"role", "assistant"}, {"text", "second answered"}}}));
}

// Debug in the Studio: the page shows the handed-over flow, its model and its tools in place
// of the pickers, and the message goes there with those tools and a conversation of its own;
// back to the pickers, the earlier conversation and the pickers' flow return.
TEST_F(WorkbenchPageTest, AStudioFlowShowsWhatItRunsWithAndThePickersComeBackAfterIt) {
  FakeLLM own, studio;
  Serve(own, "wb-own", Json::array({TextReply("own answer"), TextReply("own again")}));
  Serve(studio, "wb-studio",
        Json::array({TextReply("studio answer"), TextReply("pinned studio answer")}));
  Open();
  ASSERT_TRUE(pagetest::WaitForGeneLoad(page));
  Choose("wb-own");
  Send("before the Studio");
  ASSERT_TRUE(NextChat(own).is_object());
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  ASSERT_TRUE(Idle());

  // As the Studio's Debug does it: the canvas to the Studio service, then to the Workbench.
  // The model node's tool data is what the Studio's selection writes.
  const auto debug = [&](const Json& tool_data) {
    Json model = Json::parse(R"({"name": "Think", "provider": "wb-studio", "model": "wb-model",
     "allowedOutputs": [{"handleId": "default-connection-20007", "connectionType": 20007}]})");
    model.update(tool_data);
    Json nodes = Json::parse(R"([
      {"id": "in", "type": "inputBlock", "position": {"x": 0, "y": 0}, "data": {"name": "Ask",
       "allowedOutputs": [{"handleId": "default-connection-20007", "connectionType": 20007}]}},
      {"id": "llm", "type": "llm", "position": {"x": 200, "y": 0}},
      {"id": "out", "type": "outputBlock", "position": {"x": 400, "y": 0}, "data": {"name": "Tell"}}
    ])");
    nodes[1]["data"] = model;
    const Json edges = Json::parse(R"([
      {"source": "in", "target": "llm", "sourceHandle": "in-out-default-connection-20007"},
      {"source": "llm", "target": "out", "sourceHandle": "llm-out-default-connection-20007"}
    ])");
    ASSERT_TRUE(page.Run("await orlune.services.StudioService.SetFlowMetadata('Debugged', '', '1');"
                         "const next = await orlune.services.StudioService.DebugFlow('default', " +
                         nodes.dump() + ", " + edges.dump() +
                         ");"
                         "setTimeout(() => { window.location.href = next.nextUrl; }, 0);"
                         "return true;")
                    .ok());
    ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
    ASSERT_TRUE(page.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=studio-flow]')"));
  };

  // An unpinned selection: the model is offered every tool there is, and the bar says so
  // with the number the request carries.
  ASSERT_NO_FATAL_FAILURE(debug({{"toolsPinned", false}}));
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-wb-provider, [data-role=tools]');"),
            false);
  EXPECT_EQ(page.Text("[data-role=flow-name]"), "Debugged");
  EXPECT_EQ(page.Text("[data-role=flow-models]"), "wb-studio / wb-model");
  EXPECT_EQ(page.Text("[data-role=custom-flow]"), "Flow from the Studio");
  const std::string every = page.Text("[data-role=flow-tools]");
  EXPECT_EQ(Messages(), Json::array()) << "the Studio flow's conversation starts empty";
  const auto shots = pagetest::ShotBothThemes(page, "workbench-studio-flow", ".or-wb-bar");
  EXPECT_TRUE(shots.ok()) << shots.error().message();

  Send("to the Studio flow");
  const Json request = NextChat(studio);
  EXPECT_EQ(Said(request), Json::array({"to the Studio flow"}));
  const Json offered = Offered(request);
  ASSERT_GE(offered.size(), 2u) << "an unpinned selection offers every tool";
  EXPECT_EQ(every, "every tool a model can call (" + std::to_string(offered.size()) + ")");
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  ASSERT_TRUE(Idle());

  // A pinned selection: the bar names exactly the tools the request carries.
  const Json picked = {offered[1], offered[0]};
  ASSERT_NO_FATAL_FAILURE(debug({{"toolsPinned", true}, {"tools", picked}}));
  ASSERT_TRUE(page.WaitFor(
      "document.querySelector('[data-role=flow-tools]')?.textContent === " +
      Json(offered[0].get<std::string>() + ", " + offered[1].get<std::string>() + " (2)").dump()))
      << page.Text("[data-role=flow-tools]");
  Send("to the pinned Studio flow");
  const Json pinned = NextChat(studio);
  EXPECT_EQ(Said(pinned), Json::array({"to the pinned Studio flow"}));
  EXPECT_EQ(Offered(pinned), Json::array({offered[0], offered[1]}));
  ASSERT_TRUE(page.WaitFor(
      "document.querySelectorAll(\".or-conv-message[data-role='flow']\").length === 1"));
  ASSERT_TRUE(Idle());

  ASSERT_TRUE(page.Click("[data-role=leave-studio-flow]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\".or-workbench[data-ready='true'] "
                   ".or-wb-model-choice .or-combobox-value\")?.textContent === 'wb-model'"));
  EXPECT_EQ(page.Text(".or-wb-provider-choice .or-combobox-value"), "wb-own");
  EXPECT_EQ(*page.Run("return document.querySelector('.or-back').getAttribute('href');"),
            "/dashboard_start.html");
  EXPECT_EQ(Messages(), Json::array({Json::array({"user", "before the Studio"}),
                                     Json::array({"flow", "own answer"})}));
  Send("after the Studio");
  EXPECT_EQ(Said(NextChat(own)),
            Json::array({"before the Studio", "own answer", "after the Studio"}));
  studio.Stop();
  EXPECT_EQ(NextChat(studio), nullptr) << "one message reached the Studio flow's model";
}

TEST_F(WorkbenchPageTest, AGeneratedImageShowsInlineAndSavesAsTheChosenFile) {
  const std::string png = pagetest::ReadSourceFile("src/platform/image/testdata/square.png");
  schemas::ImageContent painted{.data = {png.begin(), png.end()}, .mime_type = "image/png"};
  flowmanager::testing::ProcessScript()->Add({.images = {painted}});
  auto flow = flowmanager::LoadFlowFromStringWithDir(
      pagetest::ReadSourceFile("src/flowmanager/testdata/flows/generate-image.orlune.gene.flow"),
      "");
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // As the Studio hands a flow over.
  EXPECT_EQ(pagetest::Startup().workbench().SetFlow(*flow), "Flow set successfully");
  EXPECT_EQ(pagetest::Startup().workbench().SetEntrySource("studio"), "studio");

  Open();
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=custom-flow]')"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-back').getAttribute('href');"),
            "/studio.html");
  Send("a red sky");
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-conv-image img')?.complete"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-conv-image img').naturalWidth;"), 512);
  const std::string src =
      page.Run("return document.querySelector('.or-conv-image img').src;")->get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(src.starts_with(prefix)) << src.substr(0, 40);
  auto shown = schemas::DecodeBase64(src.substr(prefix.size()));
  ASSERT_TRUE(shown.ok());

  dialogs->Answer(Home() + "/photo");
  auto saving = NextSave();
  ASSERT_TRUE(page.Click("[data-role=save-image]"));
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(saving.get(), Json(nullptr));
  const std::string saved = Home() + "/photo.png";
  EXPECT_EQ(dialogs->Asked(), std::vector<std::string>{"image.png"});
  const std::string written = pagetest::ReadFile(saved);
  EXPECT_TRUE(written == std::string(shown->begin(), shown->end()))
      << written.size() << " bytes written, " << shown->size() << " shown";
  EXPECT_EQ(written.substr(1, 3), "PNG");
  EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  pagetest::Startup().workbench().SetEntrySource("dashboard");
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  options.prepare_home = [](const std::string& home) {
    const std::string docs = home + "/Documents/Orlune";
    std::filesystem::create_directories(docs + "/Prompts");
    std::ofstream(docs + "/Prompts/greet.txt") << "Say hello to {{name}} in one line.";
    const auto made = serviceGenes::testing::MakeGeneFile(docs + "/Genes/tpl.orlune.gene", "tpl");
    if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
  };
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    orlune::pagetest::WrapMethod(services, "WorkbenchService", "SaveImage", orlune::SignalSaves);
  };
  // The scripted image model's API type, in the process's provider registry.
  options.before_gene_load = [] { (void)flowmanager::testing::ProcessScript(); };
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
