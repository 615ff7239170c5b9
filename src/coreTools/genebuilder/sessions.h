// Which session holds which open project: a session holds at most one, a project folder
// is held by at most one session. Projects idle for more than 15 minutes are closed by a
// sweep every 5 minutes; their files stay on disk.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/timers.h"
#include "coreTools/genebuilder/project.h"

namespace genebuilder {

inline constexpr std::chrono::seconds kSweepInterval{300};
inline constexpr std::chrono::seconds kIdleLimit{900};

class Sessions {
 public:
  explicit Sessions(base::Timers& timers) : timers_(timers) {}
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  base::Timers& timers() const { return timers_; }

  // The key's project, its last access set to now; null when it has none.
  std::shared_ptr<GeneProject> Get(const std::string& key);
  // Makes `project` the key's open project, releasing its earlier one.
  void Set(const std::string& key, std::shared_ptr<GeneProject> project);
  // The other key that holds or is opening `folder`, if any.
  std::optional<std::string> HeldByOther(const std::string& folder, const std::string& key) const;
  // The key that holds `folder`, if any.
  std::optional<std::string> Holder(const std::string& folder) const;
  void Close(const std::string& key);

  // Marks `folder` as being opened by `key` until Set or Release, so that two sessions
  // opening one folder at once cannot both end up holding it. The other key when it is
  // held or being opened already.
  std::optional<std::string> Reserve(const std::string& folder, const std::string& key);
  void Release(const std::string& folder, const std::string& key);

  // Closes every project idle for more than kIdleLimit.
  void Sweep();
  // Starts the periodic sweep; later calls do nothing.
  void StartSweeper();

 private:
  void ScheduleSweep();

  base::Timers& timers_;
  mutable std::shared_mutex session_projects_mu_;  // before project_sessions_mu_
  std::map<std::string, std::shared_ptr<GeneProject>> session_projects_;
  mutable std::shared_mutex project_sessions_mu_;
  std::map<std::string, std::string> project_sessions_;
  std::map<std::string, std::string> opening_;  // folder → key, under project_sessions_mu_

  std::mutex sweep_mu_;
  bool sweeping_ = false;
  bool stopped_ = false;
  base::Timers::Id sweep_timer_ = 0;
};

}  // namespace genebuilder
