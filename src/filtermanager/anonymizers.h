// The fake-value generators of "RANDOM_REPLACE": one per filter type, each
// making a value that reads like the kind it replaces. Every random choice is
// one byte from the secure random source, taken modulo the alphabet without
// rejection, so the first digits and characters come up slightly more often.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filtermanager/filter.h"
#include "filtermanager/name_lists.h"

namespace filtermanager {

// n digits; n characters of 0-9, A-Z, a-z.
std::string randomNumeric(std::size_t n);
std::string randomAlphanumeric(std::size_t n);

// Every ASCII digit replaced by a random one, everything else kept in place:
// age, card number, date, social security number, phone number.
class DigitAnonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};
using AgeAnonymizer = DigitAnonymizer;
using CreditCardAnonymizer = DigitAnonymizer;
using DateAnonymizer = DigitAnonymizer;
using SSNAnonymizer = DigitAnonymizer;
using PhoneNumberAnonymizer = DigitAnonymizer;

// "xxxxxxxx@xxxxxx.com" in lower case.
class EmailAnonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

// "http://" and ten lower-case characters and ".com".
class URLAnonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

class IPv4Anonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

// Eight groups of one random byte each, so every group lies in 0000-00ff.
class IPv6Anonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

// Six upper-case hex pairs, joined by "-" when the input holds one, else ":".
class MACAddressAnonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

// Names drawn from the name lists (the process-wide ones when none is given);
// with one byte per draw only the first 256 entries of a list can come up.
class NameAnonymizer : public Anonymizer {
 public:
  enum class Kind { kPerson, kFirst, kSurname };
  explicit NameAnonymizer(Kind kind, NameLists* lists = nullptr) : kind_(kind), lists_(lists) {}
  std::string Anonymize(std::string_view text) const override;

 private:
  Kind kind_;
  NameLists* lists_;
};

// `length` digits or letters-and-digits; as many as the input has bytes when
// `length` is 0 or less.
class NumericAnonymizer : public Anonymizer {
 public:
  explicit NumericAnonymizer(int length = 0) : length(length) {}
  std::string Anonymize(std::string_view text) const override;
  int length;
};

class AlphanumericAnonymizer : public Anonymizer {
 public:
  explicit AlphanumericAnonymizer(int length = 0) : length(length) {}
  std::string Anonymize(std::string_view text) const override;
  int length;
};

// The country code kept in upper case, the rest random upper-case characters,
// one unbroken run of the input's byte length.
class IBANAnonymizer : public Anonymizer {
 public:
  std::string Anonymize(std::string_view text) const override;
};

}  // namespace filtermanager
