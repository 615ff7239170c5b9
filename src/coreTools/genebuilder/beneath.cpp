/*
 * Reads, writes and hashes whole files, through an open descriptor or a path resolved beneath a
 * base::RootedDir. WriteBeneath truncates in place, while ReplaceBeneath fills a temporary sibling
 * and renames it; both send their bytes through WriteAll. ReadBeneath opens a file and hands it to
 * ReadAll, which stops at a byte bound. Failed system calls become errors through OsError, and the
 * read and write loops repeat a call that a signal interrupted.
 */
#include "coreTools/genebuilder/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/crypto/crypto.h"

namespace genebuilder {
namespace {

// Five characters, twelve hex digits from 48 random bits and the ending NUL take 18 of the 24
// bytes. Each thread has its own generator, so no lock is needed.
std::string TempSuffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[24];
  std::snprintf(buf, sizeof buf, ".tmp-%012llx",
                static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return buf;
}

}  // namespace

base::Error OsError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

base::Status WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

base::Status WriteBeneath(const base::RootedDir& root, std::string_view rel,
                          std::string_view content, mode_t mode) {
  base::Fd fd = TRY(root.OpenAt(rel, O_WRONLY | O_CREAT | O_TRUNC, mode));
  // Opened non-blocking to keep pipes out; a regular file writes whole all the same.
  TRY(WriteAll(fd.get(), content, root.Full(rel)));
  if (::close(fd.release()) != 0) return OsError("close", root.Full(rel), errno);
  return base::Ok();
}

base::Status ReplaceBeneath(const base::RootedDir& root, std::string_view rel,
                            std::string_view content, mode_t mode) {
  // A rename would put a regular file where the link was, so a link is written in place and gives
  // up the all-or-nothing swap.
  if (auto st = root.Lstat(rel); st.ok() && S_ISLNK(st->st_mode)) {
    return WriteBeneath(root, rel, content, mode);
  }
  const std::size_t slash = rel.rfind('/');
  // "a/b.txt" splits into "a/" and "b.txt", so the temporary is "a/.b.txt.tmp-" plus the digits,
  // in the folder the rename ends in.
  const std::string folder(slash == std::string_view::npos ? "" : rel.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  std::string tmp;
  base::Fd fd;
  for (int attempt = 0;; ++attempt) {
    tmp = folder + "." + name + TempSuffix();
    // O_EXCL refuses a name that already exists, so no other file is overwritten; 0600 keeps the
    // text to its owner until the final mode is set.
    auto opened = root.OpenAt(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (opened.ok()) {
      fd = std::move(*opened);
      break;
    }
    // Any open error leads to another name, not just a taken one; the ninth failure is returned.
    if (attempt == 8) return std::move(opened).error();
  }
  const std::string tmp_path = root.Full(tmp);
  base::Status written = WriteAll(fd.get(), content, tmp_path);
  if (written.ok() && ::fchmod(fd.get(), mode) != 0) written = OsError("chmod", tmp_path, errno);
  // The data is synced before the rename, so `rel` does not come to name text that has yet to
  // reach the disk. Each step runs only if those before it succeeded, which keeps the first error.
  if (written.ok() && ::fsync(fd.get()) != 0) written = OsError("sync", tmp_path, errno);
  if (written.ok() && ::close(fd.release()) != 0) written = OsError("close", tmp_path, errno);
  if (written.ok()) written = root.Rename(tmp, rel);
  if (!written.ok()) (void)root.Remove(tmp);
  return written;
}

base::Result<std::string> Sha256Of(int fd, const std::string& path) {
  platform::crypto::Hasher hasher(platform::crypto::Digest::kSha256);
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    hasher.Update(std::span(buf.data(), static_cast<std::size_t>(n)));
  }
  return platform::crypto::HexEncode(hasher.Finish());
}

std::string BoundText(std::size_t bytes) {
  // A unit is used only when it divides exactly: 2097152 gives "2 MiB", 1572864 gives "1536 KiB"
  // and 1536 stays "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

base::Result<std::string> ReadAll(int fd, const std::string& path, std::size_t max) {
  const auto too_large = [&] {
    return base::Error("read " + path + ": the file is larger than " + BoundText(max) +
                       ", more than the gene builder reads whole");
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > max) {
    return too_large();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // The size check above can't cover a file that grows or isn't regular, so the bound is
      // tested again before each append; exactly `max` bytes still pass.
      if (out.size() + static_cast<std::size_t>(n) > max) return too_large();
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    return OsError("read", path, errno);
  }
}

base::Result<std::string> ReadBeneath(const base::RootedDir& root, std::string_view rel,
                                      std::size_t max) {
  const base::Fd fd = TRY(root.OpenAt(rel, O_RDONLY));
  return ReadAll(fd.get(), root.Full(rel), max);
}

}  // namespace genebuilder
