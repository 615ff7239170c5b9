// What the service's tests share: a flows folder in a temporary directory, the
// services loaded flows reach, and an application handle that records events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/testing/fake_client.h"
#include "providers/registry.h"
#include "secretsmanager/fake_keyring.h"
#include "serviceRunFlows/run_flows_service.h"
#include "servicekit/testing/recording_app.h"
#include "toolmanager/toolmanager.h"

namespace serviceRunFlows::testing {

using servicekit::testing::RecordingApp;

// The path is resolved against ORLUNE_SOURCE_DIR, or against the working directory when that is
// unset. A file that cannot be opened gives an empty string, not an error, so a wrong path shows
// up later as empty flow text.
inline std::string SourceFile(const std::string& relative) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string FixtureFlow(const std::string& name) {
  return SourceFile("src/flowmanager/testdata/flows/" + name);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flowmanager::blocks::RegisterBlockKinds().ok());
    dir = std::filesystem::temp_directory_path() /
          ("runflows-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The directory name holds the process id and the test name but not the suite name, so a
    // folder from an earlier test or run may already be there. Clearing it first gives each test
    // an empty one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The service is destroyed before its folder is deleted, so it never runs against a directory
    // that has gone.
    service.reset();
    std::filesystem::remove_all(dir);
  }

  // The service is built on the first call and reused after that, so a timeout passed to a later
  // call has no effect.
  RunFlowsService& Service(std::chrono::nanoseconds timeout = std::chrono::minutes(5)) {
    if (!service) {
      service = std::make_unique<RunFlowsService>(
          RunFlowsOptions{.registries = &registries,
                          .flows_dir = [this] { return flows_dir_setting; },
                          .load = flowmanager::LoadServices{&registry, &tools, &clients},
                          .run_timeout = timeout});
    }
    return *service;
  }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    // Binary mode keeps line endings exactly as given. The temporary stream closes at the end of
    // this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Declaration order matters from here on: the registry is built from the vault, and the service,
  // declared last, is destroyed before the objects it points to.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry registry{vault};
  toolmanager::ToolManager tools;
  flowmanager::LLMClientCache clients;
  registrymanager::Registries registries;
  std::filesystem::path dir;
  std::string flows_dir_setting;
  std::unique_ptr<RunFlowsService> service;
};

}  // namespace serviceRunFlows::testing
