// Saving the canvas through the save dialog, the flow's settings, and the hand-over to
// the Workbench.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/path.h"
#include "base/testing/isolated.h"
#include "serviceStudio/testing/fixture.h"
#include "serviceWorkbench/workbench_service.h"
#include "servicekit/testing/recording_app.h"

namespace serviceStudio {
namespace {

using base::Json;
using servicekit::testing::RecordingApp;

// Input -> LLM (the scripted provider) -> Output, as the page sends it.
const Json kNodes = Json::parse(R"([
  {"id": "in", "type": "inputBlock", "position": {"x": 0, "y": 0}, "data": {"name": "Ask",
   "allowedOutputs": [{"handleId": "default-connection-20007", "connectionType": 20007}]}},
  {"id": "llm", "type": "llm", "position": {"x": 200, "y": 0}, "data": {"name": "Think",
   "provider": "Local", "model": "m", "systemmessage": "Answer briefly.",
   "allowedOutputs": [{"handleId": "default-connection-20007", "connectionType": 20007}]}},
  {"id": "out", "type": "outputBlock", "position": {"x": 400, "y": 0}, "data": {"name": "Tell"}}
])");
// Edges join node ids, not block names. Each sourceHandle is the source id, "-out-" and the
// handleId listed in that node's allowedOutputs.
const Json kEdges = Json::parse(R"([
  {"source": "in", "target": "llm", "sourceHandle": "in-out-default-connection-20007"},
  {"source": "llm", "target": "out", "sourceHandle": "llm-out-default-connection-20007"}
])");

// Fills the disk that `path` is on, a page at a time, until it takes no more.
void FillDisk(const std::string& path) {
  // The file is left in place, because it is what holds the space. A failed ASSERT here ends only
  // this function, not the test that called it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'x');
  // A short write still counts as progress, so the loop ends only when a write takes nothing or
  // fails, as it does on a full disk.
  while (::write(fd, page.data(), page.size()) > 0) {
  }
  ::close(fd);
}

// Lists each entry directly in the folder, hidden ones included, so a temporary file left beside
// the saved one would show up. The folder must exist, since the iterator throws otherwise.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

// Runs the Studio service against an app that records dialogs and events instead of showing them.
// Unless a test has given an answer with AnswerSaveDialog, the save dialog counts as cancelled.
class SaveTest : public testing::StudioTest {
 protected:
  void SetUp() override {
    // The base must be set up first: the service and the temporary directory used below come from
    // it.
    StudioTest::SetUp();
    Service().SetApp(&app);
    flows_dir = (dir / "Flows").string();
  }
  RecordingApp app;
};

TEST_F(SaveTest, TheSaveDialogDecidesWhereAndWhetherTheFlowIsWritten) {
  // Edges alone do not make a flow. The check for nodes comes before the dialog, so the user is
  // not asked for a place that would not be used.
  EXPECT_EQ(Service().SaveFlow("default", Json::array(), kEdges).error().message(),
            "cannot save flow default without nodes");
  EXPECT_TRUE(app.SaveRequests().empty()) << "refused before any dialog";

  // A cancel is no error, and tells that nothing was saved.
  EXPECT_EQ(Service().SaveFlow("default", kNodes, kEdges).value(), "");
  EXPECT_TRUE(FilesIn(flows_dir).empty());

  // A new file's mode depends on the process's umask, so it is fixed for the check of 0644 below
  // and put back at the end.
  const mode_t old_mask = ::umask(022);
  // The answer has no extension, and the service adds the flow extension to it: "x" becomes
  // "x.orlune.gene.flow". The second save below answers with the full name, which is taken as it
  // is and not extended twice.
  app.AnswerSaveDialog(flows_dir + "/x");
  const std::string path = flows_dir + "/x.orlune.gene.flow";
  EXPECT_EQ(Service().SaveFlow("default", kNodes, kEdges).value(), path);
  EXPECT_EQ(FilesIn(flows_dir), std::set<std::string>{"x.orlune.gene.flow"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The saved bytes are exactly what FlowToSaveFormat returns for the same canvas, so the two
  // paths cannot drift apart.
  EXPECT_EQ(base::ReadFile(path).value(),
            Service().FlowToSaveFormat("default", kNodes, kEdges).value());

  const auto requests = app.SaveRequests();
  // The cancelled and the answered save each opened one dialog; the refused one opened none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].title, "Save file");
  EXPECT_EQ(requests[0].directory, flows_dir);
  EXPECT_EQ(requests[0].file_name, "Studio Default Flow");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].display_name, "Orlune Flows");
  EXPECT_EQ(requests[0].filters[0].patterns, std::vector<std::string>{"*.orlune.gene.flow"});

  // Saved again under the same name: replaced whole.
  ASSERT_TRUE(Service().SetFlowMetadata("  Renamed  ", "", "").ok());
  // The new name changes only what the dialog proposes and the name inside the file. The path is
  // the one the dialog answers, so the folder still holds a single file.
  app.AnswerSaveDialog(path);
  ASSERT_TRUE(Service().SaveFlow("default", kNodes, kEdges).ok());
  EXPECT_NE(base::ReadFile(path).value().find("\"name\": \"Renamed\""), std::string::npos);
  EXPECT_EQ(app.SaveRequests().back().file_name, "Renamed");
  EXPECT_EQ(FilesIn(flows_dir), std::set<std::string>{"x.orlune.gene.flow"});
  ::umask(old_mask);
}

// The dialog reads its proposed name as typed, where a "/" changes the folder; the flow's
// name may come from any opened file.
TEST_F(SaveTest, TheProposedNameStaysInTheDialogsFolder) {
  // Each "/" becomes "-", so "../../.config/autostart/run" turns into
  // "..-..-.config-autostart-run", a plain file name whose dots no longer climb. A name that is
  // empty, "." or ".." after trimming would name no file and becomes "untitled".
  const struct {
    const char* flow_name;
    const char* proposed;
  } cases[] = {
      {"", "untitled"},
      {"  Weekly report  ", "Weekly report"},
      {"../../.config/autostart/run", "..-..-.config-autostart-run"},
      {"/etc/passwd", "-etc-passwd"},
      {"..", "untitled"},
      {" . ", "untitled"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Service().SetFlowMetadata(c.flow_name, "", "").ok());
    EXPECT_EQ(Service().DialogSaveFlow(), "") << "cancelled";
    // A cancelled dialog is still recorded, so the last request is the one from this case.
    EXPECT_EQ(app.SaveRequests().back().file_name, c.proposed) << c.flow_name;
  }
}

// On a disk that is full, as any user meets it: the new text cannot be written, and the
// file that was there stays as it was.
TEST_F(SaveTest, AFailedSaveKeepsTheOldFileByteForByte) {
  // The test needs a disk small enough to fill, here 64 KiB. Where `inside` is false there is
  // none, and the body must not run, or it would fill a real disk.
  const auto where = base::testing::Isolated({.small_disk_kib = 64});
  if (!where.inside) return;
  const std::string folder = where.small_disk + "/flows";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/kept.orlune.gene.flow";
  const std::string old_text = "{\"name\": \"the old flow\"}\n";
  // The old file has to be written before the filler, as nothing fits afterwards. Both are on the
  // small disk, so the save meets the full one.
  ASSERT_TRUE(base::WriteFile(path, old_text, 0644).ok());
  FillDisk(where.small_disk + "/filler");
  app.AnswerSaveDialog(path);
  const auto saved = Service().SaveFlow("default", kNodes, kEdges);
  ASSERT_FALSE(saved.ok());
  // A find from the end that is limited to position 0 tests whether the message starts with this
  // text.
  EXPECT_EQ(saved.error().message().rfind("failed to write flow default to file: write ", 0), 0u)
      << saved.error().message();
  EXPECT_NE(saved.error().message().find("No space left on device"), std::string::npos)
      << saved.error().message();
  EXPECT_EQ(base::ReadFile(path).value(), old_text);
  // Together with the old bytes above, this shows that a failed save cleans up after itself.
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"kept.orlune.gene.flow"})
      << "no temporary file is left";
}

// Opened while the gene of its tools is not loaded, saved through the dialog: the block
// keeps its list and stays pinned, so it is not handed every tool at the next load.
TEST_F(SaveTest, AFlowOpenedWhileItsToolsAreUnavailableSavesStillPinned) {
  // One tool is on offer, but neither of the two the block names. Were the list lost on the way,
  // the block would count as unpinned and be given this one.
  OfferTool("other");
  Service().ResetFlowState();
  auto opened = Service().OpenFlowFromPath(Write("agent.orlune.gene.flow", R"({"name": "Agent",
      "blocks": [{"name": "Worker", "type": "LLM Block",
                  "tools": ["Orlune_search", "Orlune_fetch"]}]})"));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // The stored block has a list of tools and no explicit flag; the list alone makes the opened
  // node pinned.
  EXPECT_EQ((*opened)->nodes[0]["data"]["toolsPinned"], true);
  // Both absent tools are told in one message, a line for each, and opening still succeeds.
  ASSERT_EQ(app.Payloads("modal.info").size(), 1u);
  EXPECT_EQ(app.Payloads("modal.info")[0]["message"],
            "Tool availability issues:\n"
            " - Node \"Worker\" references unavailable tool \"Orlune_search\".\n"
            " - Node \"Worker\" references unavailable tool \"Orlune_fetch\".");

  app.AnswerSaveDialog(flows_dir + "/agent");
  std::filesystem::create_directories(flows_dir);
  // The nodes and connections go back just as opening returned them, as the page would send them
  // after no edits.
  ASSERT_TRUE(Service().SaveFlow("default", (*opened)->nodes, (*opened)->connections).ok());
  auto stored =
      flowmanager::ParseFlowDocument(base::ReadFile(flows_dir + "/agent.orlune.gene.flow").value());
  ASSERT_TRUE(stored.ok());
  const auto& block = stored->blocks.at(0);
  // An empty list could also mean every tool, so the choice is checked apart from the names.
  EXPECT_FALSE(flowmanager::StoredToolChoice(block).every_tool);
  EXPECT_EQ(flowmanager::StoredToolSelection(block).names,
            (flowmanager::TextList{"Orlune_search", "Orlune_fetch"}));
}

TEST_F(SaveTest, WithoutAWindowShellTheDialogsAnswerNothing) {
  // Without an app each dialog answers as if cancelled: an empty path or false, and no error.
  // SaveFlow therefore gives the same "" as when the user cancels.
  Service().SetApp(nullptr);
  EXPECT_EQ(Service().DialogSaveFlow(), "");
  EXPECT_EQ(Service().DialogOpenFlow(), "");
  EXPECT_EQ(Service().SaveFlow("default", kNodes, kEdges).value(), "");
  EXPECT_FALSE(Service().OpenFlow("default").value());
  EXPECT_FALSE(Service().dialogs().Confirm("Sure?"));
}

TEST_F(SaveTest, FlowSettingsNameTheSavedFlowAndHoldItsPermission) {
  // Settings can arrive while no flow is set; SetFlowMetadata must then still succeed, and the
  // later conversion finds the name it stored.
  Service().SetFlow(nullptr);
  ASSERT_TRUE(Service().SetFlowMetadata(" Planner ", " Plans things ", " 2 ").ok());
  auto stored =
      flowmanager::ParseFlowDocument(*Service().FlowToSaveFormat("default", kNodes, kEdges));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->name, "Planner");
  EXPECT_EQ(stored->description, "Plans things");
  EXPECT_EQ(stored->version, "2");
  EXPECT_EQ(stored->default_tool_permission, nullptr);

  const Json permission = Json::parse(
      R"({"path_readonly": ["/srv/ro"], "port_allowlist": [443], "approval_policy": "deny"})");
  ASSERT_TRUE(Service().SetFlowDefaultToolPermission(permission).ok());
  // What comes back equals what was set, field for field, with no defaults added for the ones left
  // out.
  EXPECT_EQ(Service().GetFlowDefaultToolPermission(), permission);
  stored = flowmanager::ParseFlowDocument(*Service().FlowToSaveFormat("default", kNodes, kEdges));
  ASSERT_NE(stored->default_tool_permission, nullptr);
  EXPECT_EQ(stored->default_tool_permission->path_read_only, flowmanager::TextList{"/srv/ro"});

  // Null, an empty object and lists that hold only blanks all mean no permission: " " is trimmed
  // away and leaves path_readonly empty.
  for (const char* cleared : {"null", "{}", R"({"url_allowlist": [], "path_readonly": [" "]})"}) {
    ASSERT_TRUE(Service().SetFlowDefaultToolPermission(Json::parse(cleared)).ok());
    EXPECT_FALSE(Service().GetFlowDefaultToolPermission()) << cleared;
  }
}

// The page saves in three calls that may overlap with others: a conversion sees one
// whole set of settings, never half of a rename.
TEST_F(SaveTest, SettingsAndConversionsFromSeveralThreads) {
  const std::set<std::string> names = {"First", "Second"};
  {
    // The inner scope joins the threads at its end, so the last check runs after all renames are
    // done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 30; ++i) {
          // Threads 0 and 1 rename the flow while 2 and 3 convert the canvas, 30 rounds each.
          if (t < 2) {
            ASSERT_TRUE(Service().SetFlowMetadata(i % 2 ? "First" : "Second", "d", "1").ok());
            continue;
          }
          auto text = Service().FlowToSaveFormat("default", kNodes, kEdges);
          ASSERT_TRUE(text.ok());
          auto stored = flowmanager::ParseFlowDocument(*text);
          ASSERT_TRUE(stored.ok());
          // A conversion may run before the first rename, so the default name is allowed as well.
          EXPECT_TRUE(names.contains(stored->name) || stored->name == "Studio Default Flow")
              << stored->name;
        }
      });
    }
  }
  EXPECT_TRUE(names.contains(Service().GetFlow()->GetName()));
}

TEST_F(SaveTest, TheConfirmationAsksNoOrYes) {
  // Records the options of each message dialog and answers with the label of the confirming
  // button, which is how Confirm tells yes from no.
  class Answering : public RecordingApp {
   public:
    std::vector<platform::webview::MessageDialogOptions> asked;
    base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions o) override {
      asked.push_back(o);
      return std::string("Yes");
    }
  } answering;
  Service().SetApp(&answering);
  EXPECT_TRUE(Service().dialogs().Confirm("Replace the canvas?"));
  ASSERT_EQ(answering.asked.size(), 1u);
  // The cancel button first.
  std::vector<std::string> labels;
  for (const auto& button : answering.asked[0].buttons)
    labels.push_back(button.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"No", "Yes"}));
  // The service keeps a plain pointer to the app, so it is taken back before the local object goes
  // out of scope.
  Service().SetApp(nullptr);
}

TEST_F(SaveTest, DebugHandsTheFlowToTheWorkbenchWhichAnswersThroughIt) {
  // The check for nodes comes before the check for a debug target: with both wanting, the message
  // is about the nodes.
  EXPECT_EQ(Service().DebugFlow("default", Json::array(), kEdges).error().message(),
            "cannot debug flow default without nodes");
  EXPECT_EQ(Service().DebugFlow("default", kNodes, kEdges).error().message(),
            "workbench service is not available");

  serviceWorkbench::WorkbenchService workbench(serviceWorkbench::WorkbenchOptions{
      .tools = &tools, .registries = &registries, .providers = &providers, .vault = &vault});
  workbench.SetApp(&app);
  // The target refers to the local workbench, so it is cleared at the end of the test, before the
  // workbench is destroyed.
  Service().SetDebugTarget(
      [&workbench](std::shared_ptr<flowmanager::Flow> flow) { workbench.TakeStudioFlow(flow); });
  const auto before = Service().GetFlow();
  auto next = Service().DebugFlow("default", kNodes, kEdges);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(next->ToJson(),
            base::OrderedJson({{"nextUrl", "/workbench.html"}, {"entryRoute", "studio"}}));
  // Compares the pointers: debugging builds a separate flow for the Workbench and leaves the
  // Studio's current one in place.
  EXPECT_EQ(Service().GetFlow(), before) << "the Studio keeps its own flow";
  EXPECT_EQ(workbench.GetEntryContext().entry_source, "studio");
  EXPECT_TRUE(workbench.GetEntryContext().custom_flow);

  // The scripted reply must be queued before the input is sent. The checks after Input do not
  // wait, as the flow has run by the time it returns.
  script->Add({.text = "Four."});
  workbench.Input("What is two and two?", {});
  EXPECT_EQ(app.Payloads("workbench.flowResponse"), std::vector<Json>{Json("Four.")});
  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].content, "What is two and two?");
  Service().SetDebugTarget(nullptr);
}

}  // namespace
}  // namespace serviceStudio
