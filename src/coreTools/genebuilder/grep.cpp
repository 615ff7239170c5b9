// grep: a regular-expression search over the project's files. Patterns come from an agent,
// so they run on RE2 (linear time, bounded memory) and the answer stops at a number of
// lines that an agent can still read.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"

namespace genebuilder {
namespace {

constexpr std::size_t kMaxGrepLines = 10'000;
// Files are read a piece at a time and only one line is held: a line past this is matched
// and shown by its start, and the answer stops at a size an agent can still take in.
constexpr std::size_t kMaxGrepLine = 1 << 20;
constexpr std::size_t kMaxGrepAnswer = 4 << 20;

// The lines of an open file, one at a time, each cut at kMaxGrepLine; the piece after the
// last line feed is a line too. A read error ends the file as its end would.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(64 << 10) {}

  const std::string* Next() {
    if (done_) return nullptr;
    line_.clear();
    for (;;) {
      if (pos_ == len_ && !Fill()) {
        done_ = true;
        return &line_;
      }
      const char* start = buf_.data() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - start) : len_ - pos_;
      line_.append(start, std::min(take, kMaxGrepLine - std::min(line_.size(), kMaxGrepLine)));
      pos_ += take;
      if (nl != nullptr) {
        ++pos_;
        return &line_;
      }
    }
  }

 private:
  bool Fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      pos_ = 0;
      len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
      return n > 0;
    }
  }

  const int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::string line_;
  bool done_ = false;
};
constexpr std::int64_t kPatternMemory = 64 << 20;

struct GrepFlags {
  bool ignore_case = false;
  bool names_only = false;
  bool literal = false;
  bool no_numbers = false;
};

GrepFlags ReadGrepFlags(std::string_view flags) {
  const auto has = [&](std::string_view f) { return flags.find(f) != std::string_view::npos; };
  return GrepFlags{has("-i"), has("-l"), has("-F"), has("-N")};
}

// fnmatch reads an unclosed bracket or a trailing backslash as plain characters; such a
// glob is malformed and matches nothing.
bool GlobWellFormed(std::string_view glob) {
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '\\') {
      if (++i == glob.size()) return false;
    } else if (glob[i] == '[') {
      std::size_t j = i + 1;
      if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
      if (j < glob.size() && glob[j] == ']') ++j;
      while (j < glob.size() && glob[j] != ']') {
        if (glob[j] == '\\') ++j;
        ++j;
      }
      if (j >= glob.size()) return false;
      i = j;
    }
  }
  return true;
}

class Search {
 public:
  Search(const std::string& project, const RE2& re, GrepFlags flags, std::string glob)
      : project_(project),
        re_(re),
        flags_(flags),
        glob_(std::move(glob)),
        glob_ok_(GlobWellFormed(glob_)) {}

  // Searches the file or folder open at `fd`, named `path` (absolute).
  void Root(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (!IsExcludedFolder(project_, path)) Folder(fd, path);
    } else if (S_ISREG(st.st_mode)) {
      File(fd, path);
    }
  }

  std::string Answer() const {
    if (entries_.empty()) return "(no matches)";
    std::string out;
    for (const std::string& e : entries_) {
      if (!out.empty()) out += '\n';
      out += e;
    }
    if (more_ > 0) {
      out += "\n... " + std::to_string(more_) +
             (flags_.names_only ? " more matching files" : " more matching lines") +
             " not shown (the answer stops at " + std::to_string(kMaxGrepLines) + " lines or " +
             BoundText(kMaxGrepAnswer) +
             ").\nAssistant: narrow the search with a more specific pattern, 'paths' or "
             "'glob'.";
    }
    return out;
  }

 private:
  void Folder(int dir, const std::string& path) {
    std::vector<std::string> names;
    if (base::ReadFolderNames(dir, names) != 0) return;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = path + "/" + name;
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (IsExcludedFolder(project_, full)) continue;
        base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid()) Folder(sub.get(), full);
      } else if (S_ISREG(st.st_mode)) {
        base::Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.valid()) File(file.get(), full);
      }
    }
  }

  void File(int fd, const std::string& path) {
    if (IsExcluded(project_, path)) return;
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (!glob_.empty() && (!glob_ok_ || ::fnmatch(glob_.c_str(), name.c_str(), 0) != 0)) return;
    const std::string shown =
        path.size() > project_.size() ? path.substr(project_.size() + 1) : name;
    if (flags_.names_only && listed_.contains(shown)) return;
    LineReader lines(fd);
    std::int64_t number = 0;
    while (const std::string* line = lines.Next()) {
      ++number;
      if (!RE2::PartialMatch(*line, re_)) continue;
      if (flags_.names_only) {
        listed_.insert(shown);
        Add(shown);
        return;
      }
      Add(flags_.no_numbers ? shown + ":" + *line
                            : shown + ":" + std::to_string(number) + ":" + *line);
    }
  }

  void Add(std::string entry) {
    if (entries_.size() < kMaxGrepLines && bytes_ + entry.size() <= kMaxGrepAnswer) {
      bytes_ += entry.size() + 1;
      entries_.push_back(std::move(entry));
    } else {
      ++more_;
    }
  }

  const std::string& project_;
  const RE2& re_;
  const GrepFlags flags_;
  const std::string glob_;
  const bool glob_ok_;
  std::vector<std::string> entries_;
  std::size_t more_ = 0;
  std::size_t bytes_ = 0;
  std::set<std::string> listed_;
};

}  // namespace

std::string Grep(GeneProject& p, const std::string& parameter, const DataMap& data) {
  const auto entry = [&](const char* key) {
    const auto it = data.find(key);
    return it == data.end() ? std::string() : it->second;
  };
  std::string pattern(base::TrimSpace(parameter));
  if (const std::string given(base::TrimSpace(entry("pattern"))); !given.empty()) pattern = given;
  if (pattern.empty()) return "grep: no pattern specified.";
  const GrepFlags flags = ReadGrepFlags(entry("flags"));
  if (flags.literal) pattern = RE2::QuoteMeta(pattern);
  if (flags.ignore_case) pattern = "(?i)" + pattern;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  const RE2 re(pattern, options);
  if (!re.ok()) return "grep: invalid pattern: " + re.error();

  const std::string project = base::CleanPath(p.dir());
  auto root = base::RootedDir::Open(project, false);
  if (!root.ok()) return "(no matches)";
  std::vector<std::string> roots;
  const std::string paths = entry("paths");
  if (base::TrimSpace(paths).empty()) {
    roots.emplace_back();
  } else {
    for (ListedPath& l : PlaceList(project, paths))
      roots.push_back(std::move(l.placed.rel));
  }
  Search search(project, re, flags, entry("glob"));
  for (const std::string& rel : roots) {
    // Opened through the root, so a link among the agent's paths can't lead out of it.
    auto fd = root->OpenAt(rel, O_RDONLY);
    if (fd.ok()) search.Root(fd->get(), root->Full(rel));
  }
  return search.Answer();
}

}  // namespace genebuilder
