/*
 * Decides whether a strategy's condition holds for a span. EvaluateCondition splits a compound
 * into parts, EvaluateSingle picks the subject (span text, context id or confidence), and
 * StringTest or NumericTest applies the operator. The pieces passed along are views into the
 * condition or its lower-cased copy, so that string must outlive the evaluation. Whatever is not
 * recognised falls through to true.
 */
#include "filtermanager/condition.h"

#include <charconv>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

// Whether `s` begins with `prefix` in any ASCII letter case; the rest goes to `rest`.
bool ConsumeKeyword(std::string_view s, std::string_view prefix, std::string_view& rest) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  rest = s.substr(prefix.size());
  return true;
}

// `sep` must not be empty, or the search would never advance. n separators give n + 1 parts, empty
// ones included.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size())
    parts.push_back(s.substr(from, at - from));
  parts.push_back(s.substr(from));
  return parts;
}

// The word operators and "==" need a space after them, so "==bob" matches none and holds. An
// operand of just "" ends up empty, and every subject contains, starts and ends with that.
bool StringTest(std::string_view subject, std::string_view rest) {
  rest = base::TrimASCII(rest);
  std::string_view operand;
  const auto operand_of = [](std::string_view raw) { return base::TrimASCII(raw, "\"' "); };
  if (ConsumeKeyword(rest, "startswith ", operand)) return subject.starts_with(operand_of(operand));
  if (ConsumeKeyword(rest, "endswith ", operand)) return subject.ends_with(operand_of(operand));
  if (ConsumeKeyword(rest, "contains ", operand))
    return subject.find(operand_of(operand)) != std::string_view::npos;
  if (ConsumeKeyword(rest, "== ", operand)) return subject == operand_of(operand);
  if (ConsumeKeyword(rest, "!= ", operand)) return subject != operand_of(operand);
  return true;
}

// A decimal floating-point number filling the whole text, else 0.
double ReadNumber(std::string_view text) {
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters make the whole text unreadable: "0.8x" gives 0, not 0.8, and so does a
  // number out of range.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

bool NumericTest(double subject, std::string_view rest) {
  rest = base::TrimASCII(rest);
  // The two-character operators come first. If ">" were tried before ">=", ">=0.5" would leave
  // "=0.5", which reads as 0. The switch below relies on these positions.
  static constexpr std::string_view kOperators[] = {">=", "<=", ">", "<", "==", "!="};
  for (std::size_t i = 0; i < std::size(kOperators); ++i) {
    if (!rest.starts_with(kOperators[i])) continue;
    const double number = ReadNumber(base::TrimASCII(rest.substr(kOperators[i].size())));
    switch (i) {
      case 0:
        return subject >= number;
      case 1:
        return subject <= number;
      case 2:
        return subject > number;
      case 3:
        return subject < number;
      case 4:
        return subject == number;
      default:
        return subject != number;
    }
  }
  return true;
}

bool EvaluateSingle(std::string_view condition, const Span& span, std::string_view context_id) {
  condition = base::TrimASCII(condition);
  std::string_view rest;
  if (ConsumeKeyword(condition, "token ", rest)) return StringTest(span.text, rest);
  if (ConsumeKeyword(condition, "context ", rest)) return StringTest(context_id, rest);
  if (ConsumeKeyword(condition, "confidence ", rest)) return NumericTest(span.confidence, rest);
  return true;
}

}  // namespace

bool EvaluateCondition(std::string_view condition, const Span& span, std::string_view context_id) {
  condition = base::TrimASCII(condition);
  if (condition.empty()) return true;
  // Compound conditions are read in lower case, so their operands compare in
  // lower case too; " and " binds first and there are no parentheses.
  const std::string lower = platform::unicode::ToLower(condition);
  // A condition with both joiners is split only at " and "; an " or " then stays inside its part,
  // as operand text. A part with an unknown keyword holds, so it cannot fail this chain, but in an
  // " or " chain it makes the whole condition hold.
  if (lower.find(" and ") != std::string::npos) {
    for (std::string_view part : Split(lower, " and "))
      if (!EvaluateSingle(base::TrimASCII(part), span, context_id)) return false;
    return true;
  }
  if (lower.find(" or ") != std::string::npos) {
    for (std::string_view part : Split(lower, " or "))
      if (EvaluateSingle(base::TrimASCII(part), span, context_id)) return true;
    return false;
  }
  // The original text is passed, not `lower`, so the operand of a single condition keeps its
  // letter case: token == "Bob" matches "Bob" and not "bob".
  return EvaluateSingle(condition, span, context_id);
}

}  // namespace filtermanager
