// What the agent tool tests share.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "registrymanager/config.h"

namespace flowmanager::blocks::testing {

// The configured flows folder, set for one test and put back after it.
class FlowsDirScope {
 public:
  explicit FlowsDirScope(const std::string& dir) {
    std::unique_lock lock(registrymanager::ConfigLock());
    old_ = std::exchange(registrymanager::CurrentConfig().flows_dir, dir);
  }
  ~FlowsDirScope() {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().flows_dir = old_;
  }
  FlowsDirScope(const FlowsDirScope&) = delete;
  FlowsDirScope& operator=(const FlowsDirScope&) = delete;

 private:
  std::string old_;
};

}  // namespace flowmanager::blocks::testing
