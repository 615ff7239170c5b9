/*
 * Runs image saving from the base64 text to the bytes on disk, with the native dialog replaced by
 * answers queued on the fixture's app. Each call that reaches the dialog uses up one answer and
 * leaves one recorded request, so the answers must be queued in the order of the calls. Files go
 * into the fixture's home folder, where the tests read them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "schemas/base64.h"
#include "serviceWorkbench/testing/fixture.h"

namespace serviceWorkbench {
namespace {

using testing::WorkbenchTest;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The "IMAGE/JPEG " row covers trimming and letter case. The last two rows cover the fallback,
// where an empty or non-image type is treated as PNG.
TEST(ImageFileTypeFor, ExtensionsAndFiltersByMimeType) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>>
      cases = {
          {"image/gif", ".gif", "GIF Images", {"*.gif"}},
          {"IMAGE/JPEG ", ".jpg", "JPEG Images", {"*.jpg", "*.jpeg"}},
          {"image/jpg", ".jpg", "JPEG Images", {"*.jpg", "*.jpeg"}},
          {"image/webp", ".webp", "WebP Images", {"*.webp"}},
          {"image/svg+xml", ".svg", "SVG Images", {"*.svg"}},
          {"image/png", ".png", "PNG Images", {"*.png"}},
          {"", ".png", "PNG Images", {"*.png"}},
          {"text/plain", ".png", "PNG Images", {"*.png"}},
      };
  for (const auto& [mime, extension, filter, patterns] : cases) {
    const auto type = ImageFileTypeFor(mime);
    EXPECT_EQ(type.extension, extension) << mime;
    EXPECT_EQ(type.filter.display_name, filter) << mime;
    EXPECT_EQ(type.filter.patterns, patterns) << mime;
  }
}

TEST_F(WorkbenchTest, SaveImageWritesWhereThePersonChooses) {
  // Holds a byte above 0x7f and both kinds of line ending, so a text conversion on the way to disk
  // would show. It contains no zero byte, which would cut the string short here.
  const std::string bytes = "\x89PNG\r\n\x1a\nbody";
  const std::string data = schemas::EncodeBase64({bytes.begin(), bytes.end()});
  const std::string dir = home_.path();
  struct Case {
    std::string answer;   // the dialog's path
    std::string written;  // empty: nothing written
  };
  // The type is JPEG in all four cases. A bare name gains ".jpg", a name with a dot stays as it is
  // even when it says ".png", a dot in the folder does not count, and an empty answer is a cancel.
  const std::vector<Case> cases = {
      {dir + "/photo", dir + "/photo.jpg"},
      {" " + dir + "/photo.png ", dir + "/photo.png"},
      {dir + "/with.dot/name", dir + "/with.dot/name.jpg"},
      {"", ""},
  };
  // Saving does not create folders, so this one must exist beforehand.
  std::filesystem::create_directories(dir + "/with.dot");
  for (const auto& c : cases) {
    app.AnswerSaveDialog(c.answer);
    ASSERT_TRUE(Service().SaveImage(data, "IMAGE/JPEG ").ok()) << c.answer;
    if (!c.written.empty()) {
      EXPECT_EQ(ReadFile(c.written), bytes) << c.answer;
      struct stat st {};
      ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
      // The mask drops the file type bits. The mode must be exactly 0644, whatever umask the test
      // runs under.
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
  auto requests = app.SaveRequests();
  // The cancelled case counts as well, since its dialog was shown.
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].title, "Save image");
  EXPECT_EQ(requests[0].file_name, "image.jpg");
  ASSERT_EQ(requests[0].filters.size(), 2u);
  EXPECT_EQ(requests[0].filters[0].display_name, "JPEG Images");
  EXPECT_EQ(requests[0].filters[1].display_name, "All Files");
  EXPECT_EQ(requests[0].filters[1].patterns, std::vector<std::string>{"*.*"});
  EXPECT_FALSE(std::filesystem::exists(dir + "/image.jpg")) << "a cancel writes nothing";

  // An existing file is replaced.
  app.AnswerSaveDialog(dir + "/photo.png");
  // Twelve bytes stood in this file from the second case; reading back a single "x" proves that no
  // old tail remains.
  ASSERT_TRUE(Service().SaveImage(schemas::EncodeBase64({'x'}), "image/png").ok());
  EXPECT_EQ(ReadFile(dir + "/photo.png"), "x");
}

TEST_F(WorkbenchTest, SaveImageErrors) {
  const std::string dir = home_.path();
  app.AnswerSaveDialog(base::Error("no display"));
  app.AnswerSaveDialog(dir + "/bad.png");
  app.AnswerSaveDialog(dir + "/missing/folder/a.png");
  // The blank data of the first row fails before the dialog opens and uses no answer, so the three
  // queued answers belong to the last three rows, in order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \n", "no image data provided"},
      {"AAAA", "save dialog failed: no display"},
      {"@@@", "failed to decode image data: "},
      {"AAAA", "failed to write image: "},
  };
  for (const auto& [data, message] : cases) {
    auto saved = Service().SaveImage(data, "image/png");
    ASSERT_FALSE(saved.ok()) << message;
    EXPECT_TRUE(saved.error().message().starts_with(message)) << saved.error().message();
  }
  // The undecodable data was refused before its chosen file was opened, so not even an empty file
  // is left.
  EXPECT_FALSE(std::filesystem::exists(dir + "/bad.png"));

  // Built without an app handle, which SaveImage checks before it looks at the data.
  WorkbenchService without_app(WorkbenchOptions{.tools = &tools, .registries = &registries});
  EXPECT_EQ(without_app.SaveImage("AAAA", "image/png").error().message(),
            "application not available");
  EXPECT_FALSE(without_app.dialogs().Confirm("sure?")) << "no handle: answers false at once";
}

}  // namespace
}  // namespace serviceWorkbench
