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
#include "flowruns/testing/fixture.h"
#include "providers/registry.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "serviceRunFlows/run_flows_service.h"
#include "servicekit/testing/recording_app.h"
#include "toolmanager/toolmanager.h"

namespace serviceRunFlows {
using flowruns::DecodeSchedules;
using flowruns::EncodeSchedules;
using flowruns::FormatLocalSeconds;
using flowruns::InteractiveEventName;
using flowruns::kMaxFlowFileBytes;
using flowruns::NewRunID;
using flowruns::ParseRFC3339;
}  // namespace serviceRunFlows

namespace serviceRunFlows::testing {

using servicekit::testing::RecordingApp;

using flowruns::testing::At;
using flowruns::testing::SourceFile;
using flowruns::testing::SourcePath;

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
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    service.reset();
    std::filesystem::remove_all(dir);
  }

  RunFlowsService& Service(std::chrono::nanoseconds timeout = std::chrono::minutes(5)) {
    if (!service) {
      service = std::make_unique<RunFlowsService>(
          RunFlowsOptions{.registries = &registries,
                          .flows_dir = [this] { return flows_dir_setting; },
                          .load = flowmanager::LoadServices{&registry, &tools, &clients},
                          .run_timeout = timeout,
                          .timers = &timers,
                          .now = [this] { return WallNow(); },
                          .data_dir = [this] { return data_dir_setting; }});
    }
    return *service;
  }

  // The wall clock moves with the manual timers, from `wall_start`.
  WallTime WallNow() const { return wall_start + (timers.Now() - steady_start); }
  void StartClockAt(std::string_view rfc3339) {
    auto t = ParseRFC3339(rfc3339);
    ASSERT_TRUE(t.ok()) << rfc3339;
    wall_start = *t;
    steady_start = timers.Now();
  }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry registry{vault};
  toolmanager::ToolManager tools;
  flowmanager::LLMClientCache clients;
  registrymanager::Registries registries;
  std::filesystem::path dir;
  std::string flows_dir_setting;
  std::string data_dir_setting;
  base::ManualTimers timers;
  base::TimePoint steady_start = timers.Now();
  WallTime wall_start = std::chrono::system_clock::now();
  std::unique_ptr<RunFlowsService> service;
};

// A turn that waits an hour before its retry: the run waits until it is stopped or times
// out.
inline flowmanager::testing::FakeTurn Gate() {
  flowmanager::testing::FakeTurn turn;
  turn.error = "slow down";
  turn.error_kind = "rate_limit";
  turn.wait = std::chrono::hours(1);
  return turn;
}

// The greeting flow, and a model flow on the fake API type whose script a test writes.
class FlowsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(flowmanager::testing::RegisterFakeAPIType(registry, script).ok());
    greeting = Write("greeting.orlune.gene.flow", FixtureFlow("greeting.orlune.gene.flow"));
    // A model block between an Input and an Output block.
    model = Write("model.orlune.gene.flow",
                  SourceFile("src/serviceRunFlows/testdata/ask.orlune.gene.flow"));
  }

  flowmanager::testing::FakeScriptPtr script = std::make_shared<flowmanager::testing::FakeScript>();
  RecordingApp app;
  std::string greeting;
  std::string model;
};

}  // namespace serviceRunFlows::testing
