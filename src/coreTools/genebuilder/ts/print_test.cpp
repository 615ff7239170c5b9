/*
 * Checks the printer on trees built by hand and on trees that come from Parse, comparing whole
 * outputs exactly. The parsed cases first assert whether the source was read as declarations or
 * kept raw, since the two take different paths through the printer. Other tests change literals or
 * comments in a tree and then look at the escaping, the skipped ranges and the comment form
 * chosen.
 */
#include "coreTools/genebuilder/ts/print.h"

#include <gtest/gtest.h>

#include "coreTools/genebuilder/ts/parse.h"

namespace genebuilder::ts {
namespace {

// The new node is owned by the caller, who moves it into its parent; the pointer is empty after
// that, so fields have to be filled in first.
template <class T>
Ptr<T> Make() {
  return std::make_unique<T>();
}

Ptr<Identifier> Name(std::string text) {
  auto id = Make<Identifier>();
  id->text = std::move(text);
  return id;
}

// Puts a plain identifier in type_name, so "i32" is printed just as given, with no check that such
// a type exists.
Ptr<TypeReference> Ref(std::string name) {
  auto ref = Make<TypeReference>();
  ref->type_name = Name(std::move(name));
  return ref;
}

// Built without the parser, so a failure here points at the printer or the tree types alone. It
// covers a one-line leading comment, a base type, an optional property with a trailing comment,
// and an index signature.
TEST(Print, WorkedExampleByteForByte) {
  auto iface = Make<InterfaceDeclaration>();
  iface->leading_comment = "Options of a tool.";
  iface->name = Name("Options");
  auto base = Make<ExpressionWithTypeArguments>();
  base->expression = Name("Base");
  auto clause = Make<HeritageClause>();
  clause->types.push_back(std::move(base));
  iface->heritage_clauses.push_back(std::move(clause));
  auto prop = Make<PropertySignature>();
  prop->name = Name("name");
  prop->question_token = true;
  prop->type = Ref("string");
  prop->trailing_comment = "shown to users";
  iface->members.push_back(std::move(prop));
  auto index = Make<IndexSignature>();
  auto param = Make<Parameter>();
  param->name = Name("key");
  param->type = Ref("string");
  index->parameters.push_back(std::move(param));
  index->type = Ref("i32");
  iface->members.push_back(std::move(index));
  SourceFile file;
  file.statements.push_back(std::move(iface));
  EXPECT_EQ(ASTToSource(file),
            "// Options of a tool.\n"
            "export interface Options extends Base {\n"
            "\tname?: string; // shown to users\n"
            "\t[key: string]: i32;\n"
            "}\n");
}

TEST(Print, FixedStyle) {
  struct Case {
    const char* source;
    const char* printed;
  };
  // Sources differ from the fixed style on purpose: semicolons and "export" are absent, the array
  // lacks commas, and a trailing comment of blanks disappears. Quotes and escapes of untouched
  // strings must come through unchanged.
  const Case cases[] = {
      {"", "\n"},
      {"const a = 1; type B = C", "export const a = 1;\n\nexport type B = C;\n"},
      {"enum E {}", "export enum E {\n\n}\n"},
      {"enum E { A = 1, B, }", "export enum E {\n\tA = 1,\n\tB\n}\n"},
      {"interface I {}", "export interface I {\n}\n"},
      {"interface I<T, U> extends A, B { a: {} }",
       "export interface I<T, U> extends A, B {\n\ta: {};\n}\n"},
      {"namespace N {}", "export namespace N {\n\n}\n"},
      {"import { a, b as c } from 'x'", "import {a, b as c} from 'x';\n"},
      {"import 'x'", "import 'x';\n"},
      {"import \"x\"", "import \"x\";\n"},
      {"import d, * as n from 'x'", "import d, * as n from 'x';\n"},
      {"export * from \"./core\"", "export * from \"./core\";\n"},
      {"const a: (A | B)[] = [1 -2 'x'], b: [A, B][];",
       "export const a: (A | B)[] = [1, -2, 'x'], b: [A, B][];\n"},
      {"const s = 'it\\'s', t = \"q\\\"\";", "export const s = 'it\\'s', t = \"q\\\"\";\n"},
      {"interface I { a?: T; //   \n}", "export interface I {\n\ta?: T;\n}\n"},
      {"/* one line */ type A = B", "// one line\nexport type A = B;\n"},
      {"type A = { b: { c: D } }", "export type A = {\n\tb: {\n\t\tc: D;\n\t};\n};\n"},
      {"namespace N {\n/** Two\n * lines */\nnamespace M {\n// above\nconst a = 1; const b = 2; } "
       "}",
       "export namespace N {\n"
       "\t/**\n"
       "\t * Two\n"
       "\t * lines\n"
       "\t */\n"
       "\texport namespace M {\n"
       "\t\t// above\n"
       "\t\texport const a = 1;\n"
       "\n"
       "\t\texport const b = 2;\n"
       "\t}\n"
       "}\n"},
  };
  for (const Case& c : cases) {
    auto file = Parse(c.source);
    // A raw tree would be copied from its source and never reach the layout code, so the case
    // stops here if parsing fell back to that form.
    ASSERT_FALSE(IsRaw(*file)) << c.source;
    EXPECT_EQ(ASTToSource(*file), c.printed) << c.source;
  }
}

TEST(Print, RawSourcesComeBackAsRead) {
  struct Case {
    const char* source;
    const char* printed;
  };
  // Only the line feeds at the end may change: none becomes one and three become one, while a
  // carriage return before the last feed stays.
  const Case cases[] = {
      {"class A {}\n", "class A {}\n"},
      {"class A {}", "class A {}\n"},
      {"class A {}\n\n\n", "class A {}\n"},
      {"class A {}\r\n", "class A {}\r\n"},
      {"f('a\\'b', \"c\")\n", "f('a\\'b', \"c\")\n"},
  };
  for (const Case& c : cases) {
    auto file = Parse(c.source);
    ASSERT_TRUE(IsRaw(*file)) << c.source;
    EXPECT_EQ(ASTToSource(*file), c.printed) << c.source;
  }
}

TEST(Print, EditedLiteralsAreEscapedForTheirQuote) {
  auto file = Parse("f('a', \"b\", 'c');");
  // The cast is unchecked and relies on this call being kept as one raw statement with its three
  // literals in source order.
  auto& raw = static_cast<RawStatementWithLiterals&>(*file->statements[0]);
  // Holds the other kind of quote as well, which must stay bare: here only the single quote, the
  // backslash and the control characters are escaped. The third literal is left alone and keeps
  // its source text.
  raw.literals[0]->text = "it's a \\ \t\n\r \"x\"";
  raw.literals[0]->dirty = true;
  raw.literals[1]->text = "say \"hi\" 'now'";
  raw.literals[1]->dirty = true;
  EXPECT_EQ(ASTToSource(*file),
            "f('it\\'s a \\\\ \\t\\n\\r \"x\"', \"say \\\"hi\\\" 'now'\", 'c');\n");

  // Ranges out of order, overlapping or outside the text are left as the text has them.
  raw.literals[0]->text = "X";
  // The first range ends at 4, so a start of 2 lies before text already written and the edit to
  // "Y" is dropped. The original b appears instead.
  raw.literals[1]->start = 2;  // overlaps the first
  raw.literals[1]->text = "Y";
  // The statement is 17 characters long, so this end lies outside it and c stays. Printing did not
  // change the raw text, so the second result starts from the same source as the first.
  raw.literals[2]->end = 1000;
  raw.literals[2]->text = "Z";
  EXPECT_EQ(ASTToSource(*file), "f('X', \"b\", 'c');\n");
}

TEST(Print, StringLiteralQuotes) {
  auto file = Parse("const a = 'x';");
  auto* s = static_cast<StringLiteral*>(As<VariableStatement>(file->statements[0].get())
                                            ->declaration_list->declarations[0]
                                            ->initializer.get());
  // No quote character is set, so the printer has to choose the single quote.
  s->quote = 0;
  EXPECT_EQ(ASTToSource(*file), "export const a = 'x';\n");
  // Once dirty, the value is escaped for the new quote, so the double quote inside it gains a
  // backslash.
  s->quote = '"';
  s->text = "a\"b";
  s->dirty = true;
  EXPECT_EQ(ASTToSource(*file), "export const a = \"a\\\"b\";\n");
}

// Comments that would end a block early or break their line are written so that the
// output still parses, to the same text.
TEST(Print, CommentsStayComments) {
  SourceFile file;
  auto alias = Make<TypeAliasDeclaration>();
  // The block end inside forces a run of line comments, although the text has two lines.
  alias->leading_comment = "a */ b\nc";
  alias->name = Name("A");
  alias->type = Ref("B");
  file.statements.push_back(std::move(alias));
  auto iface = Make<InterfaceDeclaration>();
  iface->name = Name("I");
  auto prop = Make<PropertySignature>();
  prop->name = Name("p");
  prop->type = Ref("T");
  prop->trailing_comment = "two\nlines";
  iface->members.push_back(std::move(prop));
  auto prop2 = Make<PropertySignature>();
  prop2->name = Name("q");
  prop2->type = Ref("T");
  prop2->trailing_comment = "x */\ny";
  iface->members.push_back(std::move(prop2));
  file.statements.push_back(std::move(iface));
  const std::string printed = ASTToSource(file);
  EXPECT_EQ(printed,
            "// a */ b\n// c\nexport type A = B;\n\n"
            "export interface I {\n\tp: T; /* two\nlines */\n\tq: T; // x */ y\n}\n");
  // Reading the output and printing it again must give the same text. The raw check matters
  // because a raw tree would pass that comparison merely by being copied.
  auto again = Parse(printed);
  ASSERT_FALSE(IsRaw(*again));
  EXPECT_EQ(ASTToSource(*again), printed);
}

}  // namespace
}  // namespace genebuilder::ts
