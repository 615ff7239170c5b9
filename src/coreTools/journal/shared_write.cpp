#include "coreTools/journal/shared_write.h"

#include <chrono>
#include <map>

#include "base/path.h"

namespace journal {
namespace {

// A writer holds the lock for one read, render and synced write; a peer that holds it
// far longer than that has hung, and the write fails rather than the call.
constexpr std::chrono::milliseconds kLockWait{30000};
constexpr std::chrono::milliseconds kLockRetry{2};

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

}  // namespace

std::string LockPathFor(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return base::JoinPath({base::DirName(target), "." + name + ".lock"});
}

base::Result<JournalFileGuard> JournalFileGuard::Take(const std::string& target) {
  std::unique_lock thread_lock(ThreadLockFor(target));
  auto process_lock = base::FileLock::Acquire(LockPathFor(target), kLockWait, kLockRetry);
  if (!process_lock.ok()) {
    return base::Error("lock " + target + ": " + process_lock.error().message());
  }
  return JournalFileGuard(std::move(thread_lock), std::move(process_lock).value());
}

bool ReadSynced(MarkdownFile& model, FileSync& sync) {
  auto content = base::ReadFile(model.path);
  if (!content.ok()) return false;
  model.Parse(*content);
  sync.content = std::move(content).value();
  sync.sections = model.sections.size();
  return true;
}

base::Status WriteMerged(MarkdownFile& model, FileSync& sync) {
  const std::string target = WriteTarget(model.path);
  auto guard = TRY(JournalFileGuard::Take(target));
  // A file that went away is written whole again from the model, as a plain write would.
  if (auto on_disk = base::ReadFile(target); on_disk.ok() && *on_disk != sync.content) {
    MarkdownFile merged{.path = model.path, .title = model.title};
    merged.Parse(*on_disk);
    const std::size_t theirs = merged.sections.size();
    const std::size_t ours = std::min(sync.sections, model.sections.size());
    merged.sections.insert(
        merged.sections.end(),
        std::make_move_iterator(model.sections.begin() + static_cast<std::ptrdiff_t>(ours)),
        std::make_move_iterator(model.sections.end()));
    model = std::move(merged);
    // Recorded now, so that a failed write below merges only the new sections next time.
    sync.content = std::move(on_disk).value();
    sync.sections = theirs;
  }
  const std::string content = TRY(model.Render());
  TRY(ReplaceFile(target, content));
  sync.content = content;
  sync.sections = model.sections.size();
  return base::Ok();
}

}  // namespace journal
