/*
 * Works on the journal folder's Markdown files: lists and measures them, and creates, reads,
 * replaces, deletes and appends to one by name. A call that takes a name trims it, asks Folder for
 * the current folder and has ContainedPath turn both into a path inside it. The calls that change
 * a named file then take its guard and hold it until they return, so a check and the write after
 * it act as one step. Reads take no guard, since a file replaced atomically is seen whole, old or
 * new.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

#include "base/path.h"
#include "base/utf8.h"
#include "coreTools/journal/dates.h"
#include "coreTools/journal/markdown_file.h"
#include "coreTools/journal/shared_write.h"
#include "registrymanager/config.h"
#include "serviceJournal/journal_service.h"

namespace serviceJournal {
namespace {

namespace fs = std::filesystem;

base::Error Wrap(std::string_view what, base::Error cause) {
  return base::Error::Wrap(what, std::move(cause));
}

base::Error Errno(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

std::string Trimmed(const std::string& text) {
  return std::string(base::TrimSpace(text));
}

std::string Lower(std::string text) {
  // tolower is undefined for a negative char, which bytes beyond ASCII can be, hence the unsigned
  // char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool HasMdSuffix(const std::string& name) {
  return Lower(name).ends_with(".md");
}

// `path` is `folder` or lies below it, compared by whole components.
bool Within(const std::string& folder, const std::string& path) {
  if (path == folder) return true;
  // The slash keeps /notes/journal2 out of /notes/journal; the root already ends in one.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.starts_with(prefix);
}

// True when something (a link included) is at `path`; false only when nothing is.
bool Exists(const std::string& path) {
  // lstat also sees a link whose target is gone. An error other than ENOENT, such as a refused
  // folder, counts as present, so that a caller does not write over what it could not look at.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string DefaultJournalText(std::chrono::system_clock::time_point now) {
  return "# Default Journal\n\nCreated: " + journal::LocalDateTime(now) +
         "\n\nWelcome to your journal!\n";
}

}  // namespace

std::string SanitizeJournalName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Pairs of dots are matched before single characters: "a/../b" becomes "a___b".
    if (name.compare(i, 2, "..") == 0) {
      out += '_';
      // Steps over the pair's second dot, so "..." gives "_." and not "__".
      ++i;
      continue;
    }
    switch (name[i]) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        out += '_';
        break;
      default:
        out += name[i];
    }
  }
  return out;
}

base::Json JournalEntry::ToJson() const {
  return {{"name", name},
          {"full_path", full_path},
          {"size", size},
          {"modified_time", modified_time},
          {"is_default", is_default}};
}

base::Json JournalStats::ToJson() const {
  return {{"total_entries", total_entries}, {"total_size", total_size}};
}

base::Result<std::string> JournalService::Folder() const {
  std::string folder;
  if (options_.folder) {
    folder = options_.folder();
  } else {
    std::shared_lock lock(registrymanager::ConfigLock());
    folder = registrymanager::CurrentConfig().journal_dir;
  }
  if (folder.empty()) return base::Error("journal directory not configured");
  return folder;
}

// Checks the path twice: as written, then with links followed. With the folder /notes, the name
// "../x.md" leads to /x.md and is refused. The path returned is the one before links are followed,
// so a link inside the folder is still named by itself.
base::Result<std::string> JournalService::ContainedPath(const std::string& folder,
                                                        const std::string& name) const {
  const std::string root = base::CleanPath(folder);
  const std::string path = base::JoinPath({root, name});
  if (!Within(root, path)) return base::Error("invalid file path");
  // A link inside the folder must not lead a page's reads and writes anywhere else.
  std::error_code ec;
  // The folder may itself be reached through a link, so both sides are resolved before they are
  // compared. weakly_canonical allows a tail that does not exist yet, which a new journal needs.
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return base::Error("invalid file path");
  const fs::path real_path = fs::weakly_canonical(path, ec);
  if (ec || !Within(real_root.string(), real_path.string())) {
    return base::Error("invalid file path");
  }
  return path;
}

// Fails when there is no folder to work in; a default journal that cannot be made is passed over,
// so listing and creating can still go on without it.
base::Status JournalService::EnsureJournalDir() {
  const std::string folder = TRY(Folder());
  if (auto made = base::MakeDirs(folder, 0755); !made.ok()) {
    return Wrap("failed to create journal directory", std::move(made).error());
  }
  const std::string path = base::JoinPath({folder, kDefaultJournal});
  if (Exists(path)) return base::Ok();
  auto guard = journal::JournalFileGuard::Take(path);
  // Looked at again under the guard: a journal tool or another page may have made it.
  if (guard.ok() && !Exists(path)) {
    (void)journal::ReplaceFile(path, DefaultJournalText(options_.now()));
  }
  return base::Ok();
}

base::Result<std::vector<JournalEntry>> JournalService::ListJournalEntries() {
  const std::string folder = TRY(Folder());
  TRY(EnsureJournalDir());
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::Error("failed to read journal directory: " + ec.message());
  std::vector<JournalEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Error("failed to read journal directory: " + ec.message());
    const std::string name = it->path().filename().string();
    if (!HasMdSuffix(name)) continue;
    struct stat st {};
    const std::string full = base::JoinPath({folder, name});
    // stat follows links, so a link shows its target's size and time. One that leads nowhere, or a
    // file deleted since the folder was read, is left out rather than failing the list.
    if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    entries.push_back({.name = name,
                       .full_path = full,
                       .size = static_cast<std::int64_t>(st.st_size),
                       .modified_time = journal::LocalRfc3339(modified),
                       .is_default = name == kDefaultJournal});
  }
  std::sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
    if (a.modified_time != b.modified_time) return a.modified_time > b.modified_time;
    // Times hold whole seconds, so files changed within the same one tie and the name settles
    // their order.
    return a.name < b.name;
  });
  return entries;
}

// Adds up the listing, so the totals cover the same files a page is shown.
base::Result<JournalStats> JournalService::GetJournalStats() {
  const auto entries = TRY(ListJournalEntries());
  JournalStats stats;
  stats.total_entries = static_cast<int>(entries.size());
  for (const auto& e : entries)
    stats.total_size += e.size;
  return stats;
}

// Trims, adds the suffix, then sanitizes, so the result is one plain file name: " Plan: May "
// becomes "Plan_ May.md", and with no content given its text starts with "# Plan_ May".
base::Status JournalService::CreateJournalEntry(const JournalCreateRequest& request) {
  std::string name = Trimmed(request.name);
  if (name.empty()) return base::Error("journal entry name is required");
  if (!HasMdSuffix(name)) name += ".md";
  name = SanitizeJournalName(name);
  const std::string folder = TRY(Folder());
  TRY(EnsureJournalDir());
  const std::string path = TRY(ContainedPath(folder, name));
  auto guard = journal::JournalFileGuard::Take(path);
  if (!guard.ok()) return Wrap("failed to create journal entry", std::move(guard).error());
  // Looked at under the guard: ReplaceFile would put the new text over an existing journal, and
  // two pages creating one name could otherwise both find it free.
  if (Exists(path)) return base::Error("journal entry '" + name + "' already exists");
  std::string content = request.content;
  if (content.empty()) {
    const std::string title = name.ends_with(".md") ? name.substr(0, name.size() - 3) : name;
    content = "# " + title + "\n\nCreated: " + journal::LocalDateTime(options_.now()) + "\n\n";
  }
  if (auto written = journal::ReplaceFile(path, content); !written.ok()) {
    return Wrap("failed to create journal entry", std::move(written).error());
  }
  return base::Ok();
}

// The name is not sanitized as on creation: one that leaves the folder is refused, not rewritten,
// and no ".md" is added.
base::Result<std::string> JournalService::ReadJournalEntry(const std::string& raw_name) {
  const std::string name = Trimmed(raw_name);
  if (name.empty()) return base::Error("journal entry name is required");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  auto text = base::ReadFile(path);
  if (!text.ok()) return Wrap("failed to read journal entry", std::move(text).error());
  return text;
}

base::Status JournalService::UpdateJournalEntry(const std::string& raw_name,
                                                const std::string& content) {
  const std::string name = Trimmed(raw_name);
  if (name.empty()) return base::Error("journal entry name is required");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  auto guard = journal::JournalFileGuard::Take(path);
  if (!guard.ok()) return Wrap("failed to update journal entry", std::move(guard).error());
  // A journal deleted since the page loaded it is reported here instead of being brought back by
  // the write.
  if (!Exists(path)) return base::Error("journal entry '" + name + "' not found");
  if (auto written = journal::ReplaceFile(path, content); !written.ok()) {
    return Wrap("failed to update journal entry", std::move(written).error());
  }
  return base::Ok();
}

base::Status JournalService::DeleteJournalEntry(const std::string& raw_name) {
  const std::string name = Trimmed(raw_name);
  if (name.empty()) return base::Error("journal entry name is required");
  if (name == kDefaultJournal) return base::Error("cannot delete the default journal entry");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  auto guard = journal::JournalFileGuard::Take(path);
  if (!guard.ok()) return Wrap("failed to delete journal entry", std::move(guard).error());
  // Needs no look beforehand, as unlink itself reports a missing file. It removes a link and not
  // the file it leads to.
  if (::unlink(path.c_str()) != 0) {
    return Wrap("failed to delete journal entry", Errno("remove " + path));
  }
  return base::Ok();
}

base::Status JournalService::AppendJournalEntry(const std::string& raw_name,
                                                const std::string& raw_entry) {
  const std::string name = Trimmed(raw_name);
  if (name.empty()) return base::Error("journal name is required");
  const std::string entry = Trimmed(raw_entry);
  if (entry.empty()) return base::Error("entry content is required");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  // Read and rewritten under the guard the journal tool takes, so neither loses the
  // other's entry.
  auto guard = journal::JournalFileGuard::Take(path);
  if (!guard.ok()) return Wrap("failed to append journal entry", std::move(guard).error());
  // A missing journal fails here, so appending does not create one.
  auto old = base::ReadFile(path);
  if (!old.ok()) return Wrap("failed to read journal", std::move(old).error());
  std::string text = std::move(old).value();
  // Ends an unfinished last line, so that the line added next is really blank: "a" becomes "a\n\n"
  // before the header.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "\n" + journal::EntryHeader(options_.now()) + "\n" + entry + "\n\n";
  if (auto written = journal::ReplaceFile(path, text); !written.ok()) {
    return Wrap("failed to append journal entry", std::move(written).error());
  }
  return base::Ok();
}

}  // namespace serviceJournal
