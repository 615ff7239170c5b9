// What the service's tests share: a process whose configuration lives in a throw-away
// home, a provider registry whose "fake" API type plays a script, a tool manager with
// tools of the provider "Orlune", and an application handle that records events.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "flowmanager/blocks/blocks.h"
#include "flowmanager/testing/fake_client.h"
#include "flowmanager/testing/fake_tools.h"
#include "providers/registry.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/registries.h"
#include "registrymanager/testing/test_home.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "serviceWorkbench/workbench_service.h"
#include "servicekit/testing/recording_app.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace serviceWorkbench::testing {

using servicekit::testing::RecordingApp;

class WorkbenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Must follow the two environment changes above: the folders come from the environment as it
    // is now, and the stored file that Restart loads and the service saves is found through them.
    registrymanager::InitFolders(registrymanager::SystemEnv());
    Restart();
    // Registers the "fake" API type that the provider "Local" below names; its clients play the
    // script the test fills.
    ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(providers, script).ok());
    ASSERT_TRUE(
        providers.RegisterProvider("Local", "http://127.0.0.1:9/v1", "", "", "fake", "").ok());
    ASSERT_TRUE(tools
                    .RegisterProvider("internal", "Orlune",
                                      {{"provider", toolmanager::MCPProviderPtr(orlune_tools)}})
                    .ok());
  }

  // A fresh process as far as the configuration goes: defaults, then the stored file.
  void Restart() {
    // The old service goes first, since its destructor waits for runs and inputs that may still
    // use the configuration replaced below. The next Service() call builds a new one, whose
    // constructor reads the stored tool selection again. Providers, tools and the script carry
    // over.
    service.reset();
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
    (void)registrymanager::LoadConfiguration(registrymanager::CurrentFolders().config_path);
  }

  // Built on first use, so a test can change the stored settings before the constructor reads
  // them. A reference obtained before Restart is dangling afterwards.
  WorkbenchService& Service() {
    if (!service) {
      // config_path stays unset, so selections are saved to the current folders' config_path, the
      // same file Restart loads.
      service = std::make_unique<WorkbenchService>(WorkbenchOptions{
          .tools = &tools, .registries = &registries, .providers = &providers, .vault = &vault});
      service->SetApp(&app);
    }
    return *service;
  }

  // Offers "Orlune_" + name, answering with `answer`.
  void OfferTool(const std::string& name, const std::string& answer = "ok") {
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> fn =
        [answer](std::string, const toolmanager::Metadata&) -> base::Result<std::string> {
      // The answer is captured by value because the tool stays registered after OfferTool and its
      // arguments are gone.
      return answer;
    };
    // A failed assertion here returns from OfferTool only; the test body goes on.
    ASSERT_TRUE(orlune_tools
                    ->AddToolWithParams(name, "The " + name + " tool", fn,
                                        {{"input", "what to work on", {}}})
                    .ok());
    // The provider was registered in SetUp, before this tool was added, so the manager is told to
    // read its tools again.
    ASSERT_TRUE(tools.RefreshProvider("Orlune").ok());
  }

  // Returns a copy of the settings in memory, usable after the lock is released. To see what
  // reached the file, call Restart first.
  std::map<std::string, base::Json> StoredSettings() const {
    std::shared_lock lock(registrymanager::ConfigLock());
    return registrymanager::CurrentConfig().settings;
  }

  // Members are destroyed in reverse order, so the declaration order matters: the service, last,
  // goes before the app, registries, tools, providers and vault it points to, and the home goes
  // after everything else.
  registrymanager::testing::TestHome home_;
  secretsmanager::testing::FakeKeyring keyring;
  // Holds a callback to the keyring member, which is therefore declared above it.
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry providers{vault};
  flowmanager::testing::FakeScriptPtr script = std::make_shared<flowmanager::testing::FakeScript>();
  std::shared_ptr<toolmanager::InternalMCP> orlune_tools =
      std::make_shared<toolmanager::InternalMCP>("Orlune", false);
  toolmanager::ToolManager tools;
  registrymanager::Registries registries;
  RecordingApp app;
  std::unique_ptr<WorkbenchService> service;
};

}  // namespace serviceWorkbench::testing
