// Helpers of the reader tests: fixtures and in-memory conversions.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "docreader/docreader.h"

namespace docreader::testing {

inline std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("ORLUNE_DOCREADER_TESTDATA");
  return std::string(dir != nullptr ? dir : "src/docreader/testdata") + "/" + name;
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream file(Fixture(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The Markdown of `data` through the reader of `ext`, or "error: ..." on failure.
inline std::string Md(const std::string& ext, const std::string& data) {
  const Reader* reader = Lookup(ext);
  if (reader == nullptr) return "no reader";
  std::istringstream in(data);
  auto md = reader->ReadToMarkdown(in);
  return md.ok() ? *md : "error: " + md.error().message();
}

}  // namespace docreader::testing
