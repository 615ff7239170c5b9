// backup, archive and restore: whole data spaces into and out of zip files in the data
// folder. An archive deletes nothing that its checked zip does not hold.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "base/path.h"
#include "base/utf8.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/restore_limits.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/trash.h"
#include "coreTools/dataspace/walk.h"
#include "coreTools/dataspace/zip_store.h"

namespace dataspace {
namespace {

constexpr std::string_view kRestoreFormat =
    R"(Expected data format: {"backupPath":"<backup_zip_filename>","overwrite":false})";
// Deflate cannot shrink data by much more than 1032:1; an entry that claims more is lying
// about its size.
constexpr std::uint64_t kMaxDeflateRatio = 1100;

// A finished backup. The files list records size and modification time as zipped, which
// DeleteBackedUp compares with the disk before it removes anything.
struct Backup {
  std::string path;
  std::string name;
  std::vector<ZippedFile> files;
};

// Fixed-width digits, so names sort by time: 2024-01-02 03:04:05 UTC gives 20240102030405.
std::string UtcStamp() {
  const time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Process id and counter keep simultaneous backups apart, across processes and across threads. The
// name doesn't end in ".zip", so SanitizeBackupPath refuses an unfinished zip as a restore source.
std::string TempZipName(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  return "." + base + ".zip.partial-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// The zip under its final name: "<stamp>_<dataspace>.zip", or "_1", "_2"... before ".zip"
// when a backup of the same second holds that name already. The name is claimed by the
// rename itself, so two backups never share one.
base::Result<std::string> Publish(const std::string& temp, const std::string& dir,
                                  const std::string& base) {
  for (int n = 0; n < 1000; ++n) {
    const std::string name = base + (n == 0 ? "" : "_" + std::to_string(n)) + ".zip";
    const std::string path = base::JoinPath({dir, name});
    struct stat st {};
    // A cheap skip of names already taken; the rename below is what really decides.
    if (lstat(path.c_str(), &st) == 0) continue;
    auto placed = RenameNoReplace(temp, path);
    if (placed.ok()) return name;
    // The rename failed. If the name exists now, another backup took it in between and the next
    // suffix is tried; if it still doesn't exist, the cause is something else and retrying would
    // not help.
    if (lstat(path.c_str(), &st) != 0) return placed.error();
  }
  return base::Error("no free backup name for " + base);
}

// Writes the zip under a temporary name, syncs it, reads its names back from disk and compares
// them with the names the data space should yield. Only then does it get its final name, so a
// visible backup has passed the check. Failures after the temporary name is chosen go through
// drop, which removes the partial file.
base::Result<Backup> PerformBackup(const std::string& dataspace) {
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) {
    // Failure stores its message as a JSON string in val, so the text can be taken out again and
    // passed on as a plain error.
    return base::Error(failed->val.get<std::string>());
  }
  const std::string& space = std::get<std::string>(resolved);
  const std::string dir = DataDir();
  const std::string base = UtcStamp() + "_" + dataspace;
  const std::string temp = base::JoinPath({dir, TempZipName(base)});
  auto drop = [&temp](base::Error e) {
    unlink(temp.c_str());
    return e;
  };
  auto files = CreateZipBest(temp, space);
  if (!files.ok()) return drop(base::Error::Wrap("failed to create backup", files.error()));
  // Synced before the rename, so that the final name doesn't come to stand for contents that a
  // crash could still lose. ArchiveDataspace deletes the originals on the strength of this zip.
  if (auto synced = SyncPath(temp); !synced.ok()) {
    return drop(base::Error::Wrap("failed to create backup", synced.error()));
  }
  auto names = ReadZipNames(temp);
  if (!names.ok()) {
    return drop(
        base::Error::Wrap("backup verification failed \u2014 cannot open zip", names.error()));
  }
  // This list is made from the data space rather than from what CreateZipBest reported, so a file
  // the writer left out shows up as missing. Extra names in the zip are not an error.
  auto expected_names = ExpectedBackupNames(space);
  if (!expected_names.ok()) {
    return drop(base::Error::Wrap("backup verification failed", expected_names.error()));
  }
  std::vector<std::string> missing;
  for (const std::string& expected : *expected_names) {
    if (!names->contains(expected)) missing.push_back(expected);
  }
  if (!missing.empty()) {
    // Sorted so the message lists the missing files in a stable order.
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const std::string& m : missing)
      list += (list.empty() ? "" : " ") + m;
    return drop(base::Error("backup verification failed \u2014 " + std::to_string(missing.size()) +
                            " file(s) missing from zip: [" + list + "]"));
  }
  auto name = Publish(temp, dir, base);
  if (!name.ok()) return drop(base::Error::Wrap("failed to create backup", name.error()));
  (void)SyncPath(dir);
  // The rename has moved the temporary file away, so there is nothing left for drop to remove.
  return Backup{base::JoinPath({dir, *name}), *name, *std::move(files)};
}

// The answer's record of a made backup, or the failure when the zip cannot be examined.
std::variant<base::OrderedJson, schemas::MCPToolResult> BackupRecord(const std::string& dataspace,
                                                                     const Backup& b) {
  struct stat st {};
  // A failure here leaves the zip in place. In ArchiveDataspace it also stops the run before the
  // deletion.
  if (stat(b.path.c_str(), &st) != 0) {
    return Failure("Backup created but cannot stat: " + OsError("stat", b.path, errno).message());
  }
  const std::int64_t size = st.st_size;
  return base::OrderedJson{{"dataspace", dataspace},
                           {"backupPath", b.name},
                           {"size", size},
                           {"sizeHuman", HumanReadableSize(size)},
                           {"fileCount", b.files.size()}};
}

// Removes what the backup holds, then the trash and the emptied folders. Nothing is
// removed when a file changed after it was zipped, and a file that appeared since keeps
// its folder, so no data leaves the data space without being in the zip.
base::Status DeleteBackedUp(const std::string& space, const std::vector<ZippedFile>& files) {
  // A separate pass over all files comes before the first unlink. Were checking and deleting done
  // in one loop, a changed file found halfway would leave the data space partly deleted.
  for (const ZippedFile& f : files) {
    const std::string path = base::JoinPath({space, f.rel});
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
    // Times are compared in whole nanoseconds: 5 s and 7 ns become 5000000007. An edit that keeps
    // the size is still noticed by its newer time.
    if (st.st_size != f.size ||
        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec != f.mtime_ns) {
      return base::Error(f.rel + " changed after the backup");
    }
  }
  for (const ZippedFile& f : files) {
    const std::string path = base::JoinPath({space, f.rel});
    if (unlink(path.c_str()) != 0) return OsError("unlink", path, errno);
  }
  // The trash goes before the walk, so its contents are neither collected nor left behind to block
  // the final rmdir.
  TRY(RemoveTree(TrashRootPath(space)));
  // Links the backup passed over (leading out, or nowhere) and pipes or sockets hold no
  // data; they go with the data space.
  std::vector<std::string> folders;
  // Keeps the first error from inside the walk's callback. Once it is set, the callback unlinks
  // nothing more, and it is reported ahead of the walk's own status.
  std::optional<base::Error> failure;
  auto walked = WalkTree(space, ".", [&](const WalkEntry& e) {
    const std::string path = base::JoinPath({space, e.rel});
    if (e.is_dir()) {
      folders.push_back(path);
    } else if (!S_ISREG(e.st.st_mode) && !failure && unlink(path.c_str()) != 0) {
      failure = OsError("unlink", path, errno);
    }
  });
  if (failure) return *failure;
  TRY(walked);
  // Backwards, so inner folders go before the ones that hold them: with "a" then "a/b" collected,
  // "a/b" is removed first. rmdir refuses a folder that isn't empty, which is how a regular file
  // that appeared since the backup survives and ends the deletion with an error.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (rmdir(it->c_str()) != 0) return OsError("rmdir", *it, errno);
  }
  struct stat st {};
  // The data space may itself be a link to a folder. rmdir doesn't work on a link, so the link is
  // unlinked, and the emptied folder it points to stays.
  if (lstat(space.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (unlink(space.c_str()) != 0) return OsError("unlink", space, errno);
  } else if (rmdir(space.c_str()) != 0) {
    return OsError("rmdir", space, errno);
  }
  return base::Ok();
}

// Accepts a bare file name in the data folder and returns it trimmed. "/x.zip", "a/b.zip" and
// "x.tar" are refused, and so is "a..b.zip", since two dots count anywhere in the name. The ending
// is compared in lower case, so "X.ZIP" passes.
base::Result<std::string> SanitizeBackupPath(std::string_view given) {
  const std::string_view name = base::TrimSpace(given);
  if (name.empty()) return base::Error("empty backup path");
  if (name.front() == '/' || name.find("..") != std::string_view::npos) {
    return base::Error("backup path must be a relative filename under the Data directory");
  }
  if (name.find('/') != std::string_view::npos) {
    return base::Error("backup path must be a filename, not a nested path");
  }
  if (!Lower(name).ends_with(".zip")) return base::Error("backup path must end with .zip");
  return std::string(name);
}

// Why a whole zip is refused before anything is written: too many entries, or more data
// declared than the limits or the free space allow.
std::optional<std::string> RefuseWholeZip(const std::vector<ZipEntry>& entries,
                                          const std::string& space) {
  const RestoreLimits& limits = CurrentRestoreLimits();
  // A zip with exactly the permitted number of entries passes; the byte limit below works the same
  // way.
  if (entries.size() > limits.max_entries) {
    return "Backup zip holds " + std::to_string(entries.size()) + " entries; at most " +
           std::to_string(limits.max_entries) + " are restored.";
  }
  std::uint64_t total = 0;
  for (const ZipEntry& e : entries)
    total += e.size;
  if (total > limits.max_bytes) {
    return "Backup zip declares " + std::to_string(total) + " bytes; at most " +
           std::to_string(limits.max_bytes) + " are restored.";
  }
  struct statvfs fs {};
  if (statvfs(space.c_str(), &fs) == 0) {
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. When statvfs
    // fails this comparison is skipped, and the configured limits above have already been applied.
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (total > free) {
      return "Backup zip declares " + std::to_string(total) + " bytes; only " +
             std::to_string(free) + " are free.";
    }
  }
  return std::nullopt;
}

// Compares whole path elements: "a/../b" is split into "a" and then "..", giving true, while
// "a..b/c" gives false. Without a further slash, substr takes the rest of the name, so the last
// element is tested too.
bool HasParentElement(std::string_view name) {
  while (true) {
    const std::size_t slash = name.find('/');
    if (name.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace

schemas::MCPToolResult BackupDataspace(const std::string& dataspace) {
  if (dataspace.empty()) return Failure("parameter (dataspace name) is required for backup.");
  auto backup = PerformBackup(dataspace);
  if (!backup.ok()) return Failure(backup.error().message());
  auto record = BackupRecord(dataspace, *backup);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&record)) return *failed;
  return TextResult(base::ToJsonText(std::get<base::OrderedJson>(record)));
}

// Makes a full backup first and deletes only after both the backup and its record have succeeded.
// The data space is resolved here as well as in PerformBackup, because the deletion needs its
// path.
schemas::MCPToolResult ArchiveDataspace(const std::string& dataspace) {
  if (dataspace.empty()) return Failure("parameter (dataspace name) is required for archive.");
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) return *failed;
  auto backup = PerformBackup(dataspace);
  if (!backup.ok()) return Failure(backup.error().message());
  auto record = BackupRecord(dataspace, *backup);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&record)) return *failed;
  CrashPoint();
  if (auto gone = DeleteBackedUp(std::get<std::string>(resolved), backup->files); !gone.ok()) {
    // The message names the zip because the deletion may have stopped partway, and the backup then
    // holds the files already removed.
    return Failure("Backup succeeded (" + backup->name +
                   ") but failed to delete dataspace: " + gone.error().message());
  }
  base::OrderedJson out = std::get<base::OrderedJson>(std::move(record));
  out["deleted"] = true;
  return TextResult(base::ToJsonText(out));
}

// Problems with the request or with the zip as a whole fail before anything is written. From then
// on each entry stands alone: a bad one is added to errors and the loop goes on, so the answer is
// a text result even when some or all entries failed.
schemas::MCPToolResult RestoreDataspace(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("restore", dataspace, data, kRestoreFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, object] = std::get<DataRequest>(started);
  const base::Json* raw = base::FindKey(object, "backupPath");
  auto name = SanitizeBackupPath(ParseStringField(raw));
  if (!name.ok()) {
    // Tells a rejected name from a missing one. A blank string or a non-string counts as missing
    // and gets the rename hint instead, if one of the listed aliases is present.
    if (raw != nullptr && raw->is_string() && !ParseStringField(raw).empty()) {
      return Failure("Invalid data.backupPath: " + name.error().message() + "\n" +
                     std::string(kRestoreFormat));
    }
    return Failure(MissingFieldMessage(
        "backupPath",
        FindPresentAliasField(object,
                              {"backup", "archivePath", "archive", "zip", "zipPath", "path"}),
        kRestoreFormat));
  }
  const bool overwrite = ParseBoolField(base::FindKey(object, "overwrite"), false);
  const std::string dir = DataDir();
  const std::string zip_path = base::JoinPath({dir, *name});
  if (!EnsurePathWithin(dir, zip_path).ok()) return Failure("backupPath escapes Data directory.");
  auto reader = ZipReader::Open(zip_path);
  if (!reader.ok()) return Failure("Failed to open backup zip: " + reader.error().message());
  const std::vector<ZipEntry>& entries = (*reader)->entries();
  if (auto refused = RefuseWholeZip(entries, space)) return Failure(*refused);

  std::vector<std::string> restored, skipped, errors;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    std::string_view stored = e.name;
    // Folder entries end in a slash, so "a/" becomes "a". An entry named just "/" becomes empty
    // and is passed over without an error.
    if (stored.ends_with('/')) stored.remove_suffix(1);
    if (stored.empty()) continue;
    // "a/../b" would clean to a harmless path, but an entry that climbs at all is no
    // entry of ours.
    if (HasParentElement(stored)) {
      errors.push_back(e.name + ": invalid path in zip: path contains directory traversal");
      continue;
    }
    auto rel = SanitizeRelPath(stored);
    if (!rel.ok()) {
      errors.push_back(e.name + ": invalid path in zip: " + rel.error().message());
      continue;
    }
    // Checked on the cleaned path, so a different spelling of the same trash path is caught as
    // well.
    if (IsTrashRelativePath(*rel)) {
      errors.push_back(e.name + ": internal trash paths are not restored from backups");
      continue;
    }
    const std::string target = base::JoinPath({space, *rel});
    // Runs before the folder and file branches, so neither creates anything at a path that failed
    // the check.
    if (!EnsurePathWithin(space, target).ok() || !EnsureAncestorsWithin(space, target).ok()) {
      errors.push_back(e.name + ": path escapes destination dataspace");
      continue;
    }
    if (e.link) {
      errors.push_back(e.name + ": symlink entries are not supported");
      continue;
    }
    if (e.dir) {
      if (auto made = base::MakeDirs(target, 0750); !made.ok()) {
        errors.push_back(e.name + ": " + made.error().message());
      }
      continue;
    }
    struct stat st {};
    // Comes before the size check, so without overwrite an existing target is listed as skipped
    // whatever size its entry declares.
    if (stat(target.c_str(), &st) == 0 && !overwrite) {
      skipped.push_back(*rel);
      continue;
    }
    // Stored entries are exempt because they aren't deflated. The extra 4096 leaves room for tiny
    // entries: 10 compressed bytes may declare up to 10 * 1100 + 4096 = 15096 bytes.
    if (!e.stored && e.size > e.compressed * kMaxDeflateRatio + 4096) {
      errors.push_back(e.name + ": declared size " + std::to_string(e.size) +
                       " is implausible for " + std::to_string(e.compressed) + " compressed bytes");
      continue;
    }
    // The lambda gives TRY something to return from: a failed step ends this entry only, not the
    // whole restore.
    auto written = [&]() -> base::Status {
      TRY(base::MakeDirs(base::DirName(target), 0750));
      // The folders just made may hold a link that was swapped in meanwhile.
      TRY(EnsureAncestorsWithin(space, target));
      return (*reader)->ExtractTo(i, target);
    }();
    if (!written.ok()) {
      errors.push_back(e.name + ": " + written.error().message());
      continue;
    }
    // Records the cleaned relative path, as skipped does, whereas errors quote the name as it
    // stands in the zip.
    restored.push_back(*rel);
  }
  // The zip's entry order is arbitrary, so sorting makes the answer independent of it.
  for (auto* list : {&restored, &skipped, &errors})
    std::sort(list->begin(), list->end());
  base::OrderedJson out{{"dataspace", dataspace},
                        {"backup", *name},
                        {"restored", restored},
                        {"skipped", skipped},
                        {"errors", errors}};
  return TextResult(base::ToJsonText(out));
}

}  // namespace dataspace
