// The open project of a session: its folder, its lock and the file snapshot behind the
// footer that tells the agent which files changed outside the builder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "base/timers.h"
#include "coreTools/genebuilder/ast_cache.h"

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

  // The syntax-tree cache (ast_cache.h); `ast.mu` is taken only inside mu.
  ASTCache ast;
  // Loads the trees of the sources below assemblyscript/assembly (files ending in
  // "flows.ts" excepted); the first file that can't be read ends it, earlier ones stay.
  base::Status LoadAllTypeScriptASTs();
  // The tree of `key`, loaded when missing and read again when its file changed since.
  // Under ast.mu; the key must have been checked to lie in the project.
  base::Result<ASTFileState*> ASTGetOrLoadLocked(const std::string& key);
  // Indexes the state's tree again, keeping ids; the cursor moves to `preferred_id` (the
  // root when it left the tree) or, when empty, stays. Under ast.mu.
  void ASTReindex(ASTFileState& state, const std::string& preferred_id);
  // Prints the state's tree over its file, keeping the file's mode. Under ast.mu.
  base::Status ASTPersist(ASTFileState& state);
  base::Status ASTReindexAndPersist(ASTFileState* state, const std::string& preferred_id);
  // Keep the cache in step with a file written, deleted or moved by other operations.
  void ASTForget(const std::string& key);
  void ASTMove(const std::string& from, const std::string& to);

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
