/*
 * Reads one bounded run of a journal, so that a page can show a long file from its end backwards.
 * ReadJournalPart fixes the byte range from the file's size, reads it, then moves the start
 * forward to a clean place. The bytes skipped there belong to the next older part, which a caller
 * gets by passing the returned start as before.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "serviceJournal/journal_service.h"

namespace serviceJournal {
namespace {

// The newline ties the heading to the start of a line; the part begins just after it.
constexpr std::string_view kEntryHeading = "\n### Entry added:";

base::Error ReadError(const std::string& why) {
  return base::Error::Wrap("failed to read journal entry", base::Error(why));
}

// Where a part read from the middle of a file begins: its first entry heading, else its
// first line, else its first whole character, so that what it shows starts cleanly.
std::size_t CleanStart(std::string_view chunk) {
  if (const auto at = chunk.find(kEntryHeading); at != std::string_view::npos) return at + 1;
  // A newline that is the last byte does not count: starting after it would give an empty part
  // whose start equals its end, and paging back would stand still.
  if (const auto at = chunk.find('\n'); at != std::string_view::npos && at + 1 < chunk.size())
    return at + 1;
  std::size_t at = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so this steps over the rest of a cut
  // character.
  while (at < chunk.size() && (static_cast<unsigned char>(chunk[at]) & 0xC0) == 0x80)
    ++at;
  return at;
}

}  // namespace

base::Json JournalPart::ToJson() const {
  return {{"text", text}, {"start", start}, {"end", end}, {"size", size}};
}

base::Result<JournalPart> JournalService::ReadJournalPart(const std::string& raw_name,
                                                          std::optional<std::int64_t> before) {
  const std::string name(base::TrimSpace(raw_name));
  if (name.empty()) return base::Error("journal entry name is required");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  // Not blocking: a FIFO put in the folder must not hold the call.
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return ReadError("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadError("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return ReadError(path + " is not a regular file");

  JournalPart part;
  part.size = st.st_size;
  part.end = std::clamp<std::int64_t>(before.value_or(part.size), 0, part.size);
  // With a file of 600000 bytes and no offset given, the range is 337856 to 600000. A negative
  // offset was clamped to 0 above and gives an empty part.
  const std::int64_t from = std::max<std::int64_t>(0, part.end - kJournalPartBytes);
  std::string chunk(static_cast<std::size_t>(part.end - from), '\0');
  std::size_t got = 0;
  while (got < chunk.size()) {
    const ssize_t n = ::pread(fd.get(), chunk.data() + got, chunk.size() - got,
                              static_cast<off_t>(from + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;  // shrunk since: what is there
    got += static_cast<std::size_t>(n);
  }
  chunk.resize(got);
  // Set from what was read, as the file may have shrunk since fstat.
  part.end = from + static_cast<std::int64_t>(got);
  const std::size_t skip = from == 0 ? 0 : CleanStart(chunk);
  part.start = from + static_cast<std::int64_t>(skip);
  part.text = chunk.substr(skip);
  return part;
}

}  // namespace serviceJournal
