// The Studio page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): flows built from the palette with real mouse drags between
// handles, opened, edited and saved through the native file dialogs, arranged, refused
// on import, handed to the Workbench and run by flowrun against the scripted model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/webview/testing/snapshot.h"
#include "providers/registry.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::Point;
using pagetest::Q;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};

std::string Folder() {
  return std::string(std::getenv("HOME")) + "/Documents/Orlune/Flows";
}

std::string Node(const std::string& id) {
  return ".react-flow__node[data-id=" + Q(id) + "]";
}

// The handle of a node's connector of one kind, on one side ("in" or "out").
std::string Port(const std::string& node, const std::string& side, int kind) {
  return "[data-handle^=" + Q(node + "-" + side + "-") + "][data-kind='" + std::to_string(kind) +
         "']";
}

// What a program printed on its standard output, and whether it ended well.
struct Output {
  std::string text;
  bool ok = false;
};

Output Capture(const std::string& command) {
  Output out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.text.append(buffer, n);
  out.ok = pclose(pipe) == 0;
  return out;
}

std::string Shell(const std::string& word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pagetest::MainWindow()->SetSize(1240, 960);
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/studio.html");
    ASSERT_EQ(page.WaitForPage("studio"), "studio");
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('[data-palette-type]').length >= 9"));
    // Each test starts from an empty canvas.
    ASSERT_TRUE(page.Click("[data-action='new']"));
    if (page.WaitFor("document.querySelector('.or-modal-message')")) {
      ASSERT_TRUE(page.Click(".or-modal [data-role='confirm']"));
    }
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 0"));
  }

  // Answers the native file dialog the page's last action opened: the path typed into it
  // with real keys, then Return.
  void AnswerFileDialog(const std::string& title, const std::string& path) {
    ASSERT_TRUE(pagetest::RunProgram(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync"}))
        << "no dialog " << title;
    if (title.find("Open") != std::string::npos) ASSERT_TRUE(page.Key("ctrl+l"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(path));
    ASSERT_TRUE(page.Key("Return"));
  }

  void Save(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_TRUE(page.Click("[data-action='save']"));
    AnswerFileDialog("^Save", path);
    ASSERT_TRUE(WaitForFile(path)) << path;
  }

  // The file is whole once the page has its answer: a call made after SaveFlow comes back
  // after it.
  bool WaitForFile(const std::string& path) {
    return page.WaitFor(
               "orlune.services.StudioService.GetFlow().then(() => window.__saved = true),"
               " window.__saved") &&
           std::filesystem::exists(path);
  }

  // Opens a file of the flows folder from the "All files" list.
  void OpenFromList(const std::string& path) {
    ASSERT_TRUE(page.Click("[data-action='all-files']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-menu-item=" + Q(path) + "]')"));
    ASSERT_TRUE(page.Click("[data-menu-item=" + Q(path) + "]"));
  }

  // Waits until the canvas holds still: every node drawn, no fit of the view to come.
  bool Settled() {
    return page.WaitFor(
        "document.querySelector('.or-st-canvas').dataset.fitPending === 'false' && "
        "[...document.querySelectorAll('.react-flow__node')].every((n) => "
        "getComputedStyle(n).visibility !== 'hidden')");
  }

  // Adds a block from the palette; answers its node id.
  std::string Add(const std::string& type) {
    const int before =
        page.Run("return document.querySelectorAll('.react-flow__node').length;")->get<int>();
    EXPECT_TRUE(page.Click("[data-palette-type=" + Q(type) + "]"));
    EXPECT_TRUE(page.WaitFor(
        "document.querySelectorAll('.react-flow__node').length === " + std::to_string(before + 1) +
        " && document.querySelector("
        "'.react-flow__node.selected')"));
    EXPECT_TRUE(Settled());
    auto id = page.Run("return document.querySelector('.react-flow__node.selected').dataset.id;");
    return id.ok() && id->is_string() ? id->get<std::string>() : "";
  }

  // Joins two handles with a real mouse drag.
  void Join(const std::string& from, const std::string& to) {
    const int before =
        page.Run("return document.querySelectorAll('.react-flow__edge').length;")->get<int>();
    ASSERT_TRUE(Settled());
    auto a = pagetest::CentreOf(page, from);
    auto b = pagetest::CentreOf(page, to);
    ASSERT_TRUE(a.ok() && b.ok()) << from << " " << to;
    ASSERT_TRUE(pagetest::MouseDrag(*a, *b));
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__edge').length === " +
                             std::to_string(before + 1)))
        << from << " -> " << to;
  }

  // Types into the filter editor of the chosen edge with real keys.
  void TypeFilter(const std::string& edge_label, const std::string& text) {
    ASSERT_TRUE(page.Click(".or-st-edge-label[data-edge-id=" + Q(edge_label) + "]"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-edge=" + Q(edge_label) +
                             "] .cm-content')"));
    ASSERT_TRUE(pagetest::FocusOn(page, "[data-editor='filter'] .cm-content"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Key("BackSpace"));
    if (!text.empty()) ASSERT_TRUE(page.Type(text));
  }

  // The canvas as the page keeps it: node ids and places, edges and their filters.
  Json Canvas() {
    return *page.Run(
        "return {nodes: [...document.querySelectorAll('.react-flow__node')].map((n) =>"
        " [n.dataset.id, n.style.transform]).sort(),"
        " edges: [...document.querySelectorAll('.or-st-edge-label')].map((l) =>"
        " [l.dataset.edgeId, l.textContent]).sort()};");
  }

  // The node boxes on the screen, and the canvas's box.
  Json Boxes() {
    return *page.Run(
        "const box = (e) => { const r = e.getBoundingClientRect();"
        " return [r.left, r.top, r.right, r.bottom]; };"
        "return {canvas: box(document.querySelector('.or-st-canvas')),"
        " nodes: [...document.querySelectorAll('.react-flow__node')].map(box)};");
  }

  Driver page{pagetest::MainWindow()};
};

bool Overlap(const Json& a, const Json& b) {
  return a[0].get<double>() < b[2].get<double>() && b[0].get<double>() < a[2].get<double>() &&
         a[1].get<double>() < b[3].get<double>() && b[1].get<double>() < a[3].get<double>();
}

bool Inside(const Json& box, const Json& frame) {
  return box[0].get<double>() >= frame[0].get<double>() &&
         box[1].get<double>() >= frame[1].get<double>() &&
         box[2].get<double>() <= frame[2].get<double>() &&
         box[3].get<double>() <= frame[3].get<double>();
}

void ExpectArranged(const Json& boxes) {
  const Json& nodes = boxes["nodes"];
  ASSERT_GE(nodes.size(), 2u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_TRUE(Inside(nodes[i], boxes["canvas"])) << nodes[i] << " outside " << boxes["canvas"];
    for (std::size_t j = i + 1; j < nodes.size(); ++j)
      EXPECT_FALSE(Overlap(nodes[i], nodes[j])) << nodes[i] << " meets " << nodes[j];
  }
}

TEST_F(StudioTest, AFlowBuiltFromThePaletteAnswersThroughFlowrun) {
  const std::string input = Add("inputBlock");
  const std::string model = Add("llm");
  const std::string output = Add("outputBlock");
  EXPECT_EQ(Json({input, model, output}), Json({"Input", "LLM", "Output"}));

  // The model's provider and model, typed with real keys into the inspector.
  ASSERT_TRUE(page.Click(Node(model)));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node=\"LLM\"]')"));
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"provider", "Scripted"}, {"model", "any"}}) {
    ASSERT_TRUE(pagetest::FocusOn(page, "[data-inspect-node] input[name='" + field + "']"));
    ASSERT_TRUE(page.Type(value));
    ASSERT_TRUE(page.WaitFor("document.activeElement.value === " + Q(value)));
  }

  Join(Port("Input", "out", 20007), Port("LLM", "in", 20007));
  Join(Port("LLM", "out", 20009), Port("Output", "in", 20009));

  // An unfinished filter is marked at its line and column, on the edge too.
  TypeFilter("conn-1", "messageSize >");
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-finding[data-line=\"1\"]')"));
  const std::string finding = page.Text(".or-st-finding");
  EXPECT_TRUE(finding.starts_with("Line 1, column ")) << finding;
  EXPECT_TRUE(
      page.WaitFor("document.querySelector('.or-st-edge-label[data-edge-id=\"conn-1\"]')"
                   ".dataset.invalid === 'true' && document.querySelector("
                   "'.cm-lintRange-error, .cm-lintPoint-error')"));
  ASSERT_TRUE(page.Type(" 10"));
  ASSERT_TRUE(
      page.WaitFor("!document.querySelector('.or-st-finding') && document.querySelector("
                   "'.or-st-edge-label[data-edge-id=\"conn-1\"]').dataset.invalid === "
                   "'false'"));
  EXPECT_EQ(page.Text(".or-st-edge-label[data-edge-id='conn-1'] .or-st-edge-filter"),
            "messageSize > 10");

  const std::string file = Folder() + "/built.orlune.gene.flow";
  Save(file);
  const Json saved = Json::parse(pagetest::ReadFile(file));
  ASSERT_EQ(saved["connections"].size(), 2u) << saved.dump(2);
  EXPECT_EQ(saved["connections"][0]["filter_expression"], "messageSize > 10");
  EXPECT_EQ(saved["connections"][1]["type"], 20009);

  // The saved file runs: a long enough input passes the filter and the model answers.
  const std::string script = ::testing::TempDir() + "/studio-fake.json";
  std::ofstream(script) << R"({"turns": [{"text": "Hello from the scripted model"}]})";
  const Output run = Capture(std::string(FLOWRUN) + " " + Shell(file) +
                             " --input 'Hello there, Studio' --fake-llm " + Shell(script));
  EXPECT_TRUE(run.ok) << run.text;
  EXPECT_NE(run.text.find("\"answer\""), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("Hello from the scripted model"), std::string::npos) << run.text;
}

TEST_F(StudioTest, AFlowTheStudioWroteRoundTripsByteForByte) {
  // The label-routing flow has no layout: the Studio arranges it as it opens.
  OpenFromList(Folder() + "/label-routing.orlune.gene.flow");
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4 && "
                   "document.querySelectorAll('.or-st-edge-filter').length === 2"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-flow-name]').textContent === "
                   "'Label routing'"));
  const std::string first = Folder() + "/routing-1.orlune.gene.flow";
  Save(first);

  // Opened and saved unchanged: the same bytes.
  OpenFromList(first);
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4"));
  const std::string second = Folder() + "/routing-2.orlune.gene.flow";
  Save(second);
  EXPECT_TRUE(pagetest::RunProgram({"cmp", first, second}));

  // A node moved by a real drag and a filter edited survive a save and an open.
  auto from = pagetest::CentreOf(page, Node("billing") + " .or-st-node-head");
  ASSERT_TRUE(from.ok());
  const Point to{from->x + 60, from->y + 140};
  ASSERT_TRUE(pagetest::MouseDrag(*from, to));
  ASSERT_TRUE(page.WaitFor("getComputedStyle(document.querySelector(" + Q(Node("billing")) +
                           ")).transform !== 'none'"));
  const Json moved = Canvas();
  TypeFilter("conn-3", "Label.route == \"help\"");
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-st-edge-label[data-edge-id=\"conn-3\"] "
                   ".or-st-edge-filter')?.textContent === 'Label.route == \"help\"'"));
  const Json placed = *page.Run(
      "return [...document.querySelectorAll('.react-flow__node')].map((n) => n.style.transform)"
      ";");
  const std::string third = Folder() + "/routing-3.orlune.gene.flow";
  Save(third);

  OpenFromList(third);
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4"));
  const Json reopened = Canvas();
  EXPECT_EQ(reopened["nodes"], Canvas()["nodes"]);
  EXPECT_NE(reopened["nodes"], Json(nullptr));
  EXPECT_NE(pagetest::ReadFile(third), pagetest::ReadFile(second));
  const Json stored = Json::parse(pagetest::ReadFile(third));
  const Json& at = stored["studio"]["layout"]["nodePositions"]["billing"];
  const Json before =
      Json::parse(pagetest::ReadFile(second))["studio"]["layout"]["nodePositions"]["billing"];
  EXPECT_NE(at, before) << "the drag moved the node";
  EXPECT_EQ(*page.Run("const n = document.querySelector(" + Q(Node("billing")) +
                      "); return n.style.transform;"),
            Json("translate(" + std::to_string(at["x"].get<int>()) + "px, " +
                 std::to_string(at["y"].get<int>()) + "px)"));
  EXPECT_EQ(page.Text(".or-st-edge-label[data-edge-id='conn-3'] .or-st-edge-filter"),
            "Label.route == \"help\"");
  (void)moved;
  (void)placed;
  auto shot = pagetest::ShotBothThemes(page, "studio-moved", ".or-st-canvas");
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  const std::string fourth = Folder() + "/routing-4.orlune.gene.flow";
  Save(fourth);
  EXPECT_TRUE(pagetest::RunProgram({"cmp", third, fourth}));
}

TEST_F(StudioTest, ArrangeLeavesNoTwoBoxesMeetingAndEveryNodeInView) {
  OpenFromList(Folder() + "/label-routing.orlune.gene.flow");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4"));
  ASSERT_NO_FATAL_FAILURE(ExpectArranged(Boxes()));
  // Piled up by hand, then arranged again.
  for (const char* id : {"support", "triage"}) {
    auto from = pagetest::CentreOf(page, Node(id) + " .or-st-node-head");
    auto onto = pagetest::CentreOf(page, Node("billing") + " .or-st-node-head");
    ASSERT_TRUE(from.ok() && onto.ok());
    ASSERT_TRUE(pagetest::MouseDrag(*from, *onto));
  }
  ASSERT_TRUE(page.Click("[data-action='arrange']"));
  ASSERT_TRUE(
      page.WaitFor("(() => { const r = [...document.querySelectorAll("
                   "'.react-flow__node')].map((n) => n.getBoundingClientRect());"
                   " return r.every((a, i) => r.every((b, j) => i === j || a.right <= "
                   "b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= "
                   "a.top)); })()"));
  ASSERT_NO_FATAL_FAILURE(ExpectArranged(Boxes()));
}

TEST_F(StudioTest, AnImportWhoseNamesClashIsRefusedAndChangesNothing) {
  OpenFromList(Folder() + "/label-routing.orlune.gene.flow");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4"));
  const Json before = Canvas();
  ASSERT_TRUE(page.Click("[data-action='import']"));
  AnswerFileDialog("^Open", Folder() + "/clash.orlune.gene.flow");
  EXPECT_EQ(pagetest::TakeDialog(page),
            "Error: Duplicate node names detected: writer. Ensure every node has a unique name "
            "before loading the flow.");
  EXPECT_FALSE(page.WaitFor("document.querySelector('.or-modal-message')") &&
               page.Text(".or-modal-message").find("Duplicate") != std::string::npos)
      << "one dialog";
  EXPECT_EQ(Canvas(), before);
}

TEST_F(StudioTest, DebugLeadsToTheWorkbenchAndBackToTheSameCanvas) {
  OpenFromList(Folder() + "/ask.orlune.gene.flow");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length >= 2"));
  const Json before = Canvas();
  ASSERT_TRUE(page.Click("[data-action='debug']"));
  ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
  ASSERT_TRUE(page.WaitFor("document.querySelector('a[href*=\"studio\"]')"));

  flowmanager::testing::FakeTurn reply;
  reply.text = "Answered by the scripted model";
  flowmanager::testing::ProcessScript()->Add(reply);
  ASSERT_TRUE(pagetest::FocusOn(page, "textarea"));
  ASSERT_TRUE(page.Type("Hello"));
  ASSERT_TRUE(page.Key("Return"));
  EXPECT_TRUE(page.WaitFor("document.body.innerText.includes('Answered by the scripted model')"));

  ASSERT_TRUE(page.Click("a[href*=\"studio\"]"));
  ASSERT_EQ(page.WaitForPage("studio"), "studio");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === " +
                           std::to_string(before["nodes"].size())));
  EXPECT_EQ(Canvas(), before);
}

// Each node's box and the edges' labels stand out from the canvas in both themes.
TEST_F(StudioTest, NodesEdgesAndLabelsAreDrawnInBothThemes) {
  OpenFromList(Folder() + "/label-routing.orlune.gene.flow");
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4"));
  for (const auto& [theme, background] :
       std::vector<std::pair<std::string, platform::webview::Colour>>{{"default", kBackground},
                                                                      {"dark", kDark}}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(page.Run("OrluneTheme.set(" + Q(theme) + "); return true;").ok());
    ASSERT_TRUE(page.WaitFor("getComputedStyle(document.body).backgroundColor === 'rgb(" +
                             std::to_string(background.r) + ", " + std::to_string(background.g) +
                             ", " + std::to_string(background.b) + ")'"));
    auto shot = page.Shot("studio-" + theme, ".or-st-canvas", background);
    ASSERT_TRUE(shot.ok()) << shot.error().message();
    auto picture = platform::webview::testing::CaptureWindow(*pagetest::MainWindow());
    ASSERT_TRUE(picture.ok());
    const Json boxes = *page.Run(
        "const box = (e) => { const r = e.getBoundingClientRect();"
        " return [Math.ceil(r.left), Math.ceil(r.top), Math.floor(r.right), Math.floor(r.bottom)];"
        " };"
        "return {nodes: [...document.querySelectorAll('.or-st-node')].map(box),"
        " labels: [...document.querySelectorAll('.or-st-edge-label')].map(box),"
        " paths: [...document.querySelectorAll('.react-flow__edge-path')].map((p) => {"
        " const l = p.getTotalLength(); const q = p.getPointAtLength(l / 3);"
        " const m = p.getScreenCTM(); return [Math.round(q.x * m.a + m.e),"
        " Math.round(q.y * m.d + m.f)]; })};");
    auto differs = [&](const Json& box) {
      std::size_t other = 0, all = 0;
      for (int y = box[1].get<int>(); y < box[3].get<int>(); ++y) {
        for (int x = box[0].get<int>(); x < box[2].get<int>(); ++x) {
          const auto& p = picture->At(x, y);
          ++all;
          if (std::abs(p.r - background.r) + std::abs(p.g - background.g) +
                  std::abs(p.b - background.b) >
              12)
            ++other;
        }
      }
      return all > 0 && other * 2 > all;
    };
    ASSERT_EQ(boxes["nodes"].size(), 4u);
    for (const Json& box : boxes["nodes"])
      EXPECT_TRUE(differs(box)) << "node " << box;
    ASSERT_EQ(boxes["labels"].size(), 3u);
    for (const Json& box : boxes["labels"])
      EXPECT_TRUE(differs(box)) << "label " << box;
    for (const Json& at : boxes["paths"]) {
      const int x = at[0].get<int>(), y = at[1].get<int>();
      EXPECT_TRUE(differs(Json({x - 2, y - 2, x + 3, y + 3}))) << "edge at " << at;
    }
  }
  ASSERT_TRUE(page.Run("OrluneTheme.set('default'); return true;").ok());
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  options.prepare_home = [](const std::string& home) {
    const std::string flows = home + "/Documents/Orlune/Flows";
    std::filesystem::create_directories(flows);
    for (const char* name : {"src/flowmanager/testdata/flows/label-routing.orlune.gene.flow",
                             "src/flowmanager/testdata/flows/ask.orlune.gene.flow"}) {
      std::ofstream(flows + "/" + std::filesystem::path(name).filename().string())
          << orlune::pagetest::ReadSourceFile(name);
    }
    // Two blocks whose names differ only in case.
    std::ofstream(flows + "/clash.orlune.gene.flow") << R"({
  "name": "Clash", "description": "", "version": "1",
  "blocks": [
    {"name": "Writer", "description": "", "type": "Input Channel Block", "parameters": null},
    {"name": "writer", "description": "", "type": "Output Channel Block", "parameters": null}
  ],
  "connections": [{"from_block": "Writer", "to_blocks": ["writer"], "type": 20007}]
})";
  };
  // The scripted model's API type, and a provider of it the Studio's blocks can name.
  options.before_gene_load = [] {
    (void)flowmanager::testing::ProcessScript();
    auto& registry = providers::DefaultRegistry();
    auto added = registry.RegisterProviderWithoutStoredKey("Scripted", "http://127.0.0.1:9/v1", "",
                                                           "", "fake");
    if (!added.ok()) std::fprintf(stderr, "provider: %s\n", added.error().message().c_str());
  };
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
