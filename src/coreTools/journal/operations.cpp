/*
 * Carries out what a session can ask of its journals: list them, open one, read it, list or read
 * its entries, and add one. Reading a journal holds its lock shared and works on a view that joins
 * the file's snapshot with the session's own sections; opening and adding hold the lock
 * exclusively and save through WriteJournalLocked. EntriesOf decides what an entry is and thereby
 * its number. A text longer than one answer is cut, and a note in the answer says so.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "auditmanager/auditmanager.h"
#include "base/path.h"
#include "base/utf8.h"
#include "coreTools/journal/answer_parts.h"
#include "coreTools/journal/dates.h"
#include "coreTools/journal/open_journal.h"

namespace journal {
namespace {

// "### Entry added: <anything> (<stamp>)": the stamp is the text in the first parentheses
// after the words.
std::optional<std::string> EntryStamp(std::string_view heading) {
  constexpr std::string_view kWords = "### Entry added: ";
  // The words may stand anywhere in the heading, so indentation before them does no harm. In "###
  // Entry added: a () (b)" the first pair of parentheses is empty and is passed over, and the
  // stamp is "b".
  const auto at = heading.find(kWords);
  if (at == std::string_view::npos) return std::nullopt;
  // The first "(" that a non-empty text and a ")" follow.
  for (auto open = heading.find('(', at + kWords.size()); open != std::string_view::npos;
       open = heading.find('(', open + 1)) {
    const auto close = heading.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > open + 1) return std::string(heading.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

// The integer at the start of `text` as a decimal conversion reads it: blanks skipped, an
// optional sign, digits; 0 when there are none. Saturates instead of overflowing. `rest` is
// what follows it.
long long LeadingInteger(std::string_view text, std::string_view& rest) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests whether value * 10 + digit still fits, without computing it. LLONG_MAX ends in 7: with
    // 922337203685477580 in value, a 7 gives exactly LLONG_MAX, while for an 8 the bound drops to
    // 922337203685477579 and the number saturates. The loop goes on over the remaining digits, so
    // that rest begins after the whole number.
    saturated = saturated || value > (LLONG_MAX - digit) / 10;
    if (!saturated) value = value * 10 + digit;
  }
  rest = text.substr(i);
  if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
  return negative ? -value : value;
}

// " from <offset>" after an entry's number, as a cut entry's answer asks for its next part:
// the byte of the entry that part begins at. None for anything else, which reads the entry
// from its start.
std::optional<std::size_t> PartOffset(std::string_view rest) {
  const auto blanks = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
  };
  blanks();
  if (!rest.starts_with("from")) return std::nullopt;
  rest.remove_prefix(4);
  blanks();
  std::size_t offset = 0;
  // from_chars accepts neither a sign nor leading blanks, hence the skipping before it. A number
  // too large for size_t sets ec and counts as no offset; text after the digits is ignored.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), offset);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return offset;
}

// Slashes and backslashes would leave the journal folder; control characters (C0, DEL and
// C1, the last as UTF-8) make names that no file manager shows faithfully.
bool ValidJournalName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    // C1 is U+0080 to U+009F, in UTF-8 0xc2 and a byte from 0x80 to 0x9f. The second byte matters
    // because 0xc2 also begins other characters: 0xc2 0xa0, the no-break space, passes.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      return false;
    }
  }
  return true;
}

// The longest file name a journal's name makes is its write's temporary file,
// "<name>.md.tmp-XXXXXX"; a name that cannot fit leaves the session a journal it can neither
// write nor save before switching.
constexpr std::size_t kLongestSuffix = std::string_view(".md.tmp-XXXXXX").size();

std::size_t LongestJournalName(const std::string& folder) {
  // pathconf gives -1 when it fails or knows no limit, and NAME_MAX then stands in. With a limit
  // of 255 bytes and the suffix of 14, a name may have 241 bytes.
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  return name_max > kLongestSuffix ? name_max - kLongestSuffix : 0;
}

struct DirEntry {
  std::string name;
  bool is_dir;
};

base::Result<std::vector<DirEntry>> ReadDirSorted(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return base::Error("open " + folder + ": " + std::strerror(errno));
  std::vector<DirEntry> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave the type unknown, and only then is the extra lstat made. If that
    // fails, the entry counts as no directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(base::JoinPath({folder, name}).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// The extension as the last "." after the last "/" starts it.
std::string_view Extension(std::string_view name) {
  // The last dot alone counts, so "a.md.bak" gives ".bak" and ListJournals leaves backups out.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return name.substr(dot);
}

// The entries of the journal as its session sees it; the caller holds the journal's lock.
std::vector<std::string> Entries(const JournalTool::OpenJournal& j) {
  // Keeps the snapshot alive while the view points into its sections. EntriesOf copies the text,
  // so the result needs neither.
  const SnapshotPtr file = j.file->Current();
  return EntriesOf(SessionView(j, file.get()));
}

}  // namespace

// An entry runs from a "###" heading with a stamp to the next such heading. Sections between the
// two add their lines to it but not their headings, and what stands before the first entry is
// skipped. The position in the result plus one is the number that ListEntries shows and ReadEntry
// takes.
std::vector<std::string> EntriesOf(const SectionView& sections) {
  std::vector<std::string> entries;
  std::optional<std::string> current;
  // Begins at 1: the first section, the place of the journal's own heading, never starts an entry.
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const Section& s = *sections[i];
    if (s.section_type == "###" && EntryStamp(s.original_text)) {
      if (current) entries.push_back(std::move(*current));
      current = s.original_text + "\n";
    }
    if (!current) continue;
    for (const Line& l : s.lines)
      *current += l.text + "\n";
  }
  if (current) entries.push_back(std::move(*current));
  return entries;
}

base::Result<std::string> JournalTool::ListJournals(OpenJournal& j) {
  const std::string folder = Folder();
  auto entries = ReadDirSorted(folder);
  if (!entries.ok()) {
    return base::Error("failed to read journal directory: " + entries.error().message());
  }
  std::vector<std::string> kept;
  for (const auto& e : *entries) {
    if (!e.is_dir && Extension(e.name) == ".md") kept.push_back(e.name);
  }
  if (kept.empty()) return std::string("No journals found in the journal directory.");
  std::string lines;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    struct stat st {};
    if (::lstat(base::JoinPath({folder, kept[k]}).c_str(), &st) != 0) {
      (void)auditmanager::LogEvent("main", "error", "Failed to get file info for journal",
                                   {"journal", kept[k], "error", std::strerror(errno)});
      // A file that cannot be examined leaves a gap in the ids, which are positions in kept, and
      // the count in the answer still includes it.
      continue;
    }
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    lines += "id: " + std::to_string(k + 1) + " - " + kept[k].substr(0, kept[k].size() - 3) + " (" +
             std::to_string(st.st_size) + " bytes, last modified: " + LongLocal(mtime) + ")\n";
  }
  std::string name;
  {
    // The lock covers the copy of the name alone, so it is not held while the folder is read.
    std::shared_lock lock(j.mu);
    name = j.name;
  }
  return "Active journal: " + name + "\nFound " + std::to_string(kept.size()) +
         " journals in the journal directory:\n\n" + lines;
}

// The name is checked before the save, so a bad one leaves the current journal as it is. A failed
// save stops the switch as well, since LoadJournal forgets what the session added.
base::Result<std::string> JournalTool::OpenJournalNamed(OpenJournal& j, const std::string& name) {
  if (name.empty()) return base::Error("open operation requires a journal name");
  if (!ValidJournalName(name)) {
    return base::Error("invalid journal name " + name +
                       ": it must not contain slashes, backslashes or control characters");
  }
  if (const std::size_t longest = LongestJournalName(Folder()); name.size() > longest) {
    return base::Error("invalid journal name " + name + ": it is " + std::to_string(name.size()) +
                       " bytes long, and a journal file name allows at most " +
                       std::to_string(longest));
  }
  std::unique_lock lock(j.mu);
  if (auto saved = WriteJournalLocked(j); !saved.ok()) {
    return base::Error("failed to save current journal: " + saved.error().message());
  }
  (void)::unlink(BackupPath(j).c_str());
  // Copied now because LoadJournal puts the new name in its place.
  const std::string previous = j.name;
  j.last_access = timers_.Now();
  LoadJournal(j, Folder(), name);
  // No write follows here. The heading waits in unsaved, and since it has no lines, RenderTo would
  // leave it out of a file.
  j.unsaved.push_back(
      Section::Heading("## Journal opened on: " +
                       OpenedOnText(std::chrono::system_clock::now(), base::SteadyClock::now())));
  return "Previous journal: " + previous + "\nJournal " + name + " opened successfully.";
}

std::string JournalTool::ReadJournal(OpenJournal& j) {
  std::shared_lock lock(j.mu);
  const SnapshotPtr file = j.file->Current();
  const AnswerPart part = NewestSections(SessionView(j, file.get()), kAnswerBytes);
  std::string note;
  if (part.cut()) {
    note = "The journal's text is " + std::to_string(part.whole) +
           " bytes, more than one answer holds: only its newest " +
           std::to_string(part.text.size()) + " bytes follow" +
           (part.inside_line ? ", beginning inside a line longer than an answer" : "") +
           ", and the " + std::to_string(part.from) +
           " bytes before them are left out. list_entries lists every entry; read_entry with "
           "an entry's number reads that entry, in parts when it is longer than an answer.\n";
  }
  return "Active journal: " + j.name + "\n" + note + " content:\n\n" + part.text;
}

std::string JournalTool::ListEntries(OpenJournal& j) {
  std::shared_lock lock(j.mu);
  const auto entries = Entries(j);
  if (entries.empty()) return "The current journal has no entries.";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto stamp = EntryStamp(std::string_view(entries[i]).substr(0, entries[i].find('\n')));
    // A stamp that does not parse gives no line, but the entry keeps its number: if the second of
    // three is such an entry, the list shows 1 and 3, and ReadEntry still takes 2.
    const auto parsed = stamp ? ParseRfc3339(base::TrimSpace(*stamp)) : std::nullopt;
    if (parsed) lines.push_back("Entry " + std::to_string(i + 1) + ": " + LongForm(*parsed) + "\n");
  }
  const AnswerPart part = LastLines(lines, kAnswerBytes);
  std::string note;
  if (part.cut()) {
    note =
        "The list is longer than one answer holds: only the newest entries follow, the "
        "older ones are left out (read_entry reads any entry by its number).\n";
  }
  return "Active journal: " + j.name + "\n" + note + "Sections:\n\n" + part.text;
}

base::Result<std::string> JournalTool::ReadEntry(OpenJournal& j, const std::string& data) {
  if (data.empty()) return base::Error("read entry operation requires an entry number");
  std::shared_lock lock(j.mu);
  const auto entries = Entries(j);
  if (entries.empty()) return std::string("The current journal has no entries.");
  std::string_view after_number;
  const long long n = LeadingInteger(data, after_number);
  // Text without a leading number reads as 0 and an overflowing one as an extreme value, so both
  // end in this error.
  if (n < 1 || n > static_cast<long long>(entries.size())) {
    return base::Error("entry number " + std::to_string(n) + " is out of range, there are " +
                       std::to_string(entries.size()) + " entries in the current journal");
  }
  const std::string& entry = entries[static_cast<std::size_t>(n - 1)];
  const std::optional<std::size_t> from = PartOffset(after_number);
  // An offset equal to the size is refused too: the last byte of a 500-byte entry is number 499.
  if (from && *from >= entry.size()) {
    return base::Error("entry " + std::to_string(n) + " has " + std::to_string(entry.size()) +
                       " bytes, no part of it begins at byte " + std::to_string(*from));
  }
  const AnswerPart part = PartFrom(entry, from.value_or(0), kAnswerBytes);
  std::string note;
  if (part.cut()) {
    // For entry 2 and a part that ends at byte 3000 of 5000, the note offers "2 from 3000". Sent
    // back as data, LeadingInteger takes the 2 from it and PartOffset the 3000, so the next part
    // is asked for from where this one ended.
    note = "The entry's text is " + std::to_string(part.whole) +
           " bytes, more than one answer holds: " +
           (part.from == 0 ? "only its first " + std::to_string(part.end()) + " bytes follow"
                           : "its bytes " + std::to_string(part.from) + " to " +
                                 std::to_string(part.end()) + " follow") +
           (part.inside_line ? ", cut inside a line longer than an answer" : "") +
           (part.end() < part.whole
                ? ". read_entry with \"" + std::to_string(n) + " from " +
                      std::to_string(part.end()) + "\" reads the part after them.\n"
                : ", up to the entry's end.\n");
  }
  return "Active journal: " + j.name + "\n" + note + "Entry #" + data + ":\n\n" + part.text;
}

base::Result<std::string> JournalTool::AddEntry(OpenJournal& j, const std::string& data) {
  if (data.empty()) return base::Error("entry operation requires a journal entry");
  std::unique_lock lock(j.mu);
  Section entry = Section::Heading(EntryHeader(std::chrono::system_clock::now()));
  // The text becomes one Line even when it holds line breaks, and RenderTo writes it unchanged.
  // The second Line, with the line break RenderTo adds, makes three empty lines after it.
  entry.AddLine(data);
  entry.AddLine("\n\n");
  // Queued before the write and not taken back here when that fails, so the session still holds
  // the entry for a later write.
  j.unsaved.push_back(std::move(entry));
  if (auto written = WriteJournalLocked(j); !written.ok()) {
    return base::Error("failed to write journal file: " + written.error().message());
  }
  return "Active journal: " + j.name + "\nEntry added to journal '" + j.name + "'.";
}

}  // namespace journal
