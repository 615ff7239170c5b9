// The Studio page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): flows built from the palette with real mouse drags between
// handles, opened, edited and saved through the native file dialogs, arranged, refused
// on import, handed to the Workbench and run by flowrun against the scripted model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/testing/big_flow.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/webview/testing/snapshot.h"
#include "providers/registry.h"
#include "registrymanager/gene_settings.h"
#include "secretsmanager/gene_vault.h"
#include "serviceGenes/testing/gene_files.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::Point;
using pagetest::Q;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};

// The gene whose tool carries profiles of its settings and secrets.
constexpr char kProfilesGene[] = "profiles";

// The page's calls of StudioService.SaveNodeEdits, and the values the last one carried.
std::atomic<int> node_edits{0};
std::mutex edits_mu;
Json last_edit;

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
    // Each test starts from an empty canvas, once the one kept for the session is back.
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-toolbar')?.dataset.busy === ''"));
    ASSERT_TRUE(page.Click("[data-action='new']"));
    // "New" asks only while the canvas holds work that is not saved.
    const std::string confirm = "document.querySelector(\".or-modal [data-role='confirm']\")";
    const std::string empty = "document.querySelectorAll('.react-flow__node').length === 0";
    ASSERT_TRUE(page.WaitFor("!!" + confirm + " || " + empty));
    if (*page.Run("return !!" + confirm + ";") == true)
      ASSERT_TRUE(page.Click(".or-modal [data-role='confirm']"));
    ASSERT_TRUE(page.WaitFor(empty));
  }

  // Answers the native file dialog the page's last action opened: the path typed into it
  // with real keys, then Return.
  void AnswerFileDialog(const std::string& title, const std::string& path) {
    ASSERT_TRUE(pagetest::FocusWindow(title)) << "no dialog " << title;
    if (title.find("Open") != std::string::npos) {
      ASSERT_TRUE(page.Key("ctrl+l"));
    }
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(path));
    ASSERT_TRUE(page.Key("Return"));
  }

  // Clicks a toolbar action (or an entry of its lists) and runs `answer` (a native dialog
  // the action opens); returns once the action has come back from the service.
  void Act(const std::string& selector, const std::function<void()>& answer = {}) {
    const Json done = *page.Run("return document.querySelector('.or-st-toolbar').dataset.done;");
    ASSERT_TRUE(page.Click(selector));
    if (answer) answer();
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-st-toolbar').dataset.done !== " + done.dump() +
                     " && document.querySelector('.or-st-toolbar').dataset.busy === ''"));
  }

  void Save(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_NO_FATAL_FAILURE(
        Act("[data-action='save']", [&] { AnswerFileDialog("^Save file$", path); }));
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
  }

  // Clicks New over work that is not saved: it asks, and Cancel keeps the canvas with its
  // `nodes` nodes.
  void NewAsksAndCancelKeeps(int nodes) {
    ASSERT_TRUE(page.Click("[data-action='new']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
    EXPECT_EQ(page.Text(".or-modal-message"), "Start a new flow? What is not saved is lost.");
    ASSERT_TRUE(page.Click(".or-modal [data-role='cancel']"));
    ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal')"));
    EXPECT_EQ(*page.Run("return document.querySelectorAll('.react-flow__node').length;"), nodes);
  }

  void Import(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(
        Act("[data-action='import']", [&] { AnswerFileDialog("^Open flow file$", path); }));
  }

  // Imports `path`, which the Studio refuses: answers the text of the one dialog shown, and
  // checks that the canvas stayed as it was.
  std::string RefusedImport(const std::string& path) {
    const Json before = Canvas();
    std::string refusal;
    EXPECT_NO_FATAL_FAILURE(Act("[data-action='import']", [&] {
      AnswerFileDialog("^Open flow file$", path);
      refusal = pagetest::TakeDialog(page);
    }));
    EXPECT_EQ(*page.Run("return document.querySelectorAll('.or-modal').length;"), 0)
        << "one dialog: " << page.Text(".or-modal-message");
    EXPECT_EQ(Canvas(), before);
    return refusal;
  }

  // Opens a file of the flows folder from the "All files" list; waits until `nodes` nodes
  // and `edges` edges are drawn.
  void OpenFromList(const std::string& path, int nodes, int edges) {
    ASSERT_TRUE(page.Click("[data-action='all-files']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-menu-item=" + Q(path) + "]')"));
    ASSERT_NO_FATAL_FAILURE(Act("[data-menu-item=" + Q(path) + "]"));
    ASSERT_TRUE(page.WaitFor(
        "document.querySelectorAll('.react-flow__node').length === " + std::to_string(nodes) +
        " && document.querySelectorAll('.or-st-edge-label').length === " + std::to_string(edges)));
    ASSERT_TRUE(Settled());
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
    if (!text.empty()) {
      ASSERT_TRUE(page.Type(text));
    }
    // Every key has reached the page once the edge shows the whole filter.
    ASSERT_TRUE(
        page.WaitFor("(document.querySelector('.or-st-edge-label[data-edge-id=" + Q(edge_label) +
                     "] .or-st-edge-filter')?.textContent ?? '') === " + Q(text)));
  }

  // Renames the block the inspector shows, with real keys.
  void Rename(const std::string& name) {
    ASSERT_TRUE(pagetest::FocusOn(page, "[data-inspect-node] input[name='name']"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(name));
    ASSERT_TRUE(page.Key("Return"));
  }

  // Renames the block `from` on the canvas; returns once the node has its new name.
  void RenameNode(const std::string& from, const std::string& to) {
    ASSERT_TRUE(page.Click(Node(from)));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node=" + Q(from) + "]')"));
    ASSERT_NO_FATAL_FAILURE(Rename(to));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Node(to)) +
                             ") && !document.querySelector(" + Q(Node(from)) + ")"));
  }

  // The place of a node as the canvas draws it (its transform).
  std::string NodePlace(const std::string& id) {
    auto r = page.Run("return document.querySelector(" + Q(Node(id)) + ")?.style.transform ?? '';");
    return r.ok() && r->is_string() ? r->get<std::string>() : "";
  }

  // Drags a node by its head with the real mouse and returns once the page has ended the
  // drag: the node moved, none is dragging, and a turn of the page's timers has passed. Until
  // then the canvas swallows the next click as the end of the drag, and a click the test
  // sends at once (from script, not through the pointer) would go with it.
  void DragNode(const std::string& id, Point to) {
    auto from = pagetest::CentreOf(page, Node(id) + " .or-st-node-head");
    ASSERT_TRUE(from.ok()) << id;
    const std::string before = NodePlace(id);
    ASSERT_TRUE(pagetest::MouseDrag(*from, to));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Node(id)) +
                             ")?.style.transform !== " + Q(before) +
                             " && !document.querySelector('.react-flow__node.dragging')"))
        << id;
    ASSERT_TRUE(page.Run("await new Promise((done) => setTimeout(done, 0)); return true;").ok());
  }

  // The id of the edge that enters `target`.
  std::string EdgeInto(const std::string& target) {
    auto r = page.Run(
        "return [...document.querySelectorAll('.react-flow__edge')].find((e) =>"
        " e.getAttribute('aria-label')?.endsWith(' to ' + " +
        Q(target) + "))?.dataset.id ?? '';");
    return r.ok() && r->is_string() ? r->get<std::string>() : "";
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
  // A block dragged from the palette lands where it is dropped.
  {
    auto from = pagetest::CentreOf(page, "[data-palette-type='emit']");
    auto to = pagetest::CentreOf(page, ".or-st-canvas");
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_TRUE(pagetest::MouseDrag(*from, *to));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Node("Emit")) + ")"));
    auto at = pagetest::CentreOf(page, Node("Emit"));
    ASSERT_TRUE(at.ok());
    const std::string box = Boxes()["canvas"].dump();
    EXPECT_LT(std::abs(at->x - to->x), 200) << box;
    ASSERT_TRUE(page.Click(Node("Emit")));
    ASSERT_TRUE(page.Click("[data-action='delete-node']"));
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 0"));
  }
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
  // The node takes the typed values after the inspector's pause and grows a line, which moves
  // its handles: they are aimed at once it shows them.
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Node(model) + " .or-st-node-model") +
                           ")?.textContent === 'Scripted · any'"));
  ASSERT_TRUE(Settled());

  Join(Port("Input", "out", 20007), Port("LLM", "in", 20007));
  Join(Port("LLM", "out", 20009), Port("Output", "in", 20009));

  // An unfinished filter is marked at its line and column, on the edge too.
  ASSERT_NO_FATAL_FAILURE(TypeFilter("conn-1", "messageSize >"));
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
  ASSERT_NO_FATAL_FAILURE(Save(file));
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
  // The label-routing flow (a label branch with a filter on each way) has no layout: the
  // Studio arranges it as it opens. Saved, it is a file the Studio wrote.
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  EXPECT_EQ(page.Text("[data-flow-name]"), "Label routing");
  const std::string first = Folder() + "/routing-1.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(first));

  // Opened and saved unchanged: the same bytes.
  ASSERT_NO_FATAL_FAILURE(OpenFromList(first, 4, 3));
  const std::string second = Folder() + "/routing-2.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(second));
  EXPECT_TRUE(pagetest::RunProgram({"cmp", first, second}))
      << Capture("diff " + Shell(first) + " " + Shell(second)).text;

  // A node moved by a real drag and a filter edited survive a save and an open.
  auto from = pagetest::CentreOf(page, Node("billing") + " .or-st-node-head");
  ASSERT_TRUE(from.ok());
  ASSERT_NO_FATAL_FAILURE(DragNode("billing", Point{from->x + 40, from->y + 160}));
  const std::string placed = NodePlace("billing");
  const std::string edge = EdgeInto("support");
  ASSERT_NO_FATAL_FAILURE(TypeFilter(edge, "Label.route == \"help\""));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-edge-label[data-edge-id=" + Q(edge) +
                           "] .or-st-edge-filter')?.textContent === 'Label.route == \"help\"'"));
  // Its style, colour and animation, chosen in the edge inspector.
  ASSERT_TRUE(page.Run("const set = (sel, v) => { const e = document.querySelector(sel);"
                       // The element's own setter, so that the page sees a new value.
                       " Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value')"
                       ".set.call(e, v); e.dispatchEvent(new Event(e.type === 'color' ? 'input'"
                       " : 'change', {bubbles: true})); };"
                       " set(\"[data-inspect-edge] select[name='edgeType']\", 'step');"
                       " set(\"[data-inspect-edge] input[name='stroke']\", '#e53e3e');"
                       " document.querySelector(\"[data-inspect-edge] input[name='animated']\")"
                       ".click(); return true;")
                  .ok());
  const std::string styled = ".or-st-edge-label[data-edge-id=" + Q(edge) + "]";
  const std::string drawn_as = "(() => { const l = document.querySelector(" + Q(styled) +
                               "); return l && l.dataset.edgeStyle === 'step' && "
                               "l.dataset.stroke === '#e53e3e' && l.dataset.animated === "
                               "'true'; })()";
  ASSERT_TRUE(page.WaitFor(drawn_as));
  const std::string third = Folder() + "/routing-3.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(third));
  const Json stored = Json::parse(pagetest::ReadFile(third));
  const Json was = Json::parse(pagetest::ReadFile(second));
  EXPECT_NE(stored["studio"]["layout"]["nodePositions"]["billing"],
            was["studio"]["layout"]["nodePositions"]["billing"]);

  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  ASSERT_NO_FATAL_FAILURE(OpenFromList(third, 4, 3));
  EXPECT_EQ(NodePlace("billing"), placed);
  EXPECT_TRUE(page.WaitFor(drawn_as));
  EXPECT_EQ(page.Text(".or-st-edge-label[data-edge-id=" + Q(EdgeInto("support")) +
                      "] .or-st-edge-filter"),
            "Label.route == \"help\"");
  auto shot = page.Shot("studio-moved", Node("billing"), kBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  const std::string fourth = Folder() + "/routing-4.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(fourth));
  EXPECT_TRUE(pagetest::RunProgram({"cmp", third, fourth}))
      << Capture("diff " + Shell(third) + " " + Shell(fourth)).text;
}

TEST_F(StudioTest, TheInspectorRenamesChecksAndDeletesThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  ASSERT_TRUE(page.Click(Node("triage")));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node=\"triage\"]')"));

  // A block renamed with real keys takes its node and its connections along.
  ASSERT_NO_FATAL_FAILURE(Rename("router"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Node("router")) +
                           ") && !document."
                           "querySelector(" +
                           Q(Node("triage")) + ")"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-st-edge-label').length === 3"));
  EXPECT_EQ(EdgeInto("router"), "conn-1");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-st-edge-label')].map((l) =>"
                      " l.dataset.sourceHandle.split('-out-')[0]).sort();"),
            Json({"question", "router", "router"}));
  // A name another block has is refused, and the block keeps its own.
  ASSERT_NO_FATAL_FAILURE(Rename("Billing"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node] [role=alert]')"));
  EXPECT_EQ(page.Text("[data-inspect-node] [role=alert]"),
            "A block named \"Billing\" is already on the canvas.");
  EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(Node("router")) + ")"));

  // URL patterns of the flow's default permission pass the service's check before the
  // permission is kept.
  ASSERT_TRUE(page.Click("[data-action='settings']"));
  const std::string allow = "[data-permission='flow'] textarea[data-list='url_allowlist']";
  ASSERT_TRUE(pagetest::FocusOn(page, allow));
  ASSERT_TRUE(page.Type("a(b"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(allow) + ").value === 'a(b'"));
  ASSERT_TRUE(page.Click("[data-permission='flow'] [data-action='apply-permission']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-permission='flow'] .or-st-error\")"));
  EXPECT_TRUE(page.Text("[data-permission='flow'] .or-st-error")
                  .starts_with("url_allowlist: Invalid regex pattern on line 1: \"a(b\""))
      << page.Text("[data-permission='flow'] .or-st-error");
  ASSERT_TRUE(pagetest::FocusOn(page, allow));
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("^https://example[.]org/"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(" + Q(allow) + ").value === '^https://example[.]org/'"));
  ASSERT_TRUE(page.Click("[data-permission='flow'] [data-action='apply-permission']"));
  ASSERT_TRUE(
      page.WaitFor("!document.querySelector(\"[data-permission='flow'] .or-st-error\")"
                   " && document.querySelector(\"[data-permission='flow']\")"
                   ".textContent.includes('Kept')"));
  ASSERT_TRUE(page.Click("[data-action='apply-settings']"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-st-settings')"));

  // A connection chosen and deleted with the Delete key; a block deleted from the inspector
  // takes its connection along.
  ASSERT_TRUE(page.Click(".or-st-edge-label[data-edge-id=" + Q(EdgeInto("support")) + "]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-edge]')"));
  ASSERT_TRUE(page.Run("document.activeElement.blur(); return true;").ok());
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(page.Key("Delete"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__edge').length === 2"));
  ASSERT_TRUE(page.Click(Node("billing")));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node=\"billing\"]')"));
  ASSERT_TRUE(page.Click("[data-action='delete-node']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 3 && "
                   "document.querySelectorAll('.react-flow__edge').length === 1"));

  const std::string file = Folder() + "/renamed.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(file));
  const Json saved = Json::parse(pagetest::ReadFile(file));
  std::vector<std::string> names;
  for (const Json& block : saved["blocks"])
    names.push_back(block["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"question", "router", "support"}));
  EXPECT_EQ(saved["default_tool_permission"]["url_allowlist"], Json({"^https://example[.]org/"}))
      << saved.dump(2);
}

// Sets a form control as a person's choice would, so that the page sees the change.
std::string Choose(const std::string& selector, const std::string& value) {
  return "{ const e = document.querySelector(" + Q(selector) +
         "); Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set.call(e, " +
         Q(value) + "); e.dispatchEvent(new Event('change', {bubbles: true})); }";
}

TEST_F(StudioTest, AnLLMBlockOffersChosenToolsWithTheirPermissionAndCheckedAgentFlows) {
  ASSERT_EQ(Add("llm"), "LLM");
  // Only the tools chosen here, one of them with a permission of its own.
  ASSERT_TRUE(page.Click("[data-inspect-node] [data-action='pin-tools']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node] [data-tool]')"));
  const std::string tool =
      page.Run("return document.querySelector('[data-inspect-node] [data-tool]').dataset.tool;")
          ->get<std::string>();
  const std::string row = "[data-inspect-node] [data-tool=" + Q(tool) + "]";
  ASSERT_TRUE(page.Click(row + " input[type=checkbox]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(row + " .or-link-button") + ")"));
  ASSERT_TRUE(page.Click(row + " .or-link-button"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(row + " [data-permission]") + ")"));
  ASSERT_TRUE(page.Run(Choose(row + " [data-permission] select", "deny") + " return true;").ok());
  ASSERT_TRUE(page.Click(row + " [data-action='apply-permission']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(row + " .or-link-button") +
                           ").textContent === 'Permission (set)'"));

  // An agent flow, checked by the service as it is chosen.
  const std::string ask = Folder() + "/ask.orlune.gene.flow";
  ASSERT_TRUE(page.Click("[data-inspect-node] [data-action='add-agent']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q("[data-agent-file='0'] option[value=" + Q(ask) + "]") + ")"));
  ASSERT_TRUE(page.Run(Choose("[data-agent-file='0']", ask) + " return true;").ok());
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-agent-check='valid']\")"));

  const std::string file = Folder() + "/tools.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(file));
  const Json saved = Json::parse(pagetest::ReadFile(file));
  const Json& params = saved["blocks"][0]["parameters"];
  EXPECT_EQ(params["tool_selection"]["pinned"], true) << params.dump(2);
  EXPECT_EQ(params["tool_selection"]["tools"][0]["name"], tool) << params.dump(2);
  EXPECT_EQ(params["tool_selection"]["tools"][0]["permission"]["approval_policy"], "deny")
      << params.dump(2);
  EXPECT_EQ(params["agents"][0]["flow_file"], ask) << params.dump(2);
}

// A chosen tool offers the settings and secrets profiles of its gene; what a person picks
// with the keys is what the saved flow holds, and the default profile is no entry at all.
TEST_F(StudioTest, AChosenToolTakesTheSettingsAndSecretsProfilesOfItsGene) {
  ASSERT_TRUE(pagetest::WaitForGeneLoad(page));
  // Profiles made as the Genes and Secrets pages make them: the default copied and renamed.
  if (registrymanager::ListSettingVariants(kProfilesGene).size() < 2) {
    auto copy = registrymanager::DuplicateSettingVariant("", kProfilesGene);
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    ASSERT_TRUE(registrymanager::RenameSettingVariant(*copy, "Work", kProfilesGene).ok());
  }
  auto& vault = secretsmanager::GeneVault();
  if (vault.ListSecretVariants(kProfilesGene).size() < 2) {
    auto copy = vault.DuplicateSecretVariant("", kProfilesGene);
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    ASSERT_TRUE(vault.RenameSecretVariant(*copy, "Travel", kProfilesGene).ok());
  }

  ASSERT_EQ(Add("llm"), "LLM");
  // A real click, on the control brought into view as a person scrolls to it.
  const auto click = [&](const std::string& selector) {
    ASSERT_TRUE(page.Run("document.querySelector(" + Q(selector) +
                         ").scrollIntoView({block: 'center'}); return true;")
                    .ok())
        << selector;
    auto at = pagetest::CentreOf(page, selector);
    ASSERT_TRUE(at.ok()) << selector << ": " << at.error().message();
    ASSERT_TRUE(pagetest::MouseClick(*at)) << selector;
  };
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_NO_FATAL_FAILURE(click("[data-inspect-node] [data-action='pin-tools']"));
  const std::string search = "[data-inspect-node] .or-st-tools input[type=search]";
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(search) + ")"));
  ASSERT_TRUE(pagetest::FocusOn(page, search));
  ASSERT_TRUE(page.Type("its call sees"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('[data-inspect-node] [data-tool]').length === 1"))
      << page.Text("[data-inspect-node] .or-st-tools");
  const std::string tool =
      page.Run("return document.querySelector('[data-inspect-node] [data-tool]').dataset.tool;")
          ->get<std::string>();
  const std::string row = "[data-inspect-node] [data-tool=" + Q(tool) + "]";
  EXPECT_TRUE(page.Text(row).ends_with("seen")) << page.Text(row);
  ASSERT_NO_FATAL_FAILURE(click(row + " input[type=checkbox]"));

  // Each list names the gene's profiles, the default first, and shows the default.
  const auto select = [&](const std::string& key) {
    return row + " select[data-variant='" + key + "']";
  };
  const auto shown = [&](const std::string& key) {
    return "document.querySelector(" + Q(select(key)) + ")?.selectedOptions[0]?.textContent";
  };
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(select("secrets_variant")) + ")"));
  EXPECT_EQ(*page.Run("return [...document.querySelector(" + Q(select("settings_variant")) +
                      ").options].map((o) => o.textContent);"),
            Json({"default", "Work"}));
  EXPECT_EQ(*page.Run("return [...document.querySelector(" + Q(select("secrets_variant")) +
                      ").options].map((o) => o.textContent);"),
            Json({"default", "Travel"}));
  for (const char* key : {"settings_variant", "secrets_variant"})
    EXPECT_EQ(*page.Run("return " + shown(key) + ";"), "default") << key;

  // Picked with the arrow key on each list, as a person would without the mouse.
  for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
           {"settings_variant", "Work"}, {"secrets_variant", "Travel"}}) {
    ASSERT_TRUE(pagetest::FocusOn(page, select(key)));
    ASSERT_TRUE(page.Key("Down"));
    ASSERT_TRUE(page.WaitFor(shown(key) + " === " + Q(name))) << key;
  }

  const std::string file = Folder() + "/profiles.orlune.gene.flow";
  const auto chosen = [&] {
    const Json saved = Json::parse(pagetest::ReadFile(file));
    const Json& selection = saved["blocks"][0]["parameters"]["tool_selection"];
    EXPECT_EQ(selection["pinned"], true) << selection.dump(2);
    return selection["tools"];
  };
  ASSERT_NO_FATAL_FAILURE(Save(file));
  EXPECT_EQ(chosen(),
            Json::parse(R"([{"name": ")" + tool +
                        R"(", "settings_variant": "Work", "secrets_variant": "Travel"}])"));

  // Opened again, the block shows what was picked; the default picked back leaves no entry.
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  ASSERT_NO_FATAL_FAILURE(OpenFromList(file, 1, 0));
  ASSERT_NO_FATAL_FAILURE(click(Node("LLM")));
  ASSERT_TRUE(page.WaitFor(shown("settings_variant") + " === 'Work' && " +
                           shown("secrets_variant") + " === 'Travel'"));
  ASSERT_TRUE(pagetest::FocusOn(page, select("settings_variant")));
  ASSERT_TRUE(page.Key("Up"));
  ASSERT_TRUE(page.WaitFor(shown("settings_variant") + " === 'default'"));
  ASSERT_NO_FATAL_FAILURE(Save(file));
  EXPECT_EQ(chosen(), Json::parse(R"([{"name": ")" + tool + R"(", "secrets_variant": "Travel"}])"));
}

TEST_F(StudioTest, InspectorSuggestionsTakeAClickAndEscapeClosesThem) {
  // A provider with a key, whose models come from a loopback server.
  platform::http::testing::TestServer served;
  served.SetAnswer("/v1/models", 200, R"({"data": [{"id": "st-alpha"}, {"id": "st-beta"}]})");
  ASSERT_TRUE(providers::DefaultRegistry()
                  .RegisterProvider("Served", served.URL(""), "/v1/chat/completions", "/v1/models",
                                    "openai", "sk-test")
                  .ok());
  ASSERT_EQ(Add("llm"), "LLM");
  const Json names = *page.Run(
      "return [...document.querySelectorAll('[data-inspect-node] .or-st-suggest input')]"
      ".map((i) => i.name);");
  ASSERT_EQ(names.size(), 2u) << names;
  const std::string provider = "[data-inspect-node] input[name=" + Q(names[0]) + "]";
  const std::string model = "[data-inspect-node] input[name=" + Q(names[1]) + "]";
  const auto list_of = [](const Json& name) {
    return ".or-st-suggestions[data-for=" + Q(name.get<std::string>()) + "]";
  };
  ASSERT_TRUE(pagetest::FocusMainWindow());
  for (const auto& [field, name, value] :
       {std::tuple{provider, names[0], "Served"}, std::tuple{model, names[1], "st-beta"}}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(pagetest::FocusOn(page, field));
    const std::string option = list_of(name) + " [data-value=" + Q(value) + "]";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(option) + ")"));
    auto at = pagetest::CentreOf(page, option);
    ASSERT_TRUE(at.ok()) << at.error().message();
    ASSERT_TRUE(pagetest::MouseClick(*at));
    EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(field) + ").value === " + Q(value) +
                             " && !document.querySelector(" + Q(list_of(name)) + ")"));
  }
  // Typing narrows the list; Escape closes it and leaves the text as typed.
  ASSERT_TRUE(pagetest::FocusOn(page, model));
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("alp"));
  ASSERT_TRUE(page.WaitFor("[...document.querySelectorAll(" + Q(list_of(names[1]) + " li") +
                           ")].map((l) => l.dataset.value).join() === 'st-alpha'"));
  ASSERT_TRUE(page.Key("Escape"));
  EXPECT_TRUE(page.WaitFor("!document.querySelector(" + Q(list_of(names[1])) + ")"));
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(model) + ").value;"), "alp");
  // Down and Enter still pick.
  ASSERT_TRUE(page.Key("Down"));
  ASSERT_TRUE(page.Key("Return"));
  EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(model) + ").value === 'st-alpha'"));
}

TEST_F(StudioTest, TypedKeysStayInTheFieldAndReachTheServiceOnceTypingPauses) {
  ASSERT_EQ(Add("llm"), "LLM");
  const Json name = *page.Run(
      "const f = document.querySelector('[data-inspect-node] [data-field] :is(input[type=text],"
      " textarea):not([role=combobox]):not([name=name]):not([data-list]):not(.or-st-mono)');"
      "return f ? f.name : null;");
  ASSERT_TRUE(name.is_string()) << "no text field in the LLM block's inspector";
  const std::string field = "[data-inspect-node] [name=" + Q(name) + "]";
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(pagetest::FocusOn(page, field));
  ASSERT_TRUE(page.Key("ctrl+a"));
  const int before = node_edits.load();
  // 32 keys at a brisk typist's pace.
  const std::string text = "thirty-two keys typed in a row!!";
  ASSERT_EQ(text.size(), 32u);
  ASSERT_TRUE(pagetest::RunProgram({"xdotool", "type", "--delay", "40", "--", text}));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(field) + ").value === " + Q(text)));
  // Leaving the field hands the whole text on at once, in far fewer calls than keys.
  ASSERT_TRUE(page.Run("document.activeElement.blur(); return true;").ok());
  // The page's call runs on the shell's call pool, so it reaches the service a moment after
  // the script that sent it has returned.
  const auto reached = [&] {
    std::lock_guard lock(edits_mu);
    return last_edit["values"][name.get<std::string>()] == text;
  };
  ASSERT_TRUE(page.WaitUntil("the typed text reaches the service", reached));
  const int calls = node_edits.load() - before;
  EXPECT_GE(calls, 1);
  // On a busy machine the keys come further apart than the pause that sends; still far
  // fewer calls than keys.
  EXPECT_LE(calls, 16) << "one service call per key";
  std::lock_guard lock(edits_mu);
  EXPECT_EQ(last_edit["values"][name.get<std::string>()], text) << last_edit;
}

TEST_F(StudioTest, NewRightAfterASaveAsksNothingAndAfterAnEditAsks) {
  ASSERT_EQ(Add("emit"), "Emit");
  ASSERT_NO_FATAL_FAILURE(Save(Folder() + "/saved-then-new.orlune.gene.flow"));
  ASSERT_TRUE(page.Click("[data-action='new']"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length === 0"));
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-modal');"), false);

  // An edit after the save is work a New would lose: it asks, and Cancel keeps the canvas.
  ASSERT_EQ(Add("emit"), "Emit");
  ASSERT_NO_FATAL_FAILURE(Save(Folder() + "/saved-then-new.orlune.gene.flow"));
  ASSERT_EQ(Add("llm"), "LLM");
  ASSERT_NO_FATAL_FAILURE(NewAsksAndCancelKeeps(2));
}

// A Save whose file dialog the person cancels writes nothing, and the work stays unsaved:
// New still asks before it drops it.
TEST_F(StudioTest, ASaveCancelledInItsDialogLeavesTheWorkUnsaved) {
  ASSERT_EQ(Add("emit"), "Emit");
  const std::string proposed = Folder() + "/Studio Default Flow.orlune.gene.flow";
  std::filesystem::remove(proposed);
  ASSERT_NO_FATAL_FAILURE(Act("[data-action='save']", [&] {
    ASSERT_TRUE(pagetest::FocusWindow("^Save file$")) << "no save dialog";
    ASSERT_TRUE(page.Key("Escape"));
  }));
  EXPECT_FALSE(std::filesystem::exists(proposed));
  EXPECT_EQ(*page.Run("return !!document.querySelector('.or-modal');"), false)
      << "a cancel is no failure";

  ASSERT_NO_FATAL_FAILURE(NewAsksAndCancelKeeps(1));
}

TEST_F(StudioTest, ArrangeLeavesNoTwoBoxesMeetingAndEveryNodeInView) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  ASSERT_NO_FATAL_FAILURE(ExpectArranged(Boxes()));
  // Piled up by hand, then arranged again.
  for (const char* id : {"support", "triage"}) {
    auto onto = pagetest::CentreOf(page, Node("billing") + " .or-st-node-head");
    ASSERT_TRUE(onto.ok());
    ASSERT_NO_FATAL_FAILURE(DragNode(id, *onto));
  }
  ASSERT_NO_FATAL_FAILURE(Act("[data-action='arrange']"));
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(
      page.WaitFor("(() => { const r = [...document.querySelectorAll("
                   "'.react-flow__node')].map((n) => n.getBoundingClientRect());"
                   " return r.every((a, i) => r.every((b, j) => i === j || a.right <= "
                   "b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= "
                   "a.top)); })()"));
  ASSERT_NO_FATAL_FAILURE(ExpectArranged(Boxes()));
}

TEST_F(StudioTest, AnImportWhoseNamesClashIsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  EXPECT_EQ(RefusedImport(Folder() + "/clash.orlune.gene.flow"),
            "Error: Duplicate node names detected: writer. Ensure every node has a unique name "
            "before loading the flow.");

  // A flow whose names are free joins the canvas, its connections numbered after ours.
  ASSERT_NO_FATAL_FAILURE(Import(Folder() + "/greeting.orlune.gene.flow"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 6 && "
                   "document.querySelectorAll('.or-st-edge-label').length === 4"));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.react-flow__edge')].map((e) =>"
                      " e.dataset.id).sort();"),
            Json({"conn-1", "conn-2", "conn-3", "conn-4"}));
  ASSERT_TRUE(Settled());
  ASSERT_NO_FATAL_FAILURE(ExpectArranged(Boxes()));
}

// The service's flow is the one last opened; blocks renamed and added on the page since are
// only on the canvas, and the canvas is what an import must not clash with.
TEST_F(StudioTest, AnImportClashesWithTheCanvasAsItIsNow) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  ASSERT_NO_FATAL_FAILURE(RenameNode("triage", "greeter"));
  ASSERT_EQ(Add("emit"), "Emit");
  const std::string file = Folder() + "/canvas-clash.orlune.gene.flow";
  EXPECT_EQ(RefusedImport(file),
            "Error: Node names already exist in the current flow: Emit, greeter. Rename them "
            "before importing.");

  // Renamed on the canvas, the same file goes in: its "triage" left the canvas above.
  ASSERT_NO_FATAL_FAILURE(RenameNode("greeter", "router"));
  ASSERT_NO_FATAL_FAILURE(RenameNode("Emit", "notice"));
  ASSERT_NO_FATAL_FAILURE(Import(file));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 8 && "
                   "document.querySelectorAll('.or-st-edge-label').length === 5"));
  EXPECT_EQ(
      *page.Run("return [...document.querySelectorAll('.react-flow__node')].map((n) =>"
                " n.dataset.id).sort();"),
      Json({"Emit", "billing", "greeter", "notice", "question", "router", "support", "triage"}));
  EXPECT_EQ(*page.Run("return document.querySelectorAll('.or-modal').length;"), 0)
      << page.Text(".or-modal-message");
}

// A file naming a provider of an API type this build lacks opens with the one notice of
// missing providers, so another provider can be chosen for it.
TEST_F(StudioTest, AFlowWhoseProviderCannotBeRegisteredOpensWithTheNotice) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/elsewhere.orlune.gene.flow", 3, 2));
  EXPECT_EQ(pagetest::TakeDialog(page),
            "Information: Provider availability issues:\n- Node \"model\" references unavailable "
            "provider \"Elsewhere\".");
  EXPECT_EQ(*page.Run("return document.querySelectorAll('.or-modal').length;"), 0);
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.react-flow__node')].map((n) =>"
                      " n.dataset.id).sort();"),
            Json({"answer", "model", "question"}));
}

TEST_F(StudioTest, DebugLeadsToTheWorkbenchAndBackToTheSameCanvas) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/ask.orlune.gene.flow", 3, 2));
  ASSERT_NO_FATAL_FAILURE(TypeFilter(EdgeInto("model"), "messageSize > 1"));
  const Json before = Canvas();
  ASSERT_TRUE(page.Click("[data-action='debug']"));
  std::string landed;
  for (int attempt = 0; attempt < 50 && landed.empty(); ++attempt) {
    if (page.WaitFor("['workbench', 'not-found'].includes(document.body?.dataset.page)"))
      landed = page.Run("return document.body.dataset.page;")->get<std::string>();
  }
  ASSERT_EQ(landed, "workbench");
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
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-st-edge-label').length === 2"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Canvas(), before);
}

// Each node's box and the edges' labels stand out from the canvas in both themes.
TEST_F(StudioTest, NodesEdgesAndLabelsAreDrawnInBothThemes) {
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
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
        // Points along each path, from its own box to where the page shows that box.
        " paths: [...document.querySelectorAll('.react-flow__edge-path')].map((p) => {"
        " const box = p.getBBox(); const shown = p.getBoundingClientRect();"
        " const sx = box.width ? shown.width / box.width : 1;"
        " const sy = box.height ? shown.height / box.height : 1;"
        " return [1, 2, 3, 4, 5, 6, 7].map((k) => {"
        " const q = p.getPointAtLength(p.getTotalLength() * k / 8);"
        " return [Math.round(shown.left + (q.x - box.x) * sx),"
        " Math.round(shown.top + (q.y - box.y) * sy)]; }); })};");
    // The share of the box's pixels that are not the background.
    auto share = [&](const Json& box) {
      std::size_t other = 0, all = 0;
      for (int y = box[1].get<int>(); y < box[3].get<int>(); ++y) {
        for (int x = box[0].get<int>(); x < box[2].get<int>(); ++x) {
          const auto& p = picture->At(x, y);
          ++all;
          if (std::abs(p.r - background.r) + std::abs(p.g - background.g) +
                  std::abs(p.b - background.b) >
              24)
            ++other;
        }
      }
      return all > 0 ? static_cast<double>(other) / static_cast<double>(all) : 0.0;
    };
    auto differs = [&](const Json& box) { return share(box) > 0.5; };
    ASSERT_EQ(boxes["nodes"].size(), 4u);
    for (const Json& box : boxes["nodes"])
      EXPECT_TRUE(differs(box)) << "node " << box;
    ASSERT_EQ(boxes["labels"].size(), 3u);
    for (const Json& box : boxes["labels"])
      EXPECT_TRUE(differs(box)) << "label " << box;
    // Each edge is drawn somewhere along its way (its label may cover a part of it).
    ASSERT_EQ(boxes["paths"].size(), 3u);
    for (const Json& points : boxes["paths"]) {
      int drawn = 0;
      for (const Json& at : points) {
        const int x = at[0].get<int>(), y = at[1].get<int>();
        if (share(Json({x - 2, y - 2, x + 3, y + 3})) > 0.0) ++drawn;
      }
      EXPECT_GE(drawn, 4) << "edge through " << points;
    }
  }
  ASSERT_TRUE(page.Run("OrluneTheme.set('default'); return true;").ok());
}

// The Expression block's editor: a fault is underlined in the line it is in and listed by
// line and column; mended, both go.
TEST_F(StudioTest, TheExpressionEditorMarksAFaultAtItsLineAndColumn) {
  ASSERT_EQ(Add("expression"), "Expression");
  const std::string editor = "[data-inspect-node] [data-editor='expression']";
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(editor + " .cm-content") + ")"));
  ASSERT_TRUE(pagetest::FocusOn(page, editor + " .cm-content"));
  ASSERT_TRUE(page.Type("messageSize > 1 &&"));
  ASSERT_TRUE(page.Key("Return"));
  ASSERT_TRUE(page.Type("(messageSize <"));
  // The lint runs whenever typing pauses, so on a busy machine a finding of the text typed so
  // far ("messageSize > 1" is no text) may show first; the one asked about is the whole
  // text's, whose fault is in the second line. A wrong line never shows and fails the wait.
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(editor + " .or-st-finding") +
                           ")?.dataset.line === '2'"));
  const Json finding =
      *page.Run("const f = document.querySelector(" + Q(editor + " .or-st-finding") +
                "); return {line: f.dataset.line, column: f.dataset.column, text: f.innerText};");
  EXPECT_EQ(finding["line"], "2") << finding;
  const std::string said = finding["text"].get<std::string>();
  EXPECT_TRUE(said.starts_with("Line 2, column " + finding["column"].get<std::string>())) << said;
  // The underline is drawn in the second line of the editor, where the fault is.
  EXPECT_TRUE(page.WaitFor("(() => { const lines = document.querySelectorAll(" +
                           Q(editor + " .cm-line") +
                           "); return lines.length === 2 && lines[1].querySelector("
                           "'.cm-lintRange-error, .cm-lintPoint-error') && "
                           "!lines[0].querySelector('.cm-lintRange-error, .cm-lintPoint-error');"
                           " })()"));
  auto shot = page.Shot("studio-expression-lint", editor, kBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();

  // The block answers text: a text expression is one it can run.
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("messageSize > 1 ? 'long' : 'short'"));
  EXPECT_TRUE(page.WaitFor(
      "!document.querySelector(" + Q(editor + " .or-st-finding") + ") && !document.querySelector(" +
      Q(editor + " .cm-lintRange-error, " + editor + " .cm-lintPoint-error") + ")"))
      << page.Text(editor);
}

// Every palette entry and every node carries its kind's icon; a node shows the avatar
// chosen in the inspector, a picture a person sees.
TEST_F(StudioTest, NodesShowTheirKindIconAndTheAvatarChosenForThem) {
  EXPECT_EQ(
      *page.Run("return [...document.querySelectorAll('[data-palette-type]')].filter((b) =>"
                " !b.querySelector('.or-st-kind-icon svg')).map((b) => b.dataset.paletteType);"),
      Json::array());
  ASSERT_EQ(Add("llm"), "LLM");
  EXPECT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Node("LLM") + " .or-st-node-head .or-st-kind-icon svg") + ")"));
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(Node("LLM") + " .or-st-avatar") + ");"),
            Json());
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll(\"[data-inspect-node] select[name='icon'] "
                   "option\").length > 1"));
  const std::string avatar =
      page.Run(
              "return document.querySelectorAll(\"[data-inspect-node] select[name='icon'] "
              "option\")[1].value;")
          ->get<std::string>();
  ASSERT_TRUE(
      page.Run(Choose("[data-inspect-node] select[name='icon']", avatar) + " return true;").ok());
  const std::string img = Node("LLM") + " img.or-st-avatar";
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(img) +
                           ")?.complete && document.querySelector(" + Q(img) +
                           ").naturalWidth > 0"));
  EXPECT_EQ(page.Run("return new URL(document.querySelector(" + Q(img) + ").src).pathname;")
                ->get<std::string>(),
            "/assets/blockAvatars/" + avatar + ".jpg");
  ASSERT_TRUE(Settled());
  auto shot = page.Shot("studio-avatar", Node("LLM"), kBackground);
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  // The picture is drawn: its box is not the node's plain colour.
  auto picture = platform::webview::testing::CaptureWindow(*pagetest::MainWindow());
  ASSERT_TRUE(picture.ok());
  const Json box = *page.Run("const r = document.querySelector(" + Q(img) +
                             ").getBoundingClientRect(); return [Math.ceil(r.left),"
                             " Math.ceil(r.top), Math.floor(r.right), Math.floor(r.bottom)];");
  std::set<std::tuple<int, int, int>> colours;
  for (int y = box[1].get<int>(); y < box[3].get<int>(); ++y) {
    for (int x = box[0].get<int>(); x < box[2].get<int>(); ++x) {
      const auto& p = picture->At(x, y);
      colours.emplace(p.r / 16, p.g / 16, p.b / 16);
    }
  }
  EXPECT_GT(colours.size(), 8u) << "avatar at " << box;
}

// Words typed into the palette's search keep the blocks whose name, kind or description
// holds every word.
TEST_F(StudioTest, PaletteSearchKeepsTheBlocksThatHoldEveryWord) {
  const std::string shown =
      "return [...document.querySelectorAll('[data-palette-type]')].map((b) =>"
      " b.dataset.paletteType).sort();";
  const Json all = *page.Run(shown);
  struct Case {
    std::string typed;
    Json want;
  };
  for (const Case& c : std::vector<Case>{{"label", Json({"llm-label"})},
                                         {"LLM extract", Json({"llm-extract"})},
                                         {"no such block", Json::array()},
                                         {"", all}}) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(pagetest::FocusOn(page, ".or-st-search"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Key("BackSpace"));
    if (!c.typed.empty()) {
      ASSERT_TRUE(page.Type(c.typed));
    }
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-search').value === " + Q(c.typed)));
    EXPECT_TRUE(page.WaitFor("JSON.stringify((() => { " + shown + " })()) === " + Q(c.want.dump())))
        << *page.Run(shown);
    EXPECT_EQ(page.Text(".or-st-palette .or-muted") == "No block matches.", c.want.empty());
  }
  // What the search keeps is added as any block is.
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-st-search"));
  ASSERT_TRUE(page.Type("broadcasts"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('[data-palette-type]').length === 1"));
  EXPECT_EQ(Add("emit"), "Emit");
  ASSERT_TRUE(pagetest::FocusOn(page, ".or-st-search"));
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Key("BackSpace"));
}

// A new block never takes a name on the canvas, and cannot be renamed to one, whatever its
// case.
TEST_F(StudioTest, ANewBlockIsRefusedANameAlreadyOnTheCanvas) {
  ASSERT_EQ(Add("llm"), "LLM");
  ASSERT_EQ(Add("llm"), "LLM 2");
  ASSERT_NO_FATAL_FAILURE(Rename("llm"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-inspect-node] [role=alert]')"));
  EXPECT_EQ(page.Text("[data-inspect-node] [role=alert]"),
            "A block named \"llm\" is already on the canvas.");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.react-flow__node')].map((n) =>"
                      " n.dataset.id).sort();"),
            Json({"LLM", "LLM 2"}));
  EXPECT_EQ(page.Text(Node("LLM 2") + " .or-st-node-name"), "LLM 2");
}

// The flow's name, description and version, typed into its settings, show in the toolbar,
// go into the file and come back with it.
TEST_F(StudioTest, TheFlowsNameDescriptionAndVersionAreKeptWithIt) {
  ASSERT_EQ(Add("inputBlock"), "Input");
  ASSERT_TRUE(page.Click("[data-action='settings']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-settings')"));
  const std::vector<std::pair<std::string, std::string>> typed = {
      {"flow-name", "Morning digest"},
      {"flow-description", "Sums up the night's mail"},
      {"flow-version", "2.1"}};
  for (const auto& [field, value] : typed) {
    const std::string control = ".or-st-settings [name='" + field + "']";
    ASSERT_TRUE(pagetest::FocusOn(page, control));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(value));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(control) + ").value === " + Q(value)));
  }
  ASSERT_TRUE(page.Click("[data-action='apply-settings']"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-st-settings')"));
  EXPECT_TRUE(
      page.WaitFor("document.querySelector('[data-flow-name]').textContent === "
                   "'Morning digest'"));

  const std::string file = Folder() + "/digest.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(file));
  const Json saved = Json::parse(pagetest::ReadFile(file));
  EXPECT_EQ(saved["name"], "Morning digest");
  EXPECT_EQ(saved["description"], "Sums up the night's mail");
  EXPECT_EQ(saved["version"], "2.1");

  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));
  EXPECT_EQ(page.Text("[data-flow-name]"), "Label routing");
  ASSERT_NO_FATAL_FAILURE(OpenFromList(file, 1, 0));
  EXPECT_EQ(page.Text("[data-flow-name]"), "Morning digest");
  ASSERT_TRUE(page.Click("[data-action='settings']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-settings')"));
  for (const auto& [field, value] : typed) {
    EXPECT_EQ(
        page.Run("return document.querySelector(\".or-st-settings [name='" + field + "']\").value;")
            ->get<std::string>(),
        value);
  }
  ASSERT_TRUE(page.Click(".or-st-settings .or-button-secondary"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-st-settings')"));
}

// The Open button asks for a file in the native dialog; a dialog closed without a choice
// leaves the canvas as it was.
TEST_F(StudioTest, OpenTakesTheFileChosenInTheDialog) {
  ASSERT_NO_FATAL_FAILURE(Act("[data-action='open']", [&] {
    AnswerFileDialog("^Open flow file$", Folder() + "/label-routing.orlune.gene.flow");
  }));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 4 && "
                   "document.querySelectorAll('.or-st-edge-label').length === 3"));
  EXPECT_EQ(page.Text("[data-flow-name]"), "Label routing");
  ASSERT_TRUE(Settled());
  const Json before = Canvas();
  ASSERT_NO_FATAL_FAILURE(Act("[data-action='open']", [&] {
    ASSERT_TRUE(pagetest::FocusWindow("^Open flow file$"));
    ASSERT_TRUE(page.Key("Escape"));
  }));
  EXPECT_EQ(Canvas(), before);
  EXPECT_EQ(page.Text("[data-flow-name]"), "Label routing");
}

// Recent lists the flow files last written first; Gene flows lists the flows the loaded
// genes offer; an entry picked opens its flow.
TEST_F(StudioTest, TheRecentAndGeneFlowsMenusOpenWhatTheyList) {
  ASSERT_EQ(Add("inputBlock"), "Input");
  const std::string file = Folder() + "/latest.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(file));
  ASSERT_NO_FATAL_FAILURE(OpenFromList(Folder() + "/label-routing.orlune.gene.flow", 4, 3));

  ASSERT_TRUE(page.Click("[data-action='recent']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-menu='recent'] [data-menu-item]\")"));
  EXPECT_EQ(page.Run("return document.querySelector(\"[data-menu='recent'] [data-menu-item]\")"
                     ".dataset.menuItem;")
                ->get<std::string>(),
            file);
  ASSERT_NO_FATAL_FAILURE(Act("[data-menu='recent'] [data-menu-item=" + Q(file) + "]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll('.react-flow__node').length === 1 && "
                   "!document.querySelector(\"[data-menu='recent']\")"));
  EXPECT_TRUE(page.WaitFor("document.querySelector(" + Q(Node("Input")) + ")"));

  ASSERT_TRUE(page.Click("[data-action='gene-flows']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelectorAll(\"[data-menu='gene-flows'] [data-menu-item]\")"
                   ".length === 2"));
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll(\"[data-menu='gene-flows'] "
                      "[data-menu-item] [data-role='label']\")].map((b) => b.innerText.trim());"),
            Json({"Greeting Flow", "Unnamed Flow"}));
  ASSERT_NO_FATAL_FAILURE(Act("[data-menu='gene-flows'] [data-menu-item='Greeting Flow']"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.react-flow__node').length > 0"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(page.Text("[data-flow-name]"), "Greeting Flow");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.react-flow__node')].map((n) =>"
                      " n.dataset.id).sort();"),
            Json({"greeting", "guest"}));
  EXPECT_EQ(*page.Run("return document.querySelectorAll('.or-modal').length;"), 0)
      << page.Text(".or-modal-message");
}

// A flow file that does not parse is refused naming the file: the line and column of the
// fault are of no use without it.
TEST_F(StudioTest, AFileThatDoesNotParseIsRefusedNamingTheFile) {
  const std::string path = Folder() + "/torn.orlune.gene.flow";
  std::ofstream(path) << "{\n  \"name\": \"Torn\",\n  \"blocks\": [\n";
  const Json before = Canvas();
  ASSERT_TRUE(page.Click("[data-action='all-files']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-menu-item=" + Q(path) + "]')"));
  std::string refusal;
  ASSERT_NO_FATAL_FAILURE(
      Act("[data-menu-item=" + Q(path) + "]", [&] { refusal = pagetest::TakeDialog(page); }));
  EXPECT_TRUE(refusal.starts_with("Error: failed to parse flow file " + path + ": ")) << refusal;
  EXPECT_NE(refusal.find("line 4"), std::string::npos) << refusal;
  EXPECT_EQ(Canvas(), before);
  std::filesystem::remove(path);
}

// Where the main window lies on the X screen, in its pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main window's area and the screen's size, as xdotool reads them from the X server.
std::optional<std::pair<ScreenArea, ScreenArea>> MainWindowAndScreen() {
  const Output got = Capture(
      "xdotool search --onlyvisible --name '^Orlune$' getwindowgeometry --shell %1 &&"
      " xdotool getdisplaygeometry");
  ScreenArea window, screen;
  std::istringstream lines(got.text);
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [key, field] : {std::pair{"X=", &window.x},
                                     {"Y=", &window.y},
                                     {"WIDTH=", &window.width},
                                     {"HEIGHT=", &window.height}})
      if (line.starts_with(key)) *field = std::atoi(line.c_str() + std::strlen(key));
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      std::istringstream(line) >> screen.width >> screen.height;
  }
  if (!got.ok || window.width == 0 || screen.width == 0) return std::nullopt;
  return std::pair{window, screen};
}

bool MainWindowWhollyOnScreen() {
  const auto found = MainWindowAndScreen();
  if (!found) return false;
  const auto& [window, screen] = *found;
  return window.x >= 0 && window.y >= 0 && window.x + window.width <= screen.width &&
         window.y + window.height <= screen.height;
}

// The screen as a person sees it over the main window, popups of the window included (a
// tooltip is a window of its own, which a snapshot of the page leaves out): the root
// window's pixels where the main window lies. The window must lie wholly on the screen
// and be `width` by `height`, the size of the page's snapshot, so that pixel (x, y) of
// both is the same place.
base::Result<platform::webview::testing::Snapshot> ScreenOverMainWindow(int width, int height) {
  const auto found = MainWindowAndScreen();
  if (!found) return base::Error("the main window is not on the screen");
  const auto& [window, screen] = *found;
  const auto size = [](const ScreenArea& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height);
  };
  if (window.width != width || window.height != height)
    return base::Error("the main window is " + size(window) + ", its page " +
                       std::to_string(width) + "x" + std::to_string(height));
  if (!MainWindowWhollyOnScreen())
    return base::Error("the main window (" + size(window) + " at " + std::to_string(window.x) +
                       "," + std::to_string(window.y) + ") reaches past the " + size(screen) +
                       " screen");
  const Output got =
      Capture("import -window root -crop " + size(window) + "+" + std::to_string(window.x) + "+" +
              std::to_string(window.y) + " +repage -depth 8 rgb:-");
  if (!got.ok || got.text.size() != static_cast<std::size_t>(width * height * 3))
    return base::Error("no screen grab (" + std::to_string(got.text.size()) + " bytes)");
  platform::webview::testing::Snapshot shot{.width = width, .height = height};
  for (std::size_t i = 0; i + 2 < got.text.size(); i += 3) {
    shot.pixels.push_back({static_cast<std::uint8_t>(got.text[i]),
                           static_cast<std::uint8_t>(got.text[i + 1]),
                           static_cast<std::uint8_t>(got.text[i + 2]), 255});
  }
  return shot;
}

// How many pixels of the screen below and beside `at`, where a tooltip of the pointer shows,
// are not the page's; the page's snapshot is kept as the screenshot `shot` when named.
struct NotThePage {
  int differ = 0;
  int total = 0;
};
base::Result<NotThePage> PixelsNotThePage(Point at, const std::string& shot) {
  const auto drawn = TRY(platform::webview::testing::CaptureWindow(*pagetest::MainWindow()));
  const auto seen = TRY(ScreenOverMainWindow(drawn.width, drawn.height));
  const char* dir = std::getenv("ORLUNE_SCREENSHOT_DIR");
  if (dir != nullptr && !shot.empty())
    std::ofstream(std::string(dir) + "/" + shot + ".png", std::ios::binary) << drawn.png;
  NotThePage out;
  for (int y = std::max(0, at.y - 10); y < std::min(drawn.height, at.y + 80); ++y) {
    for (int x = std::max(0, at.x - 40); x < std::min(drawn.width, at.x + 400); ++x) {
      const auto& a = drawn.At(x, y);
      const auto& b = seen.At(x, y);
      ++out.total;
      out.differ += std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > 48;
    }
  }
  return out;
}

// After a pick from Recent or All files, with the pointer resting where the item was, the
// screen shows the page and nothing over it: the item's full-path tooltip once stayed there
// as a dark band across the canvas. Under Xvfb the press of the pick hides a tooltip that
// showed, so the screen is also looked at while the pointer rests on the item, where an
// item that still carried its path as a tooltip shows it.
TEST_F(StudioTest, APickFromAListLeavesNoTooltipOverTheCanvas) {
  // The window of the fixture reaches past the screen where it was first placed; in the
  // middle of it, all of it shows.
  pagetest::MainWindow()->Center();
  ASSERT_TRUE(page.WaitUntil("the window lies wholly on the screen", MainWindowWhollyOnScreen));
  ASSERT_EQ(Add("inputBlock"), "Input");
  const std::string file = Folder() + "/tipless.orlune.gene.flow";
  ASSERT_NO_FATAL_FAILURE(Save(file));
  for (const std::string list : {"recent", "all-files"}) {
    SCOPED_TRACE(list);
    ASSERT_TRUE(page.Click("[data-action=" + Q(list) + "]"));
    const std::string item = "[data-menu-item=" + Q(file) + "]";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(item) + ")"));
    // The full path is there to read, in the item itself.
    EXPECT_EQ(*page.Run("return [...document.querySelector(" + Q(item) +
                        ").querySelectorAll('span')].map((s) => s.textContent).slice(0, 2);"),
              Json::array({"tipless.orlune.gene.flow", file}));
    // The list scrolls when it holds more files than it shows, as a person scrolls to one.
    ASSERT_TRUE(page.Run("document.querySelector(" + Q(item) +
                         ").scrollIntoView({block: 'nearest'}); return true;")
                    .ok());
    auto at = pagetest::CentreOf(page, item);
    ASSERT_TRUE(at.ok()) << at.error().message();
    // Rests on the item as long as a tooltip takes to come: the path shows in the item and
    // in no tooltip over the list. Then clicks it.
    ASSERT_TRUE(pagetest::MouseMove(*at));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto resting = PixelsNotThePage(*at, "");
    ASSERT_TRUE(resting.ok()) << resting.error().message();
    EXPECT_LT(resting->differ, resting->total / 50)
        << resting->differ << " of " << resting->total << " pixels are not the page's";
    const Json done = *page.Run("return document.querySelector('.or-st-toolbar').dataset.done;");
    ASSERT_TRUE(pagetest::MouseClick(*at));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-st-toolbar').dataset.done !== " + done.dump() +
                     " && document.querySelector('.or-st-toolbar').dataset.busy === '' && "
                     "!document.querySelector('.or-st-menu-list')"));
    ASSERT_TRUE(Settled());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const auto after = PixelsNotThePage(*at, "studio-after-" + list + "-pick");
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_LT(after->differ, after->total / 50)
        << after->differ << " of " << after->total << " pixels are not the page's";
  }
  std::filesystem::remove(file);
}

// Flows as large as the bounds allow, without a place for any block, open from "All files".
// All windows' pages share one web process, so a page that holds its thread for the layout or
// the drawing holds every window: the Schedule Manager answers its event and a click all the
// while. How soon the flow is shown is measured by bench/studio_open.sh, not here.
TEST_F(StudioTest, LargeFlowsOpenWhileAnotherWindowAnswers) {
  auto& run_flows = pagetest::Startup().run_flows();
  ASSERT_TRUE(run_flows.OpenSchedulerMonitor().ok());
  ASSERT_TRUE(page.WaitUntil("the Schedule Manager opens",
                             [&] { return run_flows.SchedulerMonitorWindow() != nullptr; }));
  Driver monitor(run_flows.SchedulerMonitorWindow());
  ASSERT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");

  struct Case {
    std::size_t blocks;
    std::size_t connections;
  };
  for (const Case c : {Case{4999, 5500}, Case{1000, 10000}}) {
    const std::string text = flowmanager::testing::BigFlowText({c.blocks, c.connections});
    const Json flow = Json::parse(text);
    const std::size_t edges = flow["connections"].size();
    SCOPED_TRACE(flow["name"].get<std::string>());
    const std::string path = Folder() + "/large-" + std::to_string(c.blocks) + ".orlune.gene.flow";
    std::ofstream(path) << text;

    ASSERT_TRUE(page.Click("[data-action='all-files']"));
    const std::string item = "[data-menu-item=" + Q(path) + "]";
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(item) + ")"));
    ASSERT_TRUE(page.Run("document.querySelector(" + Q(item) +
                         ").scrollIntoView({block: 'nearest'}); return true;")
                    .ok());
    auto at = pagetest::CentreOf(page, item);
    ASSERT_TRUE(at.ok()) << at.error().message();
    const Json done = *page.Run("return document.querySelector('.or-st-toolbar').dataset.done;");
    // The Schedule Manager opens over the Studio window: a person brings the Studio forward
    // before clicking in it.
    ASSERT_TRUE(pagetest::RunProgram(
        {"xdotool", "search", "--onlyvisible", "--name", "^Orlune$", "windowraise", "%@"}));
    ASSERT_TRUE(pagetest::MouseClick(*at));

    const std::string shown =
        "document.querySelector('.or-st-toolbar').dataset.done !== " + done.dump() +
        " && document.querySelector('.or-st-toolbar').dataset.busy === '' && "
        "document.querySelector('[data-flow-name]').textContent === " +
        Q(flow["name"].get<std::string>()) +
        " && document.querySelector('.or-st-canvas').dataset.nodes === '" +
        std::to_string(c.blocks) +
        "' && document.querySelector('.or-st-canvas').dataset.edges === '" + std::to_string(edges) +
        "' && document.querySelector('.or-st-canvas').dataset.fitPending === "
        "'false' && document.querySelector('.react-flow__node') && "
        "[...document.querySelectorAll('.react-flow__node')].every((n) => "
        "getComputedStyle(n).visibility !== 'hidden')";
    // Each round, from the click until the flow is shown, the Schedule Manager takes its
    // event and then a click; a round it cannot finish ends the wait.
    int round = 0;
    bool answered = true;
    ASSERT_TRUE(page.WaitUntil("the flow is shown", [&] {
      const std::string name = "round " + std::to_string(++round);
      answered = run_flows.OpenSchedulerMonitorForFlow(path, name).ok() &&
                 monitor.WaitFor(
                     "document.querySelector(\"[data-role='editor-title']\")?.textContent === " +
                     Q("Schedules of " + name)) &&
                 monitor.Click("[data-role='close-editor']") &&
                 monitor.WaitFor("!document.querySelector(\"[data-role='editor-title']\")");
      if (!answered) return true;
      const auto now = page.Run("try { return !!(" + shown + "); } catch { return false; }");
      return now.ok() && *now == true;
    }));
    ASSERT_TRUE(answered) << "the Schedule Manager did not answer in round " << round;

    // What is drawn of it is placed apart, block by block.
    ASSERT_TRUE(Settled());
    const Json drawn = Boxes()["nodes"];
    EXPECT_GT(*page.Run("return document.querySelectorAll('.react-flow__edge').length;"), 0);
    for (std::size_t i = 0; i < drawn.size(); ++i)
      for (std::size_t j = i + 1; j < drawn.size(); ++j)
        EXPECT_FALSE(Overlap(drawn[i], drawn[j])) << drawn[i] << " meets " << drawn[j];
  }
  ASSERT_TRUE(page.Click("[data-action='new']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-st-canvas').dataset.nodes === '0'"));
  if (auto w = run_flows.SchedulerMonitorWindow()) w->Close();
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
                             "src/flowmanager/testdata/flows/greeting.orlune.gene.flow",
                             "src/flowmanager/testdata/flows/ask.orlune.gene.flow"}) {
      std::ofstream(flows + "/" + std::filesystem::path(name).filename().string())
          << orlune::pagetest::ReadSourceFile(name);
    }
    // Names the label-routing canvas comes to hold once it is edited.
    std::ofstream(flows + "/canvas-clash.orlune.gene.flow") << R"({
  "name": "Canvas clash", "description": "", "version": "1",
  "blocks": [
    {"name": "greeter", "description": "", "type": "Input Channel Block", "parameters": null},
    {"name": "Emit", "description": "", "type": "Output Channel Block", "parameters": null},
    {"name": "triage", "description": "", "type": "Output Channel Block", "parameters": null}
  ],
  "connections": [{"from_block": "greeter", "to_blocks": ["Emit", "triage"], "type": 20007}]
})";
    // A provider of an API type no build has.
    std::ofstream(flows + "/elsewhere.orlune.gene.flow") << R"({
  "name": "Elsewhere", "description": "", "version": "1",
  "blocks": [
    {"name": "question", "type": "Input Channel Block"},
    {"name": "model", "type": "LLM Block", "client_provider": "Elsewhere", "client_model": "m1"},
    {"name": "answer", "type": "Output Channel Block"}
  ],
  "connections": [
    {"from_block": "question", "to_blocks": ["model"], "type": 20007},
    {"from_block": "model", "to_blocks": ["answer"], "type": 20009}
  ],
  "providers": [{"name": "Elsewhere", "base_url": "http://127.0.0.1:9", "api_type": "nonesuch"}]
})";
    // Two blocks whose names differ only in case.
    std::ofstream(flows + "/clash.orlune.gene.flow") << R"({
  "name": "Clash", "description": "", "version": "1",
  "blocks": [
    {"name": "Writer", "description": "", "type": "Input Channel Block", "parameters": null},
    {"name": "writer", "description": "", "type": "Output Channel Block", "parameters": null}
  ],
  "connections": [{"from_block": "Writer", "to_blocks": ["writer"], "type": 20007}]
})";
    // The gene whose flows the Gene flows menu lists.
    const auto made = serviceGenes::testing::MakeGeneFile(
        home + "/Documents/Orlune/Genes/flows.orlune.gene", "flows", "flows");
    if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
    // The gene whose tool offers the profiles of its settings and secrets.
    const auto profiles = serviceGenes::testing::MakeGeneFile(
        home + "/Documents/Orlune/Genes/profiles.orlune.gene", orlune::kProfilesGene, "profiles");
    if (!profiles.ok()) std::fprintf(stderr, "gene file: %s\n", profiles.error().message().c_str());
  };
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    orlune::pagetest::WrapMethod(services, "StudioService", "SaveNodeEdits",
                                 [](platform::webview::Method inner) -> platform::webview::Method {
                                   return [inner](const base::Json& args) {
                                     ++orlune::node_edits;
                                     {
                                       std::lock_guard lock(orlune::edits_mu);
                                       orlune::last_edit =
                                           args.is_array() && !args.empty() ? args[0] : args;
                                     }
                                     return inner(args);
                                   };
                                 });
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
