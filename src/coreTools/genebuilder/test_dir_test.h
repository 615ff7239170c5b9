// The test folder of the gene runtime's tests, with the helpers these tests use.
#pragma once

#include <string>
#include <string_view>

#include "genemanager/host/temp_dir_test.h"

namespace genebuilder::testing {

class TempDir : public genemanager::testing::TempDir {
 public:
  std::string operator[](std::string_view rel) const { return *this / std::string(rel); }
  // Writes `rel` with its folders.
  void Put(std::string_view rel, std::string_view content) const {
    genemanager::testing::PutFile((*this)[rel], std::string(content));
  }
};

}  // namespace genebuilder::testing
