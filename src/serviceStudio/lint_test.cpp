/*
 * Runs tables of texts through the filter check, the expression check, the position parser and the
 * pattern check, and compares complete messages or numbers. Report folds a list of diagnostics
 * into one string, so that a row can state position and wording together. Each text of the first
 * table goes through both checks, which shows where a filter is stricter about names and where the
 * two want different result types.
 */
#include "serviceStudio/lint.h"

#include <gtest/gtest.h>

namespace serviceStudio {
namespace {

// An empty list gives "ok"; otherwise only the first entry is rendered. A second diagnostic or
// another severity fails through EXPECT, which lets the comparison in the caller still run.
std::string Report(const std::vector<ConnectionFilterDiagnostic>& found) {
  if (found.empty()) return "ok";
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].severity, "error");
  return std::to_string(found[0].line) + ":" + std::to_string(found[0].column) + " " +
         found[0].message;
}

// The misspelt mesageText shows the difference best: the filter stops at the unknown name, while
// the expression accepts the name and fails only because contains gives a bool.
TEST(Lint, FiltersAndExpressions) {
  const struct {
    const char* text;
    const char* as_filter;
    const char* as_expression;
  } cases[] = {
      {"", "ok", "ok"},
      {"  \n\t ", "ok", "ok"},
      {R"(Label.route == "billing")", "ok", "1:1 expected string, but got bool (1:1)"},
      {"Message.Size > 1000 && TotalTokenUsage.TotalTokens < 5", "ok",
       "1:1 expected string, but got bool (1:1)"},
      {R"(Message.Txt == "a")", "1:9 type lintMessage has no field Txt (1:9)",
       "1:9 type lintMessage has no field Txt (1:9)"},
      {"mesageText contains \"x\"", "1:1 unknown name mesageText (1:1)",
       "1:1 expected string, but got bool (1:1)"},
      {"upper(route)", "1:7 unknown name route (1:7)", "ok"},
      {"Message.Text", "1:1 expected bool, but got string (1:1)", "ok"},
      {"toJSON(Extractions[0].Attributes)", "1:8 unknown name Extractions (1:8)", "ok"},
      {"redact(messageText, \"email\") + sysinfo() + fromJSON(messageText).a",
       "1:1 unknown name redact (1:1)", "ok"},
      {"true &&\n  Message.Size > \"big\"", "2:16 operator > not defined on int and string (2:16)",
       "2:16 operator > not defined on int and string (2:16)"},
      // Positions are those of the text as the editor holds it, blank lines included.
      {"\n\n  nope", "3:3 unknown name nope (3:3)", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Report(LintConnectionFilter(c.text)), c.as_filter) << c.text;
    EXPECT_EQ(Report(LintExpression(c.text)), c.as_expression) << c.text;
  }
}

// In "(4:x) then 5:6" the bracket without two numbers is passed over for the bare position, and
// "word12:3" counts as none because its digits are joined to a word.
TEST(Lint, Positions) {
  const struct {
    const char* error;
    int line;
    int column;
  } cases[] = {
      {"unknown name x (3:14)", 3, 14},
      {"  at 7:9 something  ", 7, 9},
      {"first (2:5) then 8:1", 2, 5},
      {"no position at all", 1, 1},
      {"", 1, 1},
      {"   ", 1, 1},
      {"zero (0:0)", 1, 1},
      {"word12:3", 1, 1},
      {"(4:x) then 5:6", 5, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseExprPosition(c.error), std::make_pair(c.line, c.column)) << c.error;
  }
}

TEST(Lint, RegexPatterns) {
  auto ok = ValidateRegexPatterns({"^https://example\\.org/", "", "(?i)api\\d+"});
  EXPECT_TRUE(ok.valid);
  EXPECT_EQ(base::ToJsonText(ok.ToJson()), R"({"valid":true})");
  EXPECT_TRUE(ValidateRegexPatterns({}).valid);

  auto bad = ValidateRegexPatterns({"", "a(b", "c)("});
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.error, "Invalid regex pattern on line 2: \"a(b\"\nmissing ): a(b");
  // RE2 has no look-around: what the URL policy could never run is refused here.
  auto lookahead = ValidateRegexPatterns({"x(?=y)"});
  EXPECT_FALSE(lookahead.valid);
  EXPECT_TRUE(lookahead.error.starts_with("Invalid regex pattern on line 1: \"x(?=y)\"\n"));
  // The pattern is a quote, a q and a backslash; the message shows it in quotes, with both the
  // quote and the backslash escaped.
  EXPECT_EQ(ValidateRegexPatterns({"\"q\\"}).error,
            "Invalid regex pattern on line 1: \"\\\"q\\\\\"\ntrailing \\");
}

}  // namespace
}  // namespace serviceStudio
