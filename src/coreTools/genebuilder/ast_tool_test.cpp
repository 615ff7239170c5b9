/*
 * Drives ASTTool with an activity name and JSON text, and checks its answer, the cached syntax
 * tree and the file on disk against one another. The tests share a fixture that writes one small
 * TypeScript source into a temporary project and wraps the calls. Ast sends a call and gives the
 * raw text, and AstJson parses it where JSON is expected. Nodes and Id then look up the ids that
 * later calls name. Order matters inside a test: edits pile up in the same tree, and the project
 * keeps a cursor that calls without an id act on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/json.h"
#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "coreTools/genebuilder/ts/print.h"

namespace genebuilder {
namespace {

using base::Json;
using testing::TempDir;

// Relative to the project directory. The fixture puts the file under "p/" on disk, while the tool
// and its cache know it by this shorter name.
constexpr const char* kFile = "assembly/index.ts";

// One node of each kind the edits reach.
constexpr const char* kSource = R"(import { alpha, beta } from './x';

// Colours
export enum Colour {
	Red = 1,
	Green,
}

export interface Item {
	name: string; // the name
	count?: number;
	[key: string]: string;
}

export namespace Space {
	export const inner: string = 'in';
}

export const limit: number = -10;

export const list = ['a', 'b'];

export type Pair = [string, number] | (string)[] | 'x';
)";

class ASTToolTest : public ::testing::Test {
 protected:
  // The project object already exists when this writes the source, so nothing is cached yet. The
  // first call that reads the file loads its tree.
  void SetUp() override { dir_.Put(std::string("p/") + kFile, kSource); }

  std::string Ast(const std::string& activity, Json data) {
    // A single pair in braces reaches here as a two-element array.
    if (data.is_array() && data.size() == 2 && data[0].is_string()) {
      // {{"id", x}} can collapse into the array ["id", x], so it is rebuilt as {"id": x}. Data
      // with two or more pairs is unaffected, since its first element is itself a pair and not a
      // string.
      data = Json{{data[0].get<std::string>(), data[1]}};
    }
    // Null is let through and becomes empty text below. Anything else that is not an object is a
    // mistake in the test, so it fails here instead of posing as a refusal by the tool.
    if (!data.is_object() && !data.is_null()) {
      ADD_FAILURE() << "data " << data.dump();
      return "";
    }
    // A file given by the test stays as it is, even when it is blank or a number, so the refusal
    // cases still reach the tool.
    if (data.is_object() && !data.contains("file")) data["file"] = kFile;
    return ASTTool(p_, activity, data.is_null() ? "" : base::ToJsonText(data));
  }
  // For calls that should succeed. A refusal is plain text and does not parse, so the test fails
  // showing that text and goes on with a null value.
  Json AstJson(const std::string& activity, const Json& data) {
    const std::string text = Ast(activity, data);
    auto parsed = base::ParseJson(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Json();
  }
  // Takes a fresh snapshot through a full read, keyed by node id. Take a new one after an edit, as
  // an earlier snapshot does not follow the tree.
  Json Nodes() { return AstJson("read", {{"selector", "full"}})["ast"]["nodes"]; }
  // The id of the first node (in id order) whose summary is `summary`.
  std::string Id(const std::string& summary) {
    // Held in a variable so that the object outlives the items() view the loop walks.
    const Json nodes = Nodes();
    for (const auto& [id, node] : nodes.items()) {
      if (node["summary"] == summary) return id;
    }
    ADD_FAILURE() << "no node " << summary;
    return "";
  }
  // Goes past the tool to the bytes on disk, so it shows what an edit really wrote.
  std::string Disk() const {
    std::ifstream in(dir_[std::string("p/") + kFile]);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The printer's rendering of the cached tree, which every edit must have written.
  std::string Printed() {
    // Held for the lookup and the printing, because the root is reached by reference inside the
    // cache. at() throws for a file that was not loaded, so a call that loads it has to come
    // first.
    std::lock_guard lock(p_.ast.mu);
    return ts::ASTToSource(*p_.ast.files.at(kFile).root);
  }

  // The order of these members counts: p_ is built from dir_ and timers_, so both must be declared
  // before it.
  TempDir dir_;
  base::ManualTimers timers_;
  GeneProject p_{dir_["p"], timers_.Now()};
};

TEST_F(ASTToolTest, RefusalsAreAnswers) {
  // An empty object rather than null, so Ast adds the default file and the call gets past the file
  // check to the refusal under test.
  const Json none = Json::object();
  const std::string file_required =
      "Call failed: data.file is required (project-relative .ts path).";
  struct Case {
    std::string activity;
    Json data;
    std::string want;
  };
  // With no id, update and delete fall on the cursor, which is still the root here. That is why
  // update names *ast.SourceFile and delete speaks of the root.
  const std::vector<Case> cases{
      {"  ", none, "Call failed: ast requires a non-empty parameter (activity)."},
      {"read", {{"file", 5}}, file_required},
      {"read", {{"file", "  "}}, file_required},
      {"read", {{"file", "notes.md"}}, "Call failed: data.file must end with .ts"},
      {"read", {{"file", "."}}, "Call failed: data.file must end with .ts"},
      {"read", {{"file", "../x.ts"}}, "Call failed: invalid data.file path."},
      {"read", {{"file", "/tmp/x.ts"}}, "Call failed: invalid data.file path."},
      {"read", {{"file", "missing.ts"}}, "Call failed: failed to load AST for missing.ts: "},
      {"setSource",
       {{"file", "assemblyscript/node_modules/x/a.ts"}, {"source", "x"}},
       "Call failed: assemblyscript/node_modules holds the installed packages; only npminstall "
       "changes it."},
      {"Read", none, "Call failed: unknown ast activity \"Read\""},
      {"navigate", none, "Call failed: data.direction is required for ast navigate."},
      {"navigate",
       {{"direction", "sideways"}},
       "Call failed: unknown navigate direction \"sideways\""},
      {"update", {{"id", "n999999"}}, "Call failed: unknown node id \"n999999\""},
      {"update", none, "Call failed: update not supported for node kind *ast.SourceFile"},
      {"delete", none, "Call failed: cannot delete root node."},
      {"delete", {{"id", "n999999"}}, "Call failed: unknown node id \"n999999\""},
      {"create", none, "Call failed: data.kind is required for ast create"},
      {"create",
       {{"kind", "raw"}, {"snippet", " "}},
       "Call failed: data.snippet is required for ast create kind=raw"},
      {"create",
       {{"kind", "class"}, {"name", "C"}},
       "Call failed: unsupported create kind \"class\""},
      {"create",
       {{"kind", "typeAlias"}},
       "Call failed: data.name is required for ast create kind=typeAlias"},
      {"create",
       {{"kind", "enum"}, {"parentId", "n999999"}},
       "Call failed: unknown parentId \"n999999\""},
      {"setSource",
       {{"source", " "}, {"content", ""}},
       "Call failed: data.source is required for ast setSource (full file contents)."},
  };
  // Compares prefixes, as some refusals go on with details, such as the reason a file could not be
  // loaded.
  for (const Case& c : cases) {
    const std::string got = Ast(c.activity, c.data);
    EXPECT_TRUE(got.starts_with(c.want)) << c.activity << " " << c.data << "\n" << got;
  }
  // Calls the tool directly because Ast turns away arrays. "[1]" is valid JSON but no object.
  EXPECT_TRUE(
      ASTTool(p_, "read", "[1]").starts_with("Call failed: data must be valid JSON object: "));
  // Even a write without changes would show: the source has "{ alpha, beta }" with blanks inside
  // the braces, which the printer leaves out.
  EXPECT_EQ(Disk(), kSource) << "no refusal writes";

  // Refusals that need a node of the tree.
  EXPECT_EQ(
      Ast("delete", {{"id", Id("Identifier(\"alpha\")")}}),
      "Call failed: delete not supported for parent=*ast.ImportSpecifier child=*ast.Identifier");
  // An imported name can be removed neither from its specifier nor from the list of names, though
  // the whole import declaration can be deleted.
  EXPECT_EQ(Ast("delete", {{"id", Id("ImportSpecifier")}}),
            "Call failed: delete not supported for parent=*ast.NamedImports "
            "child=*ast.ImportSpecifier");
  EXPECT_EQ(Ast("delete", {{"id", Id("Identifier(\"Colour\")")}}),
            "Call failed: delete not supported for parent=*ast.EnumDeclaration "
            "child=*ast.Identifier");
  EXPECT_EQ(Ast("create", {{"kind", "enum"},
                           {"name", "E"},
                           {"parentId", Id("InterfaceDeclaration(name=\"Item\",members=3)")}}),
            "Call failed: cannot insert statement into parent kind *ast.InterfaceDeclaration");
  EXPECT_EQ(Ast("update", {{"id", Id("ImportDeclaration")}, {"name", "x"}}),
            "Call failed: update not supported for node kind *ast.ImportDeclaration");
  EXPECT_EQ(Disk(), kSource);
}

TEST_F(ASTToolTest, EmptyDataAndPathForms) {
  EXPECT_EQ(ASTTool(p_, "read", ""),
            "Call failed: data.file is required (project-relative .ts path).");
  // Ast turns null into empty text, so the word "null" has to be passed directly. Both forms count
  // as data without a file.
  EXPECT_EQ(ASTTool(p_, "read", "null"),
            "Call failed: data.file is required (project-relative .ts path).");
  dir_.Put("p/b.ts", "export const b = 1;\n");
  dir_.Put("p/X.TS", "export const x = 1;\n");
  // The activity is trimmed and the path is cleaned before use: "a/../b.ts" is answered as "b.ts",
  // although no directory "a" was made.
  EXPECT_EQ(AstJson(" read ", {{"file", "a/../b.ts"}})["file"], "b.ts");
  // The .ts ending is matched without regard to case, and the name keeps its own.
  EXPECT_EQ(AstJson("read", {{"file", "X.TS"}})["file"], "X.TS");
  // "Read" loads the tree before refusing the activity.
  EXPECT_TRUE(Ast("Read", {{"file", "./b.ts"}}).starts_with("Call failed: unknown ast activity"));
  std::lock_guard lock(p_.ast.mu);
  EXPECT_TRUE(p_.ast.files.contains("b.ts"));
}

TEST_F(ASTToolTest, UpdatesPerKind) {
  struct Case {
    std::string summary;
    Json data;
    std::string printed;  // a line the file holds afterwards
  };
  // The cases run in order on one tree, so the second expects "gamma" from the first. For an
  // identifier, name wins over text. "VariableStatement" carries no name and matches the first in
  // id order, the one inside the namespace. The minus of -10 belongs to the parent node, so text
  // "42" prints as -42.
  const std::vector<Case> cases{
      {"Identifier(\"beta\")", {{"name", "gamma"}, {"text", "ignored"}}, "import {alpha, gamma}"},
      {"Identifier(\"alpha\")", {{"text", "first"}}, "import {first, gamma}"},
      {"EnumDeclaration(name=\"Colour\",members=2)",
       {{"name", "Hue"}, {"leadingComment", "Hues"}},
       "// Hues\nexport enum Hue {"},
      {"EnumMember(name=\"Green\",hasInitializer=false)", {{"name", "Blue"}}, "\tBlue\n}"},
      {"InterfaceDeclaration(name=\"Item\",members=3)", {{"name", "Thing"}}, "interface Thing {"},
      {"PropertySignature",
       {{"name", "label"}, {"trailingComment", "shown"}, {"optional", true}},
       "\tlabel?: string; // shown\n"},
      {"ModuleDeclaration(name=\"Space\")",
       {{"name", "Room"}, {"leadingComment", ""}},
       "\nexport namespace Room {"},
      {"TypeAliasDeclaration(name=\"Pair\")", {{"name", "Couple"}}, "export type Couple ="},
      {"VariableStatement", {{"leadingComment", "line one\nline two"}}, "line two"},
      {"StringLiteral(\"in\")", {{"text", "it's"}}, "= 'it\\'s';"},
      {"NumericLiteral(\"10\")", {{"text", "42"}}, "= -42;"},
  };
  // Seven counts the top-level statements: import, enum, interface, namespace, two constants and
  // the type. The cursor starts at this root.
  const std::string root = Id("SourceFile(statements=7)");
  for (const Case& c : cases) {
    const std::string id = Id(c.summary);
    const Json before = Nodes();
    Json data = c.data;
    data["id"] = id;
    const Json after = AstJson("update", data);
    EXPECT_EQ(after["node"]["id"], id) << c.summary;
    EXPECT_EQ(after["currentId"], root) << "an update leaves the cursor";
    EXPECT_NE(Disk().find(c.printed), std::string::npos) << c.summary << "\n" << Disk();
    // Comparing with the printed tree catches an edit that reached the cache but not the file, or
    // the reverse.
    EXPECT_EQ(Disk(), Printed());
    std::vector<std::string> ids_before, ids_after;
    for (const auto& [k, v] : before.items())
      ids_before.push_back(k);
    const Json now = Nodes();
    for (const auto& [k, v] : now.items())
      ids_after.push_back(k);
    EXPECT_EQ(ids_before, ids_after) << "updates keep every id";
  }
}

TEST_F(ASTToolTest, DeletesFromEachParentKind) {
  struct Case {
    std::string child;   // summary of the node to delete
    std::string parent;  // kind of the parent it answers with
    std::string gone;    // text the file no longer holds
  };
  // These deletes also run in order on one tree. Some leave a parent without a part, such as a
  // property without its name or a minus without its operand, and the file must still match the
  // printed tree.
  const std::vector<Case> cases{
      {"EnumMember(name=\"Green\",hasInitializer=false)", "EnumDeclaration", "Green"},
      {"NumericLiteral(\"1\")", "EnumMember", "Red = 1"},
      {"IndexSignature", "InterfaceDeclaration", "[key: string]"},
      {"Identifier(\"count\")", "PropertySignature", "count"},
      {"StringLiteral(\"x\")", "LiteralType", "'x'"},
      {"ParenthesizedType", "ArrayType", "(string)"},
      {"TupleType", "UnionType", "[string, number]"},
      {"StringLiteral(\"b\")", "ArrayLiteralExpression", "'b'"},
      {"NumericLiteral(\"10\")", "PrefixUnaryExpression", "10"},
      {"VariableStatement", "ModuleBlock", "inner"},
      {"ImportDeclaration", "SourceFile", "import"},
  };
  for (const Case& c : cases) {
    const std::string id = Id(c.child);
    const Json answer = AstJson("delete", {{"id", id}});
    EXPECT_EQ(answer["node"]["kind"], c.parent) << c.child;
    // Unlike an update, a delete moves the cursor, since the node it may have stood on is gone.
    EXPECT_EQ(answer["currentId"], answer["node"]["id"]) << "the cursor moves to the parent";
    EXPECT_FALSE(Nodes().contains(id));
    EXPECT_EQ(Disk().find(c.gone), std::string::npos) << c.child << "\n" << Disk();
    EXPECT_EQ(Disk(), Printed());
  }
  // Without an id the cursor's node goes.
  const std::string list = Id("VariableDeclarationList(decls=1)");
  // With the import deleted, the root's children are enum 0, interface 1, namespace 2, then limit
  // at 3. The first step down goes to index 3 and the second, without an index, to the first
  // child, which is the declaration list of limit. The list inside the namespace went with its
  // statement, so Id finds this same one.
  AstJson("navigate", {{"direction", "root"}});
  std::string cursor;
  for (const std::string dir : {"down", "down"}) {
    Json data{{"direction", dir}};
    if (cursor.empty()) data["childIndex"] = 3;
    cursor = AstJson("navigate", data)["currentId"];
  }
  EXPECT_EQ(cursor, list);
  EXPECT_EQ(AstJson("delete", Json::object())["node"]["kind"], "VariableStatement");
  EXPECT_EQ(Disk(), Printed());
}

TEST_F(ASTToolTest, CreatesEachKindWithIdsAboveAllBefore) {
  // An id that leaves with a delete is never handed out again.
  const std::string deleted = Id("TypeAliasDeclaration(name=\"Pair\")");
  AstJson("delete", {{"id", deleted}});
  // Ids are a letter and a zero-padded decimal number: "n000012" gives 12 once substr(1) drops the
  // letter.
  int highest = 0;
  const Json before = Nodes();
  for (const auto& [id, node] : before.items())
    highest = std::max(highest, std::stoi(id.substr(1)));
  // The deleted id is no longer among the nodes, so it is added by hand. Otherwise handing it out
  // again could go unnoticed.
  highest = std::max(highest, std::stoi(deleted.substr(1)));

  struct Case {
    Json data;
    std::string printed;
    std::string kind;
  };
  // Fields left out take defaults: type string and value 0 for a constant, string for an alias.
  // The name " x " is trimmed. The raw case must stay last, because the check after the loop
  // expects its two statements at the end of the root.
  const std::vector<Case> cases{
      {{{"kind", "const"}, {"name", " x "}}, "export const x: string = 0;\n", "VariableStatement"},
      {{{"kind", "const"}, {"name", "y"}, {"typeText", "i32"}, {"initializerText", "7"}},
       "export const y: i32 = 7;\n",
       "VariableStatement"},
      {{{"kind", "typeAlias"}, {"name", "T"}}, "export type T = string;\n", "TypeAliasDeclaration"},
      {{{"kind", "enum"}, {"name", "E"}}, "export enum E {\n\n}\n", "EnumDeclaration"},
      {{{"kind", "interface"}, {"name", "I"}}, "export interface I {\n}\n", "InterfaceDeclaration"},
      {{{"kind", "namespace"}, {"name", "N"}}, "export namespace N {\n\n}\n", "ModuleDeclaration"},
      {{{"kind", "raw"}, {"snippet", "export const a = 1;\nexport const b = 2;"}},
       "export const a = 1;\n\nexport const b = 2;\n",
       "VariableStatement"},
  };
  for (const Case& c : cases) {
    const Json answer = AstJson("create", c.data);
    // Stops the test here, as the lines below read the id out of the node.
    ASSERT_TRUE(answer.contains("node")) << answer;
    EXPECT_EQ(answer["node"]["kind"], c.kind);
    EXPECT_EQ(answer["currentId"], answer["node"]["id"]);
    // highest is raised after each case, so a new id must exceed those of the earlier creates too.
    EXPECT_GT(std::stoi(answer["node"]["id"].get<std::string>().substr(1)), highest);
    EXPECT_TRUE(Disk().ends_with(c.printed)) << Disk();
    EXPECT_EQ(Disk(), Printed());
    const Json now = Nodes();
    for (const auto& [id, node] : now.items())
      highest = std::max(highest, std::stoi(id.substr(1)));
  }
  // The two statements of the raw snippet: the answer names the first.
  const Json root = Nodes()[AstJson("read", {{"selector", "root"}})["rootId"].get<std::string>()];
  const auto& children = root["childIds"];
  // The snippet appended a and then b, so a is the last child but one, and the cursor was left on
  // it.
  EXPECT_EQ(AstJson("read", Json::object())["currentId"], children[children.size() - 2]);

  // Into a namespace body.
  const std::string body = Id("ModuleBlock(statements=0)");
  // Only the new namespace has an empty body, as Space still holds inner, so the summary with
  // statements=0 finds the right block. The constant goes inside it, indented by a tab, and not to
  // the end of the file.
  AstJson("create", {{"kind", "const"}, {"name", "z"}, {"parentId", body}});
  EXPECT_NE(Disk().find("export namespace N {\n\texport const z: string = 0;\n}"),
            std::string::npos)
      << Disk();
}

TEST_F(ASTToolTest, NavigatesAndClampsChildIndex) {
  const std::string root = AstJson("read", {{"selector", "root"}})["rootId"];
  // The root has no parent, so going up leaves the cursor where it is.
  EXPECT_EQ(AstJson("navigate", {{"direction", "up"}})["currentId"], root);
  const std::string iface = Id("InterfaceDeclaration(name=\"Item\",members=3)");
  const Json children = Nodes()[iface]["childIds"];  // the name and three members
  // Must hold before the loop, which indexes up to 3.
  ASSERT_EQ(children.size(), 4u);
  struct Case {
    Json index;
    std::size_t want;
  };
  // With four children, 99 is cut to 3 and -1 raised to 0, while 1.7 loses its fraction and gives
  // 1. The string "2" is not taken as a number and gives 0. The null case sends no index at all,
  // which also means 0.
  for (const Case& c : std::vector<Case>{{99, 3}, {-1, 0}, {1.7, 1}, {"2", 0}, {nullptr, 0}}) {
    // Place the cursor on the interface: down from the root to the third statement.
    AstJson("navigate", {{"direction", "root"}});
    // Index 2 is the interface, after the import and the enum. Each round starts again from the
    // root because the one before left the cursor on a child.
    AstJson("navigate", {{"direction", "down"}, {"childIndex", 2}});
    Json data{{"direction", "down"}};
    if (!c.index.is_null()) data["childIndex"] = c.index;
    EXPECT_EQ(AstJson("navigate", data)["currentId"], children[c.want]) << c.index;
  }
  // Relies on the last case above having left the cursor on child 0, which has nothing before it.
  EXPECT_EQ(AstJson("navigate", {{"direction", "prev"}})["currentId"], children[0]) << "stays";
  EXPECT_EQ(AstJson("navigate", {{"direction", "next"}})["currentId"], children[1]);
  EXPECT_EQ(AstJson("navigate", {{"direction", "up"}})["currentId"], iface);
  // Read never moves the cursor.
  AstJson("read", {{"selector", "root"}});
  const Json current = AstJson("read", Json::object());
  EXPECT_EQ(current["node"]["id"], iface);
  // An unknown selector is answered with a JSON object holding an error, not with "Call failed"
  // text, so AstJson can parse it.
  const Json unknown = AstJson("read", {{"selector", "n424242"}});
  EXPECT_EQ(unknown["error"], "unknown node id");
  EXPECT_EQ(unknown["requestedId"], "n424242");
}

TEST_F(ASTToolTest, SetSourceRenumbersAndGetSourceReadsTheDisk) {
  const std::string node = Id("NumericLiteral(\"10\")");
  AstJson("update", {{"id", node}, {"text", "11"}});
  EXPECT_EQ(AstJson("getSource", Json::object())["source"], Printed());

  // Uses up further ids first, so that a root of n000001 afterwards shows that numbering began
  // anew.
  AstJson("create", {{"kind", "enum"}, {"name", "More"}});
  // When both are given, source wins over content. Ids noted before this call no longer refer to
  // the same nodes.
  const Json set = AstJson("setSource", {{"source", "export const a = 1;\n"}, {"content", "x"}});
  EXPECT_EQ(set["rootId"], "n000001");
  EXPECT_EQ(set["currentId"], "n000001");
  EXPECT_EQ(Disk(), "export const a = 1;\n");
  EXPECT_EQ(AstJson("read", {{"selector", "full"}})["ast"]["rootId"], "n000001");

  // content alone serves as well, and the file need not exist beforehand, unlike for read.
  const Json fresh = AstJson(
      "setSource", {{"file", "assembly/new/deep.ts"}, {"content", "export type T = string;\n"}});
  EXPECT_EQ(fresh["file"], "assembly/new/deep.ts");
  EXPECT_EQ(fresh["node"]["kind"], "SourceFile");
}

TEST_F(ASTToolTest, FindFiltersAndStopsAtTheCap) {
  // find searches the trees already cached and loads nothing itself, even though Ast names a file
  // that is on disk.
  EXPECT_EQ(Ast("find", Json::object()),
            "ast find: no TypeScript files loaded into the AST cache. Call ast read or ast "
            "setSource first.");
  std::string big;
  // Each line yields at least a statement, a declaration list, an identifier and a number, so 40
  // lines give 160 nodes or more, well over the cap of 100.
  for (int i = 0; i < 40; ++i)
    big += "export const c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  AstJson("setSource", {{"source", big}});
  const Json all = AstJson("find", Json::object());
  EXPECT_EQ(all["count"], 100);
  EXPECT_EQ(all["matches"].size(), 100u);
  EXPECT_EQ(all["truncated"], true);

  const std::string none = Ast("find", {{"name", "nothing-like-this"}});
  EXPECT_EQ(none, "{\n  \"matches\": [],\n  \"count\": 0\n}");
  // kind is trimmed and matched without regard to case. The quotes in name are those of the
  // summary Identifier("c39").
  const Json named = AstJson("find", {{"kind", " IDENTIFIER "}, {"name", "\"c39\""}});
  ASSERT_EQ(named["count"], 1);
  EXPECT_EQ(named["matches"][0]["kind"], "Identifier");
  EXPECT_EQ(named["matches"][0]["file"], kFile);
  EXPECT_FALSE(named.contains("truncated"));
  // A file that is not in the cache gives zero matches, not a refusal.
  EXPECT_EQ(AstJson("find", {{"file", "other.ts"}})["count"], 0);
  // text also ignores case. The quotes keep 17, 27 and 37 from matching 7.
  EXPECT_EQ(AstJson("find", {{"text", "numericliteral(\"7\")"}})["count"], 1);
}

TEST_F(ASTToolTest, RawFormLiteralsAreEdited) {
  dir_.Put("p/raw.ts", "function f(): string { return \"old\"; }\n");
  ASSERT_EQ(AstJson("read", {{"file", "raw.ts"}})["file"], "raw.ts");
  const Json found = AstJson("find", {{"file", "raw.ts"}, {"kind", "stringliteral"}});
  ASSERT_EQ(found["count"], 1) << found;
  // find calls the key nodeId, whereas update and delete take it as id.
  const std::string id = found["matches"][0]["nodeId"];
  AstJson("update", {{"file", "raw.ts"}, {"id", id}, {"text", "new \"one\""}});
  std::ifstream in(dir_["p/raw.ts"]);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Only the literal changes. Its double quotes stay, the ones inside the new text are escaped,
  // and the rest of the function is kept as written.
  EXPECT_EQ(text, "function f(): string { return \"new \\\"one\\\"\"; }\n");
  // The literal can be rewritten but not removed, because the raw statement around it does not
  // support deleting a child.
  EXPECT_EQ(Ast("delete", {{"file", "raw.ts"}, {"id", id}}),
            "Call failed: delete not supported for parent=*ast.RawStatementWithLiterals "
            "child=*ast.RangedStringLiteral");
}

}  // namespace
}  // namespace genebuilder
