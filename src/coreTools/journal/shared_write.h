// Writers of one journal file that lose nothing of each other: sessions of this process,
// other processes, and the Journal page service all append to the same files.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// What a model knew of its file when it last read or wrote it.
struct FileSync {
  std::optional<std::string> content;  // none: there was no file
  std::size_t sections = 0;            // leading sections of the model that mirror that content
};

// Reads the file at `path` into a fresh `model` and records what it read; false when the
// file cannot be read (the model stays empty).
bool ReadSynced(MarkdownFile& model, FileSync& sync);

// Writes the model as MarkdownFile::Write does, under the guard. When another writer changed
// the file since `sync`, the model first becomes the file's content followed by the sections
// that this model added since, so that neither side's entries are lost.
base::Status WriteMerged(MarkdownFile& model, FileSync& sync);

}  // namespace journal
