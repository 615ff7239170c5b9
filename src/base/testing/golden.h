// Comparing a test's output with a committed text file. ORLUNE_UPDATE_GOLDEN=1 rewrites
// the file instead, for review in the diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace base::testing {

inline void ExpectGolden(const std::string& path, const std::string& actual) {
  if (std::getenv("ORLUNE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(actual, buffer.str()) << path;
}

}  // namespace base::testing
