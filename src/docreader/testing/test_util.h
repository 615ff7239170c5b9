// Helpers of the reader tests: fixtures and in-memory conversions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// One conversion to check: what it shows, the document, and the Markdown wanted.
struct Case {
  const char* name;
  std::string source;
  std::string want;
};

// Checks each case through the reader of `ext`.
inline void ExpectCases(const std::string& ext, const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(Md(ext, c.source), c.want) << c.name << ": " << c.source;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive written by libzip, with the entries in the given order.
inline std::string Zip(const Entries& entries) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("docreader-zip-" + std::to_string(::getpid()) + ".zip"))
                               .string();
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(zip), 0);
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(path);
  return bytes;
}

// What `command` writes to its standard output when `input` is its standard
// input; the test fails when the command does not exit with 0.
inline std::string RunProgram(const std::string& command, const std::string& input) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("docreader-input-" + std::to_string(::getpid())))
          .string();
  std::ofstream(path, std::ios::binary) << input;
  FILE* pipe = ::popen((command + " < '" + path + "'").c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
      out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::filesystem::remove(path);
  return out;
}

// The headings and table cells of `document` as a reader of `format` finds
// them: "rst" (docutils), "gfm" or "markdown" (pandoc); testdata/outline.py
// says how they are written.
inline std::string Outline(const std::string& format, const std::string& document) {
  return RunProgram("python3 " + Fixture("outline.py") + " " + format, document);
}

}  // namespace docreader::testing
