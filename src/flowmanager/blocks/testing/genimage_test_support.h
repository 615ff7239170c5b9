// Fixtures and folders shared by the Generate Image tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "flowmanager/value.h"
#include "genemanager/testing/temp_dir_test.h"

namespace flowmanager::blocks::testing {

// A picture file made by a real writer (src/platform/image/testdata).
inline Bytes ImageFixture(const std::string& name) {
  std::ifstream in(std::string(ORLUNE_SOURCE_DIR) + "/src/platform/image/testdata/" + name,
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The data-space tests' folder for one test, removed with everything in it.
using genemanager::testing::TempDir;

// The quantiser of the first DC coefficient in a JPEG's first table: 2 for
// quality 95 with the standard tables.
inline int FirstQuantiser(const Bytes& jpeg) {
  for (std::size_t i = 0; i + 5 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xdb) return jpeg[i + 5];
  }
  return -1;
}

}  // namespace flowmanager::blocks::testing
