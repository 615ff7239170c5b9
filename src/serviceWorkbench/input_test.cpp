#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "schemas/base64.h"
#include "serviceWorkbench/testing/fixture.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using flowmanager::testing::FakeTurn;
using testing::WorkbenchTest;
using namespace std::chrono_literals;

const schemas::Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};

schemas::ToolCall CallOf(const std::string& name, const std::string& arguments = "{}") {
  return {.id = "call-1", .type = "function", .function = {.name = name, .arguments = arguments}};
}

class InputTest : public WorkbenchTest {
 protected:
  void Choose() { ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok()); }
  std::vector<Json> Responses() const { return app.Payloads("workbench.flowResponse"); }
  std::vector<Json> Errors() const { return app.Payloads("modal.error"); }

  // A run whose tool call holds it: the tool says when it is first entered and returns only
  // once `release` is set; `tool_returned` tells when it has, `calls` how often it was called.
  struct HeldRun {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> tool_returned{false};
    std::atomic<int> calls{0};
  };
  void PrepareHeldRun(HeldRun& held) {
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> stall =
        [&held, released = held.release.get_future().share()](
            std::string, const toolmanager::Metadata&) -> base::Result<std::string> {
      if (held.calls.fetch_add(1) == 0) held.entered.set_value();
      released.wait();
      held.tool_returned = true;
      return std::string("late");
    };
    ASSERT_TRUE(
        orlune_tools->AddToolWithParams("stall", "Holds the run", stall, {{"input", "x", {}}})
            .ok());
    ASSERT_TRUE(tools.RefreshProvider("Orlune").ok());
    ASSERT_EQ(Service().SetToolSelection({"Orlune_stall"}), "Tool selection updated (1 active)");
    Choose();
    script->Add({.tool_calls = {CallOf("Orlune_stall", R"({"input":"x"})")}});
  }
};

TEST_F(InputTest, WithoutAProviderAndModelNothingRuns) {
  EXPECT_EQ(Service().Input("hello", {}), InputOutcome::kNotAnswered);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], (Json{{"message", "Select a provider and model before sending a message."},
                               {"source", "workbench"}}));
  EXPECT_TRUE(Responses().empty());
  EXPECT_EQ(script->SendCount(), 0u);
}

TEST_F(InputTest, AReplyComesBackWithItsLabelsAndTheRunsActivity) {
  Choose();
  script->Add({.text = "- one\n- two"});
  EXPECT_EQ(Service().Input("hello", {}), InputOutcome::kAnswered);
  EXPECT_EQ(Responses(), std::vector<Json>{"- one\n- two"});
  ASSERT_EQ(script->SendCount(), 1u);
  EXPECT_EQ(script->Sends()[0].request.back().content, "hello");

  // Activity lines went to the page as the run went on, and the labels line closes it.
  auto lines = app.Payloads("workbench.callbackOutput");
  ASSERT_GT(lines.size(), 2u);
  EXPECT_TRUE(lines.back()["html"].get<std::string>().starts_with(
      "Labels: <span class='workbench-labels'>"))
      << lines.back();
  bool block_line = false;
  for (const auto& line : lines)
    block_line |= line["html"].get<std::string>().find("LLM Block") != std::string::npos;
  EXPECT_TRUE(block_line);
  EXPECT_EQ(Service().GetActivityHistory().size(), lines.size()) << "each line is also kept";
}

TEST_F(InputTest, TheFlowIsBuiltOnDemandFromTheChosenProvider) {
  Choose();
  ASSERT_EQ(Service().SetFlow(nullptr), "Flow set successfully");
  script->Add({.text = "still here"});
  Service().Input("hello", {});
  EXPECT_EQ(Responses(), std::vector<Json>{"still here"});
}

// The text travels as the message's text, which the LLM block appends as the last part;
// a part of its own as well would hand the model the text twice.
TEST_F(InputTest, AttachmentsBecomeContentPartsBeforeTheText) {
  Choose();
  script->Add({.text = "seen"});
  const std::string png = schemas::EncodeBase64(kPng);
  Service().Input("what is it?", {{.type = "image", .data = png},
                                  {.type = "audio", .data = png, .mime_type = "audio/x-m4a"},
                                  {.type = "document", .data = png, .filename = "a.pdf"},
                                  {.type = "video", .data = "not looked at"}});
  ASSERT_EQ(script->SendCount(), 1u);
  const auto sends = script->Sends();
  const auto& parts = sends[0].request.back().content_parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].type, "image");
  EXPECT_EQ(parts[0].image->mime_type, "image/png");
  EXPECT_EQ(parts[0].image->data, kPng);
  EXPECT_EQ(parts[1].audio->format, "aac");
  EXPECT_EQ(parts[2].document->mime_type, "application/pdf");
  EXPECT_EQ(parts[2].document->filename, "a.pdf");
  EXPECT_EQ(parts[3].type, "text");
  EXPECT_EQ(parts[3].text, "what is it?");
  EXPECT_EQ(Responses(), std::vector<Json>{"seen"});
}

TEST_F(InputTest, BadOrOversizedAttachmentsAreRefusedBeforeTheRun) {
  Choose();
  const std::string over(kMaxAttachmentBytes + 1, 'x');
  const std::string at_bound(kMaxAttachmentBytes, 'x');
  struct Case {
    Attachment attachment;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {{.type = "image", .data = "@@not base64@@"}, "Error processing input: invalid image data: "},
      {{.type = "audio", .data = "@@"}, "Error processing input: invalid audio data: "},
      {{.type = "image", .data = schemas::EncodeBase64({over.begin(), over.end()})},
       "Error processing input: attachment too large: the image attachment is larger than 20 MiB"},
      {{.type = "document",
        .data = schemas::EncodeBase64({over.begin(), over.end()}) + "AAAA",
        .filename = "big.pdf"},
       "Error processing input: attachment too large: \"big.pdf\" is larger than 20 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Service().Input("look", {c.attachment}), InputOutcome::kNotAnswered);
    ASSERT_FALSE(Errors().empty());
    EXPECT_TRUE(Errors().back()["message"].get<std::string>().starts_with(c.message_start))
        << Errors().back();
  }
  EXPECT_EQ(Errors().size(), cases.size());
  EXPECT_EQ(script->SendCount(), 0u) << "nothing reached the model";

  script->Add({.text = "fits"});
  Service().Input("", {{.type = "document",
                        .data = schemas::EncodeBase64({at_bound.begin(), at_bound.end()})}});
  EXPECT_EQ(Responses(), std::vector<Json>{"fits"}) << "20 MiB itself is taken";
}

TEST_F(InputTest, ATextTooLongForTheInputBlockGivesNoOutput) {
  Choose();
  Service().Input(std::string(131073, 'a'), {});
  EXPECT_EQ(Responses(), std::vector<Json>{"Flow completed with no output."});
  auto history = Service().GetActivityHistory();
  EXPECT_EQ(history.back().html,
            "<span class='workbench-block-error'>Flow completed with no output.</span>");
  EXPECT_EQ(script->SendCount(), 0u);
}

TEST_F(InputTest, GeneratedImagesAreWrittenInlineWithTheirRevisedPrompt) {
  Choose();
  schemas::ContentPart bytes{.type = "image"};
  bytes.image = schemas::ImageContent{.data = kPng, .revised_prompt = "a red fox"};
  schemas::ContentPart url{.type = "image"};
  url.image = schemas::ImageContent{.url = "https://images.invalid/fox.webp"};
  script->Add({.text = "Here:", .parts = {bytes, url}});
  Service().Input("draw", {});
  EXPECT_EQ(Responses(), std::vector<Json>{"Here:\n![Generated image](data:image/png;base64," +
                                           schemas::EncodeBase64(kPng) +
                                           ")\n*Revised prompt: a red fox*\n![Generated image]("
                                           "https://images.invalid/fox.webp)"});
}

// The tool holds the run until the test lets it go, so a cancel meets a run under way.
TEST_F(InputTest, CancellingARunEndsItSilentlyWhileTheServiceStaysReachable) {
  HeldRun held;
  PrepareHeldRun(held);
  InputOutcome outcome = InputOutcome::kAnswered;
  std::thread run([&] { outcome = Service().Input("wait for it", {}); });
  held.entered.get_future().wait();
  // Every other call still gets through while the run holds its call.
  EXPECT_TRUE(Service().GetConversationHistory().empty());
  EXPECT_EQ(Service().GetEntryContext().entry_source, "dashboard");
  Service().CancelExecution(" stop ");
  held.release.set_value();
  run.join();

  EXPECT_EQ(outcome, InputOutcome::kCancelled);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(Responses().empty());

  // The next message runs again.
  script->Add({.text = "back"});
  Service().Input("again", {});
  EXPECT_EQ(Responses().back(), "back");
}

// The service goes while a run holds a tool call. The tool lets go only when the run is
// cancelled, which the destructor does first; the destructor then returns only once the
// run's threads and the input that started it are over.
TEST_F(InputTest, TheServiceGoesOnlyAfterTheRunItCancels) {
  HeldRun held;
  PrepareHeldRun(held);
  WorkbenchService* running = &Service();
  std::thread run([running] { running->Input("wait for it", {}); });
  held.entered.get_future().wait();
  running->CurrentFlow()->RunContext()->OnDone([&held] { held.release.set_value(); });
  service.reset();
  EXPECT_TRUE(held.tool_returned) << "the service went while its run was still going";
  run.join();
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

// An input already let in when the service begins to go may start its run only after the
// destructor has cancelled the flow: here it waits behind the held run. Its run must not
// start then, since nothing would cancel it and the destructor would wait for all of it.
TEST_F(InputTest, AnInputWaitingBehindTheHeldRunRunsNothingOnceTheServiceGoes) {
  HeldRun held;
  PrepareHeldRun(held);
  auto flow = Service().CurrentFlow();
  std::mutex traced_mu;
  std::condition_variable traced;
  int inputs_traced = 0;
  flow->SetTracer([&](flowmanager::Clock::time_point, std::string_view source, const std::string&) {
    if (source != "Input") return;
    std::lock_guard lock(traced_mu);
    ++inputs_traced;
    traced.notify_all();
  });
  WorkbenchService* running = &Service();
  std::thread first([running] { running->Input("wait for it", {}); });
  held.entered.get_future().wait();
  flow->RunContext()->OnDone([&held] { held.release.set_value(); });
  const std::size_t sends = script->SendCount();
  std::thread second([running] { running->Input("and then this", {}); });
  {
    // The second input has reached the flow, which runs one input at a time.
    std::unique_lock lock(traced_mu);
    traced.wait(lock, [&] { return inputs_traced == 2; });
  }
  service.reset();
  first.join();
  second.join();
  EXPECT_EQ(held.calls, 1);
  EXPECT_EQ(script->SendCount(), sends) << "a run started while the service was going";
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(Responses().empty());
}

// A run whose flow a new tool selection replaced is still the service's: the destructor
// cancels it too rather than waiting for it to end by itself.
TEST_F(InputTest, TheServiceCancelsARunOnAFlowItHasSinceReplaced) {
  HeldRun held;
  PrepareHeldRun(held);
  auto replaced = Service().CurrentFlow();
  WorkbenchService* running = &Service();
  std::thread run([running] { running->Input("wait for it", {}); });
  held.entered.get_future().wait();
  replaced->RunContext()->OnDone([&held] { held.release.set_value(); });
  ASSERT_EQ(Service().SetToolSelection({"Orlune_stall"}), "Tool selection updated (1 active)");
  ASSERT_NE(Service().CurrentFlow(), replaced);

  auto gone = std::async(std::launch::async, [this] { service.reset(); });
  if (gone.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the service waits for a run it never cancelled";
    replaced->CancelExecution();
  }
  gone.get();
  run.join();
  EXPECT_TRUE(held.tool_returned);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

TEST_F(InputTest, TheStoredConversationContinuesInEachNewFlow) {
  ASSERT_TRUE(Service()
                  .SetConversationHistory({{"user", "earlier question"},
                                           {" Flow ", " earlier answer "},
                                           {"system", "dropped"},
                                           {"user", "  "}})
                  .ok())
      << "no flow yet: stored without error";
  EXPECT_EQ(Service().GetConversationHistory(),
            (std::vector<ConversationEntry>{{"user", "earlier question"},
                                            {"assistant", "earlier answer"}}));
  Choose();
  script->Add({.text = "ok"});
  Service().Input("and now?", {});
  ASSERT_EQ(script->SendCount(), 1u);
  std::vector<std::pair<std::string, std::string>> sent;
  auto sends = script->Sends();
  for (const auto& m : sends[0].request)
    if (m.role != "system") sent.emplace_back(m.role, m.content);
  EXPECT_EQ(sent, (decltype(sent){{"user", "earlier question"},
                                  {"assistant", "earlier answer"},
                                  {"user", "and now?"}}));

  // Cleared: the block starts a new conversation.
  Service().ClearConversationHistory();
  EXPECT_TRUE(Service().GetConversationHistory().empty());
  script->Add({.text = "fresh"});
  Service().Input("start over", {});
  sent.clear();
  sends = script->Sends();
  for (const auto& m : sends[1].request)
    if (m.role != "system") sent.emplace_back(m.role, m.content);
  EXPECT_EQ(sent, (decltype(sent){{"user", "start over"}}));
}

}  // namespace
}  // namespace serviceWorkbench

namespace serviceWorkbench {
namespace {

// Runs, changes of flow and selection, cancels and reads from several threads at once:
// none waits on another's run, and the service ends in a state that still answers.
TEST_F(InputTest, CallsFromManyThreadsKeepTheServiceWhole) {
  OfferTool("search");
  Choose();
  constexpr int kRounds = 12;
  for (int i = 0; i < 4 * kRounds; ++i)
    script->Add({.echo = true});
  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i)
        Service().Input("hi " + std::to_string(i), {});
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
      Service().SetToolSelection(i % 2 ? std::vector<std::string>{"Orlune_search"}
                                       : std::vector<std::string>{});
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      Service().CancelExecution("");
      Service().SetEntrySource(i % 2 ? "studio" : "dashboard");
      (void)Service().GetToolInventory();
      (void)Service().GetProviderSelection();
      (void)Service().SetConversationHistory({{"user", "q"}, {"assistant", "a"}});
      (void)Service().GetActivityHistory();
    }
  });
  threads.clear();

  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  Service().ClearConversationHistory();
  script->Add({.text = "still answering"});
  const auto before = Responses().size();
  Service().Input("last", {});
  // Turns left over from cancelled runs may answer first; the last response is ours or an
  // echo of it.
  ASSERT_GT(Responses().size(), before);
  EXPECT_NE(Service().CurrentFlow(), nullptr);
}

}  // namespace
}  // namespace serviceWorkbench
