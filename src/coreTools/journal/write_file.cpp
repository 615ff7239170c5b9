/*
 * Puts whole files on disk. ReplaceFile fills a temporary file beside the target and renames it
 * into place, while CopyFile writes its destination directly. WriteTarget decides where a journal
 * is written. Nothing here takes JournalFileGuard, so a caller that reads, changes and writes a
 * journal must hold it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "base/path.h"
#include "coreTools/journal/markdown_file.h"
#include "registrymanager/config.h"

namespace journal {
namespace {

// Reads errno when called, so it must follow the failed call before anything else can change it.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may take only part: of 100 bytes it may accept 60, and the next round sends the remaining
// 40.
base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error(Errno("write"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

// Read from /proc, as setting the mask to learn it would race with other threads.
mode_t ProcessUmask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The rest of the line is octal after white space, which stoul skips: "0022" gives 022, and a
    // new file then gets 0666 & ~022 = 0644.
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

}  // namespace

// Readers and a crash see the old or the new content, never a part.
base::Status ReplaceFile(const std::string& target, const std::string& content) {
  const std::string dir = target.substr(0, target.rfind('/'));
  // A rename would replace a file that its owner made read-only; opening it would not.
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
    return base::Error(Errno("open " + target));
  }
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  std::string tmp = target + ".tmp-XXXXXX";
  Fd fd(mkstemp(tmp.data()));
  if (fd.get() < 0) return base::Error(Errno("open " + target));
  struct stat st {};
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~ProcessUmask();
  }
  base::Status status = WriteAll(fd.get(), content);
  // mkstemp creates the file for its owner alone, so the mode has to be set before the rename.
  if (status.ok() && fchmod(fd.get(), mode) != 0) status = base::Error(Errno("chmod " + tmp));
  // Synced before the rename; otherwise a crash could leave the journal's name on a file whose
  // data never reached the disk.
  if (status.ok() && fsync(fd.get()) != 0) status = base::Error(Errno("sync " + tmp));
  if (status.ok() && rename(tmp.c_str(), target.c_str()) != 0) {
    status = base::Error(Errno("rename " + tmp));
  }
  if (!status.ok()) {
    unlink(tmp.c_str());
    return status;
  }
  // The rename itself lasts through a crash only once the folder is synced.
  if (Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.get() >= 0) fsync(d.get());
  return base::Ok();
}

// Keeps only the file name and puts it in the configured folder: with folder "/data", "/old/j.md"
// becomes "/data/j.md". Without a slash, npos + 1 wraps to 0 and the whole name is used.
std::string WriteTarget(std::string_view path) {
  const std::string cleaned = base::CleanPath(path);
  const std::string name = cleaned.substr(cleaned.rfind('/') + 1);
  std::string folder;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    folder = registrymanager::CurrentConfig().journal_dir;
  }
  return base::JoinPath({folder, name});
}

base::Status MarkdownFile::Write(std::optional<std::string> target_path) const {
  const std::string target = WriteTarget(target_path ? *target_path : path);
  const std::string content = TRY(Render());
  return ReplaceFile(target, content);
}

base::Status CopyFile(const std::string& from, const std::string& to) {
  Fd src(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return base::Error(Errno("failed to open source file: open " + from));
  struct stat st {};
  if (fstat(src.get(), &st) != 0) return base::Error(Errno("failed to stat source file"));
  // The mode applies only when open creates the file. LoadJournal unlinks the old backup first, so
  // the new one takes its mode from the journal, less the umask.
  Fd dst(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (dst.get() < 0) return base::Error(Errno("failed to create destination file: open " + to));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(src.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error(Errno("failed to copy file contents"));
    if (n == 0) break;
    if (auto s = WriteAll(dst.get(), std::string_view(buf, static_cast<std::size_t>(n))); !s.ok()) {
      return base::Error("failed to copy file contents: " + s.error().message());
    }
  }
  if (fsync(dst.get()) != 0) return base::Error(Errno("failed to sync destination file"));
  return base::Ok();
}

}  // namespace journal
