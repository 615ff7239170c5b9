// Interactive sessions of fixture flows, with fake windows and the fake model API.
#include <gtest/gtest.h>

#include "flowmanager/testing/fake_client.h"
#include "serviceRunFlows/testing/fixture.h"

namespace serviceRunFlows {
namespace {

using base::Json;

using testing::Gate;

// Drives interactive sessions through the service only, as the pages would, and reads the results
// back from the events and windows that the recording app keeps.
class Interactive : public testing::FlowsTest {
 protected:
  void SetUp() override {
    FlowsTest::SetUp();
    Service().SetApp(&app);
  }

  // A refused open is reported but does not stop the test; the caller goes on with a blank session
  // id.
  InteractiveSessionInfo Open(const std::string& path) {
    auto info = Service().OpenInteractiveRun(path);
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().message());
    return info.ok() ? *info : InteractiveSessionInfo{};
  }
  // The texts of one kind of the session's events, in order.
  std::vector<Json> Sent(const std::string& kind, const std::string& id) {
    return app.Payloads(InteractiveEventName(kind, id));
  }
  // [role, text] of each message the session's window shows; cut-off words marked "cut".
  Json Shown(const std::string& id) {
    // A failed lookup yields a null value, because the fatal assertions of gtest cannot be used in
    // a function that returns one. A run must have ended before this is called: one still working
    // fails the check.
    const auto conversation = Service().InteractiveGetConversation(id);
    EXPECT_TRUE(conversation.ok());
    if (!conversation.ok()) return nullptr;
    EXPECT_FALSE(conversation->working);
    Json out = Json::array();
    for (const auto& m : conversation->messages)
      out.push_back({m.cut ? "cut" : m.role, m.text});
    return out;
  }
  // The count runs from the start of the session, not from this call. A second message must
  // therefore wait for the 2nd "idle"; asking for the 1st would return at once on the status left
  // by the message before.
  void WaitForStatus(const std::string& id, const std::string& status, std::size_t nth = 1) {
    app.WaitForCount(
        InteractiveEventName("status", id), [&](const Json& j) { return j == status; }, nth);
  }
};

TEST_F(Interactive, AGreetingSessionAnswersInItsWindow) {
  // The spaces around the path are trimmed before the file is opened, so the info below carries
  // the bare path.
  const auto info = Open("  " + greeting + " ");
  EXPECT_EQ(info.name, "Greeting Flow");
  EXPECT_EQ(info.path, greeting);
  EXPECT_EQ(info.session_id.size(), 32u);
  const auto o = app.Opened().at(0);
  EXPECT_EQ(o.title, "Interactive: Greeting Flow");
  EXPECT_EQ(o.url, "/workbench_interactive.html?session=" + info.session_id);
  EXPECT_FALSE(o.context_menu);
  EXPECT_EQ(app.Windows()[0]->size, std::make_pair(1200, 820));

  ASSERT_TRUE(Service().InteractiveInput(info.session_id, "Ada", {}).ok());
  // The status goes back to idle after the answer is out, so past this wait the events and the
  // history can be compared without a race.
  WaitForStatus(info.session_id, "idle");
  EXPECT_EQ(Sent("status", info.session_id), (std::vector<Json>{"working", "idle"}));
  EXPECT_EQ(Sent("response", info.session_id), std::vector<Json>{"Ada"});
  const auto activity = Sent("activity", info.session_id);
  const auto history = *Service().InteractiveGetActivityHistory(info.session_id);
  ASSERT_FALSE(history.empty());
  // Each entry kept in the history also went out as an event, so a page that loads late can catch
  // up from the history and miss nothing.
  ASSERT_EQ(activity.size(), history.size());
  EXPECT_EQ(activity.back()["html"], history.back().html);
  EXPECT_EQ(history.back().html, "Labels: <span class='workbench-labels'>map[]</span>");

  // Only "text" attachments: the flow runs on the text alone.
  ASSERT_TRUE(Service()
                  .InteractiveInput(info.session_id, "Grace",
                                    {{.type = "text", .data = "eA==", .mime_type = "text/plain"}})
                  .ok());
  WaitForStatus(info.session_id, "idle", 2);
  EXPECT_EQ(Sent("response", info.session_id), (std::vector<Json>{"Ada", "Grace"}));

  // A bad attachment reaches the page as an error, then idle.
  ASSERT_TRUE(
      Service().InteractiveInput(info.session_id, "x", {{.type = " AUDIO ", .data = "@@"}}).ok());
  // A refused input still ends in "idle", the third of this session, so the page is not left
  // showing "working".
  WaitForStatus(info.session_id, "idle", 3);
  // The padded, upper-case type counts as audio, so its data is decoded, and "@@" is not base64.
  // Only the start of the message is compared, which leaves the decoder free in its own wording.
  const auto errors = Sent("error", info.session_id);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].get<std::string>().starts_with("invalid audio data: ")) << errors[0];
  // The window shows each message as sent, attachments by name, and each answer.
  EXPECT_EQ(
      Shown(info.session_id),
      Json::array(
          {{"user", "Ada"}, {"flow", "Ada"}, {"user", "Grace"}, {"flow", "Grace"}, {"user", "x"}}));
  // Index 2 is the second question, after "Ada" and its answer. The attachment was sent without a
  // file name, so its type stands in as the name shown.
  EXPECT_EQ(Service().InteractiveGetConversation(info.session_id)->ToJson()["messages"][2],
            Json({{"role", "user"},
                  {"text", "Grace"},
                  {"attachments", Json::array({{{"type", "text"}, {"filename", "text"}}})}}));

  EXPECT_EQ(Service().InteractiveGetInfo(info.session_id)->name, "Greeting Flow");
  EXPECT_EQ(Service().InteractiveListSessions().size(), 1u);
  ASSERT_TRUE(Service().InteractiveFocusWindow(info.session_id).ok());
  EXPECT_EQ(app.Windows()[0]->focused, 1);
}

TEST_F(Interactive, AWaitingFlowCancelledMidRunThenAnsweringNormally) {
  // Scripted turns are used up in order: the first message meets the gate, the second gets the
  // reply.
  script->Add(Gate());
  flowmanager::testing::FakeTurn reply;
  reply.text = "Hello, Ada.";
  script->Add(reply);
  const auto info = Open(model);
  EXPECT_EQ(info.name, "Ask");
  const auto context = *Service().InteractiveGetFlowContext(info.session_id);
  EXPECT_EQ(context.provider_model_pairs, std::vector<std::string>{"Scripted / s1"});
  EXPECT_EQ(context.tools.ToJson(), base::Json({{"everyTool", false},
                                                {"count", 0},
                                                {"names", base::Json::array()},
                                                {"missing", base::Json::array()}}));

  ASSERT_TRUE(Service().InteractiveInput(info.session_id, "Ada", {}).ok());
  // Cancelled while the model block waits to retry, an hour long.
  app.WaitFor(InteractiveEventName("activity", info.session_id), [](const Json& j) {
    // The countdown markup appears once the block is in its retry wait, so the cancel below is
    // sure to interrupt that wait and not a run that is still starting.
    return j["html"].get<std::string>().find("data-rate-limit-countdown") != std::string::npos;
  });
  EXPECT_TRUE(Service().InteractiveGetConversation(info.session_id)->working);
  ASSERT_TRUE(Service().InteractiveCancelExecution(info.session_id).ok());
  // A cancelled run ends in "cancelled" with no "idle" after it. That is why the next wait can ask
  // for the first "idle" and still mean the second run.
  WaitForStatus(info.session_id, "cancelled");

  ASSERT_TRUE(Service().InteractiveInput(info.session_id, "Ada", {}).ok());
  WaitForStatus(info.session_id, "idle");
  EXPECT_EQ(Sent("status", info.session_id),
            (std::vector<Json>{"working", "cancelled", "working", "idle"}));
  EXPECT_EQ(Sent("response", info.session_id), std::vector<Json>{"Hello, Ada."});

  // The next message's request carries what the window shows, and that message.
  const Json shown = Shown(info.session_id);
  // The cancelled question stays in the conversation without an answer, so "Ada" stands there
  // twice before the single reply.
  EXPECT_EQ(shown, Json::array({{"user", "Ada"}, {"user", "Ada"}, {"flow", "Hello, Ada."}}));
  flowmanager::testing::FakeTurn bye;
  bye.text = "Bye.";
  script->Add(bye);
  ASSERT_TRUE(Service().InteractiveInput(info.session_id, "Bye", {}).ok());
  WaitForStatus(info.session_id, "idle", 2);
  Json sent = Json::array();
  const auto sends = script->Sends();
  ASSERT_FALSE(sends.empty());
  // The last request belongs to "Bye". System messages are dropped and "assistant" is renamed to
  // "flow", which gives rows of the same form as those from Shown.
  for (const auto& m : sends.back().request)
    if (m.role != "system") sent.push_back({m.role == "assistant" ? "flow" : m.role, m.content});
  // The rows were taken before "Bye" was sent, so the request must hold those three and the new
  // message, four in all.
  Json expected = shown;
  expected.push_back({"user", "Bye"});
  EXPECT_EQ(sent, expected);
}

TEST_F(Interactive, ClosedByItsWindowASessionIsGoneOnce) {
  const auto info = Open(greeting);
  // Closing the window ends the session by itself; the explicit close after it finds nothing left
  // to do and must not send a second event.
  app.Windows()[0]->CloseByHand();
  Service().InteractiveCloseSession(info.session_id);  // the page's unload comes second
  const std::vector<Json> closed = {Json{{"sessionId", info.session_id}}};
  EXPECT_EQ(app.Payloads(kInteractiveClosedEvent), closed);
  EXPECT_TRUE(Service().InteractiveListSessions().empty());
  const std::string gone = "session not found: " + info.session_id;
  // Once closed, the id is forgotten altogether, so each of these calls gives the same error as
  // for an id that was never used.
  EXPECT_EQ(Service().InteractiveInput(info.session_id, "Ada", {}).error().message(), gone);
  EXPECT_EQ(Service().InteractiveGetInfo(info.session_id).error().message(), gone);
  EXPECT_EQ(Service().InteractiveFocusWindow(info.session_id).error().message(), gone);
  EXPECT_EQ(Service().InteractiveCancelExecution(info.session_id).error().message(), gone);
}

TEST_F(Interactive, OpeningRefusalsGeneFlowsAndBlankNames) {
  // Data made only of white space counts as no data, which gives a different error from a name
  // that is not registered.
  registries.RegisterFlow({.name = "empty", .flow_data = " \n", .gene_file = "/g"});
  registries.RegisterFlow({.name = "hello",
                           .flow_data = testing::FixtureFlow("greeting.orlune.gene.flow"),
                           .gene_file = "/g/hello.orlune.gene"});
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {" ", "path is required"},
      {"gene:nope", "flow not found in registry: nope"},
      {"gene: empty ", "gene flow has no data: empty"},
      {"Gene:hello", "not a flow file: Gene:hello"},
      {"/x/flow.json", "not a flow file: /x/flow.json"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(Service().OpenInteractiveRun(c.path).error().message(), c.error) << c.path;
  // A refusal comes before anything is made, so no session or window is left behind.
  EXPECT_TRUE(Service().InteractiveListSessions().empty());
  EXPECT_TRUE(app.Windows().empty());

  // The outer spaces are cut from the path, while the one after the colon stays in it and is
  // skipped only for the registry lookup.
  const auto gene = Open(" gene: hello ");
  EXPECT_EQ(gene.name, "hello");
  EXPECT_EQ(gene.path, "gene: hello");

  Json blank = *base::ParseJson(testing::FixtureFlow("greeting.orlune.gene.flow"));
  // A blank name in the flow falls back to the file name, for the info and the window title alike.
  // The upper-case suffix shows that the file check ignores case.
  blank["name"] = "  ";
  const auto unnamed = Open(Write("Unnamed.ORLUNE.GENE.FLOW", blank.dump()));
  EXPECT_EQ(unnamed.name, "Unnamed.ORLUNE.GENE.FLOW");
  EXPECT_EQ(app.Opened().back().title, "Interactive: Unnamed.ORLUNE.GENE.FLOW");
  EXPECT_EQ(Service().InteractiveListSessions().size(), 2u);
}

TEST(InteractiveWithoutApp, ASessionRunsWithoutWindowOrEvents) {
  // This test does not use the fixture, so it registers the block kinds itself before a flow can
  // be loaded.
  ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
  RunFlowsService service(RunFlowsOptions{.flows_dir = [] { return ""; }});
  const std::string path = ::testing::TempDir() + "/nowin.orlune.gene.flow";
  // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
  // before it is opened as a flow.
  std::ofstream(path) << testing::FixtureFlow("greeting.orlune.gene.flow");
  auto info = service.OpenInteractiveRun(path);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(service.InteractiveFocusWindow(info->session_id).error().message(),
            "window not available for session: " + info->session_id);
  ASSERT_TRUE(service.InteractiveInput(info->session_id, "Ada", {}).ok());
  // With no app there is no status event to wait for, so the end of the run is awaited on the
  // service itself.
  service.WaitIdle();
  EXPECT_FALSE(service.InteractiveGetActivityHistory(info->session_id)->empty());
}

}  // namespace
}  // namespace serviceRunFlows
