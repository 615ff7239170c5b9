// copy and move between two data spaces. A move gives up a source only once its copy is
// complete, synced and read back equal, or when one rename carries it over whole.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/path.h"
#include "base/utf8.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/file_lists.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/walk.h"

namespace dataspace {
namespace {

// Added to the failures about the input's form, so the client can correct its call from the answer
// alone. The line breaks stand in ordinary literals because a raw literal would show \n as two
// characters.
constexpr std::string_view kTransferFormat =
    "Expected data format:\n"
    R"(  {"destination":"<dataspace_name>","files":["<path>", ...]})"
    "\n  OR with destination paths:\n"
    R"(  {"destination":"<dataspace_name>","files":[{"src":"<source_path>","dst":"<dest_path>"}, ...]})"
    "\n\n"
    R"(- "destination": name of an existing target dataspace (not a path, not "destination_dataspace"))"
    "\n"
    R"(- "files": array of either:)"
    "\n    - strings: relative file paths (same path used in source and destination)\n"
    R"(    - objects: {"src":"<source_path>","dst":"<dest_path>"} to place the file at a different relative path in the destination)"
    "\n- parameter: the source dataspace name";

// A path that cannot be resolved, such as a missing one, comes back unchanged, so a comparison
// using it is then only a comparison of text.
std::string Real(const std::string& path) {
  std::array<char, PATH_MAX> buf{};
  return realpath(path.c_str(), buf.data()) != nullptr ? std::string(buf.data()) : path;
}

// Where `path` will lie once made: its nearest existing ancestor resolved, the rest kept.
std::string RealLoose(const std::string& path) {
  std::string probe = path;
  std::string rest;
  struct stat st {};
  // Moves one component at a time from the path to the rest. For /d/b/x/y.txt with only /d/b
  // present, the rest grows from "y.txt" to "x/y.txt" and the probe stops at /d/b. Because lstat
  // is used, a link with a missing target still counts as existing. The root ends the loop in any
  // case.
  while (lstat(probe.c_str(), &st) != 0 && probe != "/") {
    const std::string name = probe.substr(probe.rfind('/') + 1);
    rest = rest.empty() ? name : name + "/" + rest;
    probe = base::DirName(probe);
  }
  return base::JoinPath({Real(probe), rest});
}

// The added slash keeps /a/bc from counting as inside /a/b. Equal paths count as nested.
bool Nested(const std::string& outer, const std::string& inner) {
  return inner == outer || inner.starts_with(outer + "/");
}

// What a folder copy did, so that a move can check it and give up exactly that.
struct TreeCopy {
  std::vector<std::pair<std::string, std::string>> files;  // source, copy
  std::vector<std::string> folders;                        // source folders, parents first
};

// Copies a folder entry by entry and records in `done` what was copied. On failure the copies made
// so far stay in the destination and the source is untouched; `done` is then incomplete and must
// not be used for deleting.
base::Status CopyDirectoryTree(const std::string& src_space, const std::string& dst_space,
                               const std::string& src_rel, const std::string& dst_rel,
                               TreeCopy& done) {
  const std::string src_dir = base::JoinPath({src_space, src_rel});
  const std::string dst_dir = base::JoinPath({dst_space, dst_rel});
  if (!EnsurePathWithin(src_space, src_dir).ok()) {
    return base::Error("source directory escapes dataspace boundary");
  }
  if (!EnsurePathWithin(dst_space, dst_dir).ok()) {
    return base::Error("destination directory escapes dataspace boundary");
  }
  // Made before the walk, so that an empty source folder also arrives.
  TRY(base::MakeDirs(dst_dir, 0750));
  // Holds the first failure. The remaining entries are then passed over without work, and this
  // error is returned ahead of the walk's own status.
  std::optional<base::Error> failure;
  auto walked = WalkTree(src_dir, src_rel, [&](const WalkEntry& e) {
    if (failure) return;
    // Walk paths start with src_rel, which is cut off together with its slash. With src_rel "docs"
    // and dst_rel "new", "docs/in/a" becomes "in/a" and goes to "new/in/a".
    const std::string inner = e.rel.substr(src_rel.size() + 1);
    const std::string from = base::JoinPath({src_dir, inner});
    const std::string to = base::JoinPath({dst_space, dst_rel + "/" + inner});
    if (!EnsurePathWithin(dst_space, to).ok()) {
      failure = base::Error("destination path escapes dataspace boundary");
      return;
    }
    if (e.is_dir()) {
      // Folders are made as they are met, so empty ones are kept too.
      if (auto made = base::MakeDirs(to, 0750); !made.ok()) failure = made.error();
      done.folders.push_back(from);
      return;
    }
    if (e.is_link()) {
      std::array<char, PATH_MAX> buf{};
      // A link whose target is missing cannot be resolved, and it fails the whole folder copy.
      if (realpath(from.c_str(), buf.data()) == nullptr) {
        failure = base::Error("failed to resolve symlink " + inner + ": " +
                              OsError("realpath", from, errno).message());
        return;
      }
      // The link's target is fully resolved, so the base must be as well. Against an unresolved
      // base, a data folder that is itself reached through a link would have its inner links
      // refused.
      if (!EnsurePathWithin(Real(src_space), buf.data()).ok()) {
        failure = base::Error("symlink " + inner + " points outside source dataspace");
        return;
      }
    }
    if (auto made = base::MakeDirs(base::DirName(to), 0750); !made.ok()) {
      failure = made.error();
      return;
    }
    if (auto copied = CopyFileAtomic(from, to); !copied.ok()) {
      failure = copied.error();
      return;
    }
    // Added only once the copy has succeeded, since a move later verifies and deletes exactly
    // these sources.
    done.files.emplace_back(from, to);
  });
  if (failure) return *failure;
  return walked;
}

// Only folders and regular files: a tree that one rename may carry over unchanged, since
// copying would have turned none of its entries into something else.
bool PlainTree(const std::string& dir, const std::string& rel) {
  // A single link, pipe or other special entry makes the tree not plain, and the move then goes by
  // copying.
  bool plain = true;
  auto walked = WalkTree(dir, rel, [&](const WalkEntry& e) {
    if (!e.is_dir() && !S_ISREG(e.st.st_mode)) plain = false;
  });
  // A tree not seen whole is not known to be plain: it goes the careful way.
  return plain && walked.ok();
}

// Keeps a failed comparison apart from a found difference, but either one stops the move before
// the source is deleted.
base::Status Verify(const std::string& source, const std::string& copy) {
  auto same = SameContent(source, copy);
  if (!same.ok()) return same.error();
  if (!*same) return base::Error("copy " + copy + " differs from its source");
  return base::Ok();
}

// Moves a plain folder into an existing one file by file, each by one rename, then
// removes the emptied source folders; what appeared in them meanwhile keeps them.
base::Status MergeByRename(const std::string& from, const std::string& to,
                           const std::string& src_rel) {
  // The names are collected first and nothing is changed during the walk, so the renames cannot
  // disturb it.
  std::vector<std::string> folders;
  std::vector<std::string> files;
  TRY(WalkTree(from, src_rel, [&](const WalkEntry& e) {
    (e.is_dir() ? folders : files).push_back(e.rel.substr(src_rel.size() + 1));
  }));
  // All target folders are made before the first file moves, so a failure here leaves every source
  // file in place.
  for (const std::string& f : folders)
    TRY(base::MakeDirs(base::JoinPath({to, f}), 0750));
  for (const std::string& f : files) {
    // A failure ends the merge without undoing earlier renames: those files are already at the
    // destination and the rest still at the source.
    TRY(RenameEntry(base::JoinPath({from, f}), base::JoinPath({to, f})));
    CrashPoint();
  }
  // The folder list runs from parents to children, so going backwards empties each parent before
  // its own turn. rmdir refuses a folder that is not empty, which turns a newly arrived file into
  // an error and not a loss.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const std::string path = base::JoinPath({from, *it});
    if (rmdir(path.c_str()) != 0) return OsError("rmdir", path, errno);
  }
  if (rmdir(from.c_str()) != 0) return OsError("rmdir", from, errno);
  return base::Ok();
}

// Renames that carry a source over whole: a file, a folder to a new place, or a plain
// folder into an existing one. False when the two sides lie on different file systems,
// or a folder meets a file, and a copy must do (or report why it cannot).
base::Result<bool> MoveByRename(const std::string& from, const std::string& to, bool folder,
                                const std::string& src_rel) {
  // The parent must exist before its device number can be read and before a rename can land in it.
  TRY(base::MakeDirs(base::DirName(to), 0750));
  struct stat a {};
  struct stat b {};
  if (lstat(from.c_str(), &a) != 0) return OsError("lstat", from, errno);
  // The parent is read with stat, since it may be a link and the file system that counts is the
  // one it leads to.
  if (stat(base::DirName(to).c_str(), &b) != 0) return OsError("stat", base::DirName(to), errno);
  if (a.st_dev != b.st_dev) return false;
  struct stat there {};
  // A folder already at the destination is merged into. A file or link there, or a folder on
  // another device, gives false and leaves the case to the copy.
  if (folder && lstat(to.c_str(), &there) == 0) {
    if (!S_ISDIR(there.st_mode) || there.st_dev != a.st_dev) return false;
    TRY(MergeByRename(from, to, src_rel));
    return true;
  }
  // A folder gets here only if lstat found nothing at the destination, while a file may meet an
  // existing entry.
  auto moved = folder ? RenameNoReplace(from, to) : RenameEntry(from, to);
  if (moved.ok()) {
    CrashPoint();
    (void)SyncPath(base::DirName(to));
    return true;
  }
  // Equal device numbers do not rule out EXDEV, for example between two bind mounts of one file
  // system. The error carries only text, so the match relies on its ending with the system's
  // message; changing that text would turn the fallback into a reported error.
  if (moved.error().message().ends_with(std::strerror(EXDEV))) return false;
  return moved.error();
}

// An entry ends with one line in one of these lists: transferred, missing at the source, or
// failed.
struct Lists {
  std::vector<std::string> done, skipped, errors;
};

// One side of an entry cleaned, or its error line added.
std::optional<std::string> CleanSide(const std::string& given, const std::string& side,
                                     std::vector<std::string>& errors) {
  // An empty result means the error line has already been added, so the caller just returns. The
  // line starts with the path as given, because there may be no cleaned one to show.
  auto clean = SanitizeRelPath(given);
  if (!clean.ok()) {
    errors.push_back(given + ": invalid " + side + " path: " + clean.error().message());
    return std::nullopt;
  }
  // Cleaning comes first so that a spelling such as "./.trash" is judged in its cleaned form.
  if (auto v = EnsureUserVisiblePath(*clean, side + " path"); !v.ok()) {
    errors.push_back(given + ": " + v.error().message());
    return std::nullopt;
  }
  return *std::move(clean);
}

// Handles one entry from cleaning to deletion: paths, containment, existence, overlap, then a
// rename if allowed, and otherwise a copy. All checks come before the first change on disk. An
// error ends this entry only, because it goes into the lists and is not returned.
void TransferOne(const std::string& src_space, const std::string& dst_space,
                 const TransferFileEntry& entry, bool move, Lists& out) {
  const auto src = CleanSide(entry.src, "source", out.errors);
  if (!src) return;
  // Without a destination path the file keeps its relative path in the other data space.
  std::string dst = *src;
  if (!entry.dst.empty()) {
    const auto d = CleanSide(entry.dst, "destination", out.errors);
    if (!d) return;
    dst = *d;
  }
  const std::string from = base::JoinPath({src_space, *src});
  const std::string to = base::JoinPath({dst_space, dst});
  // The first check compares text, the second follows links on the existing part of the path. Both
  // are needed, since a path that looks inside can still pass through a link that leads out.
  if (!EnsurePathWithin(src_space, from).ok() || !EnsureAncestorsWithin(src_space, from).ok()) {
    out.errors.push_back(*src + ": path escapes source dataspace");
    return;
  }
  if (!EnsurePathWithin(dst_space, to).ok() || !EnsureAncestorsWithin(dst_space, to).ok()) {
    out.errors.push_back(dst + ": path escapes destination dataspace");
    return;
  }
  struct stat own {};
  if (lstat(from.c_str(), &own) != 0) {
    // Only a source that is not there counts as skipped; any other reason is an error.
    if (errno == ENOENT) {
      out.skipped.push_back(*src);
    } else {
      out.errors.push_back(*src + ": " + OsError("lstat", from, errno).message());
    }
    return;
  }
  struct stat st {};
  // `own` describes the entry itself and `st` what it leads to. A link with a missing target
  // passes the lstat above and fails here, so it is an error and not a skip.
  if (stat(from.c_str(), &st) != 0) {
    out.errors.push_back(*src + ": " + OsError("stat", from, errno).message());
    return;
  }
  const bool link = S_ISLNK(own.st_mode);
  if (link && !EnsureResolvedWithin(src_space, from).ok()) {
    out.errors.push_back(*src + ": path escapes source dataspace");
    return;
  }
  // Two data spaces can share files through links; a move must never give up the only
  // copy because its destination was the source itself.
  const std::string real_from = Real(from);
  // The destination often does not exist yet, so only its existing part can be resolved.
  const std::string real_to = RealLoose(to);
  // Both directions matter. A destination inside the source would make the walk meet its own
  // output, and a source inside the destination would have the transfer write over the tree it
  // reads.
  if (Nested(real_from, real_to) || Nested(real_to, real_from)) {
    out.errors.push_back(*src + ": source and destination overlap");
    return;
  }
  const std::string line = dst == *src ? *src : *src + " -> " + dst;

  const bool folder = S_ISDIR(st.st_mode);
  // A link is never renamed: that would move the link and not what it leads to, and a relative
  // target would then point elsewhere. A folder must be plain throughout, and a file must be a
  // regular one.
  const bool by_rename = move && !link && (folder ? PlainTree(from, *src) : S_ISREG(own.st_mode));
  if (by_rename) {
    auto renamed = MoveByRename(from, to, folder, *src);
    if (!renamed.ok()) {
      out.errors.push_back(*src + ": " + renamed.error().message());
      return;
    }
    // False is no error: nothing was carried over, and the copy below takes its turn.
    if (*renamed) {
      out.done.push_back(line);
      return;
    }
  }
  if (folder) {
    TreeCopy copied;
    if (auto c = CopyDirectoryTree(src_space, dst_space, *src, dst, copied); !c.ok()) {
      out.errors.push_back(*src + ": " + c.error().message());
      return;
    }
    if (move) {
      // Nothing is deleted until every copy has been compared and synced. Any failure before that
      // leaves the source whole, and the copies stay at the destination.
      auto give_up = [&]() -> base::Status {
        for (const auto& [source, copy] : copied.files)
          TRY(Verify(source, copy));
        // One sync covers the whole tree and must come before the first unlink, or a power loss
        // could take both the source and a copy not yet on disk.
        TRY(SyncFileSystem(to));
        // When the source is a link to a folder, only the link is removed; the folder behind it
        // keeps its files.
        if (link) {
          if (unlink(from.c_str()) != 0) return OsError("unlink", from, errno);
          return base::Ok();
        }
        for (const auto& [source, copy] : copied.files) {
          if (unlink(source.c_str()) != 0) return OsError("unlink", source, errno);
          CrashPoint();
        }
        // Folders are removed only when empty: whatever appeared in them meanwhile stays.
        for (auto it = copied.folders.rbegin(); it != copied.folders.rend(); ++it) {
          if (rmdir(it->c_str()) != 0) return OsError("rmdir", *it, errno);
        }
        if (rmdir(from.c_str()) != 0) return OsError("rmdir", from, errno);
        return base::Ok();
      };
      if (auto gone = give_up(); !gone.ok()) {
        // The copy is complete but part of the source may remain, so the entry is reported as an
        // error and not as moved.
        out.errors.push_back(
            *src + ": copied directory but failed deleting source: " + gone.error().message());
        return;
      }
    }
    out.done.push_back(line);
    return;
  }

  if (auto made = base::MakeDirs(base::DirName(to), 0750); !made.ok()) {
    out.errors.push_back(*src + ": " + made.error().message());
    return;
  }
  if (auto c = CopyFileAtomic(from, to); !c.ok()) {
    out.errors.push_back(*src + ": " + c.error().message());
    return;
  }
  if (move) {
    auto give_up = [&]() -> base::Status {
      // Same order as for folders: compare, sync the content, sync the folder that holds the new
      // name, and only then delete. Without the folder sync, the new name could be lost in a crash
      // after the source is gone.
      TRY(Verify(from, to));
      TRY(SyncPath(to));
      TRY(SyncPath(base::DirName(to)));
      // For a link this removes the link and not the file it leads to.
      if (unlink(from.c_str()) != 0) return OsError("unlink", from, errno);
      CrashPoint();
      return base::Ok();
    };
    if (auto gone = give_up(); !gone.ok()) {
      out.errors.push_back(*src + ": copied but failed deleting source: " + gone.error().message());
      return;
    }
  }
  out.done.push_back(line);
}

}  // namespace

// Checks the whole request before touching any entry; a failure up to that point transfers
// nothing. After that each entry stands alone, and the answer is a normal result even if every
// entry failed.
schemas::MCPToolResult TransferFiles(const std::string& source, const std::string& data,
                                     bool move) {
  const std::string format(kTransferFormat);
  if (source.empty()) {
    return Failure("parameter (source dataspace name) is required.\n" + format);
  }
  auto object = ParseRawDataObject(data);
  if (!object.ok()) return Failure("Invalid data: " + object.error().message() + "\n" + format);
  // Blank text gets past the object parser above, so it is refused here with the JSON parser's own
  // message.
  if (base::TrimSpace(data).empty()) {
    // The transfer input must be an object; an empty text is no JSON at all.
    return Failure("Invalid data: " + base::ParseJson(data).error().message() + "\n" + format);
  }
  const std::string destination = ParseStringField(base::FindKey(*object, "destination"));
  auto files = ParseTransferFilesField(base::FindKey(*object, "files"));
  if (!files.ok()) return Failure("Invalid data: " + files.error().message() + "\n" + format);
  if (destination.empty()) {
    // A near-miss name is pointed out: with "destination_path" sent, the answer says to rename it
    // to "destination".
    return Failure(MissingFieldMessage(
        "destination",
        FindPresentAliasField(*object, {"destination_dataspace", "target_dataspace", "to_dataspace",
                                        "destinationPath", "destination_path"}),
        format));
  }
  if (files->empty()) {
    return Failure(
        MissingFieldMessage("files",
                            FindPresentAliasField(
                                *object, {"file", "file_path", "filepath", "source_path", "paths"}),
                            format) +
        "\nThe \"files\" field must be a non-empty JSON array.");
  }
  // A cheap comparison of the names; the resolved folders are compared again further down.
  if (source == destination) {
    return Failure("source and destination dataspaces must be different.\n" + format);
  }
  auto src_space = ResolveDataspace(source);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&src_space)) return *failed;
  auto dst_space = ResolveDataspace(destination);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&dst_space)) return *failed;
  // These refer into the two variants above, which must therefore live until the entries are done.
  const std::string& from = std::get<std::string>(src_space);
  const std::string& to = std::get<std::string>(dst_space);
  // Two names may lead to one folder through a link in the data-space root.
  if (Real(from) == Real(to)) {
    return Failure("source and destination dataspaces must be different.\n" + format);
  }
  // Entries run in the order given and see each other's effects. A file listed twice in a move is
  // moved the first time and reported as skipped the second.
  Lists lists;
  for (const TransferFileEntry& entry : *files)
    TransferOne(from, to, entry, move, lists);
  // Sorted so that the answer does not depend on the order of the request.
  for (auto* list : {&lists.done, &lists.skipped, &lists.errors})
    std::sort(list->begin(), list->end());
  base::OrderedJson out = base::OrderedJson::object();
  // The "moved" or "copied" key is present only if something was transferred, while "skipped" and
  // "errors" are there even when empty.
  if (!lists.done.empty()) out[move ? "moved" : "copied"] = lists.done;
  out["skipped"] = lists.skipped;
  out["errors"] = lists.errors;
  return TextResult(base::ToJsonText(out));
}

}  // namespace dataspace
