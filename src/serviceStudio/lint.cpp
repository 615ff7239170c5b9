/*
 * Checks filter and block expressions by compiling them against hand-declared names and types,
 * without evaluating them. Both entry points go through Lint, which turns a compile error into one
 * diagnostic and has ParseExprPosition read the place out of the message text. The block's names
 * are built on top of the filter's, so a name added to ConnectionFilterEnv is known in both. Regex
 * patterns take a separate path through RE2.
 */
#include "serviceStudio/lint.h"

#include <re2/re2.h>

#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/expr/expr.h"

namespace serviceStudio {
namespace {

namespace expr = platform::expr;
using Tag = expr::Type::Tag;

expr::Type Text() {
  return expr::Type::Of(Tag::kString);
}

expr::Type Int() {
  return expr::Type::Of(Tag::kInt);
}

expr::Type Usage() {
  return expr::Type::RecordOf(
      "lintTokenUsage",
      {{"PromptTokens", Int()}, {"ResponseTokens", Int()}, {"TotalTokens", Int()}});
}

// Gives at most one diagnostic, built from the single compile error. Blank text counts as correct
// and is not compiled.
std::vector<ConnectionFilterDiagnostic> Lint(const std::string& text,
                                             const expr::CompileOptions& options) {
  if (base::TrimSpace(text).empty()) return {};
  // The whole text, so that positions are those of the editor the person looks at.
  auto compiled = expr::Compile(text, options);
  if (compiled.ok()) return {};
  const std::string& message = compiled.error().message();
  const auto [line, column] = ParseExprPosition(message);
  return {{line, column, message, "error"}};
}

// Positions count from 1, so "0" becomes 1, and so do digits too large for an int, which
// from_chars reports as an error.
int PositiveOrOne(re2::StringPiece digits) {
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && value > 0 ? value : 1;
}

}  // namespace

expr::Declarations ConnectionFilterEnv() {
  return {
      {"Message", expr::Type::RecordOf(
                      "lintMessage", {{"ContentType", Text()}, {"Text", Text()}, {"Size", Int()}})},
      {"TokenUsage", Usage()},
      {"TotalTokenUsage", Usage()},
      {"Label", expr::Type::MapOf(Text())},
      {"messageText", Text()},
      {"messageSize", Int()},
      {"debugPrint", expr::Type::Func(1, false, Text())},
  };
}

expr::Declarations ExpressionBlockEnv() {
  expr::Declarations env = ConnectionFilterEnv();
  env.emplace("Extractions",
              expr::Type::ListOf(expr::Type::RecordOf(
                  "lintExtraction", {{"Class", Text()},
                                     {"Text", Text()},
                                     {"Offset", Int()},
                                     {"Length", Int()},
                                     {"Attributes", expr::Type::MapOf(expr::Type::Any())}})));
  env.emplace("toJSON", expr::Type::Func(1, false, Text()));
  for (const char* name : {"toolcall", "redact", "unredact", "sysinfo", "systime", "sleep"})
    env.emplace(name, expr::Type::Func(0, true, Text()));
  return env;
}

std::pair<int, int> ParseExprPosition(std::string_view error) {
  static const re2::RE2 kParenthesised(R"(\((\d+):(\d+)\))");
  static const re2::RE2 kBare(R"(\b(\d+):(\d+)\b)");
  const std::string_view trimmed = base::TrimSpace(error);
  if (trimmed.empty()) return {1, 1};
  const re2::StringPiece input(trimmed.data(), trimmed.size());
  for (const re2::RE2* pattern : {&kParenthesised, &kBare}) {
    re2::StringPiece line, column;
    if (re2::RE2::PartialMatch(input, *pattern, &line, &column)) {
      return {PositiveOrOne(line), PositiveOrOne(column)};
    }
  }
  return {1, 1};
}

std::vector<ConnectionFilterDiagnostic> LintConnectionFilter(const std::string& text) {
  return Lint(
      text, {.environment = ConnectionFilterEnv(), .allow_undefined = false, .expect = Tag::kBool});
}

// Differs from a filter in two ways: names that are not declared are let through, and the result
// is expected to be text instead of a boolean.
std::vector<ConnectionFilterDiagnostic> LintExpression(const std::string& text) {
  return Lint(
      text, {.environment = ExpressionBlockEnv(), .allow_undefined = true, .expect = Tag::kString});
}

// Stops at the first pattern that does not compile, so later ones go unreported until it is
// corrected.
RegexValidationResult ValidateRegexPatterns(const std::vector<std::string>& patterns) {
  re2::RE2::Options options;
  // RE2 logs bad patterns by default; here the error text goes into the result instead.
  options.set_log_errors(false);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    const re2::RE2 compiled(patterns[i], options);
    if (!compiled.ok()) {
      return {false, "Invalid regex pattern on line " + std::to_string(i + 1) + ": " +
                         base::Quote(patterns[i]) + "\n" + compiled.error()};
    }
  }
  return {true, ""};
}

}  // namespace serviceStudio
