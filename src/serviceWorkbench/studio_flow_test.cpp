// A flow the Studio hands over: the Generate Image fixture flow answers inline, and the
// picture is saved where the person chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "flowmanager/loader.h"
#include "schemas/base64.h"
#include "serviceWorkbench/testing/fixture.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using testing::WorkbenchTest;

std::string SourceFile(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(WorkbenchTest, AGeneratedImageShowsInlineAndSavesAsTheChosenFile) {
  const std::string png = SourceFile("src/platform/image/testdata/square.png");
  ASSERT_FALSE(png.empty()) << "ORLUNE_SOURCE_DIR names the source tree";
  schemas::ImageContent painted{.data = {png.begin(), png.end()}, .mime_type = "image/png"};
  // Image blocks find their client in the process's registry, where the scripted one is.
  flowmanager::testing::ProcessScript()->Add({.images = {painted}});

  auto flow = flowmanager::LoadFlowFromStringWithDir(
      SourceFile("src/flowmanager/testdata/flows/generate-image.orlune.gene.flow"), "");
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  EXPECT_EQ(Service().SetFlow(*flow), "Flow set successfully");
  EXPECT_EQ(Service().SetEntrySource("studio"), "studio");

  {
    // The picture's copies go to the data spaces under the work folder.
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().data_dir = home_.path() + "/data";
  }
  Service().Input("a red sky", {});
  auto responses = app.Payloads("workbench.flowResponse");
  ASSERT_EQ(responses.size(), 1u) << app.Payloads("modal.error").size();
  const std::string markdown = responses[0].get<std::string>();
  const std::string prefix = "![Generated image](data:image/png;base64,";
  const auto at = markdown.find(prefix);
  ASSERT_NE(at, std::string::npos) << markdown.substr(0, 200);
  const auto end = markdown.find(')', at);
  const std::string data = markdown.substr(at + prefix.size(), end - at - prefix.size());

  app.AnswerSaveDialog(home_.path() + "/photo");
  ASSERT_TRUE(Service().SaveImage(data, "image/png").ok());
  std::ifstream in(home_.path() + "/photo.png", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  auto decoded = schemas::DecodeBase64(data);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(written, std::string(decoded->begin(), decoded->end()));
  EXPECT_EQ(written.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace serviceWorkbench
