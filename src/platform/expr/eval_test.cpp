// (source, environment) -> the value as "type:text form", or the run-time error with its position.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/testing/peak_memory.h"
#include "platform/expr/expr.h"
#include "platform/expr/testing/test_env.h"

namespace platform::expr {
namespace {

using testing::OptionsFor;
using testing::Setting;

// Names the environment that a table row runs in. The rows hold just this tag, and Make builds the
// environment when the row's turn comes, so a row cannot see what another one set and the 9 MiB
// text of kBig lives only as long as the row that uses it.
enum class Env {
  kFilter,  // FilterEnvironment()
  kJson,    // a message whose text is JSON
  kEmpty,   // nothing at all
  kShadow,  // the filter's, with a host `len` that replaces the built-in
  // The size is picked against the 16777216-byte limit of one value: 9437184 bytes fit, and so
  // does one byte more, but two copies joined come to 18874368 and do not.
  kBig,     // `big`, a text of 9 MiB
};

// Builds a new environment on each call; nothing is cached or shared between calls. Each
// enumerator has a case that returns, and there is no default label, so a compiler that checks
// enum switches can point out a new enumerator that was left out here.
Environment Make(Env e) {
  switch (e) {
    case Env::kFilter:
      return testing::FilterEnvironment();
    case Env::kJson:
      return testing::MessageEnvironment(R"({"items": [{"name": "pen"}]})");
    case Env::kEmpty:
      return {};
    case Env::kBig: {
      Environment env;
      env.Set("big", std::string(9 << 20, 'x'));
      return env;
    }
    case Env::kShadow: {
      Environment env = testing::FilterEnvironment();
      // Set after the filter's names are in place, so the row `len("x")` runs in a full filter
      // environment where just this name differs. It must give "host len" and not the built-in's
      // 1.
      env.Set("len", testing::Fn(1, false, [](auto) { return Value("host len"); }));
      return env;
    }
  }
  // Reached only for a value that is none of the enumerators; it keeps the function from ending
  // without a result.
  return {};
}

// One row of the table. The last two members have defaults, so a row may stop after `want`, but a
// row that needs a setting has to spell out its environment first. The texts are string literals,
// which live as long as the program, so a row owns nothing.
struct EvalCase {
  const char* source;
  // Compared whole, so the position at the end of an error counts too. A value has its type in
  // front and an error has not: `7 / 2` wants "int:3", `1 / 0` wants "integer division by zero
  // (1:3)".
  const char* want;  // "type:text form", or the error text
  Env env = Env::kFilter;
  // Under kLoose a name that the environment lacks evaluates to nil, which the rows with `missing`
  // rely on. Under kPlain the same situation is an error, as the two `nobody` rows with that
  // setting show.
  Setting setting = Setting::kLoose;
};

// Flattens a run's outcome into one string, so that a single comparison covers type, value and
// error. Nil has an empty text and shows as "nil:". A top-level string shows without quotes, while
// strings inside a list or map are quoted, as in `list:[40,"de"]`.
std::string Show(const base::Result<Value>& r) {
  if (!r.ok()) return r.error().message();
  auto text = TextForm(*r);
  // Taking the text form can fail even though the run succeeded. The angle brackets mark that
  // case, so it does not read like an ordinary text or like an error of the run.
  return std::string(TypeName(*r)) + ":" + (text.ok() ? *text : "<" + text.error().message() + ">");
}

// Sources are unescaped twice, first by C++ and then by the language: `"\\n"` here reaches the
// lexer as a backslash and an n. Positions are line:column, counted from 1. A binary operator that
// rejects its operands is reported at the operator: `messageText` has 11 characters, so the `<` in
// `messageText < 1` stands at 1:13. Integer division and modulo truncate toward zero, hence -3 for
// `-7 / 2` and -1 for `-7 % 3`. Rows do not depend on their order.
const EvalCase kEvalCases[] = {
    // Literals.
    {"1_000 + 0x1F", "int:1031"},
    {".5 + 1e3 + 1.5e-3", "float:1000.5015"},
    {"-9223372036854775808", "int:-9223372036854775808"},
    {"'it\\'s' + \"\\t\\\"\" + `\\n`", "string:it's\t\"\\n"},
    {"\"\\u00e9\\U0001F600\\x41\"", "string:é😀A"},
    {"len(\"a\\0b\")", "int:3"},
    {"null == nil", "bool:true"},
    // Precedence and associativity.
    {"1 + 2 * 3", "int:7"},
    {"(1 + 2) * 3", "int:9"},
    {"10 - 2 - 3", "int:5"},
    {"2 * 3 % 4", "int:2"},
    {"100 / 10 / 5", "int:2"},
    {"-2 * -3", "int:6"},
    {"- -2", "int:2"},
    {"+2.5", "float:2.5"},
    {"true || false && false", "bool:true"},
    {"false and true or true", "bool:true"},
    {"not true == false", "bool:true"},
    {"!false && !false", "bool:true"},
    {"1 < 2 == 2 < 3", "bool:true"},
    {"1 + 1 in [2]", "bool:true"},
    {"true ? 1 : false ? 2 : 3", "int:1"},
    {"false ? 1 : false ? 2 : 3", "int:3"},
    {"true?.5:1", "float:0.5"},
    {"nil ?? nil ?? \"x\"", "string:x"},
    {"nil ?? false || true", "bool:true"},
    {"false ?? true", "bool:false"},
    {"[1, 2,][1]", "int:2"},
    {"{a: 1, \"any key\": 2, (\"c\" + \"d\"): 3,}", "map:{\"a\":1,\"any key\":2,\"cd\":3}"},
    {"{a: 1, a: 2}", "map:{\"a\":2}"},
    {"{in: 1, matches: 2}.matches", "int:2"},
    {"[messageSize, Label.lang]", "list:[40,\"de\"]"},
    {"{(Label.route): true}", "map:{\"billing\":true}"},
    {"{(messageSize): true}", "map key must be string, got int (1:3)"},
    // Equality.
    {"1 == 1.0", "bool:true"},
    {"[1, {a: 2}] == [1.0, {a: 2.0}]", "bool:true"},
    {"{a: 1} == {a: 1, b: 2}", "bool:false"},
    {"1 == \"1\"", "bool:false"},
    {"nil == false", "bool:false"},
    {"[] != {}", "bool:true"},
    {"9007199254740993 == 9007199254740992.0", "bool:false"},
    {"Message == Message", "bool:true"},
    {"TokenUsage == TotalTokenUsage", "bool:false"},
    {"debugPrint == debugPrint", "bool:true"},
    // Ordering.
    {"\"a\" < \"b\"", "bool:true"},
    {"\"B\" < \"a\"", "bool:true"},
    {"\"é\" > \"z\"", "bool:true"},
    {"1 < 1.5", "bool:true"},
    {"9007199254740993 > 9007199254740992.0", "bool:true"},
    {"-1 >= -1.0", "bool:true"},
    {"1.0 / 0 > 9223372036854775807", "bool:true"},
    {"0.0 / 0 < 1", "bool:false"},
    {"messageText < 1", "operator < not defined on string and int (1:13)"},
    {"Label < Label", "operator < not defined on map and map (1:7)"},
    {"missing < 1", "operator < not defined on nil and int (1:9)"},
    // Arithmetic.
    {"7 / 2", "int:3"},
    {"-7 / 2", "int:-3"},
    {"7 % 3", "int:1"},
    {"-7 % 3", "int:-1"},
    {"7.0 / 2", "float:3.5"},
    {"2 * 1.5", "float:3"},
    {"1.0 / 0", "float:+Inf"},
    {"-1 / 0.0", "float:-Inf"},
    {"0.1 + 0.2", "float:0.30000000000000004"},
    {"9223372036854775807 + 1", "integer overflow (1:21)"},
    {"-9223372036854775808 - 1", "integer overflow (1:22)"},
    {"4611686018427387904 * 2", "integer overflow (1:21)"},
    {"-9223372036854775808 / -1", "integer overflow (1:22)"},
    {"-9223372036854775808 % -1", "int:0"},
    {"-(messageSize - messageSize - 9223372036854775807 - 1)", "integer overflow (1:1)"},
    {"1 / 0", "integer division by zero (1:3)"},
    {"messageSize % 0", "integer modulo by zero (1:13)"},
    {"messageSize % 2.0", "operator % not defined on int and float (1:13)"},
    {"\"a\" + \"b\"", "string:ab"},
    {"[1] + [\"a\"]", "list:[1,\"a\"]"},
    {"messageText + 1", "operator + not defined on string and int (1:13)"},
    {"Label + Label", "operator + not defined on map and map (1:7)"},
    {"-messageText", "operator - not defined on string (1:1)"},
    // Logic: bool operands only, short-circuit.
    {"missing && true", "operator && needs bool, got nil (1:9)"},
    {"true && messageText", "operator && needs bool, got string (1:6)"},
    {"!missing", "operator ! needs bool, got nil (1:1)"},
    {"false && missing.x", "bool:false"},
    {"true || 1 / 0 == 1", "bool:true"},
    {"false ? 1 / 0 : 2", "int:2"},
    {"messageText ? 1 : 2", "condition must be bool, got string (1:1)"},
    // Members.
    {"Label.route", "string:billing"},
    {"Label.missing", "nil:"},
    {"Message.Text", "string:Please refund invoice 42 to the customer"},
    {"Message.Size", "int:40"},
    {"Message.Nope", "type ExpMessage has no field Nope (1:9)"},
    {"Message[\"Size\"]", "int:40"},
    {"Message[1]", "cannot index ExpMessage with int (1:9)"},
    {"missing.x", "cannot fetch x from nil (1:9)"},
    {"missing?.x", "nil:"},
    {"Label.route.x", "cannot fetch x from string (1:13)"},
    {"missing?.[0]", "nil:"},
    {"missing[0]", "cannot index nil (1:8)"},
    {"Label?.route", "string:billing"},
    {"Label.missing?.deeper", "nil:"},
    // Indexes.
    {"[1, 2, 3][0]", "int:1"},
    {"[1, 2, 3][-1]", "int:3"},
    {"[1, 2, 3][3]", "index 3 out of range (length 3) (1:10)"},
    {"[1, 2, 3][-4]", "index -4 out of range (length 3) (1:10)"},
    {"[1][missing]", "cannot index list with nil (1:5)"},
    {"Label[\"lang\"]", "string:de"},
    {"Label[\"nope\"]", "nil:"},
    {"Label[1 + messageSize]", "cannot index map with int (1:7)"},
    {"\"abc\"[1]", "string:b"},
    {"messageText[-1]", "string:r"},
    {"\"\"[0]", "index 0 out of range (length 0) (1:3)"},
    {"messageSize[0]", "cannot index int (1:12)"},
    // Membership and text tests.
    {"2 in [1, 2.0]", "bool:true"},
    {"[1] in [[1], [2]]", "bool:true"},
    {"nil in [nil]", "bool:true"},
    {"\"route\" in Label", "bool:true"},
    {"\"voice\" in \"invoice\"", "bool:true"},
    {"\"x\" not in [\"a\"]", "bool:true"},
    {"messageSize in Label", "operator in not defined on int and map (1:13)"},
    {"1 in messageSize", "operator in not defined on int and int (1:3)"},
    {"messageText contains \"invoice\"", "bool:true"},
    {"messageText startsWith \"Please\"", "bool:true"},
    {"messageText endsWith \"customer\"", "bool:true"},
    {"messageText contains missing", "operator contains not defined on string and nil (1:13)"},
    {"messageText matches \"(?i)REFUND\"", "bool:true"},
    {"messageText matches \"^refund\"", "bool:false"},
    {"messageText matches \"invoice \\\\d+\"", "bool:true"},
    {"\"abc\" matches (\"a\" + \"[\")", "invalid pattern: missing ]: [ (1:16)"},
    {"\"billing\" matches Label.route", "bool:true"},
    {"1 matches messageText", "operator matches not defined on int and string (1:3)"},
    // Built-ins.
    {"len(\"héllo\")", "int:6"},
    {"len([1, 2])", "int:2"},
    {"len(Label)", "int:3"},
    {"len(messageSize)", "len: argument 1 cannot be int (1:1)"},
    {"lower(\"AbÉ\") + upper(\"aBé\")", "string:abÉABé"},
    {"trim(\" \\t x y \\n\")", "string:x y"},
    {"split(\"a,b,,c\", \",\")", "list:[\"a\",\"b\",\"\",\"c\"]"},
    {"split(\"\", \",\")", "list:[\"\"]"},
    {"split(\"hé!\", \"\")", "list:[\"h\",\"é\",\"!\"]"},
    {"join([\"a\", \"b\"], \"-\")", "string:a-b"},
    {"join([], \"-\")", "string:"},
    {"join([\"a\", 1], \"-\")", "join: join: items must be strings, got int (1:1)"},
    {"string(2.5) + string(1e21) + string(1e20)", "string:2.51e+21100000000000000000000"},
    {"string(1e-7) + \" \" + string(0.000001) + \" \" + string(2.0)", "string:1e-7 0.000001 2"},
    {"string(-0.0) + string(123456789.125)", "string:-0123456789.125"},
    {"string(nil) + string(true) + string(-12)", "string:true-12"},
    {"string([1, \"a\", nil, {b: 1, a: [true]}])", "string:[1,\"a\",null,{\"a\":[true],\"b\":1}]"},
    {"string(\"q\\\"\\n\\u0001\")", "string:q\"\n\u0001"},
    {"string([\"q\\\"\\n\\u0001\"])", "string:[\"q\\\"\\n\\u0001\"]"},
    {"string([1.0 / 0])", "string:[null]"},
    {"string(TokenUsage)", "string:{\"PromptTokens\":10,\"ResponseTokens\":20,\"TotalTokens\":30}"},
    {"string(debugPrint)", "string:func"},
    {"int(\"42\") + int(\" -3 \") + int(2.9) + int(\"2.5\") + int(-2.9)", "int:41"},
    {"int(\"abc\")", "int: int: \"abc\" is not a number (1:1)"},
    {"int(1e300)", "int: int: 1e+300 does not fit an int (1:1)"},
    {"int(missing)", "int: argument 1 cannot be nil (1:1)"},
    {"float(\"1.5\") + float(2)", "float:3.5"},
    {"float(2)", "float:2"},
    {"float(\"x1\")", "float: float: \"x1\" is not a number (1:1)"},
    {"keys({b: 1, a: 2})", "list:[\"a\",\"b\"]"},
    {"keys(TokenUsage)", "list:[\"PromptTokens\",\"ResponseTokens\",\"TotalTokens\"]"},
    {"has(Label, \"route\") && !has(Label, \"x\") && has(Message, \"Text\")", "bool:true"},
    {"abs(-3) + abs(3)", "int:6"},
    {"abs(-2.5)", "float:2.5"},
    {"abs(-9223372036854775808)", "abs: abs: integer overflow (1:1)"},
    {"min(3, 1, 2)", "int:1"},
    {"max(1, 2.5, 2)", "float:2.5"},
    {"min(7)", "int:7"},
    {"max(\"a\", \"c\", \"b\")", "string:c"},
    {"min(1, messageText)", "min: argument 2 cannot be string (1:1)"},
    // A host name equal to a built-in replaces it.
    {"len(\"x\")", "string:host len", Env::kShadow},
    // Host functions: ints and floats arrive apart, "%T" names, arity, failures.
    {"kind(2) + \" \" + kind(2.9) + \" \" + kind(2.0)", "string:int float float"},
    {"[kind(nil), kind(true), kind(\"\"), kind([]), kind({}), kind(Message), kind(kind)]",
     "list:[\"nil\",\"bool\",\"string\",\"list\",\"map\",\"ExpMessage\",\"func\"]"},
    {"kind(TokenUsage)", "string:TokenUsage"},
    {"kind(1, 2)", "kind takes 1 argument, got 2 (1:1)"},
    {"systime()", "string:2026-12-14T23:00:00Z"},
    {"redact()", "redact takes at least 1 argument, got 0 (1:1)"},
    {"fail()", "toolcall: no such tool (1:1)"},
    {"explode()", "explode failed: bad state (1:1)"},
    {"fromJSON(\"{\")",
     "fromJSON failed: [json.exception.parse_error.101] parse error at line 1, "
     "column 2: syntax error while parsing object key - unexpected end of input;"
     " expected string literal (1:1)"},
    {"messageText(1)", "messageText is not a function (string) (1:1)"},
    {"nobody(1)", "nobody is not a function (nil) (1:1)"},
    {"nobody(1)", "unknown name nobody (1:1)", Env::kEmpty, Setting::kPlain},
    {"nobody", "unknown name nobody (1:1)", Env::kEmpty, Setting::kPlain},
    {"Label.x.y", "cannot fetch y from nil (1:9)"},
    {"[messageSize][0].x", "cannot fetch x from int (1:18)"},
    // What a run builds is bounded.
    {"len(big + \"y\")", "int:9437185", Env::kBig},
    {"big + big", "string would be longer than 16777216 bytes (1:5)", Env::kBig},
    {"len(split(big, \"\"))", "split: list would be longer than 16777216 bytes (1:5)", Env::kBig},
    {"len(split(big, \"x\"))", "split: list would be longer than 16777216 bytes (1:5)", Env::kBig},
    {"join([big, big], \"\")", "join: string would be longer than 16777216 bytes (1:1)", Env::kBig},
    {"string([big, big])", "string: text form is longer than 16777216 bytes (1:1)", Env::kBig},
    {"len(upper(big))", "int:9437184", Env::kBig},
    {"len([big] + [big])", "int:2", Env::kBig},
    // The examples of the language, in the environments they are written for.
    {"Label.route == \"billing\"", "bool:true", Env::kFilter, Setting::kFilter},
    {"Label[\"route\"] == \"billing\"", "bool:true", Env::kFilter, Setting::kFilter},
    {"messageSize > 1000", "bool:false", Env::kFilter, Setting::kFilter},
    {"Message.Size > 1000", "bool:false", Env::kFilter, Setting::kFilter},
    {"TotalTokenUsage.TotalTokens > 5000", "bool:true", Env::kFilter, Setting::kFilter},
    {"Label.priority in [\"high\", \"urgent\"]", "bool:true", Env::kFilter, Setting::kFilter},
    {"messageText contains \"invoice\"", "bool:true", Env::kFilter, Setting::kFilter},
    {"messageText matches \"(?i)refund\"", "bool:true", Env::kFilter, Setting::kFilter},
    {"Label.lang ?? \"en\"", "string:de"},
    {"Label.country ?? \"en\"", "string:en"},
    {"fromJSON(messageText).items[0].name", "string:pen", Env::kJson},
    {"toJSON({a: 1, b: [1, 2]})", "string:{\"a\":1,\"b\":[1,2]}"},
    {"redact(messageText, \"email\")", "string:redacted by string"},
    {"redact(messageText, {\"project\": \"lists/p.txt\"})", "string:redacted by map"},
    {"toolcall(\"Orlune_tool\", \"a\", 1)", "string:|Orlune_tool|a|1"},
    {"sleep(2.9)", "nil:"},
    {"systime(\"rfc3339\")", "string:2026-12-14T23:00:00Z"},
    {"debugPrint(Message)", "string:"},
    // A connection filter: a text is not a bool at run time; a missing label compares false.
    {"Message.Text", "string:Please refund invoice 42 to the customer", Env::kFilter,
     Setting::kFilter},
    {"Label.team == \"ops\"", "bool:false", Env::kFilter, Setting::kFilter},
    {"Label[\"team\"] == \"ops\"", "bool:false", Env::kFilter, Setting::kFilter},
    {"(Label.team ?? \"\") == \"ops\"", "bool:false", Env::kFilter, Setting::kFilter},
    {"Label.team != nil && Label.team == \"ops\"", "bool:false", Env::kFilter, Setting::kFilter},
    {"unknownVariable == 1", "bool:false", Env::kFilter, Setting::kFilter},
    {"Label.team startsWith \"o\"", "operator startsWith not defined on nil and string (1:12)",
     Env::kFilter, Setting::kFilter},
    {"Label.team in [\"ops\"]", "bool:false", Env::kFilter, Setting::kFilter},
    // An Expression block: an unknown name is null.
    {"nobodyDefinesThis", "nil:", Env::kEmpty, Setting::kBlock},
    {"messageText", "string:hello", Env::kEmpty, Setting::kBlock},
};

// Takes each row through Compile, Make, Run and Show. The checks are non-fatal, so one run of the
// test reports each row that differs and not just the first.
TEST(ExprEval, Table) {
  for (const EvalCase& c : kEvalCases) {
    auto p = Compile(c.source, OptionsFor(c.setting));
    // The errors in `want` are run-time errors. A source that Compile rejects is therefore a
    // failure even in a row that expects an error, and `p` must not be dereferenced after it,
    // hence the `continue`.
    if (!p.ok()) {
      ADD_FAILURE() << "source: " << c.source << " does not compile: " << p.error().message();
      continue;
    }
    Environment env = Make(c.env);
    // Two rows share kEmpty with kBlock: one needs a name nobody defines, the other needs
    // `messageText` to exist. The variable is added for the second row alone, recognised by its
    // source and environment. If that row's source is reworded, this condition has to follow, or
    // the name evaluates to nil. The string_view makes this a comparison of characters, not of
    // pointers.
    if (std::string_view(c.source) == "messageText" && c.env == Env::kEmpty)
      env.Set("messageText", "hello");
    EXPECT_EQ(Show(p->Run(env)), c.want) << "source: " << c.source;
  }
}

// A program has no loops, but thousands of its nodes may each walk or build up to the limit of
// one value. Hostile programs end with the budget's error and the process stays small; honest
// work a hundredfold fits.
struct BudgetCase {
  const char* name;
  // A function and not a finished text, like `env` below: the large inputs are made when the case
  // is reached and freed before the next one, so they do not pile up and disturb the memory
  // measurement.
  std::function<std::string()> source;
  std::function<Environment()> env;
  // Searched for inside the outcome, so the message may carry more than this text, such as a
  // position.
  const char* want;  // what the error says, or "ok"
};

// Writes a list literal with `times` copies of the item: Repeated("1", 2) gives "[1,1,]". The
// trailing comma is legal in the language, so the last item needs no special case. Each copy is a
// separate piece of the program, which is how a source without loops gets a lot of work done.
std::string Repeated(std::string_view item, int times) {
  std::string s = "[";
  for (int i = 0; i < times; ++i)
    s.append(item).append(",");
  return s + "]";
}

// 15 MiB with a comma every 4 KiB: each split of it is one value under the limit.
Environment BigTextEnv() {
  // 15728640 bytes, just under the 16777216 allowed for one value, so it is the sum over many
  // values that has to stop the run and not the limit on a single one.
  std::string text(15 << 20, 'x');
  // The first comma is at 4095 and closes a block of 4096 bytes. 3840 such blocks fill the text
  // exactly, so its last byte is a comma as well.
  for (std::size_t i = 4095; i < text.size(); i += 4096)
    text[i] = ',';
  Environment env;
  env.Set("big", std::move(text));
  return env;
}

// A reply of 128 KiB in lines of 64 bytes, as an Expression block would reshape it.
Environment ReplyEnv() {
  std::string line = "The invoice 42 was paid on 2026-12-14 by the customer, thank you.";
  std::string text;
  while (text.size() < (128 << 10))
    text += line.substr(0, 63) + "\n";
  return testing::MessageEnvironment(text);
}

// Checks two separate budgets of a run, one for the bytes it builds and one for its steps, and
// that ordinary expressions stay below both. Each case also has its memory growth measured, since
// an error that came only after the memory was taken would not be enough.
TEST(ExprEval, RunBudget) {
  // 256 MiB, or sixteen values of the largest size. Seventeen texts of 15 MiB come to 255 MiB and
  // the eighteenth goes past it, so the cases with 1500 copies have to end early.
  const std::string kBytes = "evaluation would build more than 268435456 bytes of values";
  // Needed beside the byte budget because a scan or a membership test yields just a bool: it can
  // read gigabytes and build next to nothing.
  const std::string kSteps = "evaluation takes more than 10000000 steps";
  // The `want` pointers of the budget cases point into kBytes and kSteps, so both strings are
  // declared before the array and must stay unchanged while it is in use.
  const BudgetCase cases[] = {
      {"split and join 1500 texts of 15 MiB",
       [] { return Repeated("join(split(big, \",\"), \";\")", 1500); }, BigTextEnv, kBytes.c_str()},
      {"concatenation of 15 MiB texts", [] { return Repeated("big + \"!\"", 1500); }, BigTextEnv,
       kBytes.c_str()},
      {"text forms of a 15 MiB text", [] { return Repeated("string([big])", 1500); }, BigTextEnv,
       kBytes.c_str()},
      {"a host function's 8 MiB answers", [] { return Repeated("blob()", 1500); },
       [] {
         // The answer is made in host code, outside the evaluator, and still has to count against
         // the byte budget. 32 answers of 8 MiB are exactly 256 MiB, so the 33rd exceeds it.
         Environment env;
         env.Set("blob",
                 testing::Fn(0, false, [](auto) { return Value(std::string(8 << 20, 'b')); }));
         return env;
       },
       kBytes.c_str()},
      {"scans of a 15 MiB text", [] { return Repeated("big contains \"z\"", 3000); }, BigTextEnv,
       kSteps.c_str()},
      {"membership in a list of a million", [] { return Repeated("-1 in many", 3000); },
       [] {
         // Holds 0 to 999999. The -1 that is looked for is not among them, so no search can stop
         // early: 3000 searches would take three billion comparisons against a budget of ten
         // million steps.
         List many;
         for (int i = 0; i < 1'000'000; ++i)
           many.emplace_back(i);
         Environment env;
         env.Set("many", std::move(many));
         return env;
       },
       kSteps.c_str()},
      {"an Expression block over a 128 KiB reply, a hundredfold",
       [] {
         // One copy makes five texts of about 128 KiB: lowered, split, joined, trimmed and turned
         // into a text form. A hundred copies come to somewhat over 60 MiB of text, well below the
         // 256 MiB budget.
         return Repeated(
             "len(join(split(lower(messageText), \"\\n\"), \" \")) + "
             "len(string({text: trim(messageText), size: messageSize}))",
             100);
       },
       ReplyEnv, "ok"},
      {"a connection filter, a hundredfold",
       [] {
         return Repeated(
             "Label.route == \"billing\" && messageSize > 1000 && "
             "messageText matches \"(?i)refund\" && TotalTokenUsage.TotalTokens < 5000",
             100);
       },
       [] { return testing::FilterEnvironment(); }, "ok"},
  };
  // Larger than the 256 MiB byte budget, which leaves 144 MiB for what the process uses besides
  // the counted bytes.
  constexpr std::uint64_t kPeakGrowth = 400 << 20;
  for (const BudgetCase& c : cases) {
    // The checks below read the same for each case; this adds the case's name to their failure
    // messages.
    SCOPED_TRACE(c.name);
    auto p = Compile(c.source(), OptionsFor(Setting::kLoose));
    // Unlike the table test, this ends the whole test, and the cases after it do not run.
    ASSERT_TRUE(p.ok()) << p.error().message();
    // Built before the memory readings, so the input itself is part of the starting point and is
    // not charged to the run.
    Environment env = c.env();
    // Keep this order: reset the peak, read the current size, then run. Without the reset, a peak
    // left by an earlier case would be taken for this one's. Both variables are unused in
    // sanitizer builds, where the check below is compiled out.
    [[maybe_unused]] bool reset = base::testing::ResetPeakRSS();
    [[maybe_unused]] std::uint64_t before = base::testing::CurrentRSS();
    auto r = p->Run(env);
    std::string got = r.ok() ? "ok" : r.error().message();
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Skipped when the peak could not be reset, since the reading would then cover the process's
    // earlier life too. Sanitizer builds leave the check out because their bookkeeping adds memory
    // of its own. The subtraction is unsigned, so it relies on the peak being no lower than
    // `before`.
    if (reset) {
      EXPECT_LT(base::testing::PeakRSS() - before, kPeakGrowth);
    }
#endif
  }
}

// A host that hands over an empty pointer gives a null value, not a crash.
TEST(ExprEval, EmptyHostPointersAreNull) {
  Environment env;
  env.Set("text", Value(std::shared_ptr<const std::string>()));
  env.Set("list", Value(std::shared_ptr<const List>()));
  env.Set("record", Value(std::shared_ptr<const Record>()));
  env.Set("fn", Value(std::shared_ptr<const Function>()));
  // Different from `fn` above: this pointer is not empty but leads to a default-constructed
  // Function. The value is not nil, so the error has to come from the call itself.
  env.Set("bodiless", Value(std::make_shared<const Function>()));
  // Lists compare element by element, so one bool covers the four kinds of pointer.
  auto p = Compile("[text, list, record, fn] == [nil, nil, nil, nil]");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(Show(p->Run(env)), "bool:true");
  auto call = Compile("bodiless()");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(Show(call->Run(env)), "bodiless has no body (1:1)");
  // A default-constructed Program was never compiled; running it must report an error as well.
  EXPECT_EQ(Show(Program().Run(env)), "program is nil");
}

// Computed patterns go through a small cache; more patterns than it holds, each used twice, still
// match as they should once older ones are evicted.
TEST(ExprEval, ComputedPatternsBeyondTheCache) {
  // The pattern depends on `n`, so it is not known until the run and a single compiled program
  // asks for a new one with each `n`.
  auto p = Compile("text matches (\"^item-\" + string(n) + \"$\")", OptionsFor(Setting::kLoose));
  ASSERT_TRUE(p.ok());
  // The first round goes through 40 different patterns, and the second asks for the same ones
  // again after later patterns have pushed older ones out.
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 40; ++n) {
      Environment env;
      env.Set("n", n);
      // For n = 4 the text is "item-4" and matches; for n = 5 it is "item-6" and does not. Getting
      // another number's pattern from the cache would show either way: an even n would turn false,
      // and an odd n would turn true if it got the pattern of n + 1.
      env.Set("text", "item-" + std::to_string(n % 2 == 0 ? n : n + 1));
      EXPECT_EQ(Show(p->Run(env)), n % 2 == 0 ? "bool:true" : "bool:false") << n;
    }
  }
}

// Small environments are scanned, large ones indexed; both find every name, and setting a name
// again replaces its value.
// Small environments are scanned, larger ones indexed; past 64 names the names' bits repeat, so
// a name can share its bit with one the environment holds and still be absent.
TEST(ExprEval, EnvironmentOfAnySize) {
  auto p = Compile("[n0, n16, n17, n39, n99, missing ?? -1]", OptionsFor(Setting::kLoose));
  ASSERT_TRUE(p.ok());
  // The sizes sit on the edges of the names asked for: n17 is absent at 17 and present at 18, n39
  // is the last name at 40, and n99 is absent at 99 and present at 100. The smallest size is 17
  // because n16 must exist for the overwrite below.
  for (int size : {17, 18, 40, 99, 100, 200}) {
    Environment env;
    for (int i = 0; i < size; ++i)
      env.Set("n" + std::to_string(i), i);
    // Both names are already there, so this must replace their values without adding entries,
    // which the size check confirms.
    env.Set("n0", 100);
    env.Set("n16", 116);
    EXPECT_EQ(env.size(), static_cast<std::size_t>(size));
    // Name n<i> holds i and exists only when i is below the size; a nil inside a list is written
    // as null. Size 40 therefore wants [100,116,17,39,null,-1].
    auto at = [&](int i) { return size > i ? std::to_string(i) : std::string("null"); };
    auto want = "[100,116," + at(17) + "," + at(39) + "," + at(99) + ",-1]";
    EXPECT_EQ(TextForm(*p->Run(env)).value_or(""), want) << size;
    // The names run from n0 to n<size - 1>, so this is the first one that was not set.
    EXPECT_EQ(env.Find("n" + std::to_string(size)), nullptr) << size;
    EXPECT_EQ(env.Find("never set anywhere " + std::to_string(size)), nullptr) << size;
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(env.Find(std::string("n16")), nullptr);
    EXPECT_EQ(env.Find(std::string("n16"))->as_int(), 116);
  }
}

// One program, evaluated from 8 threads at once (the ThreadSanitizer step runs this): literal and
// computed patterns, records, host functions and built-ins, each thread with an environment of
// its own and all of them with one shared environment.
TEST(ExprEval, OneProgramManyThreads) {
  // `&&` binds tighter than `?:`, so the three tests together form the condition. The first
  // pattern is a literal and the second is computed from the message size, which takes both kinds
  // of matching through the threads.
  auto p = Compile(
      "Label.route == \"billing\" && messageText matches \"(?i)refund\" && "
      "messageText matches (\"invoice \" + string(Message.Size % 3)) ? "
      "toolcall(upper(Label.lang), Message.Size, keys(Label)) : kind(messageSize)",
      OptionsFor(Setting::kLoose));
  ASSERT_TRUE(p.ok()) << p.error().message();
  // Its message is 40 bytes long, and 40 % 3 is 1, so the computed pattern is "invoice 1". The
  // text says "invoice 42", the condition is false, and each thread expects "int" from this
  // environment.
  const Environment shared = testing::FilterEnvironment();
  constexpr int kThreads = 8;
  constexpr int kRuns = 500;
  // One slot per thread, allocated before the threads start. A thread writes just its own slot, so
  // no lock is needed, and an empty string means that it met no failure.
  std::vector<std::string> failures(kThreads);
  {
    // Declared in an inner block because the jthread destructors join: when the block ends, the
    // threads are done and `failures` can be read. The program, the shared environment and the
    // slots are declared outside it and so outlive the threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the thread runs; the
      // rest is shared by reference.
      threads.emplace_back([&, t] {
        // The text is 16 + t bytes long; on even threads its digit is that size mod 3, so the
        // computed pattern matches there and not on odd ones.
        std::int64_t size = 16 + t;
        // For t = 2 the size is 18 and the digit "0", which is 18 % 3. Odd threads use 9, which no
        // remainder of 3 can equal.
        std::string digit = t % 2 == 0 ? std::to_string(size % 3) : "9";
        // "Refund invoice " has 15 characters and the digit is one more; the t dots bring the
        // length to 16 + t.
        std::string text = "Refund invoice " + digit + std::string(t, '.');
        Environment own = testing::MessageEnvironment(text);
        std::string want_own =
            t % 2 == 0 ? "|DE|" + std::to_string(size) + "|[\"lang\",\"priority\",\"route\"]"
                       : "int";
        // Each pass runs the program on the private and then on the shared environment, so the two
        // kinds of run overlap across threads.
        for (int i = 0; i < kRuns; ++i) {
          auto mine = p->Run(own);
          auto theirs = p->Run(shared);
          if (!mine.ok() || TextForm(*mine).value_or("") != want_own) {
            // Keeps the actual value, or the error if the run failed. The "?" stands for a value
            // without a text form, so that case does not look like the empty string of success.
            failures[t] = mine.ok() ? TextForm(*mine).value_or("?") : mine.error().message();
            // Ends this thread at its first mismatch; the other threads carry on.
            return;
          }
          if (!theirs.ok() || TextForm(*theirs).value_or("") != "int") {
            failures[t] = theirs.ok() ? TextForm(*theirs).value_or("?") : theirs.error().message();
            return;
          }
        }
      });
    }
  }
  // The comparison waits until the threads are joined, so the test's assertions run on the main
  // thread.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace platform::expr
