/*
 * Tests the regular expressions on two levels: FindAll on directly compiled patterns, and the host
 * functions called as a gene calls them, with answers and debug lines checked. The cache is shared
 * by the whole process, so patterns declared in one test stay declared for the others. A pattern
 * expected to be undeclared must therefore not be used elsewhere in this program.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/host/regex_cache.h"
#include "genemanager/host/url_policy.h"
#include "genemanager/testing/fake_call_test.h"

namespace genemanager::host {
namespace {

using List = std::vector<std::string>;

// "a*" on "aab" shows both sides of the rule: the empty match at 2 touches "aa" and is dropped,
// while the one at 3, behind the "b", is kept. Compile does not store anything, so this test
// leaves the cache alone.
TEST(RegexFindAll, SuccessiveMatchesWithEmptyOnesNotRightAfterAMatch) {
  const struct {
    const char* pattern;
    const char* text;
    List want;
  } cases[] = {
      {"", "ab", {"", "", ""}},
      {"a*", "baaa", {"", "aaa"}},
      {"a*", "aab", {"aa", ""}},
      {"x*", "", {""}},
      {"a", "banana", {"a", "a", "a"}},
      {"ana", "banana", {"ana"}},
      {"\\d+", "a1b22c333", {"1", "22", "333"}},
      {"^a", "aa", {"a"}},
      {"(?m)^\\w", "ab\ncd", {"a", "c"}},
      {"a|ab", "ab", {"a"}},     // leftmost-first, not leftmost-longest
      {"", "é€", {"", "", ""}},  // empty matches step by characters, not bytes
      {"€", "a€b€", {"€", "€"}},
      {".", "a\nb", {"a", "b"}},
      {"z", "abc", {}},
  };
  for (const auto& c : cases) {
    auto re = CompiledRegex::Compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->FindAll(c.text), c.want) << c.pattern << " in " << c.text;
  }
}

class RegexFuncs : public ::testing::Test {
 protected:
  // Puts each text into the fake gene's memory and passes the resulting pointers as arguments, in
  // order.
  std::int64_t Run(std::string_view name, std::vector<std::string> texts) {
    std::vector<std::uint32_t> args;
    for (const auto& t : texts)
      args.push_back(call_.Str(t));
    return call_.Invoke(*modules_, name, args);
  }
  std::string MatchAll(const std::string& pattern, const std::string& text) {
    return call_.Text(static_cast<std::uint32_t>(Run("regexMatchAll", {pattern, text})));
  }
  bool LogHas(const std::string& line) { return trace_->Log().find(line) != std::string::npos; }

  // Must be declared before call_, whose initializer puts this object into the call's context;
  // members are initialized in order of declaration.
  std::shared_ptr<DebugObject> trace_ = std::make_shared<DebugObject>();
  testing::FakeCall call_{WithTextValue(base::Background(), kDebuggerKey, trace_)};
  std::shared_ptr<platform::wasm::HostModules> modules_ = testing::HostModulesFor("/root");
};

// Goes from an undeclared pattern through a failed declaration to successful ones, checking the
// answer and the debug line of each stage.
TEST_F(RegexFuncs, PatternsAreDeclaredBeforeTheyMatch) {
  EXPECT_EQ(Run("regexMatch", {"never[0-9]declared", "never1declared"}), 0);
  EXPECT_TRUE(
      LogHas("(regexmatch) error: pattern not found in cache (must be declared first): "
             "never[0-9]declared"));
  EXPECT_EQ(MatchAll("never[0-9]declared", "x"), "{}");

  EXPECT_EQ(Run("newRegex", {"(unclosed"}), 0);
  EXPECT_TRUE(LogHas("(regex) call error: missing ): (unclosed")) << trace_->Log();
  // The failed declaration stored nothing, so the pattern still counts as undeclared.
  EXPECT_EQ(Run("regexMatch", {"(unclosed", "(unclosed"}), 0);

  EXPECT_EQ(Run("newRegex", {"b"}), 1);
  EXPECT_EQ(Run("newRegex", {"b"}), 1) << "declaring again is fine";
  EXPECT_EQ(Run("newRegex", {"^b"}), 1);
  EXPECT_EQ(Run("regexMatch", {"b", "abc"}), 1) << "a search, anywhere in the text";
  EXPECT_EQ(Run("regexMatch", {"^b", "abc"}), 0);
  EXPECT_TRUE(LogHas("(regexmatch) result: b abc true"));
  EXPECT_TRUE(LogHas("(regex) call start: b\n"));
  EXPECT_TRUE(LogHas("(regex) call end: b\n"));

  // A pattern the URL policy compiled counts as declared.
  ToolMetadata metadata{{"permissions", {{"url_denylist", {"policy-only[.]test"}}}}};
  // Called only for its side effect: checking a URL against the denylist compiles the pattern into
  // the shared cache.
  CheckURLPermission(WithToolMetadata(base::Background(), metadata), "https://x", nullptr);
  EXPECT_EQ(Run("regexMatch", {"policy-only[.]test", "http://policy-only.test/"}), 1);

  // A pointer of 0 stands for an unreadable text, here as the pattern and below as the text.
  EXPECT_EQ(call_.Invoke(*modules_, "regexMatch", {0, call_.Str("x")}), 0);
  EXPECT_TRUE(LogHas("(regexmatch) error: pattern or text is invalid"));
  EXPECT_EQ(call_.Text(static_cast<std::uint32_t>(
                call_.Invoke(*modules_, "regexMatchAll", {call_.Str("b"), 0}))),
            "{}");
}

// Checks the exact JSON first, then parses an answer back to show that quotes, backslashes and
// control characters survive.
TEST_F(RegexFuncs, MatchAllAnswersJsonThatReadsBackUnchanged) {
  for (const char* pattern : {"", "a*", "\"[^\"]*\"|\\\\.|[\\x00-\\x1f]", "<[a-z]+>|&"})
    ASSERT_EQ(Run("newRegex", {pattern}), 1) << pattern;
  EXPECT_EQ(MatchAll("", "ab"), R"({"matches":["","",""]})");
  EXPECT_EQ(MatchAll("a*", "baaa"), R"({"matches":["","aaa"]})");
  EXPECT_TRUE(LogHas("(regexmatchall) result: a* baaa [ aaa]"));
  EXPECT_EQ(MatchAll("a*", ""), R"({"matches":[""]})");
  EXPECT_EQ(MatchAll("<[a-z]+>|&", "x"), "{}") << "no match is an empty object, not an empty list";
  EXPECT_EQ(MatchAll("<[a-z]+>|&", "<b> & <i>"),
            R"({"matches":["\u003cb\u003e","\u0026","\u003ci\u003e"]})");

  // Holds a quoted word, a backslash followed by n, a real tab and the byte 1, so each branch of
  // the pattern matches at least once.
  const std::string text = "say \"hi\" \\n\t and \x01";
  auto parsed = base::ParseJson(MatchAll("\"[^\"]*\"|\\\\.|[\\x00-\\x1f]", text));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["matches"].get<List>(), (List{"\"hi\"", "\\n", "\t", "\x01"}));
}

}  // namespace
}  // namespace genemanager::host
