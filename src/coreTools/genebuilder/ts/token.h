// The tokens of the declaration subset of TypeScript that the gene builder reads.
#pragma once

#include <cstdint>
#include <string>

namespace genebuilder::ts {

// The kind numbers are part of the interface: the node index shows an operator's name.
enum class Kind : std::intptr_t {
  Illegal = 0,
  Eof = 1,  // shown as "EOF"; the C library already claims the bare name
  Comment = 2,
  LineComment = 3,
  Ident = 4,
  Number = 5,
  String = 6,
  Pipe = 7,
  Equals = 8,
  Minus = 9,
  Star = 10,
  LeftParen = 11,
  RightParen = 12,
  LeftBracket = 13,
  RightBracket = 14,
  LeftBrace = 15,
  RightBrace = 16,
  Less = 17,
  Greater = 18,
  Comma = 19,
  Dot = 20,
  Colon = 21,
  Semicolon = 22,
  Question = 23,
};

// The display name: "Illegal", "EOF", ... and the character itself for punctuation;
// "token(<n>)" for a value outside the kinds.
std::string String(Kind kind);

// Comments, identifiers, numbers and strings: the kinds whose token carries a text.
bool IsLiteral(Kind kind);

struct Token {
  Kind kind = Kind::Illegal;
  std::string text;         // empty for kinds without text
  unsigned char quote = 0;  // the opening quote of a String ('"' or '\''), else 0
};

}  // namespace genebuilder::ts
