// The compiled patterns of the pattern detectors, by filter type.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "filtermanager/pattern.h"

namespace filtermanager::detail {

struct BuiltinPatterns {
  std::vector<PatternPtr> age, bank_routing, bitcoin_address, credit_card, date, email, iban, ipv4,
      ipv6, mac_address, phone_number, ssn, url;
};

// Compiles fixed expressions; one that does not compile is a programming error and aborts.
std::vector<PatternPtr> CompileAll(std::initializer_list<std::string_view> expressions);

// Compiled on first use, once for the process.
const BuiltinPatterns& Patterns();

}  // namespace filtermanager::detail
