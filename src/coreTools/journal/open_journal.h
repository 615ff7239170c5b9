// The journal that one session holds open, shared by the tool's sessions and operations.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "coreTools/journal/journal.h"
#include "coreTools/journal/markdown_file.h"
#include "coreTools/journal/shared_write.h"

namespace journal {

// What a session has of its journal beyond the file, which it shares with every other session
// that holds the same journal.
struct JournalTool::OpenJournal {
  std::shared_mutex mu;  // guards the fields below
  std::string name;
  std::shared_ptr<SharedJournal> file;
  // "# Journal: <name>" while the journal has no file: what begins it at its first write.
  std::optional<Section> heading;
  // Added since the last write that reached the file, for the file's end.
  std::vector<Section> unsaved;
  // What this session holds in memory only ("opened on" headings, blank entries), each after
  // that many sections of the file.
  std::vector<std::pair<std::size_t, Section>> kept;
  base::TimePoint last_access;
};

// Points the journal at "<folder>/<name>.md", forgetting what the session added to the one
// before: the file, with a ".bak" copy beside it, when it exists, else the heading
// "# Journal: <name>". The caller holds the journal's write lock.
void LoadJournal(JournalTool::OpenJournal& j, const std::string& folder, const std::string& name);
// The journal as the session sees it: the file as `file` holds it, with the session's own
// sections among it. Valid while `file` and the journal's lock are held.
SectionView SessionView(const JournalTool::OpenJournal& j, const JournalSnapshot* file);
// Writes what the session added to the end of the journal's file, keeping what other writers
// added meanwhile; the caller holds its lock. Fails with "failed to write journal file: %v".
base::Status WriteJournalLocked(JournalTool::OpenJournal& j);
// The ".bak" copy of the journal's file.
std::string BackupPath(const JournalTool::OpenJournal& j);

}  // namespace journal
