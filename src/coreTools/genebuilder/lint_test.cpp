/*
 * Pins down the linter's verdicts with a table of texts, each with its expected message and
 * offset, and then tests the nesting limit at its edge and far beyond it. Messages are compared by
 * content, so rewording one breaks these tests.
 */
#include "coreTools/genebuilder/lint.h"

#include <gtest/gtest.h>

#include <string>

namespace genebuilder {
namespace {

TEST(Validate, ReportsTheFirstFaultAndItsOffset) {
  const struct {
    std::string text;
    const char* error;  // null: well-formed
    std::size_t offset;
  } cases[] = {
      {"", "can't parse empty source", 0},
      {" \t\r\n", "can't parse empty source", 0},
      {"{}", nullptr, 2},
      {"{ }", nullptr, 3},
      {"[ ]", nullptr, 3},
      {"12", nullptr, 2},
      {"null", nullptr, 4},
      {"[1,]", nullptr, 4},
      {"{\"a\":1,}", nullptr, 8},
      {"  {x", "unexpected identifier", 1},  // offsets count after the cut blanks
      {"{", "unexpected end of file", 1},
      {"{\"a\" 1}", "unexpected identifier", 5},
      {"  {\"a\" 1}", "unexpected identifier", 5},
      {"{\"a\":1} x", "unparsed tail", 7},
      {"{} x", "unparsed tail", 2},
      {"[1 2]", "unexpected identifier", 3},
      {"{\"a\":tru}", "unexpected identifier", 5},
      {"\"abc", "unexpected end of string", 4},
      {"{\"a\":\"x\\\\\"}", nullptr, 11},  // the string ends in an escaped backslash
      {"{\"a\":\"x\\\"}", "unexpected end of string", 10},  // an escaped quote does not end it
      {"[null1]", "unexpected identifier", 5},
      {"null1", "unparsed tail", 4},
      {"[\"a\",", "unexpected end of file", 5},
      {"-", nullptr, 1},  // number forms are not examined
      {"x", "unexpected identifier", 0},
  };
  for (const auto& c : cases) {
    const LintResult r = Validate(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error;
    } else {
      EXPECT_STREQ(r.error, c.error) << c.text;
    }
    // The offset is checked for accepted texts too, where it is the length of the text without its
    // outer blanks.
    EXPECT_EQ(r.offset, c.offset) << c.text;
  }
}

TEST(Validate, BoundsTheNesting) {
  // The last opening bracket is met at depth 511 and raises it to 512, which is still allowed.
  const std::string deepest = std::string(kMaxLintDepth, '[') + std::string(kMaxLintDepth, ']');
  EXPECT_TRUE(Validate(deepest).ok());
  const std::string too_deep = "{\"a\":" + std::string(kMaxLintDepth, '[');
  const LintResult r = Validate(too_deep);
  EXPECT_STREQ(r.error, "nesting deeper than 512 levels");
  // The brace takes the first level and five bytes stand before the brackets. So 511 brackets fit,
  // and the fault lies at the 512th, at offset 5 + 511 = 516.
  EXPECT_EQ(r.offset, 5u + kMaxLintDepth - 1);
  // Far past any stack: refused, not crashed.
  EXPECT_FALSE(Validate(std::string(1'000'000, '[')).ok());
}

}  // namespace
}  // namespace genebuilder
