// What the canvas tests share: the real block kinds, a provider registry whose "fake" API
// type answers from a script, and a tool manager offering tools of the provider "Orlune".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "providers/registry.h"
#include "secretsmanager/fake_keyring.h"
#include "secretsmanager/provider_vault.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio::testing {

// gtest builds a new object of this class for each test, so tools, providers and scripted answers
// of one test do not reach the next. A failed ASSERT in SetUp keeps the test body from running.
class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes nothing from the fixture and runs again for each test in the process, so it has to
    // return ok on repeated calls.
    ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
    ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(providers, script).ok());
    ASSERT_TRUE(
        providers.RegisterProvider("Local", "http://127.0.0.1:9/v1", "", "", "fake", "").ok());
    ASSERT_TRUE(tools
                    .RegisterProvider("internal", "Orlune",
                                      {{"provider", toolmanager::MCPProviderPtr(orlune_tools)}})
                    .ok());
  }

  // Offers "Orlune_" + name.
  void OfferTool(const std::string& name) {
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> fn =
        [](std::string, const toolmanager::Metadata&) -> base::Result<std::string> {
      return std::string("ok");
    };
    // The tool goes into the provider object first; the refresh then makes the manager read it
    // again. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(orlune_tools->AddToolWithParams(name, "The " + name + " tool", fn, {}).ok());
    ASSERT_TRUE(tools.RefreshProvider("Orlune").ok());
  }

  // Hands out pointers to the fixture's own members, so whatever uses them must not outlive the
  // test.
  flowmanager::LoadServices Services() { return {&providers, &tools, &clients}; }

  // Declared before the vault, whose callback returns its address: members are destroyed in
  // reverse order, so the keyring goes last.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry providers{vault};
  flowmanager::testing::FakeScriptPtr script = std::make_shared<flowmanager::testing::FakeScript>();
  std::shared_ptr<toolmanager::InternalMCP> orlune_tools =
      std::make_shared<toolmanager::InternalMCP>("Orlune", false);
  toolmanager::ToolManager tools;
  flowmanager::LLMClientCache clients;
};

}  // namespace serviceStudio::testing
