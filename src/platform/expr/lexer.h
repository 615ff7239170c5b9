// Source text to tokens, each with its line:column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/expr/expr.h"

namespace platform::expr {

enum class Tok : std::uint8_t {
  kEnd,
  kInt,
  kFloat,
  kString,
  kIdent,
  // keywords
  kTrue,
  kFalse,
  kNil,
  kAnd,
  kOr,
  kNot,
  kIn,
  kContains,
  kStartsWith,
  kEndsWith,
  kMatches,
  // punctuation
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kComma,
  kColon,
  kDot,
  kQuestionDot,
  kQuestion,
  kQuestionQuestion,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kPercent,
  kBang,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAndAnd,
  kOrOr,
};

struct Token {
  Tok kind = Tok::kEnd;
  Position pos;
  // Identifiers and keywords: the name; strings: the decoded text; numbers: the source text.
  std::string text;
  // Integer literals up to 2^63 (the magnitude of the least int); the parser checks the sign.
  std::uint64_t int_value = 0;
  double float_value = 0;
};

base::Error ErrorAt(Position pos, std::string_view message);

base::Result<std::vector<Token>> Lex(std::string_view source);

// True for identifier-like tokens (keywords included), which may name members and map keys.
bool IsWord(Tok kind);

}  // namespace platform::expr
