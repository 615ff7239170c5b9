/*
 * Checks the index builder directly on parsed snippets, and then ReadAST on files in a temporary
 * directory. The index tests pin down numbering, links, descriptions and the way ids survive a
 * rebuild. The ReadAST tests compare whole JSON answers, so a change in field order or in an
 * omitted field shows up as a failure. Expected ids follow from walk order, which means that a
 * change to the walk or the parser's node shapes shifts them.
 */
#include "coreTools/genebuilder/ast_index.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "coreTools/genebuilder/ts/parse.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// The nodes map is sorted by id. For a fresh index below a million nodes that is also the walk
// order, so the list reads as a trace of the walk.
std::vector<std::string> KindsInIdOrder(const IndexedAST& index) {
  std::vector<std::string> out;
  for (const auto& [id, info] : index.nodes)
    out.push_back(id + " " + info.summary);
  return out;
}

TEST(ASTIndex, FreshIdsFollowTheWalk) {
  auto tree = ts::Parse("export const a = 1;");
  const IndexedAST index = BuildIndexedASTWithReuse(tree.get(), "a.ts", nullptr).indexed;
  EXPECT_EQ(index.root_id, "n000001");
  EXPECT_EQ(
      KindsInIdOrder(index),
      (std::vector<std::string>{"n000001 SourceFile(statements=1)", "n000002 VariableStatement",
                                "n000003 VariableDeclarationList(decls=1)",
                                "n000004 VariableDeclaration(name=\"a\",type=false,init=true)",
                                "n000005 Identifier(\"a\")", "n000006 NumericLiteral(\"1\")"}));
  // This node is an only child, so the answer carries no sibling fields. It has no tags either,
  // and that field is left out as well.
  EXPECT_EQ(
      base::ToJsonText(ToJson(index.nodes.at("n000004"))),
      R"j({"id":"n000004","kind":"VariableDeclaration","summary":"VariableDeclaration(name=\"a\",type=false,init=true)",)j"
      R"j("details":{"hasInitializer":true,"hasType":false,"name":"a"},"parentId":"n000003",)j"
      R"j("childIds":["n000005","n000006"]})j");
  // Siblings only where a parent has two or more children; the root has no parent.
  EXPECT_EQ(index.nodes.at("n000005").next_sibling_id, "n000006");
  EXPECT_EQ(index.nodes.at("n000006").prev_sibling_id, "n000005");
  // The root has a single statement, so that statement has no neighbour to point to.
  EXPECT_EQ(index.nodes.at("n000002").next_sibling_id, "");
  EXPECT_EQ(index.nodes.at("n000001").parent_id, "");
}

TEST(ASTIndex, ReindexingKeepsIdsAndNeverReusesOne) {
  auto tree = ts::Parse("const a = 1; const b = 2;");
  auto built = BuildIndexedASTWithReuse(tree.get(), "f.ts", nullptr);
  // One source file plus two statements of five nodes each: statement, list, declaration,
  // identifier and literal.
  ASSERT_EQ(built.indexed.nodes.size(), 11u);
  ts::Node* first = tree->statements[0].get();
  // Replace the second statement twice: each new node numbers above all before it.
  for (const char* next : {"const c = 3;", "const d = 4;"}) {
    // Taken before the rebuild, because the assignment below replaces the map it measures.
    const std::size_t before = built.id_by_node.size();
    tree->statements.pop_back();
    auto snippet = ts::Parse(next);
    // The statement is moved out of the snippet's tree, so it outlives that tree, which is
    // destroyed at the end of each round.
    tree->statements.push_back(std::move(snippet->statements[0]));
    // The argument belongs to the object being assigned. This works because the builder copies the
    // map into a new result before `built` is overwritten.
    built = BuildIndexedASTWithReuse(tree.get(), "f.ts", &built.id_by_node);
    EXPECT_EQ(built.id_by_node.at(first->serial), "n000002");
    EXPECT_EQ(built.indexed.root_id, "n000001");
    EXPECT_EQ(built.indexed.nodes.size(), 11u);
    // The tree stays at 11 nodes while the id map grows from 11 to 16 and then to 21.
    EXPECT_EQ(built.id_by_node.size(), before + 5);  // removed nodes keep their entries
  }
  // The root has 1, the first statement 2 to 6, and the original second one 7 to 11. The first
  // replacement took 12 to 16, so the last one starts at 17 and ends at 21.
  EXPECT_EQ(built.id_by_node.at(tree->statements[1]->serial), "n000017");
  EXPECT_EQ(built.indexed.nodes.rbegin()->first, "n000021");
  EXPECT_EQ(built.indexed.nodes.at("n000001").child_ids,
            (std::vector<std::string>{"n000002", "n000017"}));
}

TEST(ASTIndex, SeedReadsIdsOfAnyLength) {
  auto tree = ts::Parse("");
  // Only the first id is readable, and it has seven digits. The letters in the second and the
  // wrong prefix of the third make both count as 0, so numbering goes on from 1000000. The serials
  // sit at the top of the range to keep clear of the parsed root's own.
  ASTIdByNode earlier{{~0ULL, "n1000000"}, {~1ULL, "nabcdefg"}, {~2ULL, "x000009"}};
  const auto built = BuildIndexedASTWithReuse(tree.get(), "f.ts", &earlier);
  EXPECT_EQ(built.indexed.root_id, "n1000001");
}

TEST(ASTIndex, Descriptions) {
  auto tree = ts::Parse(
      "/** doc */ interface I { a: T }\n"
      "enum E { A = -1 }\n"
      "namespace N {}\n"
      "type T = A.B;\n"
      "const v: string = \"q\\\"x\", w = [1];\n"
      "import 'm';");
  // This call is kept as a raw statement with ranged literals. The ranges count bytes and leave
  // out the quotes: `it` spans 3 to 5, and `é`, two bytes long, spans 9 to 11.
  auto raw = ts::Parse("f('it', \"é\")");
  const IndexedAST index = BuildIndexedASTWithReuse(tree.get(), "f.ts", nullptr).indexed;
  const IndexedAST raw_index = BuildIndexedASTWithReuse(raw.get(), "r.ts", nullptr).indexed;
  std::map<std::string, std::string> described;
  for (const IndexedAST* i : {&index, &raw_index}) {
    for (const auto& [id, info] : i->nodes) {
      base::OrderedJson j = ToJson(info);
      // An empty string stands for a node without a details field. Nodes with equal summaries
      // share one entry, the last one read winning.
      described[info.summary] = j.contains("details") ? base::ToJsonText(j["details"]) : "";
    }
  }
  // Literal texts keep their escapes as written in the source, so the backslash in the declaration
  // of `v` is still there and gets escaped again in the summary and the JSON.
  const std::map<std::string, std::string> expected{
      {"SourceFile(statements=6)", R"j({"statements":6})j"},
      {"InterfaceDeclaration(name=\"I\",members=1)",
       R"j({"leadingComment":"doc","members":1,"name":"I"})j"},
      {"PropertySignature", ""},
      {"TypeReference", ""},
      {"EnumDeclaration(name=\"E\",members=1)", R"j({"members":1,"name":"E"})j"},
      {"EnumMember(name=\"A\",hasInitializer=true)", R"j({"hasInitializer":true,"name":"A"})j"},
      {"PrefixUnaryExpression(op=-)", R"j({"operator":"-"})j"},
      {"NumericLiteral(\"1\")", R"j({"text":"1"})j"},
      {"ModuleDeclaration(name=\"N\")", R"j({"name":"N"})j"},
      {"ModuleBlock(statements=0)", R"j({"statements":0})j"},
      {"TypeAliasDeclaration(name=\"T\")", R"j({"name":"T"})j"},
      {"QualifiedName(\"A\".\"B\")", R"j({"left":"A","right":"B"})j"},
      {"VariableStatement", ""},
      {"VariableDeclarationList(decls=2)", R"j({"declarations":2})j"},
      {"VariableDeclaration(name=\"v\",type=true,init=true)",
       R"j({"hasInitializer":true,"hasType":true,"name":"v"})j"},
      {"StringLiteral(\"q\\\\\\\"x\")", R"j({"text":"q\\\"x"})j"},
      {"ArrayLiteralExpression(elements=1)", R"j({"elements":1})j"},
      {"ImportDeclaration", ""},
      {"StringLiteral(\"m\")", R"j({"text":"m"})j"},
      {"RawStatementWithLiterals", ""},
      {"StringLiteral(\"it\")", R"j({"end":5,"quote":"'","start":3,"text":"it"})j"},
      {"StringLiteral(\"é\")", R"j({"end":11,"quote":"\"","start":9,"text":"é"})j"},
  };
  // Only the listed summaries are compared. Other nodes of the two trees, such as the plain
  // identifiers, may be present without failing the test.
  for (const auto& [summary, details] : expected) {
    ASSERT_TRUE(described.contains(summary)) << summary;
    EXPECT_EQ(described[summary], details) << summary;
  }
}

class ReadASTTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& parameter, const DataMap& data = {}) {
    // Each call makes a new project, so no answer can depend on a tree cached by an earlier call.
    GeneProject project(dir_["GeneBuilder/p"], timers_.Now());
    const OpEnv env{dir_["GeneBuilder"], "s1", sessions_, nullptr};
    return ReadAST(env, project, parameter, data);
  }

  TempDir dir_;
  base::ManualTimers timers_;
  Sessions sessions_{timers_};
};

TEST_F(ReadASTTest, RootAnswerGolden) {
  dir_.Put("GeneBuilder/p/a.ts", "export const a = 1;");
  const std::string golden =
      R"j({"file":"a.ts","node":{"id":"n000001","kind":"SourceFile","summary":"SourceFile(statements=1)",)j"
      R"j("details":{"statements":1},"childIds":["n000002"],"tags":["root"]},"rootId":"n000001"})j";
  EXPECT_EQ(Read("a.ts"), golden);
  // A blank selector and an empty mode behave like absent ones, and the path is answered in its
  // cleaned form.
  EXPECT_EQ(Read("./a.ts", {{"selector", " "}, {"mode", ""}}), golden);
  EXPECT_EQ(Read("a.ts", {{"mode", " root "}}), golden);
  // A selector takes precedence over the mode: one node comes back although "full" was asked for.
  EXPECT_EQ(
      Read("a.ts", {{"selector", "n000005"}, {"mode", "full"}}),
      R"j({"file":"a.ts","node":{"id":"n000005","kind":"Identifier","summary":"Identifier(\"a\")",)j"
      R"j("details":{"text":"a"},"parentId":"n000004","nextSiblingId":"n000006"},"rootId":"n000001"})j");
}

TEST_F(ReadASTTest, FullIndexAndUnknownIds) {
  // The parser keeps this text as one raw statement, so the whole index has just two nodes.
  dir_.Put("GeneBuilder/p/src/b.ts", "type <T> = 1;");  // raw form
  const std::string full = Read("src/b.ts", {{"mode", "full"}});
  EXPECT_EQ(
      full,
      R"j({"file":"src/b.ts","rootId":"n000001","nodes":{)j"
      R"j("n000001":{"id":"n000001","kind":"SourceFile","summary":"SourceFile(statements=1)",)j"
      R"j("details":{"statements":1},"childIds":["n000002"],"tags":["root"]},)j"
      R"j("n000002":{"id":"n000002","kind":"RawStatementWithLiterals","summary":"RawStatementWithLiterals","parentId":"n000001"}}})j");
  EXPECT_EQ(
      Read("src/b.ts", {{"selector", "n999999"}}),
      R"j({"error":"unknown node id","file":"src/b.ts","requestedId":"n999999","rootId":"n000001"})j");
  // Ids are matched with their case. The 26 bytes compared are exactly the length of the expected
  // prefix.
  EXPECT_EQ(Read("src/b.ts", {{"selector", "N000001"}}).substr(0, 26),
            R"j({"error":"unknown node id")j");
}

TEST_F(ReadASTTest, Paths) {
  dir_.Put("GeneBuilder/reference/x.ts", "const shared = 1;");
  dir_.Put("GeneBuilder/p/reference/x.ts", "const own = 1;");
  dir_.Put("GeneBuilder/other/x.ts", "const other = 1;");
  // The summary sits inside a JSON string, so its quotes appear escaped in the answer and the
  // search text needs the backslashes.
  EXPECT_NE(Read("/reference/x.ts", {{"mode", "full"}}).find("Identifier(\\\"shared\\\")"),
            std::string::npos);
  EXPECT_NE(Read("reference/x.ts", {{"mode", "full"}}).find("Identifier(\\\"own\\\")"),
            std::string::npos);
  // The file exists, so the refusal comes from the path alone and not from a failed read.
  EXPECT_EQ(Read("../other/x.ts"), "Call failed. Invalid file path.");
  // A rooted path is placed below the project and never climbs out of it.
  EXPECT_EQ(Read("/reference/../../other/x.ts")
                .rfind("Call failed. Failed to read file /other/x.ts: ", 0),
            0u);
  // An empty path is cleaned to ".", which is no readable file. Only the start of the message is
  // compared, because the rest is the error text of the failed read.
  EXPECT_EQ(Read("").rfind("Call failed. Failed to read file .: ", 0), 0u);
  EXPECT_EQ(Read("missing.ts").rfind("Call failed. Failed to read file missing.ts: ", 0), 0u);
}

}  // namespace
}  // namespace genebuilder
