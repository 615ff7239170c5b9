#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/path.h"
#include "coreTools/journal/dates.h"
#include "coreTools/journal/open_journal.h"
#include "registrymanager/config.h"

namespace journal {
namespace {

constexpr std::chrono::seconds kCleanupInterval{300};
constexpr std::chrono::seconds kIdleLimit{3600};

}  // namespace

std::string BackupPath(const JournalTool::OpenJournal& j) {
  return j.md.path + ".bak";
}

void LoadJournal(JournalTool::OpenJournal& j, const std::string& folder, const std::string& name,
                 const std::string& new_title) {
  j.name = name;
  j.md = MarkdownFile{.path = base::JoinPath({folder, name + ".md"})};
  j.sync = FileSync{};
  struct stat st {};
  if (::stat(j.md.path.c_str(), &st) != 0) {
    j.md.title = new_title;
    j.md.AddSection("# Journal: " + name);
    // The heading stands for the file's start: should another session create the file
    // first, this one's additions go below that file's own heading.
    j.sync.sections = 1;
    return;
  }
  (void)::unlink(BackupPath(j).c_str());
  (void)ReadSynced(j.md, j.sync);
  (void)CopyFile(j.md.path, BackupPath(j));
}

base::Status WriteJournalLocked(JournalTool::OpenJournal& j) {
  if (auto written = WriteMerged(j.md, j.sync); !written.ok()) {
    return base::Error("failed to write journal file: " + written.error().message());
  }
  return base::Ok();
}

JournalTool::JournalTool(base::Timers& timers) : timers_(timers) {}

JournalTool::~JournalTool() {
  std::lock_guard lock(cleanup_mu_);
  stopped_ = true;
  if (cleanup_started_) timers_.Cancel(cleanup_timer_);
}

std::string JournalTool::Folder() const {
  std::lock_guard lock(folder_mu_);
  return folder_;
}

base::Status JournalTool::Init() {
  std::string configured;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    configured = registrymanager::CurrentConfig().journal_dir;
  }
  if (!configured.empty()) {
    std::lock_guard lock(folder_mu_);
    folder_ = configured;
  }
  std::lock_guard lock(cleanup_mu_);
  if (!cleanup_started_ && !stopped_) {
    cleanup_started_ = true;
    ScheduleCleanup();
  }
  return base::Ok();
}

void JournalTool::ScheduleCleanup() {
  cleanup_timer_ = timers_.Schedule(timers_.Now() + kCleanupInterval, [this] {
    CleanupInactiveSessions();
    std::lock_guard lock(cleanup_mu_);
    if (!stopped_) ScheduleCleanup();
  });
}

void JournalTool::CleanupInactiveSessions() {
  const base::TimePoint now = timers_.Now();
  std::vector<std::string> idle;
  {
    std::shared_lock table(open_journals_mu_);
    for (const auto& [key, j] : open_journals_) {
      std::shared_lock lock(j->mu);
      if (now - j->last_access > kIdleLimit) idle.push_back(key);
    }
  }
  for (const auto& key : idle)
    (void)CloseJournalForSession(key);
}

base::Result<std::string> JournalTool::CloseJournalForSession(const std::string& key) {
  std::unique_lock table(open_journals_mu_);
  const auto it = open_journals_.find(key);
  if (it == open_journals_.end()) return std::string("No journal open for this session.");
  OpenJournal& j = *it->second;
  std::unique_lock lock(j.mu);
  TRY(WriteJournalLocked(j));
  (void)::unlink(BackupPath(j).c_str());
  const std::string name = j.name;
  lock.unlock();
  open_journals_.erase(it);
  return "Journal '" + name + "' closed successfully for session.";
}

std::shared_ptr<JournalTool::OpenJournal> JournalTool::GetOrCreateJournal(const std::string& key) {
  const auto touch = [this](const std::shared_ptr<OpenJournal>& j) {
    std::unique_lock lock(j->mu);
    j->last_access = timers_.Now();
    return j;
  };
  {
    std::shared_ptr<OpenJournal> found;
    {
      std::shared_lock table(open_journals_mu_);
      if (auto it = open_journals_.find(key); it != open_journals_.end()) found = it->second;
    }
    if (found) return touch(found);
  }
  std::unique_lock table(open_journals_mu_);
  if (auto it = open_journals_.find(key); it != open_journals_.end()) return touch(it->second);
  auto j = std::make_shared<OpenJournal>();
  {
    std::unique_lock lock(j->mu);
    j->last_access = timers_.Now();
    LoadJournal(*j, Folder(), "default", "Default Journal");
    j->md.AddSection("### Journal opened on: " +
                     OpenedOnText(std::chrono::system_clock::now(), base::SteadyClock::now()));
    (void)WriteJournalLocked(*j);
  }
  open_journals_.emplace(key, j);
  return j;
}

}  // namespace journal
