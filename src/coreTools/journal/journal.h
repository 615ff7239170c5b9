// The built-in MCP tool "Journal": each MCP session keeps one journal of the journal folder
// open (a Markdown file, see markdown_file.h), lists and reads its entries and appends
// timestamped ones. Journals idle for more than an hour are closed by a sweep.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "coreTools/journal/markdown_file.h"
#include "schemas/items.h"

namespace journal {

// The open journals of the sessions of one process and their cleanup.
class JournalTool {
 public:
  // The cleanup runs on `timers`, which must outlive the tool.
  explicit JournalTool(base::Timers& timers);
  ~JournalTool();
  JournalTool(const JournalTool&) = delete;
  JournalTool& operator=(const JournalTool&) = delete;

  // Takes the journal folder from the configuration; starts the cleanup at the first call
  // only, as every build of an MCP server calls it again.
  base::Status Init();
  // The tool function: arguments {"journal_operation", "journal_data"}; the session is the
  // "session_id" of the call's tool metadata.
  base::Result<schemas::MCPToolResult> Call(const base::Json& args, const base::ContextPtr& ctx);

  // Writes and forgets the session's journal.
  base::Result<std::string> CloseJournalForSession(const std::string& key);
  // The session ended: it lets go of its journal at once, writing only what it added and could
  // not write before.
  void EndSession(const std::string& key);
  // One round of the cleanup: closes the journals idle for more than an hour.
  void CleanupInactiveSessions();

  std::string Folder() const;

  struct OpenJournal;

 private:
  std::shared_ptr<OpenJournal> GetOrCreateJournal(const std::string& key);
  void ScheduleCleanup();

  base::Result<std::string> ListJournals(OpenJournal& j);
  base::Result<std::string> OpenJournalNamed(OpenJournal& j, const std::string& name);
  std::string ReadJournal(OpenJournal& j);
  std::string ListEntries(OpenJournal& j);
  base::Result<std::string> ReadEntry(OpenJournal& j, const std::string& data);
  base::Result<std::string> AddEntry(OpenJournal& j, const std::string& data);

  base::Timers& timers_;
  mutable std::mutex folder_mu_;
  std::string folder_ = "./journals";

  std::shared_mutex open_journals_mu_;
  std::map<std::string, std::shared_ptr<OpenJournal>> open_journals_;

  std::mutex cleanup_mu_;
  bool cleanup_started_ = false;
  bool stopped_ = false;
  base::Timers::Id cleanup_timer_ = 0;
};

// The tool record over `tool`.
schemas::MCPTool JournalToolRecord(JournalTool& tool);
// The process's tool, on the system timers; never destroyed.
JournalTool& DefaultJournalTool();
// Adds the record over DefaultJournalTool to the default registries.
void RegisterJournalTool();

// The entries of a journal's sections: from each "### Entry added: ... (stamp)" heading up
// to the next, the first section never counting; heading lines of other sections left out.
std::vector<std::string> EntriesOf(const SectionView& sections);

}  // namespace journal
