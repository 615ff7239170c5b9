// The check-digit rules that four pattern detectors apply when a
// configuration asks for valid values only.
#pragma once

#include <string_view>

namespace filtermanager {

// An American bank routing number: exactly nine ASCII digits whose weighted
// sum 3-7-1 is a multiple of ten.
bool isValidRoutingNumber(std::string_view text);
// The Luhn check over the 13 to 19 ASCII digits of the text; every other
// character is passed over.
bool isValidCreditCard(std::string_view text);
// ISO 13616 check digits (mod 97) of the text without its spaces.
bool isValidIBAN(std::string_view text);
// An American social security number: nine ASCII digits once "-" and spaces
// are gone, none of the ranges that are never issued.
bool isValidSSN(std::string_view text);

}  // namespace filtermanager
