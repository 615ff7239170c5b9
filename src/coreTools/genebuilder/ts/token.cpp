/*
 * Gives token kinds their printable names and tells which kinds count as literals, both from the
 * kind's numeric value.
 */
#include "coreTools/genebuilder/ts/token.h"

#include <array>
#include <string_view>

namespace genebuilder::ts {

std::string String(Kind kind) {
  // Indexed by that value, so the order must follow the enumerators of Kind.
  static constexpr std::array<std::string_view, 24> kNames{
      "Illegal", "EOF", "Comment", "LineComment", "Ident", "Number", "String", "|",
      "=",       "-",   "*",       "(",           ")",     "[",      "]",      "{",
      "}",       "<",   ">",       ",",           ".",     ":",      ";",      "?",
  };
  const auto n = static_cast<std::intptr_t>(kind);
  if (n < 0 || n >= static_cast<std::intptr_t>(kNames.size())) {
    return "token(" + std::to_string(n) + ")";
  }
  return std::string(kNames[static_cast<std::size_t>(n)]);
}

bool IsLiteral(Kind kind) {
  // Relies on these kinds being contiguous; comments and identifiers fall within the range too.
  return kind >= Kind::Comment && kind <= Kind::String;
}

}  // namespace genebuilder::ts
