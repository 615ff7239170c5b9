// The journal that one session holds open, shared by the tool's sessions and operations.
#pragma once

#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "base/timers.h"
#include "coreTools/journal/journal.h"
#include "coreTools/journal/markdown_file.h"
#include "coreTools/journal/shared_write.h"

namespace journal {

struct JournalTool::OpenJournal {
  std::shared_mutex mu;  // guards the fields below
  std::string name;
  MarkdownFile md;
  FileSync sync;
  base::TimePoint last_access;
};

// Points the journal at "<folder>/<name>.md" with a fresh model: the file's content with a
// ".bak" copy beside it when the file exists, else the heading "# Journal: <name>" and
// `new_title`. The caller holds the journal's write lock.
void LoadJournal(JournalTool::OpenJournal& j, const std::string& folder, const std::string& name,
                 const std::string& new_title);
// Writes the journal, keeping what other writers added to its file meanwhile; the caller
// holds its lock. Fails with "failed to write journal file: %v".
base::Status WriteJournalLocked(JournalTool::OpenJournal& j);
// The ".bak" copy of the journal's file.
std::string BackupPath(const JournalTool::OpenJournal& j);

}  // namespace journal
