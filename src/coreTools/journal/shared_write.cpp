/*
 * Holds one parsed snapshot per journal file and appends to that file under a guard. Append locks
 * the file, reads it, parses it only if its bytes changed, renders it with the new sections,
 * replaces it and publishes the next snapshot. Current compares file stamps to decide whether to
 * read again. The guard is taken before mu_, which is not held while the file is written, so
 * readers do not wait for the disk.
 */
#include "coreTools/journal/shared_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string_view>

#include "base/path.h"

namespace journal {
namespace {

// A writer holds the lock for one read, render and synced write; a peer that holds it
// far longer than that has hung, and the write fails rather than the call.
constexpr std::chrono::milliseconds kLockWait{30000};
constexpr std::chrono::milliseconds kLockRetry{2};

// table_mu covers only the lookup; the caller locks the returned mutex after it is released, so
// waiting for one file does not hold up the others.
std::mutex& ThreadLockFor(const std::string& target) {
  static std::mutex table_mu;
  // Never shrinks: a process touches few journal files, and a guard may hold a mutex
  // while another thread looks its file up.
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mu);
  auto& mu = table[target];
  if (!mu) mu = std::make_unique<std::mutex>();
  return *mu;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{.dev = st.st_dev,
                   .ino = st.st_ino,
                   .size = st.st_size,
                   .mtime = st.st_mtim,
                   .ctime = st.st_ctim};
}

std::size_t HashOf(std::string_view content) {
  return std::hash<std::string_view>{}(content);
}

SnapshotPtr ParseSnapshot(const std::string& path, const std::string& content,
                          const FileStamp& stamp) {
  auto md = std::make_shared<MarkdownFile>(MarkdownFile{.path = path});
  md->Parse(content);
  return std::make_shared<const JournalSnapshot>(
      JournalSnapshot{.md = std::move(md), .stamp = stamp, .hash = HashOf(content)});
}

struct SharedTable {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<SharedJournal>> journals;
};

SharedTable& Shared() {
  static SharedTable table;
  return table;
}

}  // namespace

// A chmod moves ctime too, so it also counts as a change and makes Current read the file again.
bool FileStamp::operator==(const FileStamp& o) const {
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return dev == o.dev && ino == o.ino && size == o.size && same(mtime, o.mtime) &&
         same(ctime, o.ctime);
}

// The lock needs a file of its own: ReplaceFile renames a new file over the journal, and a lock on
// the journal itself would stay with the replaced one.
std::string LockPathFor(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return base::JoinPath({base::DirName(target), "." + name + ".lock"});
}

// The mutex comes first, so only one thread of this process at a time waits for the file lock. If
// that fails, the mutex is released on return.
base::Result<JournalFileGuard> JournalFileGuard::Take(const std::string& target) {
  std::unique_lock thread_lock(ThreadLockFor(target));
  auto process_lock = base::FileLock::Acquire(LockPathFor(target), kLockWait, kLockRetry);
  if (!process_lock.ok()) {
    return base::Error("lock " + target + ": " + process_lock.error().message());
  }
  return JournalFileGuard(std::move(thread_lock), std::move(process_lock).value());
}

SnapshotPtr SharedJournal::Current() {
  std::lock_guard lock(mu_);
  // The stamp is taken before the content. If the file is replaced in between, new content carries
  // an old stamp and the next call reads again; the other way round, old content could pass as
  // current.
  const auto stamp = StampOf(path_);
  if (!stamp || (snapshot_ && snapshot_->stamp == *stamp)) return snapshot_;
  auto content = base::ReadFile(path_);
  if (!content.ok()) return snapshot_;
  snapshot_ = ParseSnapshot(path_, *content, *stamp);
  return snapshot_;
}

// Unlike Current, this forgets the snapshot when the file cannot be read, so a later Append with a
// heading can start the file afresh.
void SharedJournal::Reload() {
  std::lock_guard lock(mu_);
  const auto stamp = StampOf(path_);
  auto content = base::ReadFile(path_);
  snapshot_ = stamp && content.ok() ? ParseSnapshot(path_, *content, *stamp) : nullptr;
}

SnapshotPtr SharedJournal::SnapshotOfLocked(const std::string& content, const FileStamp& stamp) {
  // Compares bytes by hash, not stamps, so a file that was touched or rewritten with the same
  // content is not parsed again.
  if (!snapshot_ || snapshot_->hash != HashOf(content)) {
    snapshot_ = ParseSnapshot(path_, content, stamp);
  }
  return snapshot_;
}

base::Result<std::size_t> SharedJournal::Append(const std::optional<Section>& heading,
                                                const std::vector<Section>& added) {
  const std::string target = WriteTarget(path_);
  auto guard = TRY(JournalFileGuard::Take(target));
  std::optional<std::string> on_disk;
  SnapshotPtr base;
  {
    // Another writer's change is taken in here; a file that went away is written whole again
    // from what was last known of it.
    const auto stamp = StampOf(target);
    if (auto content = base::ReadFile(target); stamp && content.ok()) {
      on_disk = std::move(content).value();
    }
    std::lock_guard lock(mu_);
    base = on_disk ? SnapshotOfLocked(*on_disk, *stamp) : snapshot_;
  }
  const bool starts_file = !base && heading;
  std::string content = base ? TRY(base->md->Render()) : std::string();
  // The place of the first added section: 4 after a snapshot of 4 sections, 1 after a heading that
  // starts the file, 0 with neither.
  std::size_t before_added = base ? base->md->sections.size() : 0;
  if (starts_file) {
    heading->RenderTo(content);
    ++before_added;
  }
  for (const Section& s : added)
    s.RenderTo(content);
  // Nothing to write, as when only blank sections were added. Replacing the file anyway would
  // change its stamp and make every process that compares stamps read it again.
  if (on_disk && *on_disk == content) return before_added;
  TRY(ReplaceFile(target, content));

  std::shared_ptr<const MarkdownFile> md = base ? base->md : nullptr;
  if (starts_file ||
      std::any_of(added.begin(), added.end(), [](const Section& s) { return s.Written(); })) {
    // Grows a copy, since readers may be using the current one without a lock.
    auto grown = std::make_shared<MarkdownFile>(base ? *base->md : MarkdownFile{.path = path_});
    if (starts_file) grown->sections.push_back(*heading);
    for (const Section& s : added) {
      if (s.Written()) grown->sections.push_back(s);
    }
    md = std::move(grown);
  }
  if (!md) md = std::make_shared<const MarkdownFile>(MarkdownFile{.path = path_});
  // The stamp is taken after the rename and under the guard, so Current recognises the file just
  // written and does not parse it again.
  auto next = std::make_shared<const JournalSnapshot>(
      JournalSnapshot{.md = std::move(md),
                      .stamp = StampOf(target).value_or(FileStamp{}),
                      .hash = HashOf(content)});
  std::lock_guard lock(mu_);
  snapshot_ = std::move(next);
  return before_added;
}

std::shared_ptr<SharedJournal> OpenShared(const std::string& path) {
  SharedTable& table = Shared();
  std::lock_guard lock(table.mu);
  std::erase_if(table.journals, [](const auto& kv) { return kv.second.expired(); });
  auto& slot = table.journals[path];
  // The last holder can let go between the sweep above and this line; lock() then gives null and
  // the slot gets a new journal.
  if (auto held = slot.lock()) return held;
  auto journal = std::make_shared<SharedJournal>(path);
  slot = journal;
  return journal;
}

std::size_t SharedJournalCount() {
  SharedTable& table = Shared();
  std::lock_guard lock(table.mu);
  return static_cast<std::size_t>(
      std::count_if(table.journals.begin(), table.journals.end(),
                    [](const auto& kv) { return !kv.second.expired(); }));
}

}  // namespace journal
