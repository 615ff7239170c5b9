/*
 * Pins the reply texts of the service's canvas edits and the reading of their JSON records. Two
 * overloads turn a text result or a bare status into one string, so calls with different return
 * types share a single table. The calls run while the table is built, and the loop afterwards only
 * compares texts. The second test needs no fixture, since it feeds parsed JSON straight to the
 * FromJson readers.
 */
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using testing::StudioTest;

std::string Outcome(const base::Result<std::string>& r) {
  return r.ok() ? "ok: " + *r : "error: " + r.error().message();
}

// A status carries no value, so success is the bare "ok", while a text result that succeeds gets
// "ok: " and its text.
std::string Outcome(const base::Status& s) {
  return s.ok() ? "ok" : "error: " + s.error().message();
}

// Every check of the canvas edits and its text; "present" is at least one character, so
// blanks pass.
TEST_F(StudioTest, CanvasEditChecks) {
  StudioService& s = Service();
  const NodeSpatialData at{10, 20};
  // Rows are evaluated top to bottom against one service. n1 and e1 pass although the test sets up
  // no node or connection with those ids, so only the form of the arguments is judged. The row
  // with an empty id and type "nope" fixes the order of checks: the missing id is reported before
  // the unknown type.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Outcome(s.NewNodeInFlow("LLM", at)), "ok: created new LLM Block node"},
      {Outcome(s.NewNodeInFlow("inputblock", at)), "ok: created new Input Channel Block node"},
      {Outcome(s.NewNodeInFlow("nope", at)), "error: unknown block type: nope"},
      {Outcome(s.NewNodeInFlow(" llm", at)), "error: unknown block type:  llm"},
      {Outcome(s.NewNodeInFlow("", at)), "error: unknown block type: "},
      {Outcome(s.SaveNodeEdits({"n1", "llm-label", {}})), "ok: saved LLM Label Block for node n1"},
      {Outcome(s.SaveNodeEdits({" ", "Undo", {}})), "ok: saved Undo Block for node  "},
      {Outcome(s.SaveNodeEdits({"", "", {}})), "error: missing node id"},
      {Outcome(s.SaveNodeEdits({"", "nope", {}})), "error: missing node id"},
      {Outcome(s.SaveNodeEdits({"n1", "", {}})), "error: missing block type"},
      {Outcome(s.SaveNodeEdits({"n1", "nope ", {}})), "error: unknown block type: nope "},
      {Outcome(s.UpdateNodePosition("n1", at)), "ok"},
      {Outcome(s.UpdateNodePosition("  ", at)), "ok"},
      {Outcome(s.UpdateNodePosition("", at)), "error: missing node id"},
      {Outcome(s.DeleteNode("n1")), "ok"},
      {Outcome(s.DeleteNode("")), "error: missing node id"},
      {Outcome(s.NewConnection("e1", "a", "b")), "ok"},
      {Outcome(s.NewConnection(" ", " ", " ")), "ok"},
      {Outcome(s.NewConnection("", "a", "b")), "error: missing connection parameters"},
      {Outcome(s.NewConnection("e1", "", "b")), "error: missing connection parameters"},
      {Outcome(s.NewConnection("e1", "a", "")), "error: missing connection parameters"},
      {Outcome(s.DeleteConnection("e1", true)), "ok"},
      {Outcome(s.DeleteConnection("e1", false)), "ok"},
      {Outcome(s.DeleteConnection("", true)), "error: missing connection id"},
      {Outcome(s.DeleteConnection("", false)), "error: missing connection id"},
      {Outcome(s.SetConnectionFilter("e1", "not even an expression (")), "ok"},
      {Outcome(s.SetConnectionFilter("", "true")), "error: missing connection id"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  // Checks only: the current flow is untouched.
  EXPECT_TRUE(s.GetFlow()->GetBlocks().empty());
}

TEST(CanvasEditRecords, ReadFromThePage) {
  auto payload = NodeEditPayload::FromJson(
      base::ParseJson(R"({"node_id":"n","block_type":"llm","values":{"a":1}})").value());
  EXPECT_EQ(payload.node_id, "n");
  EXPECT_EQ(payload.block_type, "llm");
  EXPECT_EQ(payload.values["a"], 1);
  // A number where text is expected reads as "", which SaveNodeEdits answers with "missing node
  // id".
  auto odd = NodeEditPayload::FromJson(base::ParseJson(R"({"node_id":5})").value());
  EXPECT_EQ(odd.node_id, "");
  auto at = NodeSpatialData::FromJson(base::ParseJson(R"({"x":1.5,"y":-2})").value());
  // 1.5 and -2 have exact binary forms, so plain equality is enough here.
  EXPECT_EQ(at.x, 1.5);
  EXPECT_EQ(at.y, -2);
}

}  // namespace
}  // namespace serviceStudio
