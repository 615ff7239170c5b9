/*
 * Tests the four validators in two ways. A fixed table pins hand-picked edge cases, such as
 * lengths just outside the bounds and separators that are or are not accepted. The second test
 * runs a Python script, reads its tab-separated table of kind, number and verdict, and holds each
 * validator to the verdict given. That test needs two environment variables and fails, rather than
 * being skipped, when either is unset.
 */
#include "filtermanager/validators.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace filtermanager {
namespace {

TEST(ValidatorsTest, Rules) {
  struct Case {
    bool (*rule)(std::string_view);
    std::string_view text;
    bool want;
  };
  // Zeros sum to 0 and so pass the Luhn sum at any length; the rows of twelve and twenty zeros
  // therefore fail on length alone, while thirteen pass.
  const Case cases[] = {
      {isValidCreditCard, "1234 5678 9012 3452", true},
      {isValidCreditCard, "1234 5678 9012 3453", false},
      {isValidCreditCard, "1234-5678-9012-3452", true},
      {isValidCreditCard, "123456789012", false},  // twelve digits, Luhn-valid or not
      {isValidCreditCard, "000000000000", false},
      {isValidCreditCard, "0000000000000", true},
      {isValidCreditCard, "00000000000000000000", false},  // twenty digits
      {isValidRoutingNumber, "123456789", false},          // weighted sum 159
      {isValidRoutingNumber, "123456780", true},           // weighted sum 150
      {isValidRoutingNumber, "12345678", false},
      {isValidRoutingNumber, "12345678a", false},
      {isValidRoutingNumber,
       "\xEF\xBC\x91"
       "23456780",
       false},  // a full-width digit
      {isValidIBAN, "XX87ABCD0123456789", true},
      {isValidIBAN, "XX00ABCD0123456789", false},
      {isValidIBAN, "xx87 abcd 0123 4567 89", true},
      {isValidIBAN, "XX87ABCD-0123456789", false},
      {isValidIBAN, "XX87", false},
      {isValidIBAN, "", false},
      {isValidSSN, "123-45-6789", true},
      {isValidSSN, "123 45 6789", true},
      {isValidSSN, "000-12-3456", false},
      {isValidSSN, "666-12-3456", false},
      {isValidSSN, "912-34-5678", false},
      {isValidSSN, "123-00-4567", false},
      {isValidSSN, "123-45-0000", false},
      {isValidSSN, "123-45-678", false},
      {isValidSSN, "123.45.6789", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the text printed tells which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.rule(c.text), c.want) << c.text;
}

// The same verdicts as python-stdnum over its generated table of valid and
// corrupted numbers (testdata/stdnum_verdicts.py).
TEST(ValidatorsTest, AgreeWithStdnum) {
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  const char* python = std::getenv("ORLUNE_STDNUM_PYTHON");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(python, nullptr);
  const std::string command =
      std::string(python) + " " + source + "/src/filtermanager/testdata/stdnum_verdicts.py";
  // The deleter closes the pipe if an assertion leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string table;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    table.append(buffer, n);
  // release() hands the pipe over, so the deleter does not close it a second time. popen succeeds
  // once the shell starts, so a missing interpreter or a failing script shows only in this exit
  // status.
  ASSERT_EQ(pclose(pipe.release()), 0) << command << " failed (python3-stdnum missing?)";

  const std::map<std::string, bool (*)(std::string_view)> rules = {{"iban", isValidIBAN},
                                                                   {"luhn", isValidCreditCard},
                                                                   {"rtn", isValidRoutingNumber},
                                                                   {"ssn", isValidSSN}};
  std::map<std::string, int> seen;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, number, verdict;
    std::getline(fields, kind, '\t');
    std::getline(fields, number, '\t');
    std::getline(fields, verdict, '\t');
    // An unknown kind stops the test here, before at() would throw on it.
    ASSERT_TRUE(rules.contains(kind)) << line;
    EXPECT_EQ(rules.at(kind)(number), verdict == "1") << kind << " " << number;
    // Counts per kind and verdict, under keys such as "iban1" and "iban0".
    ++seen[kind + verdict];
  }
  // Both verdicts of every kind are in the table.
  for (const auto& [kind, rule] : rules) {
    // A missing key reads as 0, so an empty or one-sided table fails here instead of passing with
    // nothing compared.
    EXPECT_GT(seen[kind + "1"], 50) << kind;
    EXPECT_GT(seen[kind + "0"], 50) << kind;
  }
}

}  // namespace
}  // namespace filtermanager
