// The modules of the genemanager tests, built from testdata/ into
// $ORLUNE_GENEMANAGER_FIXTURES.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace genemanager::testing {

// The bytes of <name>.wasm; a missing module fails the test and gives no bytes.
inline std::vector<std::uint8_t> Fixture(const std::string& name) {
  const char* dir = std::getenv("ORLUNE_GENEMANAGER_FIXTURES");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name + ".wasm", std::ios::binary);
  EXPECT_TRUE(in) << name << ".wasm";
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace genemanager::testing
