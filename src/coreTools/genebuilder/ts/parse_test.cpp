/*
 * Checks both outcomes of Parse: a syntax tree for sources inside the subset, and a single raw
 * statement for the rest. Tables of sources are compared with tree dumps or with literal ranges,
 * and separate tests look at fields the dumps leave out, such as comments and quotes. The last
 * tests go past the nesting and size limits, where the raw form is expected as well.
 */
#include "coreTools/genebuilder/ts/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreTools/genebuilder/ts/testing/tree_dump_test.h"

namespace genebuilder::ts {
namespace {

// The dumps show node kinds, names and literal texts. They carry no mark for "?", the minus
// operator or "export", so a mistake in those would pass here.
TEST(Parse, ReadsTheSubsetAsTrees) {
  struct Case {
    const char* source;
    const char* dump;
  };
  // The table holds the edge cases the parser accepts as well as plain ones: a source of comments
  // alone, array elements without commas, trailing commas, signatures without semicolons, a
  // repeated "export", empty import braces and keywords used as names.
  const Case cases[] = {
      {"", "SourceFile"},
      {"  // only a comment\n/* and a block */\n\t", "SourceFile"},
      {"type A = string;",
       "SourceFile(TypeAliasDeclaration(Identifier:A TypeReference(Identifier:string)))"},
      {"const a: (string[])[] = x;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "ArrayType(ParenthesizedType(ArrayType(TypeReference(Identifier:string)))) "
       "TypeReference(Identifier:x)))))"},
      {"const a = -5;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "PrefixUnaryExpression(NumericLiteral:5)))))"},
      {"const a = - -5;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "PrefixUnaryExpression(PrefixUnaryExpression(NumericLiteral:5))))))"},
      {"const a = [1 'b' c];",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "ArrayLiteralExpression(NumericLiteral:1 StringLiteral:b TypeReference(Identifier:c))))))"},
      {"const a = [1, 2,];",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "ArrayLiteralExpression(NumericLiteral:1 NumericLiteral:2)))))"},
      {"const a_1b = 1, c;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a_1b "
       "NumericLiteral:1) VariableDeclaration(Identifier:c))))"},
      {"const a = 'é';",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "StringLiteral:é))))"},
      {"const t: A.B | 'x' | 3 | [C, D] | {} = z;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:t "
       "UnionType(TypeReference(QualifiedName(Identifier:A Identifier:B)) "
       "LiteralType(StringLiteral:x) LiteralType(NumericLiteral:3) "
       "TupleType(TypeReference(Identifier:C) TypeReference(Identifier:D)) TypeLiteral) "
       "TypeReference(Identifier:z)))))"},
      {"interface I { a?: string b: i32; [k: string]: i32 }",
       "SourceFile(InterfaceDeclaration(Identifier:I PropertySignature(Identifier:a "
       "TypeReference(Identifier:string)) PropertySignature(Identifier:b "
       "TypeReference(Identifier:i32)) IndexSignature(Parameter(Identifier:k "
       "TypeReference(Identifier:string)) TypeReference(Identifier:i32))))"},
      {"enum E { A, B = -1, C = A, }",
       "SourceFile(EnumDeclaration(Identifier:E EnumMember(Identifier:A) EnumMember(Identifier:B "
       "PrefixUnaryExpression(NumericLiteral:1)) EnumMember(Identifier:C "
       "TypeReference(Identifier:A))))"},
      {"namespace N { export const a = 1; namespace M { type T = U } }",
       "SourceFile(ModuleDeclaration(Identifier:N ModuleBlock(VariableStatement("
       "VariableDeclarationList(VariableDeclaration(Identifier:a NumericLiteral:1))) "
       "ModuleDeclaration(Identifier:M ModuleBlock(TypeAliasDeclaration(Identifier:T "
       "TypeReference(Identifier:U)))))))"},
      {"export export * from \"./core\"", "SourceFile(ExportAllDeclaration(StringLiteral:./core))"},
      {"import d, * as ns from 'm'; import e, {f} from 'n'; import * as g from 'o'; import {} from "
       "'p'",
       "SourceFile(ImportDeclaration(ImportClause(Identifier:d NamespaceImport(Identifier:ns)) "
       "StringLiteral:m) ImportDeclaration(ImportClause(Identifier:e "
       "NamedImports(ImportSpecifier(Identifier:f))) StringLiteral:n) "
       "ImportDeclaration(ImportClause(NamespaceImport(Identifier:g)) StringLiteral:o) "
       "ImportDeclaration(ImportClause(NamedImports) StringLiteral:p))"},
      {"const type = from;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:type "
       "TypeReference(Identifier:from)))))"},
      {"/**/ const a = 1;",
       "SourceFile(VariableStatement(VariableDeclarationList(VariableDeclaration(Identifier:a "
       "NumericLiteral:1))))"},
  };
  for (const Case& c : cases) {
    auto file = Parse(c.source);
    // Checked apart from the dump, so that a failure tells at once whether the parser gave up or
    // built a different tree.
    EXPECT_FALSE(IsRaw(*file)) << c.source;
    EXPECT_EQ(Dump(file.get()), c.dump) << c.source;
  }
}

TEST(Parse, InterfaceHeaderAndQuotes) {
  auto file = Parse("interface I<T, U> extends A, B { 'x': T }");
  EXPECT_TRUE(IsRaw(*file));  // a quoted member name is not a property signature
  // The same header with an unquoted member name parses, which shows that the quoted name alone
  // caused the raw form above.
  file = Parse("interface I<T, U> extends A, B { x: \"q\" }");
  ASSERT_FALSE(IsRaw(*file));
  const auto* i = As<InterfaceDeclaration>(file->statements[0].get());
  ASSERT_NE(i, nullptr);
  ASSERT_EQ(i->type_parameters.size(), 2u);
  EXPECT_EQ(i->type_parameters[1]->name->text, "U");
  // "extends A, B" gives one clause for each base, so B is the only type of the second clause.
  ASSERT_EQ(i->heritage_clauses.size(), 2u);
  EXPECT_EQ(i->heritage_clauses[1]->types.size(), 1u);
  EXPECT_EQ(i->heritage_clauses[1]->types[0]->expression->text, "B");
  const auto* p = As<PropertySignature>(i->members[0].get());
  // A string used as a type is wrapped: the property's type is a LiteralType, and the
  // StringLiteral is its literal.
  const auto* lit = As<StringLiteral>(As<LiteralType>(p->type.get())->literal.get());
  // The literal keeps the kind of quote it was written with, next to a text without quotes.
  EXPECT_EQ(lit->quote, '"');
  EXPECT_FALSE(lit->dirty);
  EXPECT_FALSE(p->question_token);
}

// Every source here leaves the subset somewhere, so it comes back whole in raw form.
TEST(Parse, GivesUpToTheRawForm) {
  const std::vector<std::string> sources{
      "const a = 1",                // ";" missing at the end
      "const a = 1;;const b = 2;",  // a stray ";"
      "type A<T> = T;",             // type parameters on an alias
      "const a: string[][] = x;",   // two "[]" pairs
      "const a = 1.5;",             // a fraction
      "const a = 0x1F;",            // hexadecimal
      "const a = b.c;",             // member access
      "const a = f();",             // a call
      "const _x = 1;",              // "_" first
      "const $x = 1;",              // "$" first
      "\xEF\xBB\xBF"
      "const a = 1;",                         // a byte-order mark
      "const é = 1;",                         // non-ASCII outside strings and comments
      "interface I { m(): void; }",           // a method
      "interface I { a: A, b: B }",           // "," between members
      "interface I { readonly: string; }",    // a property named "readonly"
      "interface I { readonly a: string; }",  // the modifier has no place in the tree
      "const a = 1; /* open",                 // unterminated block comment
      "const a = 'open;",                     // unterminated string
      "import { type A } from 'x';",          // "type" in a named import
      "export * as ns from 'x';",             // "as" after "*"
      "import * from 'x';",                   // "*" without "as"
      "import a, b from 'x';",                // neither "*" nor "{" after the default
      "import {a b} from 'x';",               // neither "," nor "}" in named imports
      "import a 'x';",                        // no "from"
      "enum E { A B }",                       // neither "," nor "}"
      "let a = 1;",
      "function f() {}",
      "class C {}",
      "declare const a: i32;",
      "export { a };",
      "const a = `t`;",
      "const a = b as C;",
      "type F = (a: A) => B;",
      "type K = keyof A;",
      "type X = | A;",
      "type X = -1;",
      "type T = [];",
      "type T = [A,];",
      "interface I<T extends U> {}",
      "interface I extends A.B {}",
      "interface I extends A<B> {}",
      "const a = 1; x / y",
      "namespace N { export const a = 1;",
  };
  for (const std::string& s : sources) {
    auto file = Parse(s);
    // ASSERT, not EXPECT, because the static_cast below is valid only for a raw statement.
    ASSERT_TRUE(IsRaw(*file)) << s;
    const auto& raw = static_cast<const RawStatementWithLiterals&>(*file->statements[0]);
    // The raw text is the whole source, including declarations that were read before the give-up.
    EXPECT_EQ(raw.text, s);
    // Each literal is the text between its quotes.
    for (const auto& lit : raw.literals) {
      // An opening quote comes before each literal, so start is at least 1; the check on the byte
      // at start - 1 relies on it.
      ASSERT_GT(lit->start, 0) << s;
      EXPECT_EQ(s.substr(lit->start, lit->end - lit->start), lit->text) << s;
      EXPECT_EQ(static_cast<unsigned char>(s[lit->start - 1]), lit->quote) << s;
      EXPECT_EQ(static_cast<unsigned char>(s[lit->end]), lit->quote) << s;
    }
  }
}

TEST(Parse, RawFormLiteralRanges) {
  // The expected literal: its text, the byte range between the quotes with end exclusive, and the
  // quote character.
  struct Lit {
    std::string text;
    std::int64_t start, end;
    unsigned char quote;
  };
  struct Case {
    std::string source;
    std::vector<Lit> literals;
  };
  // Each source also lies outside the subset, so that Parse itself takes the raw path. The offsets
  // count bytes: in "f('é')" the letter takes two in UTF-8, which makes the range 3 to 5. In
  // "f('a\nb');\n'c'" the quotes at 2 and 6 both meet a line feed first, so only c at 11 is a
  // literal.
  const std::vector<Case> cases{
      {"x='a';", {{"a", 3, 4, '\''}}},
      {"x = \"a\\\"b\" + 'c';", {{"a\\\"b", 5, 9, '"'}, {"c", 14, 15, '\''}}},
      // Quotes in comments form no literal.
      {"// it's\n/* \"no\" */ f('y');", {{"y", 22, 23, '\''}}},
      // An apostrophe without its closing quote on the line is passed over.
      {"let don't = 1;\nf(\"z\");", {{"z", 18, 19, '"'}}},
      {"f('a\nb');\n'c'", {{"c", 11, 12, '\''}}},
      {"import { type A } from 'x';", {{"x", 24, 25, '\''}}},
      {"f('é')", {{"é", 3, 5, '\''}}},
      {"no literals at all", {}},
  };
  for (const Case& c : cases) {
    auto file = Parse(c.source);
    ASSERT_TRUE(IsRaw(*file)) << c.source;
    const auto& raw = static_cast<const RawStatementWithLiterals&>(*file->statements[0]);
    // ASSERT, because the loop below indexes both lists by the same position.
    ASSERT_EQ(raw.literals.size(), c.literals.size()) << c.source;
    for (std::size_t i = 0; i < c.literals.size(); ++i) {
      const auto& got = *raw.literals[i];
      EXPECT_EQ(got.text, c.literals[i].text) << c.source;
      EXPECT_EQ(got.start, c.literals[i].start) << c.source;
      EXPECT_EQ(got.end, c.literals[i].end) << c.source;
      EXPECT_EQ(got.quote, c.literals[i].quote) << c.source;
      EXPECT_FALSE(got.dirty);
      // Cuts the range out of the source itself, which ties the offsets to the text and guards
      // against a wrong number in the table.
      EXPECT_EQ(c.source.substr(got.start, got.end - got.start), got.text);
    }
  }
}

TEST(Parse, CommentsGoToTheirDeclarations) {
  // The input mixes both comment styles with standalone and trailing places, and its last member
  // line ends in a carriage return and a line feed.
  auto file = Parse(
      "//   line above\n"
      "const a = 1;\n"
      "/**\n"
      " * Doc of\n"
      " *   several lines.\n"
      " */\n"
      "interface I {\n"
      "  // lead\n"
      "  a: string; // trail  \n"
      "  b: i32; //\tkeeps the tab\r\n"
      "}\n");
  ASSERT_FALSE(IsRaw(*file));
  // All spaces after "//" are dropped, not just the first.
  EXPECT_EQ(As<VariableStatement>(file->statements[0].get())->leading_comment, "line above");
  const auto* i = As<InterfaceDeclaration>(file->statements[1].get());
  // The blanks and stars that begin each line are gone, with the extra indentation of the second
  // line, and so are the empty first and last lines of the comment.
  EXPECT_EQ(i->leading_comment, "Doc of\nseveral lines.");
  const auto* a = As<PropertySignature>(i->members[0].get());
  EXPECT_EQ(a->leading_comment, "lead");
  // Spaces at the end of a line comment stay, unlike the ones that lead it.
  EXPECT_EQ(a->trailing_comment, "trail  ");
  const auto* b = As<PropertySignature>(i->members[1].get());
  // A tab is not among the blanks skipped after "//", and the comment runs up to the line feed, so
  // the carriage return belongs to the text.
  EXPECT_EQ(b->trailing_comment, "\tkeeps the tab\r");
}

TEST(Parse, RunOfStandaloneCommentsIsKeptWhole) {
  // The empty block comment adds nothing but its joining line feed, which is why an empty line
  // stands between "two" and "three" in the result.
  auto file = Parse("// one\n/* two */\n/**/\n// three\nenum E { A }");
  ASSERT_FALSE(IsRaw(*file));
  EXPECT_EQ(As<EnumDeclaration>(file->statements[0].get())->leading_comment, "one\ntwo\n\nthree");
}

TEST(Parse, CarriageReturnsStayInLineComments) {
  auto file = Parse("// above\r\nconst a = 1;\r\n");
  ASSERT_FALSE(IsRaw(*file));
  // The carriage return is kept as part of the comment, while those between tokens are skipped as
  // blanks.
  EXPECT_EQ(As<VariableStatement>(file->statements[0].get())->leading_comment, "above\r");
}

TEST(Parse, NonAsciiInStringsAndCommentsIsCarriedThrough) {
  // In UTF-8 the bytes of a non-ASCII character are all 0x80 or above, so none can be taken for a
  // quote, a backslash or a line feed, and the text passes through unchanged.
  auto file = Parse("// grüße\nconst a = '日本';");
  ASSERT_FALSE(IsRaw(*file));
  const auto* v = As<VariableStatement>(file->statements[0].get());
  EXPECT_EQ(v->leading_comment, "grüße");
  EXPECT_EQ(String(*v->declaration_list->declarations[0]->initializer), "日本");
}

// Nesting beyond the limit must end in the raw form, not in a stack overflow.
TEST(Parse, DeepNestingEndsInRawForm) {
  // Builds depth copies of open, then inner, then depth copies of close: "((B))" for depth 2 with
  // parentheses.
  auto nested = [](const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
      s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
      s += close;
    return s;
  };
  struct Case {
    std::string prefix, open, inner, close, suffix;
  };
  // One case for each way to recurse: parentheses, tuples and type literals through ParseType,
  // arrays and minus signs through ParseInitializer, and namespaces. The minus sign has nothing to
  // close, so its close text is empty.
  const Case cases[] = {
      {"type A = ", "(", "B", ")", ";"},      {"type A = ", "[", "B", "]", ";"},
      {"type A = ", "{ a: ", "B", " }", ";"}, {"const a = ", "[", "1", "]", ";"},
      {"const a = ", "-", "1", "", ";"},      {"", "namespace N { ", "", "}", ""},
  };
  for (const Case& c : cases) {
    // 100 levels stay under the limit of 256, so a raw result here would mean that the pattern
    // itself does not parse.
    const std::string shallow = c.prefix + nested(c.open, c.inner, c.close, 100) + c.suffix;
    EXPECT_FALSE(IsRaw(*Parse(shallow))) << c.open;
    // 257 is the smallest depth that fails in all cases. Namespaces count one level each, so 256
    // of them still parse, while 256 parentheses already need 257 calls of ParseType, one of them
    // for the inner B. The depth of 10000 shows that recursion stops at the limit, however long
    // the input.
    for (int depth : {kMaxNesting + 1, 10000}) {
      const std::string deep = c.prefix + nested(c.open, c.inner, c.close, depth) + c.suffix;
      EXPECT_TRUE(IsRaw(*Parse(deep))) << c.open << " " << depth;
    }
  }
}

TEST(Parse, LargeSourcesStayRaw) {
  std::string big;
  // Stops at the first size above the limit: 279621 lines of 15 bytes make 4194315 bytes, against
  // a limit of 4194304.
  while (big.size() <= kMaxParsedSize)
    big += "const a = 'x';\n";
  // Every line is inside the subset, so size alone can lead to the raw form.
  auto file = Parse(big);
  ASSERT_TRUE(IsRaw(*file));
  // Each 15-byte line holds one literal, so the division gives the number of lines, and the scan
  // must have gone through the whole text to match it.
  EXPECT_EQ(static_cast<const RawStatementWithLiterals&>(*file->statements[0]).literals.size(),
            big.size() / 15);
}

}  // namespace
}  // namespace genebuilder::ts
