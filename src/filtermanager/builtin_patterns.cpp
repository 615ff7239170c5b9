/*
 * Holds the regular expressions for the built-in filter types and compiles them into one shared
 * table. The first call of Patterns runs CompileBuiltins, which passes each type's list through
 * CompileAll; later calls return the same table. The expressions check form only, with no
 * checksum, so one text can match several types and several expressions of one type.
 */
#include "filtermanager/builtin_patterns.h"

#include <cstdlib>
#include <initializer_list>
#include <iostream>

namespace filtermanager::detail {

// Keeps the order of `expressions` in the result. The process ends at the first expression that
// fails, so a returned vector holds one pattern per expression.
std::vector<PatternPtr> CompileAll(std::initializer_list<std::string_view> expressions) {
  std::vector<PatternPtr> out;
  for (std::string_view expression : expressions) {
    auto compiled = Pattern::Compile(expression);
    if (!compiled.ok()) {
      // The expressions are fixed here, so this is a programming error.
      std::cerr << "filtermanager: built-in pattern " << expression
                << " does not compile: " << compiled.error().message() << "\n";
      std::abort();
    }
    out.push_back(std::move(compiled).value());
  }
  return out;
}

namespace {

BuiltinPatterns CompileBuiltins() {
  BuiltinPatterns p;
  p.age = CompileAll({
      R"(\b(\d{1,3})\s*(?:years?\s*old|year[s\-]?old|years?\s+of\s+age)\b)",
      R"(\b(?:aged?)\s*(\d{1,3})\b)",
      R"(\b(\d{1,3})\s*yrs?\b)",
      R"(\b(\d{1,2}(?:\.\d+)?)\s*(?:months?|weeks?|days?)\s*old\b)",
  });
  // Nine unbroken digits also match the ssn expression below, whose separators are optional.
  p.bank_routing = CompileAll({R"(\b(\d{9})\b)"});
  p.bitcoin_address = CompileAll({
      R"(\b(1[a-km-zA-HJ-NP-Z1-9]{25,34})\b)",
      R"(\b(3[a-km-zA-HJ-NP-Z1-9]{25,34})\b)",
      R"(\b(bc1[a-z0-9]{39,59})\b)",
  });
  p.credit_card = CompileAll({
      R"(\b(\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4})\b)",
      R"(\b(\d{4}[\s\-]?\d{6}[\s\-]?\d{5})\b)",
      R"(\b(\d{15,16})\b)",
  });
  // Month first, day first, year first, then the month names. "03/04/2024" fits both of the first
  // two, "13/02/24" only the second. The closing \b makes the year group take all of "2024", since
  // no word boundary follows "20".
  p.date = CompileAll({
      R"(\b(0?[1-9]|1[0-2])[/\-](0?[1-9]|[12]\d|3[01])[/\-](\d{2}|\d{4})\b)",
      R"(\b(0?[1-9]|[12]\d|3[01])[/\-](0?[1-9]|1[0-2])[/\-](\d{2}|\d{4})\b)",
      R"(\b(\d{4})[/\-](0?[1-9]|1[0-2])[/\-](0?[1-9]|[12]\d|3[01])\b)",
      R"(\b(?i)(January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\.?\s+\d{1,2},?\s+\d{4}\b)",
      R"(\b(?i)\d{1,2}\s+(January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\.?,?\s+\d{4}\b)",
  });
  p.email = CompileAll({R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)"});
  // Two letters, two digits and 4 to 30 more characters make 8 to 34 in all, without spaces.
  p.iban = CompileAll({R"(\b([A-Z]{2}\d{2}[A-Z0-9]{4,30})\b)"});
  p.ipv4 = CompileAll({
      R"(\b((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))\b)",
  });
  // There is no \b here because an address may begin or end with ":". Between a space and ":"
  // there is no word boundary, so "::1" after a space would be lost.
  p.ipv6 = CompileAll({
      R"(((?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}))",
      R"(((?:[0-9a-fA-F]{1,4}:)+:(?:[0-9a-fA-F]{1,4}:)*[0-9a-fA-F]{1,4}))",
      R"((::(?:[0-9a-fA-F]{1,4})?))",
      R"(([0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4})*::))",
      R"(((?:[0-9a-fA-F]{1,4}:){6}(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)))",
  });
  p.mac_address = CompileAll({
      R"(\b([0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2})\b)",
      R"(\b([0-9a-fA-F]{2}-[0-9a-fA-F]{2}-[0-9a-fA-F]{2}-[0-9a-fA-F]{2}-[0-9a-fA-F]{2}-[0-9a-fA-F]{2})\b)",
      R"(\b([0-9a-fA-F]{4}\.[0-9a-fA-F]{4}\.[0-9a-fA-F]{4})\b)",
  });
  // National and international groupings overlap: "0612345678" fits the first expression and also
  // the one with four digit pairs, which takes "06 12 34 56 78" whole. Only the sixth expression
  // accepts a slash, as in "030/1234567".
  p.phone_number = CompileAll({
      R"(\b(?:\+?1[\s\-\.]?)?\(?\d{3}\)?[\s\-\.]?\d{3}[\s\-\.]?\d{4}\b)",
      R"(\b\+\d{1,3}[\s\-\.]?\d{1,4}[\s\-\.]?\d{1,4}[\s\-\.]?\d{1,4}(?:[\s\-\.]?\d{1,4})?\b)",
      R"(\b\+(?:3[0-9]|4[0-9]|5[0-9]|7[0-9]|8[0-9]|9[0-9])[\s\-\.]?\d{1,3}[\s\-\.]?\d{3,4}[\s\-\.]?\d{3,4}\b)",
      R"(\b00\d{2,3}[\s\-\.]?\d{1,4}[\s\-\.]?\d{1,4}[\s\-\.]?\d{1,4}(?:[\s\-\.]?\d{1,4})?\b)",
      R"(\b0[1-9]\d{2,4}[\s\-\.]?\d{3,4}[\s\-\.]?\d{3,4}\b)",
      R"(\b0\d{2,4}[\s\-/]?\d{3,8}\b)",
      R"(\b0[1-9](?:[\s\-\.]?\d{2}){4}\b)",
      R"(\b0\d{2}[\s\-]?\d{3}[\s\-]?\d{4}\b)",
      R"(\b[6-9]\d{2}[\s\-\.]?\d{3}[\s\-\.]?\d{3}\b)",
      R"(\b0[0-9]{1,3}[\s\-]?\d{3,4}[\s\-]?\d{3,4}\b)",
      R"(\b(?:22|[5-8]\d)[\s\-]?\d{3}[\s\-]?\d{2}[\s\-]?\d{2}\b)",
      R"(\b0\d[\s\-\.]?\d{2,4}[\s\-\.]?\d{2,4}[\s\-\.]?\d{2,4}\b)",
  });
  p.ssn = CompileAll({R"(\b(\d{3}[\-\s]?\d{2}[\-\s]?\d{4})\b)"});
  p.url = CompileAll({
      R"(\bhttps?://[^\s<>"\{\}\|\\\^\[\]`]+)",
      R"(\bftp://[^\s<>"\{\}\|\\\^\[\]`]+)",
      R"(\bwww\.[^\s<>"\{\}\|\\\^\[\]`]+)",
  });
  return p;
}

}  // namespace

// Initialisation of a function-local static runs once even when several threads arrive together;
// the others wait for it. The reference stays valid until static destruction at process exit.
const BuiltinPatterns& Patterns() {
  static const BuiltinPatterns patterns = CompileBuiltins();
  return patterns;
}

}  // namespace filtermanager::detail
