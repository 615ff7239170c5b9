// A temporary data folder with data spaces made by the tests, and calls of the tool.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/path.h"
#include "coreTools/dataspace/dataspace.h"
#include "registrymanager/config.h"

namespace dataspace {

// Owns a fresh temporary folder and makes it the configured data folder for as long as the object
// lives. The setting is global, so keep one object at a time: the end of one clears the setting
// for another.
class DataFolder {
 public:
  DataFolder() {
    // mkdtemp replaces the X characters in place, so it needs this writable string and not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "dataspace-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    registrymanager::CurrentConfig().data_dir = root_;
  }
  ~DataFolder() {
    registrymanager::CurrentConfig().data_dir.clear();
    // With an error code remove_all reports failures without throwing, which matters in a
    // destructor. It removes links themselves and does not follow them, so a test may plant a link
    // to "/".
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  // Only builds the path and creates nothing, so it also serves for spaces that should not exist.
  std::string Space(const std::string& name) const { return root_ + "/Gene/" + name; }
  void MakeSpace(const std::string& name) const {
    std::filesystem::create_directories(Space(name));
  }
  // Writes `size` bytes at `rel` in the data space, making the folders on the way.
  void Write(const std::string& space, const std::string& rel, std::size_t size) const {
    const std::string path = Space(space) + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The assertion leaves only this helper, not the test that called it, and it needs the void
    // return type.
    ASSERT_TRUE(base::WriteFile(path, std::string(size, 'x'), 0640).ok());
  }

 private:
  std::string root_;
};

// A file's content, or "<missing>".
inline std::string ReadText(const std::string& path) {
  auto text = base::ReadFile(path);
  return text.ok() ? *text : "<missing>";
}

// The type is the numeric result type: in these tests 0 is a normal answer and 4 a failure. json()
// parses the text again on each call and returns a new value.
struct Answer {
  int type = -1;
  std::string text;
  base::Json json() const { return base::Json::parse(text); }
};

// The context and server handle may be null because the tool function does not use them. A refused
// operation still arrives as an ok result, with the failure in its type.
inline Answer CallArgs(const base::Json& args) {
  const auto result = ToolRecord().tool(args, nullptr, nullptr, nullptr);
  EXPECT_TRUE(result.ok());
  return {static_cast<int>(result->type),
          result->val.is_string() ? result->val.get<std::string>() : result->val.dump()};
}

inline Answer Call(const std::string& op, const std::string& parameter = "",
                   const base::Json& data = nullptr) {
  base::Json args{{"operation", op}, {"parameter", parameter}};
  // Null leaves the key out, a string is sent untouched so that broken JSON can be tested, and
  // anything else is sent as its JSON text. To send a real object, use CallArgs.
  if (!data.is_null()) args["data"] = data.is_string() ? data : base::Json(data.dump());
  return CallArgs(args);
}

}  // namespace dataspace
