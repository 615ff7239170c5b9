/*
 * Keeps deleted and displaced items in entry folders under the data space's trash, and reads those
 * entries back. Both ways in, trashing an item and replacing one, first prepare an entry with its
 * metadata and then rename the item into it. The loaders go the other way: they read the metadata,
 * check it and measure the payload. All state lives on disk, so the order of the file system steps
 * is what keeps items recoverable.
 */
#include "coreTools/dataspace/trash.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/descriptors.h"
#include "base/path.h"
#include "base/utf8.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/sandbox.h"

namespace dataspace {
namespace {

// Takes digits from the low end and puts each in front: 71 gives "z" (35), then "1", so "1z". Zero
// needs its own case because the loop would return an empty string.
std::string Base36(std::uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  }
  return out;
}

struct tm UtcParts(const timespec& ts) {
  struct tm tm {};
  gmtime_r(&ts.tv_sec, &tm);
  return tm;
}

// One second and five nanoseconds after the epoch gives "19700101T000001.000000005Z_gjdgxx". The
// time fields have fixed widths, so ids sort by name in time order.
std::string BaseId(const timespec& ts) {
  const struct tm tm = UtcParts(ts);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%09ldZ_", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec);
  // Both parts are widened before the arithmetic, so the product is computed in 64 bits, enough
  // for over 500 years from 1970.
  const auto ns = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                  static_cast<std::uint64_t>(ts.tv_nsec);
  return buf + Base36(ns);
}

// RFC 3339 with the fraction's trailing zeros dropped, and no fraction when it is zero.
std::string DeletedAt(const timespec& ts) {
  const struct tm tm = UtcParts(ts);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (ts.tv_nsec != 0) {
    // The padding to nine digits keeps leading zeros: 5000000 ns becomes ".005000000" and then
    // ".005". The loop below stops before the dot because a nonzero fraction has a nonzero digit.
    std::snprintf(buf, sizeof buf, ".%09ld", ts.tv_nsec);
    std::string frac = buf;
    while (frac.back() == '0')
      frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

// The wall clock can be set back, so two calls may give the same instant; CreateTrashEntryDir
// deals with the clash.
timespec Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// An entry folder with its metadata already written and the folders of its payload
// made. The metadata goes first so that an entry holding a payload always says what the
// payload is, whenever the process stops.
struct PreparedEntry {
  TrashEntryRef ref;
  std::string folder;
  // Where the item will go. The caller renames it there; nothing stands at this path when
  // PrepareEntry returns.
  std::string payload;
};

// On failure the claimed folder is removed again and the first error is reported, whatever the
// removal gives. On success the caller owns the entry and must either fill it or remove it.
base::Result<PreparedEntry> PrepareEntry(const std::string& root, const std::string& rel,
                                         bool is_dir) {
  auto slot = CreateTrashEntryDir(root);
  if (!slot.ok()) return base::Error::Wrap("failed creating trash entry", slot.error());
  // The original path is repeated below content: "a/b.txt" goes to content/a/b.txt.
  PreparedEntry p{{slot->id, rel}, slot->folder, base::JoinPath({slot->folder, "content", rel})};
  auto within = EnsurePathWithin(base::JoinPath({slot->folder, "content"}), p.payload);
  if (!within.ok()) {
    (void)RemoveTree(p.folder);
    return base::Error::Wrap("failed preparing trash path", within.error());
  }
  // The type comes from the caller's lstat, so a link to a folder is recorded as "file".
  base::OrderedJson meta{{"id", p.ref.id},
                         {"originalPath", rel},
                         {"type", is_dir ? "dir" : "file"},
                         {"deletedAt", DeletedAt(Now())}};
  const std::string meta_path = base::JoinPath({p.folder, "meta.json"});
  if (auto w = base::WriteFile(meta_path, base::ToJsonText(meta), 0600); !w.ok()) {
    (void)RemoveTree(p.folder);
    return base::Error::Wrap("failed writing trash metadata", w.error());
  }
  CrashPoint();
  // Makes only the parents; the last name is left free for the rename.
  if (auto made = base::MakeDirs(base::DirName(p.payload), 0750); !made.ok()) {
    (void)RemoveTree(p.folder);
    return base::Error::Wrap("failed preparing trash parent directory", made.error());
  }
  return p;
}

}  // namespace

void to_json(base::OrderedJson& j, const TrashEntryRef& r) {
  j = base::OrderedJson{{"id", r.id}, {"originalPath", r.original_path}};
}

// A size of 0 and an empty readable size are left out, so readers must take a missing size as
// zero.
void to_json(base::OrderedJson& j, const TrashListEntry& e) {
  j = base::OrderedJson::object();
  j["id"] = e.id;
  j["originalPath"] = e.original_path;
  j["type"] = e.type;
  if (e.size != 0) j["size"] = e.size;
  if (!e.size_human.empty()) j["sizeHuman"] = e.size_human;
  j["modified"] = e.modified;
  j["deletedAt"] = e.deleted_at;
}

std::string TrashRootPath(const std::string& root) {
  return base::JoinPath({root, ".trash"});
}

base::Result<std::string> SanitizeTrashID(std::string_view id) {
  const std::string_view t = base::TrimSpace(id);
  // As a folder name "." would mean the trash itself and ".." the data space around it.
  if (t.empty() || t == "." || t == "..") return base::Error("empty trash id");
  if (t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos) {
    return base::Error("trash id must not contain path separators");
  }
  return std::string(t);
}

base::Result<TrashSlot> CreateTrashEntryDir(const std::string& root) {
  const std::string trash = TrashRootPath(root);
  TRY(base::MakeDirs(trash, 0750));
  // Taken once, so that retries add suffixes to one stamp.
  const std::string base_id = BaseId(Now());
  // The first try uses the bare id, later ones "_1" up to "_999".
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string id = attempt == 0 ? base_id : base_id + "_" + std::to_string(attempt);
    const std::string folder = TRY(EnsurePathWithin(trash, base::JoinPath({trash, id})));
    // mkdir itself is the claim, so two callers in the same instant never share a folder.
    if (mkdir(folder.c_str(), 0750) == 0) return TrashSlot{std::move(id), folder};
    // Only a taken name is worth another try; other errors would come back with the next name too.
    if (errno != EEXIST) return OsError("mkdir", folder, errno);
  }
  return base::Error("failed to allocate trash entry");
}

base::Result<TrashEntryRef> MovePathToTrash(const std::string& root, const std::string& rel) {
  TRY(EnsureUserVisiblePath(rel, "path"));
  const std::string source = base::JoinPath({root, rel});
  if (!EnsurePathWithin(root, source).ok()) return base::Error("path escapes dataspace");
  struct stat st {};
  // lstat looks at a link itself, so a link with no target can still be trashed. A missing item
  // fails here, before an entry is made for it.
  if (lstat(source.c_str(), &st) != 0) return OsError("lstat", source, errno);
  PreparedEntry p = TRY(PrepareEntry(root, rel, S_ISDIR(st.st_mode)));
  // Without its payload the entry would describe an item that never arrived, so it is taken away
  // again.
  if (auto moved = RenameEntry(source, p.payload); !moved.ok()) {
    (void)RemoveTree(p.folder);
    return base::Error::Wrap("failed moving item into trash", moved.error());
  }
  CrashPoint();
  return p.ref;
}

// Goes one of three ways: a plain rename when nothing stands at the target, a swap when something
// does, or two renames where swapping is unsupported. The result is empty when nothing was
// displaced.
base::Result<std::optional<TrashEntryRef>> ReplaceKeepingDisplaced(const std::string& root,
                                                                   const std::string& from,
                                                                   const std::string& rel) {
  const std::string target = base::JoinPath({root, rel});
  TRY(base::MakeDirs(base::DirName(target), 0750));
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return OsError("lstat", target, errno);
    // The lstat answer may be out of date by now, hence the no-replace rename.
    TRY(RenameNoReplace(from, target));
    CrashPoint();
    return std::optional<TrashEntryRef>();
  }
  // Prepared before the target is touched, so the old item has a described place waiting for it.
  PreparedEntry p = TRY(PrepareEntry(root, rel, S_ISDIR(st.st_mode)));
  auto swapped = ExchangePaths(from, target);
  if (swapped.ok()) {
    CrashPoint();
    // `from` now holds what stood at the target; it joins its prepared entry.
    if (auto kept = RenameEntry(from, p.payload); !kept.ok()) {
      return base::Error::Wrap("failed moving replaced item into trash", kept.error());
    }
    CrashPoint();
    return std::optional<TrashEntryRef>(p.ref);
  }
  // Only a missing swap leads to the slower way below. Other errors end the call, and the unused
  // entry is removed.
  if (!swapped.error().Is(kExchangeUnsupported)) {
    (void)RemoveTree(p.folder);
    return swapped.error();
  }
  // No swap here: the old item goes into the trash first, so the target is briefly
  // empty but nothing is ever without a place.
  if (auto kept = RenameEntry(target, p.payload); !kept.ok()) {
    (void)RemoveTree(p.folder);
    return kept.error();
  }
  CrashPoint();
  if (auto placed = RenameEntry(from, target); !placed.ok()) {
    // The entry is removed only once the old item is back at the target. If that fails too, the
    // entry stays, because it holds the old item.
    if (RenameEntry(p.payload, target).ok()) (void)RemoveTree(p.folder);
    return placed.error();
  }
  CrashPoint();
  return std::optional<TrashEntryRef>(p.ref);
}

base::Result<TrashListEntry> LoadTrashEntry(const std::string& entry_folder) {
  auto text = base::ReadFile(base::JoinPath({entry_folder, "meta.json"}));
  if (!text.ok()) return base::Error("missing trash metadata");
  auto meta = base::ParseJson(*text);
  if (!meta.ok() || !meta->is_object()) return base::Error("invalid trash metadata");
  // A key that is absent or null passes and leaves the output as it was; only a value of another
  // type fails. So {"type":null} is accepted and the type is worked out further down, while
  // {"type":7} is refused.
  auto text_key = [&](const char* key, std::string& out) {
    const base::Json* v = base::FindKey(*meta, key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  TrashListEntry e;
  std::string original;
  if (!text_key("id", e.id) || !text_key("originalPath", original) || !text_key("type", e.type) ||
      !text_key("deletedAt", e.deleted_at)) {
    return base::Error("invalid trash metadata");
  }
  // The entry folder's own name stands in for a missing id.
  if (e.id.empty()) e.id = entry_folder.substr(entry_folder.rfind('/') + 1);
  // The path comes from a file on disk, so it is cleaned and then checked against content before
  // use.
  auto clean = SanitizeRelPath(original);
  if (!clean.ok()) {
    return base::Error::Wrap("invalid originalPath in trash metadata", clean.error());
  }
  e.original_path = *clean;
  const std::string content = base::JoinPath({entry_folder, "content"});
  const std::string payload = base::JoinPath({content, e.original_path});
  if (!EnsurePathWithin(content, payload).ok()) {
    return base::Error("trash payload escapes entry boundary");
  }
  struct stat st {};
  if (stat(payload.c_str(), &st) != 0) return base::Error("missing trashed payload");
  if (e.type.empty()) e.type = S_ISDIR(st.st_mode) ? "dir" : "file";
  // The st_size of a folder says nothing about the files in it, so folders are summed up instead.
  e.size = S_ISDIR(st.st_mode) ? SummarizeFolder(payload).size : st.st_size;
  e.size_human = HumanReadableSize(e.size);
  e.modified = Rfc3339Seconds(st.st_mtim.tv_sec);
  return e;
}

// A bad entry becomes a warning and the scan goes on, so one broken folder does not hide the
// others.
base::Result<TrashScan> LoadTrashEntries(const std::string& root) {
  const std::string trash = TrashRootPath(root);
  TrashScan scan;
  const auto descriptor = TRY(base::DescriptorLease::Take("open " + trash));
  DIR* dir = opendir(trash.c_str());
  if (dir == nullptr) {
    // The trash folder is made with the first entry, so its absence means an empty trash.
    if (errno == ENOENT) return scan;
    return OsError("open", trash, errno);
  }
  // Names are copied because a later readdir may overwrite its buffer. The directory is closed
  // before any entry is loaded.
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string_view n = d->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(dir);
  // readdir promises no order; sorting makes entries and warnings come out the same way each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string folder = base::JoinPath({trash, name});
    struct stat st {};
    // Stray files and links in the trash are passed over without a warning.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto entry = LoadTrashEntry(folder);
    if (!entry.ok()) {
      scan.warnings.push_back("Skipped trash entry " + name + ": " + entry.error().message());
      continue;
    }
    scan.entries.push_back(*std::move(entry));
  }
  return scan;
}

}  // namespace dataspace
