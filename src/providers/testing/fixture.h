// The recorded requests and answers of the adapters' tests, kept as JSON files in
// tests/fixtures/<dialect>/ of the source tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"

namespace providers::testing {

// The file's JSON; a file that is missing or no JSON fails the test and gives null.
inline base::Json ReadFixture(std::string_view dialect, const std::string& name) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/fixtures/" + std::string(dialect) +
                   "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = base::ParseJson(text.str());
  EXPECT_TRUE(j.ok()) << dialect << "/" << name;
  return j.ok() ? *j : base::Json();
}

}  // namespace providers::testing
