/*
 * Judges candidate numbers by length, character and checksum or range rules. Each check keeps no
 * state and answers false for malformed or empty text instead of raising an error. They differ in
 * what they tolerate: the routing check takes no separators, while the others first copy the text
 * without some or all of them.
 */
#include "filtermanager/validators.h"

#include <string>

#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
int DigitValue(char c) {
  return c - '0';
}
}  // namespace

bool isValidRoutingNumber(std::string_view text) {
  if (text.size() != 9) return false;
  int d[9];
  for (std::size_t i = 0; i < 9; ++i) {
    if (!IsDigit(text[i])) return false;
    d[i] = DigitValue(text[i]);
  }
  // For 123456780 this is 3*12 + 7*15 + 9 = 150, which passes.
  const int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5] + d[8]);
  return sum % 10 == 0;
}

bool isValidCreditCard(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (IsDigit(c)) digits.push_back(c);
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  // Going from the right keeps the last digit undoubled whether the count is odd or even.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = DigitValue(*it);
    if (twice) {
      d *= 2;
      // Same as adding the two digits: 8 doubles to 16, and 1 + 6 = 7.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool isValidIBAN(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  // Unicode upper case, so a letter such as "ſ" counts as the "S" it maps to.
  compact = platform::unicode::ToUpper(compact);
  if (compact.size() < 5) return false;
  const std::string rearranged = compact.substr(4) + compact.substr(0, 4);
  int value = 0;
  // Keeping only the remainder bounds the value at 96 * 10 + 9, so a text of any length cannot
  // overflow.
  const auto feed = [&value](int digit) { value = (value * 10 + digit) % 97; };
  for (char c : rearranged) {
    if (IsDigit(c)) {
      feed(DigitValue(c));
    } else if (c >= 'A' && c <= 'Z') {
      // A letter counts as two decimal digits: "A" is 10, fed as 1 and then 0.
      const int number = c - 'A' + 10;
      feed(number / 10);
      feed(number % 10);
    } else {
      return false;
    }
  }
  return value == 1;
}

bool isValidSSN(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != '-' && c != ' ') digits.push_back(c);
  if (digits.size() != 9) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  const std::string_view d(digits);
  if (d.substr(0, 3) == "000" || d.substr(0, 3) == "666" || d[0] == '9') return false;
  if (d.substr(3, 2) == "00" || d.substr(5, 4) == "0000") return false;
  return true;
}

}  // namespace filtermanager
