// What the service's tests share: a scratch folder, a tool manager of their own and the
// registries, and the block kinds registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "flowmanager/blocks/blocks.h"
#include "registrymanager/registries.h"
#include "registrymanager/test_home.h"
#include "serviceStudio/studio_service.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio::testing {

// Joins a path below the source tree onto ORLUNE_SOURCE_DIR, or onto the working directory when
// the variable is unset: "a/b.json" then gives "./a/b.json". A variable that is set but empty
// yields "/a/b.json", an absolute path.
inline std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + relative;
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok()); }
  // The service holds plain pointers to `tools` and `registries` and callbacks that read this
  // fixture's members, so it goes before any of them.
  void TearDown() override { service.reset(); }

  // Built on the first call and kept for the rest of the test. `frontend` is handed over at that
  // moment, so a test sets it beforehand; the two folders are read through callbacks, so changing
  // them later still takes effect.
  StudioService& Service() {
    if (!service) {
      service =
          std::make_unique<StudioService>(StudioOptions{.tools = &tools,
                                                        .registries = &registries,
                                                        .flows_dir = [this] { return flows_dir; },
                                                        .data_dir = [this] { return data_dir; },
                                                        .frontend = frontend});
    }
    return *service;
  }

  // Offers `provider` + "_" + name through an in-process provider of that name.
  void OfferTool(const std::string& provider, const std::string& name,
                 const std::string& description) {
    // A name seen for the first time leaves a null entry here, which is what makes the block below
    // register each provider once; later tools join the same provider.
    auto& offered = providers_[provider];
    if (!offered) {
      offered = std::make_shared<toolmanager::InternalMCP>(provider, false);
      ASSERT_TRUE(tools
                      .RegisterProvider("internal", provider,
                                        {{"provider", toolmanager::MCPProviderPtr(offered)}})
                      .ok());
    }
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> fn =
        [](std::string, const toolmanager::Metadata&) -> base::Result<std::string> {
      return std::string("ok");
    };
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(offered->AddToolWithParams(name, description, fn, {{"input", "input", {}}}).ok());
    // The provider was registered before this tool was added, so the manager has to read its tools
    // again.
    ASSERT_TRUE(tools.RefreshProvider(provider).ok());
  }

  // Writes `text` unchanged below the scratch folder, making parent folders as needed and
  // replacing an existing file. The stream is a temporary, so the file is closed before its path
  // is returned.
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  registrymanager::testing::TestHome scratch;
  toolmanager::ToolManager tools;
  registrymanager::Registries registries;
  // Initialised from `scratch`, so it has to stay declared after it.
  std::filesystem::path dir{scratch.path()};
  std::string flows_dir;
  std::string data_dir;
  base::EmbeddedFiles frontend;
  std::unique_ptr<StudioService> service;

 private:
  std::map<std::string, std::shared_ptr<toolmanager::InternalMCP>> providers_;
};

}  // namespace serviceStudio::testing
