/*
 * Keeps one journal per session key in a table and takes each from loading through writing to
 * closing. A session's first call loads the journal, later calls find it in the table, and
 * sections gathered in `unsaved` go to the shared file through WriteJournalLocked. A repeating
 * timer closes sessions left idle. Where the table's lock and a journal's lock are held together,
 * the table's is taken first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/heap_trim.h"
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
  return j.file->path() + ".bak";
}

// Drops the session's unsaved and kept sections without writing them, so whatever should reach a
// file must be written before this call. `heading` is set only when no file is found.
void LoadJournal(JournalTool::OpenJournal& j, const std::string& folder, const std::string& name) {
  j.name = name;
  j.file = OpenShared(base::JoinPath({folder, name + ".md"}));
  j.heading.reset();
  j.unsaved.clear();
  j.kept.clear();
  struct stat st {};
  if (::stat(j.file->path().c_str(), &st) != 0) {
    // What the sessions still holding a removed file knew of it is no longer the journal.
    j.file->Reload();
    // Should another session create the file first, this one's additions go below that
    // file's own heading.
    j.heading = Section::Heading("# Journal: " + name);
    return;
  }
  (void)::unlink(BackupPath(j).c_str());
  j.file->Reload();
  (void)CopyFile(j.file->path(), BackupPath(j));
}

// Lays kept sections between the file's by their stored place, then adds the unsaved ones. With
// file sections f0 f1 f2 and kept (1, A), (3, B) the order is f0 A f1 f2 B. The view holds
// pointers, so the snapshot and `j` must outlive it unchanged.
SectionView SessionView(const JournalTool::OpenJournal& j, const JournalSnapshot* file) {
  SectionView front;
  if (file != nullptr) {
    front = ViewOf(file->md->sections);
  } else if (j.heading) {
    front.push_back(&*j.heading);
  }
  SectionView view;
  view.reserve(front.size() + j.kept.size() + j.unsaved.size());
  std::size_t k = 0;
  const auto kept_until = [&](std::size_t at) {
    // A file that got shorter may leave a place beyond its end: with 3 sections, place 9 counts as
    // 3. Without the clamp the last call would pass such a section over.
    for (; k < j.kept.size() && std::min(j.kept[k].first, front.size()) <= at; ++k)
      view.push_back(&j.kept[k].second);
  };
  for (std::size_t i = 0; i < front.size(); ++i) {
    kept_until(i);
    view.push_back(front[i]);
  }
  kept_until(front.size());
  for (const Section& s : j.unsaved)
    view.push_back(&s);
  return view;
}

// The caller holds j.mu exclusively. On failure `unsaved` and `heading` stay as they were, so a
// later call can try again.
base::Status WriteJournalLocked(JournalTool::OpenJournal& j) {
  auto before = j.file->Append(j.heading, j.unsaved);
  if (!before.ok()) return base::Error("failed to write journal file: " + before.error().message());
  // What the file now holds is shared; what it never holds stays with the session, where it
  // stood among the file's sections.
  std::size_t at = *before;
  // If 5 sections came before and a written, a blank and a written one were added, the blank is
  // kept at place 6, just before the second written one in SessionView.
  for (Section& s : j.unsaved) {
    if (s.Written()) {
      ++at;
    } else {
      j.kept.emplace_back(at, std::move(s));
    }
  }
  j.unsaved.clear();
  j.heading.reset();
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

// The caller holds cleanup_mu_. Each run sets the next timer when it is done, so the interval
// counts from the end of a run.
void JournalTool::ScheduleCleanup() {
  cleanup_timer_ = timers_.Schedule(timers_.Now() + kCleanupInterval, [this] {
    CleanupInactiveSessions();
    std::lock_guard lock(cleanup_mu_);
    if (!stopped_) ScheduleCleanup();
  });
}

void JournalTool::CleanupInactiveSessions() {
  const base::TimePoint now = timers_.Now();
  // Keys are gathered first because CloseJournalForSession takes the table's lock exclusively,
  // which would deadlock under the shared lock held here.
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
  // A failed write returns here with the journal still in the table, so an idle one is tried again
  // at the next cleanup.
  TRY(WriteJournalLocked(j));
  (void)::unlink(BackupPath(j).c_str());
  const std::string name = j.name;
  // Erasing may destroy the journal along with its mutex, so the mutex has to be released first.
  lock.unlock();
  open_journals_.erase(it);
  table.unlock();
  base::HeapTrim().Freed();
  return "Journal '" + name + "' closed successfully for session.";
}

void JournalTool::EndSession(const std::string& key) {
  std::shared_ptr<OpenJournal> j;
  {
    std::unique_lock table(open_journals_mu_);
    const auto it = open_journals_.find(key);
    if (it == open_journals_.end()) return;
    // With the entry taken out, the write below runs without the table's lock, and a new call with
    // this key starts a fresh journal.
    j = std::move(it->second);
    open_journals_.erase(it);
  }
  {
    std::unique_lock lock(j->mu);
    // No session is left to see a failure or to try again.
    if (std::any_of(j->unsaved.begin(), j->unsaved.end(),
                    [](const Section& s) { return s.Written(); })) {
      (void)WriteJournalLocked(*j);
    }
    (void)::unlink(BackupPath(*j).c_str());
  }
  j.reset();
  // The journal's reading may have been the last hold on a large model, freed in many small
  // blocks that the allocator would otherwise keep.
  base::HeapTrim().Freed();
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
  // Another thread may have added the journal between the two locks, so look again before creating
  // one.
  if (auto it = open_journals_.find(key); it != open_journals_.end()) return touch(it->second);
  auto j = std::make_shared<OpenJournal>();
  {
    std::unique_lock lock(j->mu);
    j->last_access = timers_.Now();
    LoadJournal(*j, Folder(), "default");
    j->unsaved.push_back(
        Section::Heading("### Journal opened on: " +
                         OpenedOnText(std::chrono::system_clock::now(), base::SteadyClock::now())));
    (void)WriteJournalLocked(*j);
  }
  open_journals_.emplace(key, j);
  return j;
}

}  // namespace journal
