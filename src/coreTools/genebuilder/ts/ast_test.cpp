/*
 * Checks the token kinds' names, the order in which Walk visits a tree, and the identity and
 * display text of nodes. The walk tests parse a short source and compare either a flat list of
 * visits, end signals included, or a nested dump of the tree.
 */
#include "coreTools/genebuilder/ts/ast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreTools/genebuilder/ts/parse.h"
#include "coreTools/genebuilder/ts/testing/tree_dump_test.h"

namespace genebuilder::ts {
namespace {

TEST(Kind, DisplayNamesAndLiteralKinds) {
  // Listed in enum order, so the index is the kind's value. The literal kinds are the run from 2
  // (Comment) to 6 (String). With 24 names the valid values end at 23, so 24 and -1 fall to the
  // "token(n)" form.
  const std::vector<std::string> names{
      "Illegal", "EOF", "Comment", "LineComment", "Ident", "Number", "String", "|",
      "=",       "-",   "*",       "(",           ")",     "[",      "]",      "{",
      "}",       "<",   ">",       ",",           ".",     ":",      ";",      "?"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto kind = static_cast<Kind>(i);
    EXPECT_EQ(String(kind), names[i]);
    EXPECT_EQ(IsLiteral(kind), i >= 2 && i <= 6) << names[i];
  }
  EXPECT_EQ(String(Kind::Minus), "-");
  EXPECT_EQ(String(static_cast<Kind>(24)), "token(24)");
  EXPECT_EQ(String(static_cast<Kind>(-1)), "token(-1)");
}

// Records what Walk hands the visitor: type names, "end" for the end-of-children signal.
class Recorder : public Visitor {
 public:
  // The parser never builds a RawStatement, so the default skips nothing.
  explicit Recorder(NodeType skip = NodeType::RawStatement) : skip_(skip) {}
  // Returning itself puts the whole walk into one list; null for the skipped type makes Walk prune
  // there.
  Visitor* Visit(Node* node) override {
    if (node == nullptr) {
      seen.emplace_back("end");
      return this;
    }
    seen.emplace_back(NodeTypeName(node->node_type));
    return node->node_type == skip_ ? nullptr : this;
  }
  std::vector<std::string> seen;

 private:
  NodeType skip_;
};

// The names are copied into strings, so the result outlives the tree, which is freed on return.
std::vector<std::string> WalkOf(std::string_view source, NodeType skip = NodeType::RawStatement) {
  auto file = Parse(source);
  Recorder r(skip);
  Walk(&r, file.get());
  return r.seen;
}

TEST(Walk, VisitsNodesBeforeChildrenAndEndsEveryVisitedNode) {
  // Eight nodes give eight "end" entries. The last five close the number, its declaration, the
  // list, the statement and the file.
  EXPECT_EQ(WalkOf("const a: T = 1;"),
            (std::vector<std::string>{"SourceFile", "VariableStatement", "VariableDeclarationList",
                                      "VariableDeclaration", "Identifier", "end", "TypeReference",
                                      "Identifier", "end", "end", "NumericLiteral", "end", "end",
                                      "end", "end", "end"}));
  EXPECT_EQ(WalkOf(""), (std::vector<std::string>{"SourceFile", "end"}));
}

TEST(Walk, ChildOrderAndSkippedParts) {
  struct Case {
    const char* source;
    const char* dump;
  };
  const Case cases[] = {
      // Type parameters and heritage clauses are not walked.
      {"interface I<T> extends B { a: T; }",
       "SourceFile(InterfaceDeclaration(Identifier:I PropertySignature(Identifier:a "
       "TypeReference(Identifier:T))))"},
      {"import 'm';", "SourceFile(ImportDeclaration(StringLiteral:m))"},
      {"import { a, b as c } from 'm';",
       "SourceFile(ImportDeclaration(ImportClause(NamedImports(ImportSpecifier(Identifier:a) "
       "ImportSpecifier(Identifier:b Identifier:c))) StringLiteral:m))"},
      {"import d from 'm';",
       "SourceFile(ImportDeclaration(ImportClause(Identifier:d) StringLiteral:m))"},
      {"x = 'a' + \"b\";",
       "SourceFile(RawStatementWithLiterals(RangedStringLiteral:a RangedStringLiteral:b))"},
  };
  for (const Case& c : cases) {
    auto file = Parse(c.source);
    EXPECT_EQ(Dump(file.get()), c.dump) << c.source;
  }
}

TEST(Walk, NullVisitorSkipsChildrenAndEndSignal) {
  // Six names but five ends: the skipped statement gets none, and the walk goes on with its
  // sibling.
  EXPECT_EQ(WalkOf("const a = 1; type B = C;", NodeType::VariableStatement),
            (std::vector<std::string>{"SourceFile", "VariableStatement", "TypeAliasDeclaration",
                                      "Identifier", "end", "TypeReference", "Identifier", "end",
                                      "end", "end", "end"}));
}

TEST(Node, DisplayTextAndIdentity) {
  PropertySignature p;
  EXPECT_EQ(String(p), " / ");
  p.leading_comment = "lead";
  p.trailing_comment = "trail";
  EXPECT_EQ(String(p), "lead / trail");
  ModuleDeclaration m;
  m.leading_comment = "not shown";
  EXPECT_EQ(String(m), "");
  EnumMember e;
  e.leading_comment = "member";
  EXPECT_EQ(String(e), "member");
  // A node made after another one is gone never takes its identity.
  std::uint64_t first = 0;
  {
    // The inner scope destroys this node before the next one is built, so the next may land at the
    // same address and only the serial can tell them apart.
    Identifier gone;
    first = gone.serial;
  }
  Identifier next;
  EXPECT_NE(next.serial, first);
}

}  // namespace
}  // namespace genebuilder::ts
