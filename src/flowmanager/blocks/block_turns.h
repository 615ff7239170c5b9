// Runs of one block take turns. The runner may reach the same block from
// several threads of a run, and a block that keeps state between runs (a model
// session, a history policy) must not have two runs write it at once.
#pragma once

#include <mutex>

namespace flowmanager::blocks {

class BlockTurns {
 public:
  // Held for the whole run; the next run of the block waits for it.
  [[nodiscard]] std::unique_lock<std::mutex> Take() { return std::unique_lock(mu_); }

 private:
  std::mutex mu_;
};

}  // namespace flowmanager::blocks
