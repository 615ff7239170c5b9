/*
 * Drives RunFlowsService through whole runs of the fixture's flows and checks what each leaves
 * behind: its log, its summary in the run list and the events sent to the app handle. A run goes
 * on in a task of its own, so the tests start it and then call WaitIdle before reading how it
 * ended. Model flows take their replies from the script, which has to be filled before the start;
 * a Gate turn keeps such a run waiting until it is stopped or times out. Runs without an app
 * handle are covered too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "flowmanager/testing/fake_client.h"
#include "serviceRunFlows/testing/fixture.h"

namespace serviceRunFlows {
namespace {

using testing::Gate;

class Runs : public testing::FlowsTest {
 protected:
  // Flattens a log to "kind:text" strings. An entry without text becomes "kind:html", so its
  // markup has to be checked on the log itself. The id must be that of a run still in the table,
  // as the result is read unchecked.
  std::vector<std::string> Kinds(const std::string& id) {
    std::vector<std::string> out;
    const auto log = Service().GetRunLog(id);
    for (const auto& e : *log)
      out.push_back(e.kind + ":" + (e.text.empty() ? "html" : e.text));
    return out;
  }

  // A failed start is recorded as a test failure and gives "", since a fatal assertion cannot be
  // used in a function that returns a value.
  std::string Start(const std::string& path, const std::string& input = "Ada") {
    auto started = Service().StartFlowFromPathWithInput(path, input);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
    return started.ok() ? started->run_id : "";
  }
};

TEST_F(Runs, AGreetingRunLogsItsStartActivityResponseAndEnd) {
  Service().SetApp(&app);
  // The spaces around the path are trimmed by the service: the events below carry the bare path.
  const std::string id = Start("  " + greeting + " ");
  Service().WaitIdle();
  const auto log = *Service().GetRunLog(id);
  // Fatal, because the indices counted back from the end would wrap around on a shorter log.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front().text, "Started greeting.orlune.gene.flow");
  EXPECT_EQ(log[log.size() - 3].kind + log[log.size() - 3].text, "responseAda");
  EXPECT_EQ(log[log.size() - 2].html, "Labels: <span class='workbench-labels'>map[]</span>");
  EXPECT_EQ(log.back().kind + log.back().text, "statusFinished");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const RunLogEntry& e) {
    return e.kind == "activity" && e.html.find("--allowed") != std::string::npos;
  }));

  // Every entry went to the pages as it was written.
  const auto events = app.Events();
  // One event for each entry, in the log's order; the loop relies on equal lengths to index both.
  ASSERT_EQ(events.size(), log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(events[i].first, "runflows.log");
    EXPECT_EQ(events[i].second["runId"], id);
    EXPECT_EQ(events[i].second["path"], greeting);
    // An event may leave out a member that is empty, which reads as "" here and matches the entry.
    EXPECT_EQ(events[i].second.value("text", ""), log[i].text);
    EXPECT_EQ(events[i].second.value("html", ""), log[i].html);
  }

  const auto runs = Service().ListRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].done);
  EXPECT_EQ(runs[0].name, "greeting.orlune.gene.flow");
  EXPECT_FALSE(runs[0].finished.empty());
}

TEST_F(Runs, AModelsReplyAndItsLabels) {
  flowmanager::testing::FakeTurn reply;
  // The angle brackets must come through unescaped, as the reply is logged as text and not as
  // html.
  reply.text = "Hello, <Ada>.";
  script->Add(reply);
  const std::string id = Start(model);
  Service().WaitIdle();
  const auto kinds = Kinds(id);
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[kinds.size() - 3], "response:Hello, <Ada>.");
  EXPECT_EQ(Service().GetRunLog(id)->at(kinds.size() - 2).html,
            "Labels: <span class='workbench-labels'>map[finish_reason:complete "
            "provider_finish_reason:complete]</span>");
  EXPECT_EQ(kinds.back(), "status:Finished");
  // The file's provider came in without the key the vault holds for its name.
  EXPECT_EQ(registry.GetProviderSnapshot("Scripted")->api_key, "");
}

TEST_F(Runs, StartErrorsComeBackBeforeARunExists) {
  Service().SetApp(&app);
  // Two registry flows that fail at different checks: "builtin" has data but no gene file, while
  // "empty" has a gene file but only a space for data.
  registries.RegisterFlow({.name = "builtin", .flow_data = "{}"});
  registries.RegisterFlow({.name = "empty", .flow_data = " ", .gene_file = "/g"});
  Write("broken.orlune.gene.flow", "{");
  // Each error is matched as a prefix, since some messages go on with details of the parser or the
  // system. "Gene:" shows that the prefix is case-sensitive, unlike the file suffix.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "path is required"},
      {"gene:", "flow name is required"},
      {"gene:   ", "flow name is required"},
      {"Gene:greeting", "not a flow file: Gene:greeting"},
      {"/x/greeting.orlune.gene.flow.txt", "not a flow file: /x/greeting.orlune.gene.flow.txt"},
      {"gene:nope", "flow not found in registry: nope"},
      {"gene:builtin", "flow is not a gene flow: builtin"},
      {"gene:empty", "registry flow has empty flow data: empty"},
      {(dir / "broken.orlune.gene.flow").string(), "failed to unmarshal flow from string: "},
      {(dir / "absent.orlune.gene.flow").string(), "open "},
  };
  for (const auto& c : cases) {
    auto started = Service().StartFlowFromPath(c.path);
    ASSERT_FALSE(started.ok()) << c.path;
    EXPECT_TRUE(started.error().message().starts_with(c.error)) << started.error().message();
  }
  // A refused start leaves no trace: neither a run in the list nor an event.
  EXPECT_TRUE(Service().ListRuns().empty());
  EXPECT_TRUE(app.Events().empty());

  // An upper-case suffix is a flow file too; a gene flow runs under its name.
  const std::string upper =
      Write("LOUD.ORLUNE.GENE.FLOW", testing::FixtureFlow("greeting.orlune.gene.flow"));
  registries.RegisterFlow({.name = "hello",
                           .flow_data = testing::FixtureFlow("greeting.orlune.gene.flow"),
                           .gene_file = "/g/hello.orlune.gene"});
  Start(upper);
  // Blanks are dropped around the whole path and again after the prefix, giving "gene:hello".
  Start(" gene: hello ");
  Service().WaitIdle();
  const auto runs = Service().ListRuns();
  ASSERT_EQ(runs.size(), 2u);
  // The list is newest first, so the flow started second comes at index 0.
  EXPECT_EQ(runs[0].name, "hello");
  EXPECT_EQ(runs[0].path, "gene:hello");
  EXPECT_EQ(runs[1].name, "LOUD.ORLUNE.GENE.FLOW");
}

TEST_F(Runs, StoppingAWaitingRunThenAFinishedOne) {
  Service().SetApp(&app);
  script->Add(Gate());
  const std::string id = Start(model);
  // Waits for the start entry, so that the stop meets a run under way.
  app.WaitForText("Started model.orlune.gene.flow");
  ASSERT_TRUE(Service().StopRun(" " + id + " ").ok());
  Service().WaitIdle();
  auto kinds = Kinds(id);
  // Looked for anywhere in the log, as only the last entry, "Stopped", has a fixed place.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "status:Stop requested"), kinds.end());
  EXPECT_EQ(kinds.back(), "status:Stopped");

  // Stopping a finished run succeeds and adds nothing to its log.
  ASSERT_TRUE(Service().StopRun(id).ok());
  EXPECT_EQ(Kinds(id), kinds);
  EXPECT_EQ(Service().StopRun(" ").error().message(), "runId is required");
  EXPECT_EQ(Service().StopRun("nope").error().message(), "run not found");
  EXPECT_EQ(Service().GetRunLog("").error().message(), "runId is required");
  EXPECT_EQ(Service().GetRunLog("nope").error().message(), "run not found");
}

TEST_F(Runs, ATimedOutRunEndsWithAnErrorAndNoFinished) {
  script->Add(Gate());
  // The time limit is set before Start, whose own call to Service() must reach this same service.
  auto& service = Service(std::chrono::milliseconds(50));
  const std::string id = Start(model);
  service.WaitIdle();
  const auto log = *service.GetRunLog(id);
  EXPECT_EQ(log.back().kind, "error");
  EXPECT_NE(log.back().text.find("timed out"), std::string::npos) << log.back().text;
  for (const auto& e : log)
    EXPECT_NE(e.text, "Finished");
  EXPECT_EQ(service.ListRuns()[0].error, log.back().text);
}

TEST_F(Runs, WithoutAnAppHandleLogsFillAndNothingIsSent) {
  const std::string id = Start(greeting);
  Service().WaitIdle();
  EXPECT_EQ(Kinds(id).back(), "status:Finished");
  // The handle comes after the run has ended: earlier entries are not sent again to a late
  // listener.
  Service().SetApp(&app);
  EXPECT_TRUE(app.Events().empty());
}

TEST_F(Runs, NewestFirstAndTheTableKeepsTheNewestFinishedRuns) {
  EXPECT_TRUE(Service().ListRuns().empty());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMaxFinishedRuns + 5; ++i) {
    ids.push_back(Start(greeting));
    // Waiting in each round lets a run finish before the next starts, which fixes the order in
    // which runs are dropped.
    Service().WaitIdle();
  }
  const auto runs = Service().ListRuns();
  ASSERT_EQ(runs.size(), kMaxFinishedRuns);
  EXPECT_EQ(runs.front().run_id, ids.back());
  // Five runs too many drop ids 0 to 4, so ids[5] is the oldest left and the log of ids[4] is gone
  // with its run.
  EXPECT_EQ(runs.back().run_id, ids[5]);
  EXPECT_FALSE(Service().GetRunLog(ids[4]).ok());
}

// Starts, stops, lists and log reads from 8 threads while runs append from theirs.
TEST_F(Runs, StartStopAndAppendsFromEightThreads) {
  Service().SetApp(&app);
  // One Gate for each thread's model run; the greeting runs take nothing from the script.
  for (int i = 0; i < 8; ++i)
    script->Add(Gate());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      const std::string waiting = Start(model);
      for (int i = 0; i < 3; ++i) {
        const std::string quick = Start(greeting, "guest " + std::to_string(t));
        (void)Service().ListRuns();
        (void)Service().GetRunLog(quick);
      }
      EXPECT_TRUE(Service().StopRun(waiting).ok());
    });
  }
  // Joins the threads, so every start has been made before WaitIdle looks for runs to wait for.
  threads.clear();
  Service().WaitIdle();
  const auto runs = Service().ListRuns();
  // 8 threads with one waiting and three quick runs each: 8 * (1 + 3) = 32.
  EXPECT_EQ(runs.size(), 32u);
  for (const auto& run : runs) {
    EXPECT_TRUE(run.done);
    const auto kinds = Kinds(run.run_id);
    EXPECT_TRUE(kinds.back() == "status:Finished" || kinds.back() == "status:Stopped")
        << kinds.back();
  }
}

}  // namespace
}  // namespace serviceRunFlows
