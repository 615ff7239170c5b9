// The test folder of the gene runtime's tests, with the helpers these tests use.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "genemanager/testing/temp_dir_test.h"

namespace genebuilder::testing {

class TempDir : public genemanager::testing::TempDir {
 public:
  std::string operator[](std::string_view rel) const { return *this / std::string(rel); }
  // Writes `rel` with its folders.
  void Put(std::string_view rel, std::string_view content) const {
    genemanager::testing::PutFile((*this)[rel], std::string(content));
  }
};

// What a command of the test prints on its standard output (run through the shell).
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Whether an answer is `want`, or starts with it when `want` ends in "…" (the rest, a
// cause from the system, is left open).
inline bool AnswerMatches(std::string_view got, std::string_view want) {
  constexpr std::string_view kOpen = "…";
  if (!want.ends_with(kOpen)) return got == want;
  want.remove_suffix(kOpen.size());
  return got.starts_with(want) && got.size() > want.size();
}

}  // namespace genebuilder::testing
