/*
 * Writes a data space into a zip, works out which names such a zip must hold, and reads zips back.
 * Writing and expecting share `Classify` over the same tree walk, so both select files by one
 * rule. Reading goes through `ZipReader`, which lists the entries on opening and extracts them by
 * index later. Errors from libzip are turned into text before the archive they belong to is
 * released.
 */
#include "coreTools/dataspace/zip_store.h"

#include <sys/stat.h>
#include <zip.h>

#include <optional>

#include "base/path.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/walk.h"

namespace dataspace {
namespace {

// Copies the text out of the archive, so it must be called before `zip_discard`.
std::string ArchiveError(zip_t* za) {
  return zip_error_strerror(zip_get_error(za));
}

// For a failed `zip_open`, where there is no archive to ask and only a code. The text is copied
// before `zip_error_fini` releases it.
std::string OpenErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Unix systems keep the file mode in the upper 16 bits of the external attributes: 0100644 is
// stored as 0x81A40000. Returns 0 for entries from other systems, which then count as neither link
// nor folder by mode.
std::uint32_t UnixMode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return 0;
  return opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

// A link to a folder has its own value because the callers differ: `CreateZipBest` fails on it,
// while `ExpectedBackupNames` passes over it.
enum class Member { kSkip, kFile, kFolderLink };

// Which members of a data space a backup takes.
Member Classify(const std::string& space, const WalkEntry& e) {
  // The walk visits a folder's children itself, so the folder needs no entry. An empty folder
  // therefore leaves no trace in the zip.
  if (e.is_dir()) return Member::kSkip;
  const std::string path = base::JoinPath({space, e.rel});
  if (e.is_link() && IsOutwardLink(space, path)) return Member::kSkip;
  struct stat target {};
  // `stat` follows links, unlike the `lstat` data in `e.st`, so a link is judged by what it leads
  // to.
  if (stat(path.c_str(), &target) != 0) return Member::kSkip;
  if (S_ISDIR(target.st_mode)) return Member::kFolderLink;
  // Pipes, sockets and devices hold no data to keep, and reading one could wait forever.
  return S_ISREG(target.st_mode) ? Member::kFile : Member::kSkip;
}

}  // namespace

// A walk that stops early is passed on as an error, since a partial list would look like a
// complete one.
base::Result<std::vector<std::string>> ExpectedBackupNames(const std::string& space) {
  std::vector<std::string> names;
  TRY(WalkTree(space, ".", [&](const WalkEntry& e) {
    if (Classify(space, e) == Member::kFile) names.push_back(e.rel);
  }));
  return names;
}

// Adds the files during the walk and writes the zip in `zip_close`. Any failure in between drops
// the whole archive.
base::Result<std::vector<ZippedFile>> CreateZipBest(const std::string& zip_path,
                                                    const std::string& space) {
  int code = 0;
  zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) return base::Error("open " + zip_path + ": " + OpenErrorText(code));
  std::vector<ZippedFile> files;
  std::optional<base::Error> failure;
  auto walked = WalkTree(space, ".", [&](const WalkEntry& e) {
    // A visitor cannot stop the walk, so after the first failure the remaining visits do nothing
    // and that first error is kept.
    if (failure) return;
    const Member kind = Classify(space, e);
    const std::string path = base::JoinPath({space, e.rel});
    if (kind == Member::kFolderLink) failure = base::Error("read " + path + ": is a directory");
    if (kind != Member::kFile) return;
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 stand for the whole file.
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
    if (source == nullptr) {
      failure = base::Error("open " + path + ": " + zip_error_strerror(&error));
      zip_error_fini(&error);
      return;
    }
    zip_error_fini(&error);
    const zip_int64_t index = zip_file_add(za, e.rel.c_str(), source, 0);
    if (index < 0) {
      // `zip_file_add` takes over the source only when it succeeds, so on failure it must be freed
      // here.
      zip_source_free(source);
      failure = base::Error("add " + e.rel + ": " + ArchiveError(za));
      return;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The mode goes into the upper half of the attributes, where `UnixMode` looks for it.
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(za, i, e.st.st_mtim.tv_sec, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.st.st_mode & 0xFFFF) << 16) !=
            0) {
      failure = base::Error("add " + e.rel + ": " + ArchiveError(za));
      return;
    }
    // Size and time come from the walk, not from the later read. The time is in nanoseconds: 2 s
    // and 5 ns give 2000000005.
    files.push_back(
        {e.rel, e.st.st_size, e.st.st_mtim.tv_sec * 1000000000LL + e.st.st_mtim.tv_nsec});
  });
  if (!failure && !walked.ok()) failure = walked.error();
  if (failure) {
    // Releases the archive without writing the changes out.
    zip_discard(za);
    return *failure;
  }
  // The files are read here, as the central directory is written.
  if (zip_close(za) != 0) {
    // A failed `zip_close` leaves the archive open, so it still has to be discarded, after its
    // error text was taken.
    base::Error error("write " + zip_path + ": " + ArchiveError(za));
    zip_discard(za);
    return error;
  }
  return files;
}

// Extracting to an empty path reads an entry and drops the data. Entries with the same name become
// one in the set.
base::Result<std::set<std::string>> ReadZipNames(const std::string& zip_path) {
  auto reader = TRY(ZipReader::Open(zip_path, true));
  std::set<std::string> names;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    TRY(reader->ExtractTo(i, ""));
    names.insert(reader->entries()[i].name);
  }
  return names;
}

// Owns the open archive. It was opened only for reading, so discarding it loses nothing.
struct ZipReader::Handle {
  zip_t* za = nullptr;
  ~Handle() {
    if (za != nullptr) zip_discard(za);
  }
};

ZipReader::ZipReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defined here because `Handle` is a complete type only in this file, and the `unique_ptr` needs
// that to delete it.
ZipReader::~ZipReader() = default;

base::Result<std::unique_ptr<ZipReader>> ZipReader::Open(const std::string& path, bool strict) {
  auto handle = std::make_unique<Handle>();
  int code = 0;
  // The handle owns the archive from here on, so the error returns below also release it.
  handle->za = zip_open(path.c_str(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &code);
  if (handle->za == nullptr) return base::Error("open " + path + ": " + OpenErrorText(code));
  // The constructor is private, which rules out `make_unique`.
  std::unique_ptr<ZipReader> reader(new ZipReader(std::move(handle)));
  zip_t* za = reader->handle_->za;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag gives the name's bytes as stored, without conversion to another encoding.
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) {
      return base::Error("read " + path + ": " + ArchiveError(za));
    }
    ZipEntry e;
    e.name = st.name != nullptr ? st.name : "";
    e.size = st.size;
    e.compressed = st.comp_size;
    e.stored = st.comp_method == ZIP_CM_STORE;
    const std::uint32_t mode = UnixMode(za, index);
    e.link = S_ISLNK(mode);
    // A name such as `docs/` marks a folder even when no Unix mode is stored.
    e.dir = S_ISDIR(mode) || (!e.name.empty() && e.name.back() == '/');
    // Each entry is added or the whole open fails, so positions in `entries_` equal libzip's
    // indexes. `ExtractTo` relies on that.
    reader->entries_.push_back(std::move(e));
  }
  return reader;
}

// An index out of range throws from `at`. Data errors are returned as a status.
base::Status ZipReader::ExtractTo(std::size_t index, const std::string& dst) {
  const ZipEntry& e = entries_.at(index);
  zip_file_t* file = zip_fopen_index(handle_->za, index, 0);
  if (file == nullptr) return base::Error("open " + e.name + ": " + ArchiveError(handle_->za));
  std::uint64_t total = 0;
  // Holds the data to its declared size. With 10 declared, reads of 8 and 4 fail at 12, and a read
  // of 8 followed by the end fails as too short. Reading up to the end also lets libzip compare
  // the CRC.
  auto read = [&](char* buf, std::size_t size) -> base::Result<std::size_t> {
    const zip_int64_t n = zip_fread(file, buf, size);
    if (n < 0) return base::Error("read " + e.name + ": " + zip_file_strerror(file));
    total += static_cast<std::uint64_t>(n);
    if (total > e.size) return base::Error("read " + e.name + ": more data than declared");
    if (n == 0 && total != e.size) {
      return base::Error("read " + e.name + ": data ends before the declared size");
    }
    return static_cast<std::size_t>(n);
  };
  base::Status result = base::Ok();
  if (dst.empty()) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      auto n = read(buf.data(), buf.size());
      if (!n.ok()) {
        result = n.error();
        break;
      }
      if (*n == 0) break;
    }
  } else {
    result = WriteFileAtomic(dst, read);
  }
  // Both branches read through `file`, so it is closed only after they are done.
  zip_fclose(file);
  return result;
}

}  // namespace dataspace
