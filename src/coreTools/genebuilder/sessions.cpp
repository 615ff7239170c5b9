/*
 * Keeps two tables in step: session key to open project, and project folder to the key that holds
 * it. A caller claims a folder with Reserve, then either Set turns the claim into a hold or
 * Release drops it. Get refreshes a project's idle clock, which Sweep reads from a timer that
 * rearms itself. Where both table locks are needed, session_projects_mu_ is taken first.
 */
#include "coreTools/genebuilder/sessions.h"

#include <vector>

namespace genebuilder {

Sessions::~Sessions() {
  std::lock_guard lock(sweep_mu_);
  stopped_ = true;
  if (sweeping_) timers_.Cancel(sweep_timer_);
}

std::shared_ptr<GeneProject> Sessions::Get(const std::string& key) {
  std::shared_lock table(session_projects_mu_);
  const auto it = session_projects_.find(key);
  if (it == session_projects_.end()) return nullptr;
  // Exclusive, because Sweep reads the last access under this same mutex.
  std::unique_lock lock(it->second->mu);
  it->second->set_last_access(timers_.Now());
  return it->second;
}

void Sessions::Set(const std::string& key, std::shared_ptr<GeneProject> project) {
  std::unique_lock table(session_projects_mu_);
  std::unique_lock folders(project_sessions_mu_);
  if (const auto it = session_projects_.find(key); it != session_projects_.end()) {
    // The old folder goes before the new one is entered: with the same folder in both projects,
    // the reverse order would erase the new hold.
    project_sessions_.erase(it->second->dir());
  }
  if (project && !project->dir().empty()) {
    project_sessions_[project->dir()] = key;
    // The reservation ends under the same lock that records the hold, so no other key can slip in
    // between.
    if (const auto it = opening_.find(project->dir()); it != opening_.end() && it->second == key) {
      opening_.erase(it);
    }
  }
  session_projects_[key] = std::move(project);
}

std::optional<std::string> Sessions::HeldByOther(const std::string& folder,
                                                 const std::string& key) const {
  std::shared_lock folders(project_sessions_mu_);
  for (const auto* table : {&project_sessions_, &opening_}) {
    const auto it = table->find(folder);
    if (it != table->end() && it->second != key) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> Sessions::Holder(const std::string& folder) const {
  std::shared_lock folders(project_sessions_mu_);
  const auto it = project_sessions_.find(folder);
  if (it == project_sessions_.end()) return std::nullopt;
  return it->second;
}

void Sessions::Close(const std::string& key) {
  std::unique_lock table(session_projects_mu_);
  const auto it = session_projects_.find(key);
  if (it == session_projects_.end()) return;
  {
    std::unique_lock folders(project_sessions_mu_);
    project_sessions_.erase(it->second->dir());
  }
  // Only the table's reference goes; a caller still holding the pointer from Get keeps a live
  // project.
  session_projects_.erase(it);
}

std::optional<std::string> Sessions::Reserve(const std::string& folder, const std::string& key) {
  std::unique_lock folders(project_sessions_mu_);
  for (const auto* table : {&project_sessions_, &opening_}) {
    const auto it = table->find(folder);
    if (it != table->end() && it->second != key) return it->second;
  }
  // Check and claim share one exclusive lock, so of two racing keys the second gets the first
  // one's name.
  opening_[folder] = key;
  return std::nullopt;
}

void Sessions::Release(const std::string& folder, const std::string& key) {
  std::unique_lock folders(project_sessions_mu_);
  // The key is compared so that a late Release cannot drop another session's claim.
  if (const auto it = opening_.find(folder); it != opening_.end() && it->second == key) {
    opening_.erase(it);
  }
}

void Sessions::Sweep() {
  const base::TimePoint now = timers_.Now();
  std::vector<std::string> idle;
  {
    std::shared_lock table(session_projects_mu_);
    for (const auto& [key, project] : session_projects_) {
      std::shared_lock lock(project->mu);
      // Strictly more: at a sweep at 1200 s, a project last used at 299 s (901 s idle) goes, one
      // used at 300 s stays.
      if (now - project->last_access() > kIdleLimit) idle.push_back(key);
    }
  }
  // Close takes the table lock exclusively, so it must wait until the shared lock above is
  // released.
  for (const std::string& key : idle)
    Close(key);
}

void Sessions::StartSweeper() {
  std::lock_guard lock(sweep_mu_);
  if (sweeping_ || stopped_) return;
  sweeping_ = true;
  ScheduleSweep();
}

// Called with sweep_mu_ held. Each timer fires once and arms the next after its sweep.
void Sessions::ScheduleSweep() {
  sweep_timer_ = timers_.Schedule(timers_.Now() + kSweepInterval, [this] {
    Sweep();
    std::lock_guard lock(sweep_mu_);
    if (!stopped_) ScheduleSweep();
  });
}

}  // namespace genebuilder
