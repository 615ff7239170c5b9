/*
 * Compares the project's files with a remembered snapshot of times and sizes, so that Footer can
 * name files changed from outside, while FileChanged refreshes the snapshot after the builder's
 * own writes.
 */
#include "coreTools/genebuilder/project.h"

#include <sys/stat.h>

#include <vector>

#include "coreTools/genebuilder/paths.h"

namespace genebuilder {
namespace {

std::int64_t Nanos(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::string GeneProject::Footer() {
  std::lock_guard lock(file_list_mu_);
  const bool had_entries = !file_list_.empty();
  auto files = ListProjectFilesDetailRecursive(project_dir_);
  if (!files.ok()) return "Error reading project directory: " + files.error().message();
  std::vector<std::string> changed;
  for (const FileDetail& f : *files) {
    const Stamp now{Nanos(f.info.st_mtim), static_cast<std::int64_t>(f.info.st_size)};
    auto [it, inserted] = file_list_.try_emplace(f.path, now);
    if (inserted) continue;
    if (had_entries && !(it->second == now)) changed.push_back(f.path);
    // Updated in the same pass, so a change is named by one footer only.
    it->second = now;
  }
  std::string footer = "\n\t\t------------------------\n\t\tProject directory: " + project_dir_ +
                       "\n\t\t------------------------\n\t\t";
  if (!changed.empty()) {
    footer += "\n\t\tChanged files since last operation:\n\t\t";
    for (const std::string& path : changed)
      footer += " - " + path + "\n";
  }
  return footer;
}

// `path` must be spelled as the listing spells it, or the entry never meets the walk's. Erasing
// first leaves no stale stamp for a file that is gone.
void GeneProject::FileChanged(const std::string& path) {
  std::lock_guard lock(file_list_mu_);
  file_list_.erase(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    file_list_[path] = Stamp{Nanos(st.st_mtim), static_cast<std::int64_t>(st.st_size)};
  }
}

}  // namespace genebuilder
