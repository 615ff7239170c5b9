/*
 * Checks how raw tool arguments become uniform: numbers as their shortest text, a faulty "data" as
 * an answer text, a usable one as a map of texts or, for "ast", as JSON text. NormaliseArgs
 * returns either the arguments or an answer, so the fault tests go through Refusal, which takes
 * out the answer, while the others take the CallArgs side directly.
 */
#include "coreTools/genebuilder/args.h"

#include <gtest/gtest.h>

namespace genebuilder {
namespace {

using base::Json;

TEST(NumberText, ShortestFormWithExponentOutsideTheDecimalRange) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100000, "100000"}, {1e6, "1e+06"},  {1e-5, "1e-05"},    {-0.5, "-0.5"},
      {0, "0"},           {4096, "4096"},  {0.0001, "0.0001"}, {1234567, "1.234567e+06"},
      {0.1, "0.1"},       {1e21, "1e+21"}, {123456, "123456"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// Gives "" when the arguments were accepted, so a test that expects a message fails on a plain
// mismatch instead of on a thrown variant access.
std::string Refusal(const Json& args) {
  auto r = NormaliseArgs(args);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

// In the first text the brace is at offset 0, the quoted key fills 1 to 7 and the space is 8, so
// the stray 1 stands at 9, the offset in the message.
TEST(NormaliseArgs, FaultyDataIsAnsweredWithItsMessage) {
  // A: the linter's fault and offset.
  EXPECT_EQ(Refusal({{"operation", "read"}, {"data", "{\"start\" 1}"}}),
            "Call failed: Data parameter must be a valid JSON string: unexpected identifier "
            "error at offset 9.\nAssistant: correct the JSON format, make sure there are no "
            "escape errors and everything is formatted correctly, then retry.");
  EXPECT_EQ(Refusal({{"operation", "read"}, {"data", "abc"}}).substr(0, 60),
            "Call failed: Data parameter must be a valid JSON string: une");
  // B: well-formed, but not an object of strings.
  const std::string b = Refusal({{"operation", "read"}, {"data", "{\"start\":0,\"size\":4096}"}});
  EXPECT_TRUE(b.starts_with("Call failed: Data parameter must be a JSON representation of a map"))
      << b;
  // Numbers inside a JSON text are refused, although the same numbers in a JSON object are turned
  // into texts by the next test.
  EXPECT_NE(b.find("member \"size\" is a number, not a string"), std::string::npos) << b;
  EXPECT_NE(Refusal({{"operation", "read"}, {"data", "[1,]"}}).find("JSON representation"),
            std::string::npos);
  // C: neither a text nor an object.
  EXPECT_EQ(Refusal({{"operation", "read"}, {"data", Json::array({1, 2})}}),
            "Call failed: Data parameter must be a string [1,2]. Make sure everything is "
            "formatted correctly and there are no escape errors.");
  // An explicit null is a fault, unlike an absent "data", which the last case below accepts.
  EXPECT_NE(Refusal({{"operation", "read"}, {"data", nullptr}}).find("must be a string null"),
            std::string::npos);
}

TEST(NormaliseArgs, DataBecomesAMapOfTexts) {
  auto r = NormaliseArgs({{"operation", "read"},
                          {"parameter", "a.ts"},
                          {"data",
                           {{"start", 0},
                            {"size", 4096},
                            {"on", true},
                            {"n", nullptr},
                            {"list", Json::array({1})},
                            {"big", 1e6}}}});
  ASSERT_TRUE(std::holds_alternative<CallArgs>(r));
  const CallArgs& a = std::get<CallArgs>(r);
  EXPECT_EQ(a.operation, "read");
  EXPECT_EQ(a.parameter, "a.ts");
  const DataMap want{{"big", "1e+06"}, {"list", "[1]"},  {"n", "null"},
                     {"on", "true"},   {"size", "4096"}, {"start", "0"}};
  // 4096 stays decimal, while 1e6 reaches decimal exponent 6 and so takes the exponent form.
  EXPECT_EQ(a.data, want);

  auto text =
      std::get<CallArgs>(NormaliseArgs({{"operation", "rename"}, {"data", "{\"to\":\"b\"}"}}));
  EXPECT_EQ(text.data, (DataMap{{"to", "b"}}));
  // write takes the text as the content, unchecked.
  auto write = std::get<CallArgs>(NormaliseArgs({{"operation", "write"}, {"data", "abc"}}));
  // The same "abc" is refused above for "read".
  EXPECT_EQ(write.data, (DataMap{{"content", "abc"}}));
  // ast keeps the text, an object written back with sorted keys.
  auto ast =
      std::get<CallArgs>(NormaliseArgs({{"operation", "ast"}, {"data", {{"z", 1}, {"a", "<"}}}}));
  EXPECT_EQ(ast.data_text, "{\"a\":\"\\u003c\",\"z\":1}");
  auto empty = std::get<CallArgs>(NormaliseArgs({{"operation", "read"}, {"data", ""}}));
  // An empty text counts as no data, not as broken JSON.
  EXPECT_TRUE(empty.data.empty());
  // A non-text operation or parameter reads as empty.
  auto odd = std::get<CallArgs>(NormaliseArgs({{"operation", 5}, {"parameter", true}}));
  EXPECT_EQ(odd.operation, "");
  EXPECT_EQ(odd.parameter, "");
}

}  // namespace
}  // namespace genebuilder
