// Writers of one journal file that lose nothing of each other: sessions of this process,
// other processes, and the Journal page service all append to the same files. The sessions of
// this process that hold one journal share one reading of it, so that a large journal costs
// its memory once, however many sessions hold it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "base/result.h"
#include "coreTools/journal/markdown_file.h"

namespace journal {

// Held across a read-modify-write of one journal file: a mutex per file for the threads of
// this process, and an advisory lock on a hidden file beside the journal for other processes
// (the lock is per open file, so threads alone would poll for it).
class JournalFileGuard {
 public:
  static base::Result<JournalFileGuard> Take(const std::string& target);

 private:
  JournalFileGuard(std::unique_lock<std::mutex> thread_lock, base::FileLock process_lock)
      : thread_lock_(std::move(thread_lock)), process_lock_(std::move(process_lock)) {}
  std::unique_lock<std::mutex> thread_lock_;
  base::FileLock process_lock_;
};

// "<folder>/.<name>.lock" for the journal file "<folder>/<name>".
std::string LockPathFor(const std::string& target);

// Which file, and which version of it: every write here replaces the file by a rename, so a
// change of any field means another content.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const;
};

// A journal file as read or written once; never changed afterwards, so that readers hold it
// without a lock while a writer makes the next one.
struct JournalSnapshot {
  // Shared with the next snapshot when a write changed only the file, not what it holds.
  std::shared_ptr<const MarkdownFile> md;
  FileStamp stamp;
  std::size_t hash = 0;  // of the file's bytes, to tell another writer's change before a write
};
using SnapshotPtr = std::shared_ptr<const JournalSnapshot>;

// One journal file as the sessions that hold it see it.
class SharedJournal {
 public:
  explicit SharedJournal(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The newest snapshot, read again when the file changed since; the last one known when the
  // file is gone; none when there never was one.
  SnapshotPtr Current();
  // Reads the file again whatever is known of it, as a session that opens the journal does;
  // none when it cannot be read.
  void Reload();
  // Writes the file as the newest snapshot with `added` at its end (blank sections held in
  // memory only) under the file's guard, taking in what other writers wrote meanwhile. With no
  // file and no snapshot, `heading` begins the file. Gives how many sections of the new snapshot
  // come before those of `added`.
  base::Result<std::size_t> Append(const std::optional<Section>& heading,
                                   const std::vector<Section>& added);

 private:
  // Under mu_: the snapshot of `content`, the current one when it holds those bytes.
  SnapshotPtr SnapshotOfLocked(const std::string& content, const FileStamp& stamp);

  const std::string path_;
  std::mutex mu_;  // guards snapshot_ and its replacement by a fresh reading
  SnapshotPtr snapshot_;
};

// The shared journal of `path`, one per file while anything holds it; it goes, and its memory
// with it, when the last holder lets go.
std::shared_ptr<SharedJournal> OpenShared(const std::string& path);
// How many journal files are held and shared now.
std::size_t SharedJournalCount();

}  // namespace journal
