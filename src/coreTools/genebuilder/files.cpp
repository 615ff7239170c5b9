// read, write, delete, rename and the file list of the open project.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"

namespace genebuilder {
namespace {

// Given for a path that can't be placed as well as for a link that leads out, so the answer
// doesn't tell which of the two it was.
constexpr const char* kInvalidPath = "Call failed. Invalid file path.";
constexpr const char* kPackagesRefused =
    "Call failed. assemblyscript/node_modules holds the installed packages; only npminstall "
    "changes it.";

// Where a path of the agent lands, opened beneath its base folder.
struct Target {
  // Operations go through root with placed.rel; placed.full serves messages and the record of
  // changed files.
  base::RootedDir root;
  PlacedPath placed;
};

// The path is joined before the folder is opened, and a failure of either step returns early. The
// operations answer kInvalidPath for both.
base::Result<Target> Place(const std::string& base_dir, std::string_view path) {
  PlacedPath placed = TRY(JoinClean(base_dir, path));
  base::RootedDir root = TRY(base::RootedDir::Open(base::CleanPath(base_dir), false));
  return Target{std::move(root), std::move(placed)};
}

// A link inside the project that leads out is refused like a path that climbs out.
bool LeadsOut(const base::Error& e) {
  // Tested after an operation on the root has failed. Where it holds, the callers answer
  // kInvalidPath without the cause; other errors keep theirs.
  return e.Is(base::kOutsideRoot);
}

// A missing key and an empty value look the same here. FileWrite therefore searches the map
// itself, because empty content is a valid thing to write.
std::string Text(const DataMap& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? std::string() : it->second;
}

// A non-negative decimal integer after trimming, else none.
std::optional<std::int64_t> NonNegative(std::string_view text) {
  text = base::TrimSpace(text);
  std::int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: " 12 " gives 12, while "12x", "+5", an empty text and a number
  // beyond 64 bits give none.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 0) {
    return std::nullopt;
  }
  return v;
}

// The local time as 14 digits, for names in the trash.
std::string TrashStamp() {
  // The stamp has a resolution of one second, so it isn't unique by itself; FileDelete adds a
  // counter when a name is taken. localtime_r fills the local tm instead of a buffer shared
  // between threads.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

std::string ReadRange(const Target& t, const std::string& shown, std::int64_t start,
                      std::int64_t size) {
  // A size of 0 is answered without opening the file, so a missing file or a start beyond its end
  // isn't reported, and the answer has no file_size.
  if (size == 0) {
    return base::ToJsonText(
        base::Json{{"data", ""}, {"file", shown}, {"returned", 0}, {"size", 0}, {"start", start}});
  }
  auto fd = t.root.OpenAt(t.placed.rel, O_RDONLY);
  if (!fd.ok() && LeadsOut(fd.error())) return kInvalidPath;
  if (!fd.ok()) return "Call failed. Failed to open file " + shown + ": " + fd.error().message();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return "Call failed. Failed to stat file " + shown + ": " +
           OsError("stat", t.placed.full, errno).message();
  }
  const std::int64_t file_size = st.st_size;
  // A start equal to the file size is allowed and gives empty data, so a caller reading part after
  // part ends without an error.
  if (start > file_size) {
    return "Call failed. data.start (" + std::to_string(start) +
           ") is beyond end of file (size=" + std::to_string(file_size) + " bytes).";
  }
  // Clips the request to what the file still holds and to the answer limit. With 100 bytes in the
  // file, start 90 and size 50, count is 10, provided the limit is no smaller.
  const std::int64_t count =
      std::min({size, file_size - start, static_cast<std::int64_t>(kMaxAnswerRead)});
  std::string data(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  // pread may deliver less than asked, so the loop continues at start + got until the buffer is
  // full. A signal only repeats the call; a result of 0 means the file became shorter after fstat.
  while (got < data.size()) {
    const ssize_t n = ::pread(fd->get(), data.data() + got, data.size() - got,
                              static_cast<off_t>(start + static_cast<std::int64_t>(got)));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return "Call failed. Failed to read file " + shown + " at offset " + std::to_string(start) +
             ": " + OsError("read", t.placed.full, errno).message();
    }
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes of the buffer that no read has filled. In that case "returned" is
  // smaller than "size", which is the clipped count and not the size the caller asked for.
  data.resize(got);
  return base::ToJsonText(base::Json{{"data", data},
                                     {"file", shown},
                                     {"file_size", file_size},
                                     {"returned", static_cast<std::int64_t>(got)},
                                     {"size", count},
                                     {"start", start}});
}

}  // namespace

std::string FileRead(const OpEnv& env, GeneProject& p, const std::string& path,
                     const DataMap& data) {
  // Readers share the lock with each other, while write, delete and rename take it exclusively, so
  // a read doesn't overlap a change made through them.
  std::shared_lock lock(p.mu);
  const std::string shown = base::CleanPath(path);
  // "/reference/x" reads the shared reference folder; any other path is the project's.
  const bool reference = shown.starts_with("/reference/");
  // The choice is made on the cleaned path. A reference path is placed beneath the builder folder
  // with its "/reference" part kept, which is the form FileList shows.
  auto target = reference ? Place(env.builder_dir, shown) : Place(p.dir(), path);
  if (!target.ok()) return kInvalidPath;
  const std::string start_text = Text(data, "start"), size_text = Text(data, "size");
  // A range needs both values. If only one is given it is ignored, and the file is read whole
  // under the limit below.
  if (!base::TrimSpace(start_text).empty() && !base::TrimSpace(size_text).empty()) {
    const auto start = NonNegative(start_text);
    if (!start) {
      return "Call failed. Invalid data.start (must be a non-negative integer string). Got: " +
             base::Quote(start_text);
    }
    const auto size = NonNegative(size_text);
    if (!size) {
      return "Call failed. Invalid data.size (must be a non-negative integer string). Got: " +
             base::Quote(size_text);
    }
    return ReadRange(*target, shown, *start, *size);
  }
  auto fd = target->root.OpenAt(target->placed.rel, O_RDONLY);
  // Looks at the size through the same descriptor that is read afterwards, so that a large regular
  // file gets an answer with its size and advice. A file exactly at the limit is still read. If
  // fstat fails or this is no regular file, ReadAll gets the same limit.
  if (struct stat st{}; fd.ok() && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<std::uint64_t>(st.st_size) > kMaxAnswerRead) {
    return "Call failed. File " + shown + " holds " + std::to_string(st.st_size) +
           " bytes, more than the " + BoundText(kMaxAnswerRead) +
           " that 'read' answers whole.\nAssistant: read it in parts with data.start and "
           "data.size (at most " +
           BoundText(kMaxAnswerRead) + " each), or search it with grep.";
  }
  // An open error is carried into content, so failures to open and to read share the handling
  // below.
  auto content =
      fd.ok() ? ReadAll(fd->get(), target->placed.full, kMaxAnswerRead) : std::move(fd).error();
  if (!content.ok() && LeadsOut(content.error())) return kInvalidPath;
  if (!content.ok()) {
    return "Call failed. Failed to read file " + shown + ": " + content.error().message();
  }
  return base::ToJsonText(base::Json{{"data", *content}, {"file", shown}});
}

std::string FileWrite(GeneProject& p, const std::string& path, const DataMap& data) {
  // Held to the end, so the bounds check, the write and the records after it are one step for
  // other operations on this project.
  std::unique_lock lock(p.mu);
  auto target = Place(p.dir(), path);
  if (!target.ok()) return kInvalidPath;
  if (TouchesPackages(target->placed.rel)) return kPackagesRefused;
  // The bare file name is used only in error messages; the full path takes its place if it can't
  // be split.
  auto split = SplitPathAndFile(target->placed.full);
  const std::string file = split.ok() ? split->second : target->placed.full;
  if (auto made = target->root.MakeDirs(target->placed.rel, 0750, /*last=*/false); !made.ok()) {
    if (LeadsOut(made.error())) return kInvalidPath;
    return "Call failed. Failed to create directory for " + file + ": " + made.error().message();
  }
  const auto content = data.find("content");
  // Only a missing key is refused. An empty value passes and writes an empty file.
  if (content == data.end()) {
    return "No content provided for file write. Assistant: Please provide the content to write. "
           "Make sure escaping is correct.";
  }
  // The size of the new content is checked before the write, so a refusal leaves an existing file
  // as it was.
  if (auto bounded = CheckProjectBounds(target->root, target->placed.rel, content->second.size());
      !bounded.ok()) {
    return "Call failed. " + bounded.error().message();
  }
  if (auto written = WriteBeneath(target->root, target->placed.rel, content->second, 0600);
      !written.ok()) {
    if (LeadsOut(written.error())) return kInvalidPath;
    return "Call failed. Failed to write file " + file + ": " + written.error().message();
  }
  // Reached only after a successful write, so failures record nothing. FileChanged takes the full
  // path and ASTForget the relative one; both are strings, so the compiler won't notice a swap.
  p.FileChanged(target->placed.full);
  p.ASTForget(target->placed.rel);
  return "File " + base::CleanPath(path) +
         " written successfully. \n\nThe currently opened project is: " + p.dir();
}

// Nothing is erased: the entry is renamed into _Trash inside the project, and the answer gives its
// new full path.
std::string FileDelete(GeneProject& p, const std::string& path) {
  std::unique_lock lock(p.mu);
  auto target = Place(p.dir(), path);
  if (!target.ok()) return kInvalidPath;
  const base::RootedDir& root = target->root;
  // Lstat looks at a link itself, so a link whose target is gone can still be deleted. Errors
  // other than a missing entry aren't answered here and are left to the rename to report.
  if (auto st = root.Lstat(target->placed.rel); !st.ok() && st.error().Is(base::kNotExist)) {
    return "File does not exist.";
  }
  if (auto made = root.MakeDirs("_Trash", 0750); !made.ok()) {
    return "Call failed. Failed to create trash directory: " + made.error().message();
  }
  auto split = SplitPathAndFile(target->placed.full);
  const std::string name = TrashStamp() + "_" + (split.ok() ? split->second : "project");
  // Two deletions of one name within a second must not overwrite the first one's entry.
  std::string trash_rel = "_Trash/" + name;
  // The trash name leaves out the folder, so a/x.txt and b/x.txt deleted in one second meet here:
  // the second gets the ending "_2", the next "_3". The exclusive lock keeps another deletion from
  // taking the name between this test and the rename.
  for (int n = 2; root.Lstat(trash_rel).ok(); ++n) {
    trash_rel = "_Trash/" + name + "_" + std::to_string(n);
  }
  if (auto moved = root.Rename(target->placed.rel, trash_rel); !moved.ok()) {
    if (LeadsOut(moved.error())) return kInvalidPath;
    return "Call failed. Failed to move file to trash: " + moved.error().message();
  }
  p.FileChanged(target->placed.full);
  p.ASTForget(target->placed.rel);
  return "File " + base::CleanPath(path) + " moved to trash as " + root.Full(trash_rel);
}

std::string FileRename(GeneProject& p, const std::string& path, const DataMap& data) {
  std::unique_lock lock(p.mu);
  const std::string to = Text(data, "to");
  if (to.empty()) {
    return "No destination name provided. Assistant: Please provide the 'to' field in data with "
           "the new filename.";
  }
  auto from = Place(p.dir(), path);
  // The destination needs no root of its own, since both paths lie in the same project and are
  // used through the source's root.
  auto dest = JoinClean(p.dir(), to);
  if (!from.ok() || !dest.ok()) return kInvalidPath;
  if (TouchesPackages(from->placed.rel) || TouchesPackages(dest->rel)) return kPackagesRefused;
  const base::RootedDir& root = from->root;
  // Checked before any folder is made, so a wrong source name leaves no new folders behind.
  if (auto st = root.Lstat(from->placed.rel); !st.ok() && st.error().Is(base::kNotExist)) {
    return "Source file does not exist: " + base::CleanPath(path);
  }
  // A POSIX rename replaces an existing file without asking, so a taken name is refused first.
  // This also refuses renaming a file to its own name, and a dangling link counts as taken.
  if (root.Lstat(dest->rel).ok()) return "Destination file already exists: " + base::CleanPath(to);
  if (auto made = root.MakeDirs(dest->rel, 0750, /*last=*/false); !made.ok()) {
    if (LeadsOut(made.error())) return kInvalidPath;
    return "Call failed. Failed to create directory for destination: " + made.error().message();
  }
  if (auto moved = root.Rename(from->placed.rel, dest->rel); !moved.ok()) {
    if (LeadsOut(moved.error())) return kInvalidPath;
    return "Call failed. Failed to rename file: " + moved.error().message();
  }
  // Both names count as changed, the old one because it is gone and the new one because it
  // appeared. ASTMove gets the two relative paths, unlike delete, which calls ASTForget.
  p.FileChanged(from->placed.full);
  p.FileChanged(dest->full);
  p.ASTMove(from->placed.rel, dest->rel);
  return "File successfully renamed from " + base::CleanPath(path) + " to " + base::CleanPath(to);
}

std::string FileList(const OpEnv& env, GeneProject& p) {
  std::shared_lock lock(p.mu);
  auto files = ListFilesRecursive(p.dir(), ReferenceDir(env.builder_dir));
  if (!files.ok())
    return "Call failed. Failed to read project directory: " + files.error().message();
  if (files->empty()) return "No files found in the project directory.";
  // The closing slash keeps a sibling such as "reference2" from matching the prefix.
  const std::string reference = ReferenceDir(base::CleanPath(env.builder_dir)) + "/";
  const std::string builder = base::CleanPath(env.builder_dir);
  const std::string project = base::CleanPath(p.dir()) + "/";
  base::Json shown = base::Json::array();
  for (const std::string& f : *files) {
    if (f.starts_with(reference)) {
      // Only the builder folder is cut off, so with builder folder /b the file /b/reference/x is
      // shown as /reference/x, which FileRead accepts as it stands.
      shown.push_back(f.substr(builder.size()));
    } else {
      // Project files lose the slash too: with project /p, /p/src/a.ts becomes src/a.ts. A path
      // under neither folder is shown in full.
      shown.push_back(f.starts_with(project) ? f.substr(project.size()) : f);
    }
  }
  return "Project files found: " + base::ToJsonText(shown) + p.Footer();
}

}  // namespace genebuilder
