// serviceJournal — the Journal page service: lists, reads, creates, replaces, deletes and
// appends to the Markdown journals of the journal folder (the files the journal tool writes
// for agents), and keeps one live monitor window per journal that reloads when the file
// changes on disk.
//
// Every write takes the journal package's per-file guard and replaces the file atomically,
// as the journal tool does, so a page append and an agent's append never lose each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/lifeline.h"
#include "base/result.h"
#include "base/timers.h"
#include "platform/webview/webview.h"
#include "servicekit/servicekit.h"

namespace serviceJournal {

inline constexpr const char* kDefaultJournal = "default.md";
// How often a monitor looks at its file's modification time.
inline constexpr std::chrono::seconds kMonitorPeriod{2};

// One listed journal file.
struct JournalEntry {
  std::string name;
  std::string full_path;
  std::int64_t size = 0;
  std::string modified_time;  // RFC 3339, whole seconds, local offset
  bool is_default = false;
  base::Json ToJson() const;
};

struct JournalStats {
  int total_entries = 0;
  std::int64_t total_size = 0;
  base::Json ToJson() const;
};

// The most of a journal one read hands a page: the page's process holds what it is sent as
// text and as rendered Markdown, and any MCP client may grow a journal without bound.
inline constexpr std::int64_t kJournalPartBytes = 256 << 10;

// A run of a journal's bytes, [start, end) of a file that was `size` bytes long when read.
struct JournalPart {
  std::string text;
  std::int64_t start = 0;  // 0 when nothing older is left
  std::int64_t end = 0;
  std::int64_t size = 0;
  base::Json ToJson() const;
};

struct JournalCreateRequest {
  std::string name;
  std::string content;
};

// A new journal's file name: "/", "\", "..", ":", "*", "?", the double quote, "<", ">" and
// "|" each become "_", scanned left to right without overlaps.
std::string SanitizeJournalName(const std::string& name);

// The event a monitor sends when its journal changed on disk.
std::string MonitorChangedEvent(const std::string& name);
// The monitor page's address for a journal.
std::string MonitorURL(const std::string& name);

struct JournalOptions {
  // The journal folder, asked at each call; by default the configuration's.
  std::function<std::string()> folder;
  // Runs the monitors' watchers; must outlive the service.
  base::Timers* timers = &base::SystemTimers();
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

class JournalService {
 public:
  explicit JournalService(JournalOptions options = {});
  ~JournalService();
  JournalService(const JournalService&) = delete;
  JournalService& operator=(const JournalService&) = delete;

  // Makes the folder and, when missing, the default journal.
  base::Status EnsureJournalDir();

  // Newest first.
  base::Result<std::vector<JournalEntry>> ListJournalEntries();
  base::Result<JournalStats> GetJournalStats();
  base::Status CreateJournalEntry(const JournalCreateRequest& request);
  base::Result<std::string> ReadJournalEntry(const std::string& name);
  // At most kJournalPartBytes that end at `before` (the file's end when none or past it): the
  // newest entries first, then older ones. The part starts at an entry's heading when one
  // is within it, else at a line, so parts read back to front join into the whole file.
  base::Result<JournalPart> ReadJournalPart(const std::string& name,
                                            std::optional<std::int64_t> before = std::nullopt);
  base::Status UpdateJournalEntry(const std::string& name, const std::string& content);
  base::Status DeleteJournalEntry(const std::string& name);
  base::Status AppendJournalEntry(const std::string& name, const std::string& entry);

  // Opens the journal's monitor window, or brings the open one to the front.
  base::Status OpenJournalMonitor(const std::string& name);
  // Stops the watcher of the journal's monitor and forgets it; its window stays.
  void CloseJournalMonitor(const std::string& name);
  // Journals whose monitor is open (or being opened).
  std::vector<std::string> OpenMonitors() const;
  // The window of the journal's open monitor, or none.
  std::shared_ptr<platform::webview::Window> MonitorWindow(const std::string& name) const;

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

  struct Monitor;

 private:
  base::Result<std::string> Folder() const;
  // The journal's path when it lies in the folder, links followed; else "invalid file path".
  base::Result<std::string> ContainedPath(const std::string& folder, const std::string& name) const;

  void CloseMonitor(const std::shared_ptr<Monitor>& monitor);
  void ScheduleTick(const std::shared_ptr<Monitor>& monitor);
  void Tick(const std::shared_ptr<Monitor>& monitor);

  JournalOptions options_;
  servicekit::Dialogs dialogs_;
  // What timers and window hooks call through, as either may fire while the service is
  // being destroyed.
  base::Lifeline<JournalService> life_;

  // Held only for table changes and a watcher's emit, never while a window is made: the
  // shell's closing hook takes it on the UI thread.
  mutable std::mutex monitors_mu_;
  std::map<std::string, std::shared_ptr<Monitor>> monitors_;
};

// "JournalService" with every method bound for page script.
platform::webview::BoundService BindJournalService(JournalService& service);

}  // namespace serviceJournal
