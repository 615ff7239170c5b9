// What the library's tests share: times written as RFC 3339 and files of the source tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "flowruns/schedule.h"

namespace flowruns::testing {

// The time of an RFC 3339 text; a text that does not parse fails the test.
inline WallTime At(std::string_view text) {
  auto t = ParseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : WallTime{};
}

inline std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + relative;
}

inline std::string SourceFile(const std::string& relative) {
  std::ifstream in(SourcePath(relative));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace flowruns::testing
