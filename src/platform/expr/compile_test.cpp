// (source, compile settings) -> the program's static type, or the compile error with its position.
#include <gtest/gtest.h>

#include "platform/expr/expr.h"
#include "platform/expr/testing/test_env.h"

namespace platform::expr {
namespace {

using testing::OptionsFor;
using testing::Setting;

// Checks the expression compiler from the outside: every table row feeds one source text to
// Compile under one group of settings and compares a single string with the outcome. OptionsFor
// turns the row's setting into options, and the outcome is the static type's name on success or
// the full error message on failure, so both kinds of result share one column. Two further tests
// cover what suits the table badly: the position an error carries as data, and the limits on
// nesting and length, whose long inputs Repeat builds. Nothing is evaluated here; a passing row
// says only how the text compiles.
struct CompileCase {
  // C++ escapes apply first and the expression's own escapes second. A row with \\xff hands the
  // compiler four characters to decode, while \xff puts the raw byte into the source; both must
  // end in the same UTF-8 error. A char pointer also stops at the first NUL byte, so the NUL
  // escape is spelled \\0 and only the compiler turns it into a byte.
  const char* source;
  // Decides the result as much as the text does: messageSize > 1000 is a bool under kFilter, while
  // under kBlock the same text fails with "expected string, but got bool (1:1)".
  Setting setting;
  // The static type's name, or the whole error text.
  const char* want;
};

// The column in an error text shows what is blamed. A binary operator is blamed at its own sign:
// in "a" < 1 the quoted letter fills columns 1 to 3 and a space column 4, hence 1:5. A failed
// member is blamed at its name, so nil.a also gives 1:5, and a wrong built-in call at its start,
// 1:1. Columns count bytes: in "é" + $ the letter takes two, which puts the dollar sign at 8. An
// operand of unknown type passes the operand check, so "a" < x compiles to bool although "a" < 1
// does not.
const CompileCase kCompileCases[] = {
    // Literals and their lexical forms.
    {"42", Setting::kPlain, "int"},
    {"1_000", Setting::kPlain, "int"},
    {"0x1F", Setting::kPlain, "int"},
    {"0x1f_ff", Setting::kPlain, "int"},
    {"2.9", Setting::kPlain, "float"},
    {".5", Setting::kPlain, "float"},
    {"1e3", Setting::kPlain, "float"},
    {"1.5e-3", Setting::kPlain, "float"},
    {"9223372036854775807", Setting::kPlain, "int"},
    {"-9223372036854775808", Setting::kPlain, "int"},
    {"9223372036854775808", Setting::kPlain,
     "integer literal 9223372036854775808 does not fit in 64 bits (1:1)"},
    {"0x1_0000_0000_0000_0000", Setting::kPlain,
     "integer literal 0x1_0000_0000_0000_0000 does not fit in 64 bits (1:1)"},
    {"1e400", Setting::kPlain, "float literal 1e400 is out of range (1:1)"},
    {"1e-400", Setting::kPlain, "float literal 1e-400 is out of range (1:1)"},
    {"1__0", Setting::kPlain, "invalid number 1_ (1:1)"},
    {"1_", Setting::kPlain, "invalid number 1_ (1:1)"},
    {"0x", Setting::kPlain, "invalid number 0x (1:1)"},
    {"12abc", Setting::kPlain, "invalid number 12a (1:1)"},
    {"1e+", Setting::kPlain, "invalid number 1e+ (1:1)"},
    {"'single'", Setting::kPlain, "string"},
    {"`raw \\n`", Setting::kPlain, "string"},
    {"\"\\u00e9\\U0001F600\\x41\\0\"", Setting::kPlain, "string"},
    {"\"abc", Setting::kPlain, "unterminated string (1:1)"},
    {"`abc", Setting::kPlain, "unterminated string (1:1)"},
    {"\"a\\qb\"", Setting::kPlain, "invalid escape \\q (1:3)"},
    {"\"\\u12\"", Setting::kPlain, "invalid escape \\u: four hex digits expected (1:2)"},
    {"\"\\uD800\"", Setting::kPlain, "invalid escape: not a Unicode code point (1:2)"},
    {"\"\\U00110000\"", Setting::kPlain, "invalid escape: not a Unicode code point (1:2)"},
    {"\"\\xff\"", Setting::kPlain, "string is not valid UTF-8 (1:1)"},
    {"\"\xff\"", Setting::kPlain, "string is not valid UTF-8 (1:1)"},
    {"true", Setting::kPlain, "bool"},
    {"null", Setting::kPlain, "nil"},
    {"nil == null", Setting::kPlain, "bool"},
    // Positions count lines and byte columns from 1; tabs and CR are plain white space.
    {"a ==\n  #", Setting::kPlain, "unexpected character '#' (2:3)"},
    {"\t\r\n  @", Setting::kPlain, "unexpected character '@' (2:3)"},
    {"\"é\" + $", Setting::kPlain, "unexpected character '$' (1:8)"},
    {"a = 1", Setting::kPlain, "unexpected character '=' (1:3)"},
    {"a & b", Setting::kPlain, "unexpected character '&' (1:3)"},
    // Grammar.
    {"", Setting::kPlain, "unexpected end of expression (1:1)"},
    {"(1 + 2", Setting::kPlain, "expected ')', got end of expression (1:7)"},
    {"1 2", Setting::kPlain, "unexpected number 2 (1:3)"},
    {"a.", Setting::kPlain, "unexpected end of expression (1:3)"},
    {"a.1", Setting::kPlain, "unexpected number .1 (1:2)"},
    {"[1, 2,]", Setting::kPlain, "list"},
    {"[,]", Setting::kPlain, "unexpected ',' (1:2)"},
    {"{a: 1, \"any key\": 2, (\"c\"): 3,}", Setting::kPlain, "map"},
    {"{1: 2}", Setting::kPlain, "unexpected number 1 (1:2)"},
    {"{a 1}", Setting::kPlain, "unexpected number 1 (1:4)"},
    {"{(1): 2}", Setting::kPlain, "map key must be string, got int (1:3)"},
    {"{in: 1}.in", Setting::kPlain, "int"},
    {"a not b", Setting::kPlain, "unexpected name b (1:7)"},
    {"a ? b", Setting::kPlain, "expected ':', got end of expression (1:6)"},
    {"true ? 1 : 2", Setting::kPlain, "int"},
    {"true ? 1 : \"x\"", Setting::kPlain, "any"},
    {"true?.5:1", Setting::kPlain, "any"},
    {"a?.b?.[0]", Setting::kPlain, "any"},
    {"f(1, 2,)", Setting::kPlain, "any"},
    // Operators check operands whose types are both known.
    {"\"a\" < 1", Setting::kPlain, "operator < not defined on string and int (1:5)"},
    {"\"a\" < x", Setting::kPlain, "bool"},
    {"1 < 2.5", Setting::kPlain, "bool"},
    {"\"a\" <= \"b\"", Setting::kPlain, "bool"},
    {"[1] < [2]", Setting::kPlain, "operator < not defined on list and list (1:5)"},
    {"1 == \"1\"", Setting::kPlain, "bool"},
    {"1 + 2", Setting::kPlain, "int"},
    {"1 + 2.0", Setting::kPlain, "float"},
    {"7 / 2", Setting::kPlain, "int"},
    {"\"a\" + \"b\"", Setting::kPlain, "string"},
    {"[1] + [\"a\"]", Setting::kPlain, "list"},
    {"\"a\" + 1", Setting::kPlain, "operator + not defined on string and int (1:5)"},
    {"{} + {}", Setting::kPlain, "operator + not defined on map and map (1:4)"},
    {"\"a\" - \"b\"", Setting::kPlain, "operator - not defined on string and string (1:5)"},
    {"5 % 2", Setting::kPlain, "int"},
    {"5 % 2.0", Setting::kPlain, "operator % not defined on int and float (1:3)"},
    {"x % 2", Setting::kPlain, "any"},
    {"-\"a\"", Setting::kPlain, "operator - not defined on string (1:1)"},
    {"!1", Setting::kPlain, "operator ! not defined on int (1:1)"},
    {"not x", Setting::kPlain, "bool"},
    {"true && 1", Setting::kPlain, "operator && not defined on bool and int (1:6)"},
    {"1 or x", Setting::kPlain, "bool"},
    {"nil && true", Setting::kPlain, "operator && not defined on nil and bool (1:5)"},
    {"\"a\" ? 1 : 2", Setting::kPlain, "condition must be bool, got string (1:1)"},
    {"nil ?? 1", Setting::kPlain, "int"},
    {"\"a\" ?? 1", Setting::kPlain, "any"},
    {"\"a\" ?? \"b\"", Setting::kPlain, "string"},
    {"Label.team ?? 1", Setting::kDeclaredTest, "any"},
    {"x ?? 1", Setting::kPlain, "any"},
    {"1 in [1]", Setting::kPlain, "bool"},
    {"\"a\" in {a: 1}", Setting::kPlain, "bool"},
    {"1 in {a: 1}", Setting::kPlain, "operator in not defined on int and map (1:3)"},
    {"1 not in \"abc\"", Setting::kPlain, "operator not in not defined on int and string (1:3)"},
    {"1 in 2", Setting::kPlain, "operator in not defined on int and int (1:3)"},
    {"\"ab\" contains 1", Setting::kPlain, "operator contains not defined on string and int (1:6)"},
    {"\"ab\" startsWith \"a\" && \"ab\" endsWith \"b\"", Setting::kPlain, "bool"},
    {"\"x\" matches \"(?i)refund\"", Setting::kPlain, "bool"},
    {"\"x\" matches \"[\"", Setting::kPlain, "invalid pattern: missing ]: [ (1:13)"},
    {"\"x\" matches \"a{2,1001}\"", Setting::kPlain,
     "invalid pattern: invalid repetition size: {2,1001} (1:13)"},
    {"\"x\" matches y", Setting::kPlain, "bool"},
    // Members and indexes of known types.
    {"nil.a", Setting::kPlain, "cannot fetch a from nil (1:5)"},
    {"nil?.a", Setting::kPlain, "nil"},
    {"nil[0]", Setting::kPlain, "cannot index nil (1:4)"},
    {"1 .a", Setting::kPlain, "cannot fetch a from int (1:4)"},
    {"[1][\"a\"]", Setting::kPlain, "cannot index list with string (1:5)"},
    {"[1][0]", Setting::kPlain, "int"},
    {"{a: 1}[0]", Setting::kPlain, "cannot index map with int (1:8)"},
    {"\"abc\"[0]", Setting::kPlain, "string"},
    {"true[0]", Setting::kPlain, "cannot index bool (1:5)"},
    // Built-ins: arity and argument types.
    {"len(\"abc\")", Setting::kPlain, "int"},
    {"len(1)", Setting::kPlain, "len: argument 1 cannot be int (1:1)"},
    {"len()", Setting::kPlain, "len takes 1 argument, got 0 (1:1)"},
    {"lower(\"A\", \"B\")", Setting::kPlain, "lower takes 1 argument, got 2 (1:1)"},
    {"split(\"a,b\", \",\")", Setting::kPlain, "list"},
    {"join([\"a\"], 1)", Setting::kPlain, "join: argument 2 cannot be int (1:1)"},
    {"string(x)", Setting::kPlain, "string"},
    {"int(true)", Setting::kPlain, "int: argument 1 cannot be bool (1:1)"},
    {"float(\"2\")", Setting::kPlain, "float"},
    {"keys([1])", Setting::kPlain, "keys: argument 1 cannot be list (1:1)"},
    {"has({}, \"a\")", Setting::kPlain, "bool"},
    {"abs(-2.5)", Setting::kPlain, "float"},
    {"min(1, 2, 3)", Setting::kPlain, "int"},
    {"max(1, 2.5)", Setting::kPlain, "any"},
    {"min()", Setting::kPlain, "min takes at least 1 argument, got 0 (1:1)"},
    {"max([1])", Setting::kPlain, "max: argument 1 cannot be list (1:1)"},
    // The examples of the language.
    {"Label.route == \"billing\"", Setting::kFilter, "bool"},
    {"Label[\"route\"] == \"billing\"", Setting::kFilter, "bool"},
    {"messageSize > 1000", Setting::kFilter, "bool"},
    {"Message.Size > 1000", Setting::kFilter, "bool"},
    {"TotalTokenUsage.TotalTokens > 5000", Setting::kFilter, "bool"},
    {"Label.priority in [\"high\", \"urgent\"]", Setting::kFilter, "bool"},
    {"messageText contains \"invoice\"", Setting::kFilter, "bool"},
    {"messageText matches \"(?i)refund\"", Setting::kFilter, "bool"},
    {"Label.lang ?? \"en\"", Setting::kBlock, "any"},
    {"fromJSON(messageText).items[0].name", Setting::kBlock, "any"},
    {"toJSON({a: 1, b: [1, 2]})", Setting::kLintBlock, "string"},
    {"redact(messageText, \"email\")", Setting::kLintBlock, "string"},
    {"redact(messageText, {\"project\": \"lists/p.txt\"})", Setting::kLintBlock, "string"},
    {"toolcall(\"Orlune_tool\", \"a\", 1)", Setting::kLintBlock, "string"},
    {"sleep(2.9)", Setting::kLintBlock, "string"},
    {"systime(\"rfc3339\")", Setting::kLintBlock, "string"},
    {"debugPrint(Message)", Setting::kLintBlock, "string"},
    // A connection filter: a literal text and a syntax error do not compile; a text-valued
    // expression does (its type is unknown until it runs).
    {"\"billing\"", Setting::kFilter, "expected bool, but got string (1:1)"},
    {"Label.route ==", Setting::kFilter, "unexpected end of expression (1:15)"},
    {"Label.route = \"billing\"", Setting::kFilter, "unexpected character '=' (1:13)"},
    {"Message.Text", Setting::kFilter, "any"},
    {"(Label.lang ?? \"en\") == \"de\"", Setting::kFilter, "bool"},
    {"debugPrint(1, 2)", Setting::kFilter, "debugPrint takes 1 argument, got 2 (1:1)"},
    {"42", Setting::kFilter, "expected bool, but got int (1:1)"},
    // An Expression block: a bare comparison is refused; unknown names are of unknown type.
    {"messageSize > 1000", Setting::kBlock, "expected string, but got bool (1:1)"},
    {"!done", Setting::kBlock, "expected string, but got bool (1:1)"},
    {"1 + 1", Setting::kBlock, "expected string, but got int (1:1)"},
    {"messageText", Setting::kBlock, "any"},
    {"nobodyDefinesThis", Setting::kBlock, "any"},
    {"\"Re: \" + messageText", Setting::kBlock, "any"},
    {"upper(messageText)", Setting::kBlock, "string"},
    // The editor's checks: declared names and members, misspellings at their column.
    {"Message.Txt == \"x\"", Setting::kLintFilter, "type lintMessage has no field Txt (1:9)"},
    {"Message[\"Txt\"] == \"x\"", Setting::kLintFilter, "type lintMessage has no field Txt (1:9)"},
    {"Label.route == \"b\" &&\n  TokenUsage.TotalTokenz > 5", Setting::kLintFilter,
     "type lintTokenUsage has no field TotalTokenz (2:14)"},
    {"Mesage.Text == \"x\"", Setting::kLintFilter, "unknown name Mesage (1:1)"},
    {"Message.Text", Setting::kLintFilter, "expected bool, but got string (1:1)"},
    {"Message.Size > \"big\"", Setting::kLintFilter,
     "operator > not defined on int and string (1:14)"},
    {"Message.Size + 1 > 2 && Label.route == \"billing\"", Setting::kLintFilter, "bool"},
    {"len(Label) > 0 && Label.anything.deeper == nil", Setting::kLintFilter,
     "cannot fetch deeper from string (1:34)"},
    {"debugPrint(1, 2) == \"\"", Setting::kLintFilter, "debugPrint takes 1 argument, got 2 (1:1)"},
    {"Message.Text", Setting::kLintBlock, "string"},
    {"unknownName", Setting::kLintBlock, "any"},
    {"Extractions[0].Class", Setting::kLintBlock, "string"},
    {"Extractions[0].Clas", Setting::kLintBlock, "type lintExtraction has no field Clas (1:16)"},
    {"toJSON()", Setting::kLintBlock, "toJSON takes 1 argument, got 0 (1:1)"},
    {"Message.Size", Setting::kLintBlock, "expected string, but got int (1:1)"},
    // Declared from example values: records and maps keep their member types.
    {"Message.Size", Setting::kDeclaredTest, "int"},
    {"Message", Setting::kDeclaredTest, "ExpMessage"},
    {"Message.Sise", Setting::kDeclaredTest, "type ExpMessage has no field Sise (1:9)"},
    {"Label.route", Setting::kDeclaredTest, "string"},
    {"kind(1, 2)", Setting::kDeclaredTest, "kind takes 1 argument, got 2 (1:1)"},
    {"messageText()", Setting::kDeclaredTest, "messageText is not a function (string) (1:1)"},
    {"systime()", Setting::kDeclaredTest, "any"},
    {"nope", Setting::kDeclaredTest, "unknown name nope (1:1)"},
    {"nope(1)", Setting::kDeclaredTest, "unknown name nope (1:1)"},
    {"len(Label)", Setting::kDeclaredTest, "int"},
};

// Rows match on the whole string, so rewording a compiler message or moving a position by one
// column breaks each row that quotes it.
TEST(ExprCompile, Table) {
  // The check inside the loop is an EXPECT and not an ASSERT, so one wrong row does not hide the
  // rows after it.
  for (const CompileCase& c : kCompileCases) {
    // Options are made per row because neighbouring rows may ask for different settings.
    auto p = Compile(c.source, OptionsFor(c.setting));
    // A result holds either a program or an error, so ok() is asked before either is read. A row
    // that compiles when it should fail shows up as a type name compared with an error text.
    std::string got = p.ok() ? p->type().Name() : p.error().message();
    // The source is the row's only label. Where one text appears under several settings, as
    // Message.Text does, the expected string that gtest prints tells the rows apart.
    EXPECT_EQ(got, c.want) << "source: " << c.source;
  }
}

// The table sees a position only as digits inside a message. This test reads it as a Position
// attached to the error, so a caller can rely on line and column without parsing text.
TEST(ExprCompile, ErrorsCarryTheirPosition) {
  // The plus at the end has no right operand, so the error falls at the end of the input, on the
  // second line and after a trailing space that must still be counted.
  auto p = Compile("Label.route ==\n  \"a\" + ", OptionsFor(Setting::kFilter));
  // ASSERT leaves the test if the text compiles, because the next line reads an error that would
  // then not exist.
  ASSERT_FALSE(p.ok());
  const Position* pos = p.error().Detail<Position>();
  // Null would mean that the error carries no Position; stopping here keeps the lines below from
  // reading through the pointer.
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->line, 2);
  // Two spaces take columns 1 and 2, the quoted letter 3 to 5, a space 6, the plus 7 and the last
  // space 8. The missing operand is reported one past the last character, at 9.
  EXPECT_EQ(pos->column, 9);
}

// Builds the long inputs of the limit tests: Repeat("+1", 3) gives "+1+1+1".
std::string Repeat(std::string_view s, int n) {
  std::string out;
  // A count of zero or less skips the loop and gives an empty string.
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// Parentheses, flat chains and source length are tried just inside and just outside their limit.
// Brackets and prefix operators are tried with 5000 repeats, where the reported column 129 shows
// that the error is raised near the limit and not at the far end of the input.
TEST(ExprCompile, Limits) {
  // Common start of the expected messages; a failing row appends the position where the limit was
  // crossed.
  const std::string kDeep = "expression nests deeper than 128 levels";
  struct Case {
    // Owning strings, unlike the table's char pointers, because these sources are put together at
    // run time.
    std::string source;
    std::string want;  // empty: compiles
  };
  // The literal counts as a level: 127 parentheses plus the 1 make 128 and compile, while with 128
  // parentheses the 1 is level 129 and stands at column 129. In the chain 1+1+1 the k-th plus
  // stands at column 2k, so the 128th, which lifts the tree to 129 levels, is reported at 256. In
  // a.b.b the k-th member name stands at 2k + 1, hence 257. For length, the 1 and its spaces
  // together may fill kMaxSourceBytes exactly, and one more byte fails.
  const Case cases[] = {
      {Repeat("(", 127) + "1" + Repeat(")", 127), ""},
      {Repeat("(", 128) + "1" + Repeat(")", 128), kDeep + " (1:129)"},
      {Repeat("[", 127) + Repeat("]", 127), ""},
      {Repeat("[", 5000) + Repeat("]", 5000), kDeep + " (1:129)"},
      {Repeat("!", 5000) + "true", kDeep + " (1:129)"},
      {Repeat("-", 5000) + "1", kDeep + " (1:129)"},
      // A long flat chain makes a deep tree; the tree's depth is what the evaluator recurses.
      {"1" + Repeat("+1", 127), ""},
      {"1" + Repeat("+1", 128), kDeep + " (1:256)"},
      {"a" + Repeat(".b", 127), ""},
      {"a" + Repeat(".b", 128), kDeep + " (1:257)"},
      {"1" + Repeat(" ", kMaxSourceBytes - 1), ""},
      {"1" + Repeat(" ", kMaxSourceBytes), "source is longer than 65536 bytes (1:1)"},
  };
  for (const Case& c : cases) {
    // No options are passed, so the limits are shown to hold with the defaults.
    auto p = Compile(c.source);
    // Success becomes the empty string that a compiling row expects; the static type plays no part
    // here.
    std::string got = p.ok() ? "" : p.error().message();
    // Some sources are longer than 65536 bytes, so a failure prints just the first 20.
    EXPECT_EQ(got, c.want) << "source starts: " << c.source.substr(0, 20);
  }
}

}  // namespace
}  // namespace platform::expr
