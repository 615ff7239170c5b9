// The open project of a session: its folder, its lock and the file snapshot behind the
// footer that tells the agent which files changed outside the builder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/timers.h"

namespace genemanager {
class DebugObject;
}

namespace genebuilder {

struct TestCatalogue;

class GeneProject {
 public:
  GeneProject(std::string project_dir, base::TimePoint now)
      : project_dir_(std::move(project_dir)), last_access_(now) {}

  const std::string& dir() const { return project_dir_; }

  // Shared by reading operations, exclusive for writing ones and for the toolchain.
  std::shared_mutex mu;

  base::TimePoint last_access() const { return last_access_; }   // under mu
  void set_last_access(base::TimePoint t) { last_access_ = t; }  // under mu, exclusive

  // The footer appended to results: the project folder and the files known from an earlier
  // footer whose time or size changed since (files new to the snapshot are not reported).
  std::string Footer();
  // Records a file the builder wrote, so the next footer does not report it.
  void FileChanged(const std::string& path);

  // Test runs of the packed gene. `test_mu` lets one test run at a time, as every run writes
  // into the one trace; the four fields after it are guarded by mu.
  std::mutex test_mu;
  std::shared_ptr<genemanager::DebugObject> debugger;
  std::string last_full_debug_log;
  std::shared_ptr<const TestCatalogue> cached_test_object;
  std::int64_t cached_gene_mtime_ns = 0;

 private:
  struct Stamp {
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  const std::string project_dir_;
  base::TimePoint last_access_;
  std::mutex file_list_mu_;
  std::map<std::string, Stamp> file_list_;  // guarded by file_list_mu_
};

}  // namespace genebuilder
