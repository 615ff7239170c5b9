/*
 * Runs a table of names through ValidateDataSpace and compares the full error text, so the wording
 * and the order of the checks are both pinned. "../other", for example, breaks two rules and must
 * report the separator.
 */
#include "genemanager/data_space.h"

#include <gtest/gtest.h>

namespace genemanager {
namespace {

TEST(DataSpaceName, OnlyASingleFolderBelowTheGeneBaseFolderPasses) {
  const struct {
    // A std::string with an explicit length keeps the NUL inside "other\0x": 5 letters, the NUL
    // and the x make 7 bytes.
    std::string name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"notes", nullptr},
      {"my-gene_2.0", nullptr},
      {"Space With Spaces", nullptr},
      {"café", nullptr},
      {".hidden", nullptr},
      {"", "invalid data space \"\": must not be empty"},
      {".", "invalid data space \".\": must not be empty"},
      {"..", "invalid data space \"..\": must not contain \"..\""},
      {"x..y", "invalid data space \"x..y\": must not contain \"..\""},
      {"../other", "invalid data space \"../other\": must not contain a path separator"},
      {"other/sub", "invalid data space \"other/sub\": must not contain a path separator"},
      {"/etc", "invalid data space \"/etc\": must not contain a path separator"},
      {"./", "invalid data space \"./\": must not contain a path separator"},
      {"a\\b", "invalid data space \"a\\\\b\": must not contain a path separator"},
      {std::string("other\0x", 7),
       "invalid data space \"other\\x00x\": must not contain control characters"},
      {"line\n", "invalid data space \"line\\n\": must not contain control characters"},
  };
  for (const auto& c : cases) {
    auto status = ValidateDataSpace(c.name);
    if (c.error == nullptr) {
      // The streamed message is evaluated just when the expectation fails, so error() is not
      // called on an accepted status.
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    } else {
      // ASSERT leaves the test here, so error() below is not reached with an ok status.
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace genemanager
