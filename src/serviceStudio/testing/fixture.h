// What the service's tests share: a scratch folder, a tool manager of their own and the
// registries, the block kinds registered, and a provider registry whose "fake" API type
// answers from a script, with the provider "Local" of that type.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "providers/registry.h"
#include "registrymanager/registries.h"
#include "registrymanager/testing/test_home.h"
#include "secretsmanager/provider_vault.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "serviceStudio/studio_service.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio::testing {

// Reads ORLUNE_SOURCE_DIR on each call. Unset, the path is relative to the working directory, so
// "a/b.json" becomes "./a/b.json" and the test has to run from the source root.
inline std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + relative;
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
    // The API type comes first, because the provider registered next names it as "fake".
    ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(providers, script).ok());
    ASSERT_TRUE(
        providers.RegisterProvider("Local", "http://127.0.0.1:9/v1", "", "", "fake", "").ok());
  }
  // Drops the service while the registry, client cache, tools and registries it points to still
  // exist.
  void TearDown() override { service.reset(); }

  // Creates the service on first use, so that a test can fill `frontend` before it. The folder
  // callbacks capture the fixture and read `flows_dir` and `data_dir` when called, so those may
  // change between calls. Providers and clients are the fixture's own, which keeps flows loaded by
  // the service away from the process's registry.
  StudioService& Service() {
    if (!service) {
      service =
          std::make_unique<StudioService>(StudioOptions{.tools = &tools,
                                                        .registries = &registries,
                                                        .flows_dir = [this] { return flows_dir; },
                                                        .data_dir = [this] { return data_dir; },
                                                        .frontend = frontend,
                                                        .providers = &providers,
                                                        .clients = &clients});
    }
    return *service;
  }

  // Offers `provider` + "_" + name through an in-process provider of that name.
  void OfferTool(const std::string& provider, const std::string& name,
                 const std::string& description) {
    // The reference is into the map itself, so assigning `offered` below also stores the provider
    // for the next call with this name.
    auto& offered = providers_[provider];
    if (!offered) {
      offered = std::make_shared<toolmanager::InternalMCP>(provider, false);
      ASSERT_TRUE(tools
                      .RegisterProvider("internal", provider,
                                        {{"provider", toolmanager::MCPProviderPtr(offered)}})
                      .ok());
    }
    // The handler ignores its input and answers "ok": the tests need the tool to be listed, not to
    // do work.
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> fn =
        [](std::string, const toolmanager::Metadata&) -> base::Result<std::string> {
      return std::string("ok");
    };
    ASSERT_TRUE(offered->AddToolWithParams(name, description, fn, {{"input", "input", {}}}).ok());
    // Registration happened before the tool was added, so without this the manager would not have
    // been told of it.
    ASSERT_TRUE(tools.RefreshProvider(provider).ok());
  }

  // Offers "Orlune_" + name, as the in-process link names gene tools.
  void OfferTool(const std::string& name) { OfferTool("Orlune", name, "The " + name + " tool"); }

  // The same registry, tool manager and client cache that Service() receives, so a flow loaded
  // directly by a test resolves against the same objects as one loaded through the service.
  flowmanager::LoadServices Services() { return {&providers, &tools, &clients}; }

  // Gives back the full path of the written file, with `name` allowed to hold subfolders. Binary
  // mode keeps line endings as given, which matters when a test compares bytes.
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  registrymanager::testing::TestHome scratch;
  // Declaration order matters from here to `providers`: the vault's callback returns the address
  // of `keyring`, and the registry is built on the vault. Members are destroyed in reverse, so
  // each outlives what uses it.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry providers{vault};
  // Shared with the fake API type registered in SetUp, so a test changes the script's content
  // rather than replacing the pointer.
  flowmanager::testing::FakeScriptPtr script = std::make_shared<flowmanager::testing::FakeScript>();
  flowmanager::LLMClientCache clients;
  toolmanager::ToolManager tools;
  registrymanager::Registries registries;
  std::filesystem::path dir{scratch.path()};
  std::string flows_dir;
  std::string data_dir;
  base::EmbeddedFiles frontend;
  std::unique_ptr<StudioService> service;

 private:
  std::map<std::string, std::shared_ptr<toolmanager::InternalMCP>> providers_;
};

}  // namespace serviceStudio::testing
