// Checks of the texts the Studio's editors hold before they go into a flow: connection
// filters and Expression-block expressions, compiled against declared environments that
// name what the real ones offer, and the URL pattern lists of a tool permission.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expr/types.h"
#include "serviceStudio/records.h"

namespace serviceStudio {

// What a connection filter sees: Message, TokenUsage, TotalTokenUsage, Label, messageText,
// messageSize and debugPrint.
platform::expr::Declarations ConnectionFilterEnv();
// The filter's names, Extractions, and the Expression block's functions but fromJSON.
platform::expr::Declarations ExpressionBlockEnv();

// The first "(line:col)", else the first bare "line:col", of an error text; 1:1 without one,
// and a number not above 0 becomes 1.
std::pair<int, int> ParseExprPosition(std::string_view error);

// Empty when the text is blank or compiles; else its first error. A filter must be a
// boolean and may not name what the environment lacks (a misspelt name would silently read
// as null at run time); an expression may, and must give a text where that is known.
std::vector<ConnectionFilterDiagnostic> LintConnectionFilter(const std::string& text);
std::vector<ConnectionFilterDiagnostic> LintExpression(const std::string& text);

// The first pattern, one per line, that RE2 refuses; empty lines are skipped but counted.
RegexValidationResult ValidateRegexPatterns(const std::vector<std::string>& patterns);

}  // namespace serviceStudio
