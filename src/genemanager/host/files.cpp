// The whole-file and folder functions of a gene's data space, and the
// registrar of the file group.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "genemanager/host/file_call.h"
#include "genemanager/host/file_info.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/host_memory.h"

namespace genemanager {
namespace host {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string Flag(bool b) {
  return b ? "true" : "false";
}

// Lists one folder as a JSON array. The descriptor stays open past ListFolder because the sizes
// and kinds are then looked up relative to it. An empty folder gives the text "[]", a failure
// gives 0.
std::uint32_t ReadDir(const std::string& root, HostCall& call, std::uint32_t dir_p) {
  FileCall fc(call, root, "readdir");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    // The false leaves out the "call start" line.
    auto path = fc.BeginPath(dir_p, "directory", false);
    if (!path) return 0;
    const PlacedPath& at = path->at;
    // The lock covers the folder's own path, not the paths of its entries, so a file inside can
    // still change or go while the list is built.
    PathLock lock(at.full, PathLock::kShared);
    auto fd = fc.Open(at.rel, O_RDONLY | O_DIRECTORY);
    auto names = fd.ok() ? ListFolder(fd->get(), at.full)
                         : base::Result<std::vector<std::string>>(fd.error());
    // One check serves both steps: a failed open was turned into the same result type that
    // ListFolder returns.
    if (!names.ok()) {
      fc.Error("failed to read directory " + Quoted(at.full), names.error());
      return 0;
    }
    fc.Info([&] {
      return "entries: " + std::to_string(names->size()) + " (base=" + GeneBaseFolder(root) +
             " root=" + fc.space_root() + ")";
    });
    base::OrderedJson list = base::OrderedJson::array();
    for (const std::string& name : *names) {
      struct stat st {};
      // Without following links, a link is described as itself, so a dangling one is still listed
      // and a link to a folder has isDir false.
      if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fc.Error("stat failed for " + Quoted(name), std::strerror(errno));
        // An entry that went after the listing costs its own place, not the whole answer; the
        // array can then be shorter than the "entries" count logged above.
        continue;
      }
      base::OrderedJson entry;
      entry["name"] = name;
      entry["size"] = static_cast<std::int64_t>(st.st_size);
      entry["isDir"] = S_ISDIR(st.st_mode);
      list.push_back(std::move(entry));
    }
    const std::uint32_t result = ReturnText(call, base::ToJsonText(list));
    fc.Info([&] { return "call end: " + path->given; });
    return result;
  });
}

// writeFile and appendFile.
void Write(const std::string& root, HostCall& call, std::uint32_t name_p, std::uint32_t data_p,
           bool append) {
  FileCall fc(call, root, append ? "appendfile" : "writefile");
  fc.Run([&] {
    // Of the two functions, only appendFile writes the "call start" line.
    if (!fc.Begin(append)) return;
    auto filename = fc.Arg(name_p, "filename");
    if (!filename) return;
    // Both arguments are decoded before any folder or file is made, so undecodable data leaves no
    // empty file behind.
    auto data = fc.Arg(data_p, "data");
    if (!data) return;
    fc.Info([&] { return "call: " + *filename; });
    const PlacedPath at = fc.Place(*filename);
    // Taken before the folders are made and declared before `fd`, so the file is closed again by
    // the time the lock is released.
    PathLock lock(at.full, PathLock::kExclusive);
    auto space = fc.SpaceWithFoldersOf(at);
    if (!space) return;
    // The two modes differ in one flag. O_TRUNC empties the file at the open, which is why empty
    // data still clears it; O_APPEND puts the data behind the existing content. 0600 applies when
    // the file is created and is narrowed by the umask.
    auto fd = space->OpenAt(at.rel, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
    if (!fd.ok()) {
      fc.Error((append ? "open failed for " : "write failed for ") + Quoted(at.full), fd.error());
      return;
    }
    if (auto written = WriteAll(fd->get(), *data, at.full); !written.ok()) {
      fc.Error((append ? "append failed for " : "write failed for ") + Quoted(at.full),
               written.error());
      return;
    }
    fc.Info([&] {
      return "call end: " + *filename + (append ? " (appended " : " (wrote ") +
             std::to_string(data->size()) + " bytes)";
    });
    // Reached on success alone. The count is in UTF-8 bytes, not characters: "Grüße" counts as 7.
    fc.Record(append ? "append" : "write", *filename, static_cast<std::int64_t>(data->size()));
  });
}

// Gives a file's whole content as text, or 0. The size limit and the host's memory bound are both
// applied inside ReadAll, so an oversized file fails there and ends in the same "read failed" line
// as a failed open.
std::uint32_t ReadFile(const std::string& root, HostCall& call, std::uint32_t name_p) {
  FileCall fc(call, root, "readfile");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto path = fc.BeginPath(name_p, "filename");
    if (!path) return 0;
    const std::string& filename = path->given;
    const PlacedPath& at = path->at;
    PathLock lock(at.full, PathLock::kShared);
    auto fd = fc.Open(at.rel, O_RDONLY);
    // Declared before `content` so that it is destroyed after it: the lease must cover the bytes
    // for as long as they are held, including while ReturnText hands them over.
    base::MemoryLease held(HostMemory());
    auto content = fd.ok() ? ReadAll(fd->get(), at.full, TextReadLimit(call.context()), held)
                           : base::Result<std::string>(fd.error());
    if (!content.ok()) {
      fc.Error("read failed for " + Quoted(at.full), content.error());
      return 0;
    }
    // The cut is by bytes and the content is logged raw, so it can end inside a multi-byte
    // character.
    fc.log().Line([&] {
      return "(readfile) data (first 100 octets): " + filename + ": " + content->substr(0, 100);
    });
    const std::uint32_t result = ReturnText(call, *content);
    fc.Info([&] {
      return "call end: " + filename + " (read " + std::to_string(content->size()) + " bytes)";
    });
    // Counts the bytes of the file, not of the gene's string, and is written even when ReturnText
    // gave 0.
    fc.Record("read", filename, static_cast<std::int64_t>(content->size()));
    return result;
  });
}

// Removes a file or an empty folder. The gene gets no result, so a failure shows in the debug
// lines alone.
void DeleteFile(const std::string& root, HostCall& call, std::uint32_t name_p) {
  FileCall fc(call, root, "deletefile");
  fc.Run([&] {
    auto path = fc.BeginPath(name_p, "filename");
    if (!path) return;
    const PlacedPath& at = path->at;
    PathLock lock(at.full, PathLock::kExclusive);
    // A missing data space is not made just to delete from it; its absence becomes the error of
    // the delete.
    auto space = fc.Space(false);
    base::Status removed = space.ok() ? space->Remove(at.rel) : space.error();
    if (!removed.ok()) {
      fc.Error("delete failed for " + Quoted(at.full), removed.error());
      return;
    }
    fc.Info([&] { return "call end: " + path->given + " (deleted)"; });
    fc.Record("delete", path->given, 0);
  });
}

// Moves a path within the data space. Unlike writeFile and copyFile it makes no folders for the
// new name, so a rename into a missing folder fails and the old file stays.
void RenameFile(const std::string& root, HostCall& call, std::uint32_t old_p, std::uint32_t new_p) {
  FileCall fc(call, root, "renamefile");
  fc.Run([&] {
    if (!fc.Begin()) return;
    auto old_name = fc.Arg(old_p, "oldFilename");
    if (!old_name) return;
    auto new_name = fc.Arg(new_p, "newFilename");
    if (!new_name) return;
    fc.Info([&] { return "call: " + *old_name + " -> " + *new_name; });
    const PlacedPath from = fc.Place(*old_name);
    const PlacedPath to = fc.Place(*new_name);
    // Both names change, so both are locked exclusively; PathLockTwo picks the order, which keeps
    // two opposite renames from waiting on each other.
    PathLockTwo lock(from.full, to.full);
    auto space = fc.Space(false);
    base::Status renamed = space.ok() ? space->Rename(from.rel, to.rel) : space.error();
    if (!renamed.ok()) {
      fc.Error("rename failed " + Quoted(from.full) + " -> " + Quoted(to.full), renamed.error());
      return;
    }
    fc.Info([&] { return "call end: " + *old_name + " -> " + *new_name; });
    fc.Record("rename", *old_name + " \u2192 " + *new_name, 0);
  });
}

std::uint32_t ExistsFile(const std::string& root, HostCall& call, std::uint32_t name_p) {
  FileCall fc(call, root, "existsfile");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto path = fc.BeginPath(name_p, "filename");
    if (!path) return 0;
    PathLock lock(path->at.full, PathLock::kShared);
    auto space = fc.Space(false);
    // Every failure reads as "does not exist", a data space not yet made included, and no error
    // line is written for it. A dangling link also answers 0.
    const bool exists = space.ok() && space->Stat(path->at.rel).ok();
    fc.Info([&] { return "call end: " + path->given + " (exists=" + Flag(exists) + ")"; });
    return exists ? 1 : 0;
  });
}

// mkdir (`make`) and rmdir.
std::uint32_t Folder(const std::string& root, HostCall& call, std::uint32_t dir_p,
                     std::uint32_t recursive_flag, bool make) {
  // One body serves both functions because their arguments, lock and answer are the same: 1 when
  // done, 0 after an error line.
  FileCall fc(call, root, make ? "mkdir" : "rmdir");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!fc.Begin()) return 0;
    auto dir = fc.Arg(dir_p, "directory");
    if (!dir) return 0;
    const bool recursive = recursive_flag != 0;
    fc.Info([&] { return "call: " + *dir + " (recursive=" + Flag(recursive) + ")"; });
    const PlacedPath at = fc.Place(*dir);
    PathLock lock(at.full, PathLock::kExclusive);
    base::Status done = base::Ok();
    // An empty `rel` names the data space. Going through Space(false) would fail here, since the
    // folder to be opened is the one still to be made. Like mkdir on any existing folder, this
    // fails when it is already there.
    if (make && !recursive && at.rel.empty()) {
      // The data-space folder itself, which needs no open data space.
      if (::mkdir(at.full.c_str(), 0750) != 0) {
        done = base::Error("mkdir " + at.full + ": " + std::strerror(errno));
      }
    } else if (auto space = fc.Space(make && recursive); !space.ok()) {
      // Nothing to remove counts as removed.
      if (make || !recursive || !space.error().Is(kNotExist)) done = space.error();
    } else if (make) {
      // MakeDirs accepts a folder that already exists and makes missing parents; MakeDir does
      // neither.
      done = recursive ? space->MakeDirs(at.rel, 0750) : space->MakeDir(at.rel, 0750);
    } else {
      // Remove refuses a folder with content but takes a plain file, so rmdir without the
      // recursive flag can delete one.
      done = recursive ? space->RemoveAll(at.rel) : space->Remove(at.rel);
    }
    if (!done.ok()) {
      fc.Error((make ? "mkdir failed for " : "rmdir failed for ") + Quoted(at.full), done.error());
      return 0;
    }
    fc.Info([&] { return "call end: " + *dir + (make ? " (created)" : " (removed)"); });
    return 1;
  });
}

// Describes one path as JSON, or gives 0. It looks the path up without opening it, so it also
// works on a named pipe.
std::uint32_t StatFile(const std::string& root, HostCall& call, std::uint32_t name_p) {
  FileCall fc(call, root, "statfile");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto path = fc.BeginPath(name_p, "filename");
    if (!path) return 0;
    const PlacedPath& at = path->at;
    PathLock lock(at.full, PathLock::kShared);
    auto space = fc.Space(false);
    auto st = space.ok() ? space->Stat(at.rel) : base::Result<struct stat>(space.error());
    if (!st.ok()) {
      fc.Error("stat failed for " + Quoted(at.full), st.error());
      return 0;
    }
    const std::uint32_t result = ReturnText(call, StatJson(*st));
    fc.Info([&] {
      return "call end: " + path->given + " (size=" + std::to_string(st->st_size) +
             ", isDir=" + Flag(S_ISDIR(st->st_mode)) + ")";
    });
    return result;
  });
}

// A failed fstat counts as "no folder"; CopyOnto repeats the fstat and reports the error.
bool IsFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The outcome of a copy: the byte count or the error, and in `writing` the side that failed, from
// which CopyFile chooses the path and the wording of its line.
struct CopyResult {
  base::Result<std::uint64_t> bytes;
  bool writing = false;
};

// Fills `out` from `in`, both already open. The order matters: compare the two files, then
// truncate, then copy.
CopyResult CopyOnto(HostCall& call, int in, int out, const std::string& from,
                    const std::string& to) {
  struct stat a {
  }, b{};
  if (::fstat(in, &a) != 0) return {base::Error("stat " + from + ": " + std::strerror(errno))};
  if (::fstat(out, &b) != 0) return {base::Error("stat " + to + ": " + std::strerror(errno)), true};
  // Equal device and inode mean one file under two names, as with a link. Truncating it would
  // destroy the source, so the copy counts as done with its present size.
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    return {static_cast<std::uint64_t>(a.st_size)};
  }
  // CopyContent needs an empty target, and `out` was opened without O_TRUNC.
  if (::ftruncate(out, 0) != 0) {
    return {base::Error("truncate " + to + ": " + std::strerror(errno)), true};
  }
  CopyResult result{std::uint64_t{0}};
  result.bytes = CopyContent(call.context(), in, out, from, to, result.writing);
  return result;
}

// Copies one file inside the data space, streaming from descriptor to descriptor, so the gene's
// memory limit does not apply to the size.
std::uint32_t CopyFile(const std::string& root, HostCall& call, std::uint32_t src_p,
                       std::uint32_t dest_p) {
  FileCall fc(call, root, "copyfile");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!fc.Begin()) return 0;
    auto src = fc.Arg(src_p, "source");
    if (!src) return 0;
    auto dest = fc.Arg(dest_p, "destination");
    if (!dest) return 0;
    fc.Info([&] { return "call: " + *src + " -> " + *dest; });
    const PlacedPath from = fc.Place(*src);
    const PlacedPath to = fc.Place(*dest);
    PathLockTwo lock(from.full, to.full);
    // Makes the data space and the destination's folders before the source is opened, so they
    // remain even when the source turns out to be missing.
    auto space = fc.SpaceWithFoldersOf(to);
    if (!space) return 0;
    auto in = space->OpenAt(from.rel, O_RDONLY);
    // Opening a folder read-only succeeds, so without this check the failure would come after the
    // destination had been created.
    if (in.ok() && IsFolder(in->get()))
      in = base::Error("read " + from.full + ": " + std::strerror(EISDIR));
    if (!in.ok()) {
      fc.Error("read failed for " + Quoted(from.full), in.error());
      return 0;
    }
    // Opened without truncating: a copy onto the same file (by path or
    // through a link) must leave it as it is.
    auto out = space->OpenAt(to.rel, O_WRONLY | O_CREAT, 0600);
    auto copied = out.ok() ? CopyOnto(call, in->get(), out->get(), from.full, to.full)
                           : CopyResult{out.error(), true};
    if (!copied.bytes.ok()) {
      fc.Error((copied.writing ? "write failed for " : "read failed for ") +
                   Quoted(copied.writing ? to.full : from.full),
               copied.bytes.error());
      return 0;
    }
    const std::uint64_t size = *copied.bytes;
    fc.Info([&] {
      return "call end: " + *src + " -> " + *dest + " (copied " + std::to_string(size) + " bytes)";
    });
    fc.Record("copy", *src + " \u2192 " + *dest, static_cast<std::int64_t>(size));
    return 1;
  });
}

}  // namespace
}  // namespace host

// Registers the group's functions by name. writeFile and appendFile share one body, as do mkdir
// and rmdir, told apart by the last bool. The closing letters go with the effect: "r" for looking,
// "wc" for making or changing, "d" for removing, "rwc" for copyFile.
void registerWASMFileIOHostFuncs(const HostContext& ctx) {
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  // Copied into each lambda, so the registered functions do not depend on `ctx` staying alive.
  const std::string root = ctx.root_dir;
  Put("readDir", HostFunc([root](HostCall& c, U dir) { return host::ReadDir(root, c, dir); }),
      "file", "r");
  Put("readFile", HostFunc([root](HostCall& c, U name) { return host::ReadFile(root, c, name); }),
      "file", "r");
  Put("existsFile",
      HostFunc([root](HostCall& c, U name) { return host::ExistsFile(root, c, name); }), "file",
      "r");
  Put("statFile", HostFunc([root](HostCall& c, U name) { return host::StatFile(root, c, name); }),
      "file", "r");
  Put("writeFile",
      HostFunc([root](HostCall& c, U name, U data) { host::Write(root, c, name, data, false); }),
      "file", "wc");
  Put("appendFile",
      HostFunc([root](HostCall& c, U name, U data) { host::Write(root, c, name, data, true); }),
      "file", "wc");
  Put("renameFile",
      HostFunc([root](HostCall& c, U from, U to) { host::RenameFile(root, c, from, to); }), "file",
      "wc");
  Put("mkdir",
      HostFunc([root](HostCall& c, U dir, U rec) { return host::Folder(root, c, dir, rec, true); }),
      "file", "wc");
  Put("deleteFile", HostFunc([root](HostCall& c, U name) { host::DeleteFile(root, c, name); }),
      "file", "d");
  Put("rmdir", HostFunc([root](HostCall& c, U dir, U rec) {
        return host::Folder(root, c, dir, rec, false);
      }),
      "file", "d");
  Put("copyFile",
      HostFunc([root](HostCall& c, U src, U dest) { return host::CopyFile(root, c, src, dest); }),
      "file", "rwc");
  host::RegisterRangedFileFuncs(root);
}

}  // namespace genemanager
